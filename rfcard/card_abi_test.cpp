// The modules' binary interface: no library dependencies, imports only from
// the host, and the card classes' operation tables in the host's slot order.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <span>
#include <typeinfo>

#include "rfcard/module_exports.h"
#include "rfcard/rf_test_host.h"

namespace {

// What a module may import: the host interface, the C++ ABI's single-
// inheritance type record, the start files' weak hooks, the compiler's own
// memory calls, and the sanitizer runtime in instrumented builds.
bool import_allowed(const std::string& name) {
  // Matched as whole strings, so a longer name that merely starts with one of these does not pass
  // by this set. The set is a function-local static: it is built on the first call and reused for
  // the symbols that follow.
  static const std::set<std::string> kExact = {"dmm_register_dm",
                                               "ChipInfo_GetChipFamily",
                                               "velo_thread_get_id",
                                               "mtrace_type1_var_wb_ind_lowmem_2",
                                               "mtrace_type1_var_wb_ind_lowmem_3",
                                               "rf_initialization_api_status",
                                               "rfdevice_rfc_init_message_handle",
                                               "rfdevice_rfc_message_handle",
                                               "rfc_zel_timing_info_corvo",
                                               "rfc_zel_timing_info_vantoro",
                                               "rfc_zel_nr5g_timing_info_corvo",
                                               "rfc_zel_nr5g_timing_info_vantoro",
                                               "rf_endc_band_combo_antenna_table",
                                               "memscpy",
                                               "_ZTVN10__cxxabiv120__si_class_type_infoE",
                                               "__cxa_finalize",
                                               "__gmon_start__",
                                               "_ITM_registerTMCloneTable",
                                               "_ITM_deregisterTMCloneTable",
                                               "memcpy",
                                               "memset",
                                               "memmove"};
  // Itanium mangling writes a name's length before the name, so the 15 in _ZN15rfc_common_data
  // fixes where the class name ends and the prefix cannot match a longer class name. _ZN covers
  // nested names such as members, _ZTV the class's virtual table and _ZTI its type record. A const
  // member function is mangled with _ZNK and would not match here.
  static const char* const kPrefixes[] = {"_ZN3rfa",
                                          "_ZN15rfc_common_data",
                                          "_ZTV15rfc_common_data",
                                          "_ZTI15rfc_common_data",
                                          "_ZN12rfc_lte_data",
                                          "_ZTV12rfc_lte_data",
                                          "_ZTI12rfc_lte_data",
                                          "_ZN13rfc_nr5g_data",
                                          "_ZTV13rfc_nr5g_data",
                                          "_ZTI13rfc_nr5g_data",
                                          "_ZN14rfc_wcdma_data",
                                          "_ZTV14rfc_wcdma_data",
                                          "_ZTI14rfc_wcdma_data",
                                          "_ZN12rfc_gsm_data",
                                          "_ZTV12rfc_gsm_data",
                                          "_ZTI12rfc_gsm_data",
                                          "__asan_",
                                          "__ubsan_",
                                          "__sanitizer_",
                                          "__tsan_"};
  if (kExact.count(name) != 0) return true;
  for (const char* prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Derives from gtest's own class, not from RfModuleTest, so these cases work from the module's
// path and use no card object.
class ElfTest : public testing::TestWithParam<ModuleFacts> {};

TEST_P(ElfTest, HasNoLibraryDependencies) {
  ModuleExports info;
  // ASSERT stops the case here, because an empty list in an unread result would otherwise look
  // like a pass.
  ASSERT_TRUE(read_module_exports(module_path(GetParam().module), &info))
      << "the module must be an ELF file";
  // DT_NEEDED entries name the libraries the dynamic loader has to find before it can load the
  // file. The message prints just the first, so more may remain after that one is removed.
  EXPECT_TRUE(info.needed.empty())
      << "first DT_NEEDED: " << (info.needed.empty() ? "" : info.needed.front());
}

TEST_P(ElfTest, ImportsOnlyTheHostInterface) {
  ModuleExports info;
  ASSERT_TRUE(read_module_exports(module_path(GetParam().module), &info));
  // Without this check an empty import list would let the loop below pass without testing a name.
  EXPECT_FALSE(info.undefined.empty());
  // EXPECT keeps going after a mismatch, so one run reports the full set of unexpected imports of
  // a module. A new import has to be added to one of the lists in import_allowed.
  for (const std::string& name : info.undefined)
    EXPECT_TRUE(import_allowed(name)) << "unexpected import " << name;
}

// A unique symbol is one object for every module loaded: the first module's
// would serve all the others, and the loader would never unload it.
TEST_P(ElfTest, HasNoSymbolsSharedAcrossModules) {
  ModuleExports info;
  ASSERT_TRUE(read_module_exports(module_path(GetParam().module), &info));
  // An empty list passes; otherwise each unique symbol adds its own failure and the loop goes on.
  for (const std::string& name : info.unique) ADD_FAILURE() << "unique symbol " << name;
}

// The generator names the cases after the module instead of by index. gtest accepts just letters,
// digits and underscores here and wants the names unique, so the module names must keep to that.
INSTANTIATE_TEST_SUITE_P(Modules, ElfTest, testing::ValuesIn(kModuleFacts),
                         [](const testing::TestParamInfo<ModuleFacts>& info) {
                           return std::string(info.param.module);
                         });

// ---- Operation tables ---------------------------------------------------------------------

enum class Owner { kBase, kCard };

// One row joins two independent facts about an operation: where the card interface places it and
// where the compiler places the host's declaration. The owner says whose code a module's table
// must hold there: kCard for an override in the card class, kBase for the implementation inherited
// from the host class.
struct SlotFacts {
  size_t slot;  // as the card interface numbers it
  const char* name;
  size_t declared_slot;  // where the host header's declaration lands under the ABI
  Owner owner;
};

// Itanium: a pointer to a virtual member function holds 1 + the slot's byte offset.
template <typename MemberFunction>
size_t slot_of(MemberFunction function) {
  // Mirrors the two words of a pointer to member function: the function word first, then the
  // adjustment applied to the object pointer.
  struct {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  // Stops the build on a platform whose member pointers have another size, where the copy below
  // would read the wrong bytes.
  static_assert(sizeof function == sizeof representation);
  // A member pointer cannot be cast to an integer, so its bytes are copied out instead.
  std::memcpy(&representation, &function, sizeof representation);
  // With 8-byte pointers, slot 2 lies at byte 16 and is stored as 17, and (17 - 1) / 8 gives 2
  // again. This needs the generic Itanium form, where the low bit of the function word marks a
  // virtual function; the ARM variant keeps that mark in the adjustment word. A non-virtual
  // function stores its address here, so the result would be no slot number.
  return (representation.pointer - 1) / sizeof(void*);
}

// One operation name serves twice: as text, to compare with the demangled symbol, and as
// &base::op, to compute the declared slot. An overloaded operation would not compile here, because
// slot_of could not deduce which overload is meant.
#define SLOT(n, base, op, owner)             \
  SlotFacts {                                \
    n, #op, slot_of(&base::op), Owner::owner \
  }

// Numbering starts at 2 because slots 0 and 1 hold the two destructors, which
// expect_operation_table checks by itself. The rows run without a gap up to 50. When a card class
// gains or drops an override, its row must change between kCard and kBase.
const SlotFacts kCommonSlots[] = {
    SLOT(2, rfc_common_data, get_signals_info, kCard),
    SLOT(3, rfc_common_data, get_gnss_gpio_info, kCard),
    SLOT(4, rfc_common_data, get_coex_gpio_info, kCard),
    SLOT(5, rfc_common_data, sdr_rffe_sig_info_table_get, kCard),
    SLOT(6, rfc_common_data, sdr_grfc_sig_info_table_get, kCard),
    SLOT(7, rfc_common_data, blank_grfc_sig_info_table_get, kBase),
    SLOT(8, rfc_common_data, get_logical_device_cfg, kCard),
    SLOT(9, rfc_common_data, get_phy_device_cfg, kCard),
    SLOT(10, rfc_common_data, get_sig_path_info_config, kCard),
    SLOT(11, rfc_common_data, get_ant_path_info_config, kCard),
    SLOT(12, rfc_common_data, get_rfcard_data, kBase),
    SLOT(13, rfc_common_data, get_logical_path_config, kCard),
    SLOT(14, rfc_common_data, get_cmn_properties, kCard),
    SLOT(15, rfc_common_data, get_alt_path_selection_tbl, kBase),
    SLOT(16, rfc_common_data, get_irat_alt_path_selection_tbl, kBase),
    SLOT(17, rfc_common_data, get_asd_device_info, kBase),
    SLOT(18, rfc_common_data, get_ant_switch_path_info, kCard),
    SLOT(19, rfc_common_data, unique_path_table_get, kBase),
    SLOT(20, rfc_common_data, path_cfg_data_get, kCard),
    SLOT(21, rfc_common_data, fbrx_cfg_data_get, kCard),
    SLOT(22, rfc_common_data, rx_il_data_get, kBase),
    SLOT(23, rfc_common_data, rfc_cmw_data_get_rfcard_type, kBase),
    SLOT(24, rfc_common_data, get_aggressor_device_associations, kBase),
    SLOT(25, rfc_common_data, get_phy_asp_list, kCard),
    SLOT(26, rfc_common_data, get_rfc_phy_asp_unique_combination_tbl, kCard),
    SLOT(27, rfc_common_data, rfc_get_remapped_device_info, kCard),
    SLOT(28, rfc_common_data, get_sig_path_table_cfg, kCard),
    SLOT(29, rfc_common_data, get_fbrx_path_table_cfg, kCard),
    SLOT(30, rfc_common_data, get_antenna_path_table_cfg, kCard),
    SLOT(31, rfc_common_data, get_trx_info_list, kCard),
    SLOT(32, rfc_common_data, get_cv2x_init_path_cfg, kBase),
    SLOT(33, rfc_common_data, init_res_alloc_tbl, kBase),
    SLOT(34, rfc_common_data, get_res_alloc_tbl, kCard),
    SLOT(35, rfc_common_data, get_rrc_ca_table, kCard),
    SLOT(36, rfc_common_data, get_band_info_rrc_table, kCard),
    SLOT(37, rfc_common_data, get_ibw_dlp_map_idx_tbl, kCard),
    SLOT(38, rfc_common_data, get_rfm_device_tbl, kCard),
    SLOT(39, rfc_common_data, get_rfm_path_info_tbl, kCard),
    SLOT(40, rfc_common_data, get_cal_db_info, kCard),
    SLOT(41, rfc_common_data, get_tech_brisk_bitmask, kCard),
    SLOT(42, rfc_common_data, get_tech_trx_bitmask, kCard),
    SLOT(43, rfc_common_data, is_fbrx_override_enabled, kCard),
    SLOT(44, rfc_common_data, get_nr_bands_bitmask_in_endc, kCard),
    SLOT(45, rfc_common_data, get_nr_bands_bitmask_in_sa, kCard),
    SLOT(46, rfc_common_data, get_ver_info, kCard),
    SLOT(47, rfc_common_data, get_asp_conflict_matrix, kCard),
    SLOT(48, rfc_common_data, get_ant_detune_info, kCard),
    SLOT(49, rfc_common_data, get_mitigation_list_info, kCard),
    SLOT(50, rfc_common_data, get_sc_tx_hopping_tbl, kCard),
};

// Of these operations the card class supplies just the timing and band-split data in slots 4 and
// 5; the rest must still lead to the host class's code.
const SlotFacts kLteSlots[] = {
    SLOT(2, rfc_lte_data, sig_cfg_data_get, kBase),
    SLOT(3, rfc_lte_data, devices_cfg_data_get, kBase),
    SLOT(4, rfc_lte_data, timing_cfg_data_get, kCard),
    SLOT(5, rfc_lte_data, band_split_cfg_data_get, kCard),
    SLOT(6, rfc_lte_data, ca_scell_log_path_swap_data_get, kBase),
    SLOT(7, rfc_lte_data, get_rfcard_data, kBase),
    SLOT(8, rfc_lte_data, get_lte_properties, kBase),
    SLOT(9, rfc_lte_data, get_lte_srs_grouping_properties, kBase),
    SLOT(10, rfc_lte_data, unique_path_table_get, kBase),
};

// Band split comes before timing here, the reverse of their order in the LTE table, so rows cannot
// be copied from one table to the other without checking the numbers.
const SlotFacts kNr5gSlots[] = {
    SLOT(2, rfc_nr5g_data, band_split_cfg_data_get, kCard),
    SLOT(3, rfc_nr5g_data, timing_cfg_data_get, kCard),
};

// Same order as the GSM table below, apart from the technology's own properties operation in slot
// 5.
const SlotFacts kWcdmaSlots[] = {
    SLOT(2, rfc_wcdma_data, sig_cfg_data_get, kBase),
    SLOT(3, rfc_wcdma_data, devices_cfg_data_get, kBase),
    SLOT(4, rfc_wcdma_data, band_split_cfg_data_get, kCard),
    SLOT(5, rfc_wcdma_data, get_wcdma_properties, kCard),
    SLOT(6, rfc_wcdma_data, get_rfcard_data, kBase),
    SLOT(7, rfc_wcdma_data, unique_path_table_get, kBase),
};

// unique_path_table_get and get_rfcard_data exist in several host classes, so rows name the class
// explicitly and the expected symbol is built with that class's name.
const SlotFacts kGsmSlots[] = {
    SLOT(2, rfc_gsm_data, sig_cfg_data_get, kBase),
    SLOT(3, rfc_gsm_data, devices_cfg_data_get, kBase),
    SLOT(4, rfc_gsm_data, band_split_cfg_data_get, kCard),
    SLOT(5, rfc_gsm_data, get_gsm_properties, kCard),
    SLOT(6, rfc_gsm_data, get_rfcard_data, kBase),
    SLOT(7, rfc_gsm_data, unique_path_table_get, kBase),
};

#undef SLOT

// Needs no module: it compares the host header with the numbers written above. If a virtual
// function were inserted before get_coex_gpio_info, that row's declared slot would become 5
// instead of 4 and the later rows would shift too. Host calls through such a header would then
// reach the wrong function in a module.
TEST(CardInterfaceSlots, HostDeclarationsLandInTheCardInterfaceSlots) {
  // The arrays differ in length and so in type; spans give them one type that a single loop can
  // walk.
  for (std::span<const SlotFacts> table :
       {std::span<const SlotFacts>(kCommonSlots), std::span<const SlotFacts>(kLteSlots),
        std::span<const SlotFacts>(kNr5gSlots), std::span<const SlotFacts>(kWcdmaSlots),
        std::span<const SlotFacts>(kGsmSlots)}) {
    for (const SlotFacts& slot : table) EXPECT_EQ(slot.declared_slot, slot.slot) << slot.name;
  }
}

// Both forms are needed. The qualified one compares easily with class and operation names, while
// the mangled one tells apart the destructor variants, which demangle to the same text.
struct SymbolName {
  std::string mangled;
  std::string qualified;  // demangled, without the parameter list
};

// Resolves an address through the dynamic symbol table of the object that contains it, so a
// function can be named here just when its module or the host exports it.
SymbolName symbol_at(const void* function) {
  Dl_info info{};
  // dladdr gives 0 when no loaded object contains the address, and a null name when no symbol
  // matches it. The placeholder equals no expected name, so the caller's comparison fails with a
  // readable message instead of reading a null string.
  if (dladdr(function, &info) == 0 || info.dli_sname == nullptr) return {"<unnamed>", "<unnamed>"};
  int status = 0;
  // On failure the demangler returns null with a nonzero status. The raw name is used then, and
  // freeing null is harmless. On success it returns malloc'd memory that the caller has to free.
  char* text = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string qualified = status == 0 ? text : info.dli_sname;
  std::free(text);
  // A text like "rfc_lte_data::get_rfcard_data(int)" is cut to "rfc_lte_data::get_rfcard_data".
  // Without a parenthesis find gives npos, and substr keeps the whole text.
  return {info.dli_sname, qualified.substr(0, qualified.find('('))};
}

// Checks every slot of |object|'s operation table against |slots|.
void expect_operation_table(const void* object, const std::string& card_class,
                            const std::string& base_class, std::span<const SlotFacts> slots) {
  // Under the Itanium ABI the first word of a polymorphic object points at slot 0 of its table,
  // past the type record and offset stored before it. The object must exist, since its first word
  // is read here.
  const void* const* table = nullptr;
  std::memcpy(&table, object, sizeof table);
  // Slot 0 destroys the object without freeing it (the card class's or the
  // base's complete destructor, as the compiler chooses); slot 1 is the card
  // class's deleting destructor.
  EXPECT_NE(symbol_at(table[0]).qualified.find("::~"), std::string::npos)
      << card_class << " slot 0";
  // The deleting destructor is recognised by its D0 suffix, which is visible just in the mangled
  // name. For a class rfc_x_lte_ag, 12 characters long, the expected symbol is
  // _ZN12rfc_x_lte_agD0Ev.
  EXPECT_EQ(symbol_at(table[1]).mangled,
            "_ZN" + std::to_string(card_class.size()) + card_class + "D0Ev");
  // A card class that forgot an override would show the base's name in a kCard slot, and an
  // override nobody planned would show the card's name in a kBase slot. Both fail. Entries beyond
  // the listed slots are not looked at.
  for (const SlotFacts& slot : slots) {
    const std::string& owner = slot.owner == Owner::kCard ? card_class : base_class;
    EXPECT_EQ(symbol_at(table[slot.slot]).qualified, owner + "::" + slot.name)
        << "slot " << slot.slot;
  }
}

using OperationTableTest = RfModuleTest;

// The common object comes from the fixture; the four technology objects are created by their
// getters as the lines below ask for them. The expected class names are the card name plus a fixed
// suffix per technology.
TEST_P(OperationTableTest, EveryClassHasTheCardInterfaceSlots) {
  const std::string card = facts().card;
  expect_operation_table(card_, card + "_cmn_ag", "rfc_common_data", kCommonSlots);
  expect_operation_table(module_->lte_instance(), card + "_lte_ag", "rfc_lte_data", kLteSlots);
  expect_operation_table(module_->nr5g_instance(), card + "_nr5g_ag", "rfc_nr5g_data", kNr5gSlots);
  expect_operation_table(module_->wcdma_instance(), card + "_wcdma_ag", "rfc_wcdma_data",
                         kWcdmaSlots);
  expect_operation_table(module_->gsm_instance(), card + "_gsm_ag", "rfc_gsm_data", kGsmSlots);
}

// Base is deduced from the pointer's static type, which is the host class, while typeid on the
// object reads the module's class from its table. Comparing the two shows that the module's class
// derives directly from the host's.
template <typename Base>
void expect_single_inheritance(Base* object, const std::string& card_class) {
  // The C++ ABI library uses this record type for a class with one public, non-virtual base at
  // offset zero. The cast gives null for other kinds of type record. The object pointer must not
  // be null, or typeid throws.
  const auto* type = dynamic_cast<const abi::__si_class_type_info*>(&typeid(*object));
  // ASSERT leaves just this helper, so the calling test still goes on to the next class. It has to
  // be fatal because the record is dereferenced below.
  ASSERT_NE(type, nullptr) << card_class << " must carry a single-inheritance type record";
  EXPECT_EQ(*type->__base_type, typeid(Base)) << card_class;
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  // The "?" used when demangling fails matches no class name, so that case is reported as a
  // mismatch.
  EXPECT_EQ(std::string(status == 0 ? name : "?"), card_class);
  std::free(name);
}

TEST_P(OperationTableTest, ClassesCarrySingleInheritanceTypeRecords) {
  const std::string card = facts().card;
  expect_single_inheritance(card_, card + "_cmn_ag");
  expect_single_inheritance(module_->lte_instance(), card + "_lte_ag");
  expect_single_inheritance(module_->nr5g_instance(), card + "_nr5g_ag");
  expect_single_inheritance(module_->wcdma_instance(), card + "_wcdma_ag");
  expect_single_inheritance(module_->gsm_instance(), card + "_gsm_ag");
}

// OperationTableTest is an alias of the shared fixture, so it needs its own instantiation; without
// one its TEST_P cases would not run.
RF_INSTANTIATE_FOR_EVERY_MODULE(OperationTableTest);

}  // namespace
