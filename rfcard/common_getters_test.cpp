// The common card object's getters that check, select or fill: versions, the
// calibration database, RFFE speeds, properties, signals, GPIOs, the
// transceiver signal tables and the antenna-switch-path combinations.
#include <cctype>
#include <cstring>

#include "rfcard/rf_test_host.h"

namespace {

using CommonGettersTest = RfModuleTablesTest;

// An empty text counts as hex, so callers check the length as well. The cast to unsigned char is
// needed because isxdigit is undefined for negative values, which a plain char may hold.
bool all_hex(const char* text) {
  for (; *text != '\0'; ++text) {
    if (std::isxdigit(static_cast<unsigned char>(*text)) == 0) return false;
  }
  return true;
}

// ---- Versions and the calibration database ----------------------------------------------

TEST_P(CommonGettersTest, VersionTypesZeroToThreeGiveTheirTexts) {
  // The position in this array is the version type, so the order matters.
  const char* tables[] = {"version_text", "version_empty_text", "version_revision_text",
                          "version_hash"};
  for (int32_t type = 0; type < 4; ++type) {
    // Starts at a value that would show if the getter forgot to set the length.
    unsigned int length = 99;
    const char* text = nullptr;
    ASSERT_EQ(card_->get_ver_info(0, rfc_ver_type(type), length, &text), 1) << type;
    // Compares addresses: the getter hands out the module's own table and makes no copy.
    EXPECT_EQ(text, table(tables[type])) << type;
    // The length includes the closing NUL, so a text of three characters reports 4.
    EXPECT_EQ(length, kVersionLengths[type]) << "type " << type << " counts the NUL";
    EXPECT_EQ(std::strlen(text) + 1, length) << type;
  }
  const char* hash = nullptr;
  unsigned int length = 0;
  ASSERT_EQ(card_->get_ver_info(0, rfc_ver_type(3), length, &hash), 1);
  EXPECT_TRUE(all_hex(hash)) << hash;
  EXPECT_TRUE(rfhost_sim::traces().empty());
}

// A refused index still sets the length to 0 but leaves the text pointer alone, and it does so
// without a trace. An unsupported type, tested next, does trace.
TEST_P(CommonGettersTest, VersionIndexOtherThanZeroFailsWithLengthZero) {
  unsigned int length = 99;
  const char* text = "untouched";
  EXPECT_EQ(card_->get_ver_info(1, rfc_ver_type(0), length, &text), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text, "untouched");
  EXPECT_TRUE(rfhost_sim::traces().empty());
}

TEST_P(CommonGettersTest, UnsupportedVersionTypeTracesTypeThenTruncation) {
  // The formats print the thread id with %03x, so 0x0b7 shows that the leading zero is kept.
  rfhost_sim::set_thread_id(0x0b7);
  unsigned int length = 99;
  const char* text = "untouched";
  EXPECT_EQ(card_->get_ver_info(0, rfc_ver_type(4), length, &text), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text, "untouched");

  const std::string file = std::string(facts().card) + "_res_alloc_info_ag.cpp:RF_CARD:|tid %03x| ";
  const rf_msg_handle_type& handle = rfhost_sim::run_handle_record();
  // The low four bits of the handle's fourth byte land in bits 8 to 11 of the flags. A byte of
  // 0x25 gives 0x500, and the flags of the first message are then 0x515.
  const uint32_t nibble = (handle.bytes[3] & 0xFu) << 8;
  const auto& traces = rfhost_sim::traces();
  // Fatal, because both entries are indexed below. Their order is part of the contract: the type
  // first, then the truncation notice.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(std::string(traces[0].format),
            "3020:3:RF:" + file + "get_ver_info(): not support ver_type %d");
  EXPECT_TRUE(traces[0].has_argument) << "the type goes out through the two-word call";
  EXPECT_EQ(traces[0].argument, 4u);
  // The message with an argument carries 0x15 and the one without 0x14; the rest of the flags is
  // the same nibble.
  EXPECT_EQ(traces[0].flags, 0x15u | nibble);
  EXPECT_EQ(rfhost_sim::format_trace(traces[0]),
            "3020:3:RF:" + std::string(facts().card) +
                "_res_alloc_info_ag.cpp:RF_CARD:|tid 0b7| get_ver_info(): not support ver_type 4");
  EXPECT_EQ(std::string(traces[1].format),
            "3025:3:RF:" + file + "get_ver_info(): the version info has been truncated");
  EXPECT_FALSE(traces[1].has_argument);
  EXPECT_EQ(traces[1].flags, 0x14u | nibble);
  EXPECT_EQ(traces[1].handle_word, handle.word);
}

// A null text would be written through: refused instead.
TEST_P(CommonGettersTest, VersionWithoutTextPointerFails) {
  unsigned int length = 99;
  EXPECT_EQ(card_->get_ver_info(0, rfc_ver_type(0), length, nullptr), 0);
  EXPECT_EQ(length, 0u);
}

TEST_P(CommonGettersTest, CalibrationDatabaseIdIsSixteenHexDigits) {
  unsigned int length = 0;
  const char* id = nullptr;
  unsigned char a = 9;
  unsigned char b = 9;
  ASSERT_EQ(card_->get_cal_db_info(length, &id, &a, &b), 1);
  // The id is handed out as a pointer into the module's table, so the host must not use it after
  // the unload.
  EXPECT_EQ(id, table("cal_db_id"));
  EXPECT_EQ(length, kCalDbIdLength);
  EXPECT_EQ(std::strlen(id) + 1, length);
  EXPECT_TRUE(all_hex(id)) << id;
  EXPECT_EQ(a, kCalDbA);
  EXPECT_EQ(b, kCalDbB);
}

// The host is to pass four valid pointers; one that is null is refused and
// nothing is written.
TEST_P(CommonGettersTest, CalibrationDatabaseRefusesNullPointers) {
  // The length is passed by reference and cannot be null, so three pointers remain to test. Unlike
  // get_ver_info, this getter leaves the length as it was on failure.
  unsigned int length = 99;
  const char* id = "untouched";
  unsigned char a = 9;
  unsigned char b = 9;
  EXPECT_EQ(card_->get_cal_db_info(length, nullptr, &a, &b), 0);
  EXPECT_EQ(card_->get_cal_db_info(length, &id, nullptr, &b), 0);
  EXPECT_EQ(card_->get_cal_db_info(length, &id, &a, nullptr), 0);
  EXPECT_EQ(length, 99u);
  EXPECT_STREQ(id, "untouched");
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);
}

// ---- Properties --------------------------------------------------------------------------------

using rffe_speeds_fn = int (*)(rfc_common_data*, unsigned int, rfc_rffe_bus_clock_type**);

// {card}_cmn_ag::get_rffe_speeds_info, which the host calls by name.
rffe_speeds_fn rffe_speeds_getter(const CardModule& module, const ModuleFacts& facts) {
  const std::string card_class = std::string(facts.card) + "_cmn_ag";
  // The function has no slot in the operation table, so its symbol is built by hand. 20 is the
  // length of get_rffe_speeds_info, j stands for unsigned int and PP for a pointer to a pointer to
  // the 23-character type name. Changing the signature changes this symbol, and the lookup would
  // then find nothing.
  const std::string mangled = "_ZN" + std::to_string(card_class.size()) + card_class +
                              "20get_rffe_speeds_infoEjPP23rfc_rffe_bus_clock_type";
  // The member function is called as a plain function with the object as first argument, which
  // relies on the platform passing "this" that way.
  return reinterpret_cast<rffe_speeds_fn>(module.symbol(mangled.c_str()));
}

TEST_P(CommonGettersTest, RffeSpeedsAreTheClockRecordsOfBuses0_1And32To39) {
  const rffe_speeds_fn speeds = rffe_speeds_getter(*module_, facts());
  ASSERT_NE(speeds, nullptr);
  const auto* properties = static_cast<const uint8_t*>(table("cmn_properties"));
  for (size_t i = 0; i < std::size(kRffeClockBuses); ++i) {
    rfc_rffe_bus_clock_type* clock = nullptr;
    ASSERT_EQ(speeds(card_, kRffeClockBuses[i], &clock), 1) << "bus " << +kRffeClockBuses[i];
    // Records are two bytes each and lie in the order of kRffeClockBuses. The getter must point
    // into the common properties themselves.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(clock), properties + kRffeClocksOffset + 2 * i);
    EXPECT_EQ(clock->bus, kRffeClockBuses[i]);
  }
  rfc_rffe_bus_clock_type* bus_39 = nullptr;
  ASSERT_EQ(speeds(card_, 39, &bus_39), 1);
  // A literal offset, so that an error in kRffeClocksOffset or in the loop's arithmetic cannot
  // hide itself.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(bus_39), properties + 32);
}

TEST_P(CommonGettersTest, RffeSpeedsOfOtherBusesFail) {
  const rffe_speeds_fn speeds = rffe_speeds_getter(*module_, facts());
  ASSERT_NE(speeds, nullptr);
  rfc_rffe_bus_clock_type sentinel{};
  // 2, 31 and 40 lie just outside the accepted numbers. 256 + 32 is 288, whose low byte is 32, so
  // a getter that cut the bus number to one byte would wrongly accept it.
  for (unsigned int bus : {2u, 31u, 40u, 255u, 256u + 32u}) {
    rfc_rffe_bus_clock_type* clock = &sentinel;
    EXPECT_EQ(speeds(card_, bus, &clock), 0) << "bus " << bus;
    EXPECT_EQ(clock, &sentinel) << "bus " << bus;
  }
  // Bus 0 is valid, so this failure comes from the null out-pointer alone.
  EXPECT_EQ(speeds(card_, 0, nullptr), 0);
}

TEST_P(CommonGettersTest, CommonPropertiesHaveAClockRecordPerBus) {
  rfc_cmn_properties_type* properties = nullptr;
  ASSERT_EQ(card_->get_cmn_properties(&properties), 1);
  EXPECT_EQ(properties, table("cmn_properties"));
  // Reads the records through the declared struct, where the test above used raw offsets; together
  // they show that the host's declaration matches the module's bytes.
  for (size_t i = 0; i < std::size(kRffeClockBuses); ++i)
    EXPECT_EQ(properties->rffe_clocks[i].bus, kRffeClockBuses[i]);
  EXPECT_EQ(card_->get_cmn_properties(nullptr), 0);
}

TEST_P(CommonGettersTest, LogicalPathConfigCopiesSixteenBytesIntoTheHostsContainer) {
  rfm_devices_configuration_type config;
  // The pattern marks bytes nobody wrote. After the copy each of the host's words must still read
  // 0xA5A5A5A5, so a copy that ran past the sixteen bytes would show.
  std::memset(&config, 0xA5, sizeof config);
  ASSERT_EQ(card_->get_logical_path_config(&config), 1);
  EXPECT_EQ(std::memcmp(&config, table("logical_device_properties"), kLogicalDevicePropertiesSize),
            0);
  for (uint32_t word : config.host_words) EXPECT_EQ(word, 0xA5A5A5A5u) << "the host's own bytes";
  EXPECT_TRUE(rfhost_sim::traces().empty());
}

TEST_P(CommonGettersTest, LogicalPathConfigWithoutContainerTraces) {
  EXPECT_EQ(card_->get_logical_path_config(nullptr), 0);
  ASSERT_EQ(rfhost_sim::traces().size(), 1u);
  EXPECT_EQ(std::string(rfhost_sim::traces()[0].format),
            "1710:3:RF:" + std::string(facts().card) +
                "_cmn_ag.cpp:RF_CARD:|tid %03x| rfm_get_devices_configuration: Invalid Container");
  EXPECT_FALSE(rfhost_sim::traces()[0].has_argument);
}

// ---- Signals and GPIOs -------------------------------------------------------------------------

bool technology_objects_exist() {
  // Reads the host pointers and not the getters, since calling a getter would create the object
  // being asked about.
  return rfc_lte_data::rfc_lte_data_ptr != nullptr && rfc_nr5g_data::rfc_nr5g_data_ptr != nullptr &&
         rfc_wcdma_data::rfc_wcdma_data_ptr != nullptr && rfc_gsm_data::rfc_gsm_data_ptr != nullptr;
}

TEST_P(CommonGettersTest, SignalsOnCorvoGiveTheTableAndCreateTheTechnologyObjects) {
  rfc_signal_info_wrapper_type wrapper{};
  ASSERT_EQ(card_->get_signals_info(&wrapper), 1);
  EXPECT_EQ(wrapper.rows, table("sig_info_corvo"));
  EXPECT_EQ(wrapper.count, facts().signals);
  // The symbol's size in the module must match the count, so that no row is left out and none is
  // read past the end.
  EXPECT_EQ(size_of("sig_info_corvo"), facts().signals * sizeof(rfc_signal_info_type));
  for (size_t i = 0; i < wrapper.count; ++i) {
    const rfc_signal_info_type& row = wrapper.rows[i];
    EXPECT_NE(row.name, nullptr);
    EXPECT_EQ(row.unused, kSignalUnusedHalf);
    EXPECT_EQ(std::memcmp(row.words, kSignalWords, sizeof kSignalWords), 0) << i;
  }
  EXPECT_TRUE(technology_objects_exist());
  // One for the fixture's common object and four for the technology objects.
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 5u);
}

TEST_P(CommonGettersTest, SignalsOnOtherFamiliesFailButStillCreateTheObjects) {
  const rfc_signal_info_type sentinel{};
  rfc_signal_info_wrapper_type wrapper{};
  // Known values in both fields show that a failing call leaves the wrapper as it was.
  wrapper.rows = &sentinel;
  wrapper.count = 0x77;
  rfhost_sim::set_chip_family(kRfcChipFamilyVantoro);
  EXPECT_EQ(card_->get_signals_info(&wrapper), 0);
  EXPECT_EQ(wrapper.rows, &sentinel);
  EXPECT_EQ(wrapper.count, 0x77);
  EXPECT_TRUE(technology_objects_exist());
}

// The objects come in the order LTE, NR5G, WCDMA, GSM: with two allocations
// left, LTE and NR5G exist and the signal count is cleared.
TEST_P(CommonGettersTest, SignalCountIsClearedWhenATechnologyObjectIsMissing) {
  // The common object exists already, so the two remaining allocations go to technology objects
  // and the third request is refused.
  rfhost_sim::fail_allocations_after(2);
  rfc_signal_info_wrapper_type wrapper{};
  // The call still answers 1 and sets the rows, so a caller can notice the missing object just by
  // the count of 0.
  EXPECT_EQ(card_->get_signals_info(&wrapper), 1);
  EXPECT_EQ(wrapper.rows, table("sig_info_corvo"));
  EXPECT_EQ(wrapper.count, 0);
  EXPECT_NE(rfc_lte_data::rfc_lte_data_ptr, nullptr);
  EXPECT_NE(rfc_nr5g_data::rfc_nr5g_data_ptr, nullptr);
  EXPECT_EQ(rfc_wcdma_data::rfc_wcdma_data_ptr, nullptr);
  EXPECT_EQ(rfc_gsm_data::rfc_gsm_data_ptr, nullptr);
}

TEST_P(CommonGettersTest, SignalsWithoutWrapperFailAndCreateNothing) {
  EXPECT_EQ(card_->get_signals_info(nullptr), 0);
  // The null check comes before the technology objects are created: the single allocation is the
  // fixture's common object.
  EXPECT_EQ(rfhost_sim::allocator_stats().allocations, 1u);
}

// One lookup: the chip family and band that go in, the result and the row that must come out.
struct GnssCase {
  const char* name;
  uint32_t family;
  int32_t band;
  int expected;
  int row;  // -1: out untouched
};

// 0x305 has the low byte 5 and so finds the second row, while -1 has the low byte 0xFF, which
// matches neither key. The last two rows use keys that exist, to show that the family alone
// refuses them.
constexpr GnssCase kGnssCases[] = {
    {"FirstKeyOnCorvo", 138, 1, 1, 0},
    {"SecondKeyOnCorvo", 138, 5, 1, 1},
    {"LowByteOfTheBandIsTheKey", 138, 0x305, 1, 1},
    {"UnknownKeyOnCorvo", 138, 2, 0, -1},
    {"NegativeBandMatchesNoKey", 138, -1, 0, -1},
    {"SecondKeyOnVantoro", 148, 5, 0, -1},
    {"FirstKeyOnOtherFamily", 150, 1, 0, -1},
};

TEST_P(CommonGettersTest, GnssGpioIsFoundByTheBandsLowByteOnCorvoOnly) {
  const auto* rows = static_cast<const rfc_gnss_gpio_info_type*>(table("gnss_gpio_info"));
  ASSERT_NE(rows, nullptr);
  for (const GnssCase& c : kGnssCases) {
    rfhost_sim::set_chip_family(c.family);
    // A fresh sentinel per case, so a row found by an earlier case cannot pass for this one's
    // result.
    const rfc_gnss_gpio_info_type sentinel{};
    const rfc_gnss_gpio_info_type* out = &sentinel;
    rfcom_band_type_u band{};
    band.gnss_band = c.band;
    EXPECT_EQ(card_->get_gnss_gpio_info(band, &out), c.expected) << c.name;
    EXPECT_EQ(out, c.row < 0 ? &sentinel : &rows[c.row]) << c.name;
  }
  // The last case left another family set. Without going back, the null out-pointer below would be
  // refused for the wrong reason.
  rfhost_sim::set_chip_family(kRfcChipFamilyCorvo);
  rfcom_band_type_u band{};
  band.gnss_band = 1;
  EXPECT_EQ(card_->get_gnss_gpio_info(band, nullptr), 0);
}

TEST_P(CommonGettersTest, CoexGpioReadsTheFamilyAndFails) {
  // Counted as a difference, because the family may have been read before this point.
  const size_t reads = rfhost_sim::chip_family_reads();
  const rfc_coex_gpio_info_type* out = nullptr;
  EXPECT_EQ(card_->get_coex_gpio_info(sys_band_class_e_type{}, &out), 0);
  EXPECT_EQ(rfhost_sim::chip_family_reads(), reads + 1);
  EXPECT_EQ(out, nullptr);
}

// ---- Transceiver signal tables -----------------------------------------------------------------

template <typename Row, size_t N>
bool is_row(const Row& row, const uint32_t (&words)[N]) {
  // Keeps memcmp within the row, and makes a change of the row's size a build error instead of a
  // silent partial comparison.
  static_assert(sizeof(Row) == sizeof words);
  return std::memcmp(&row, words, sizeof words) == 0;
}

TEST_P(CommonGettersTest, RffeTableHasSixteenSignalsAndTheEndRow) {
  const rfc_sdr_rffe_info_type* rows = nullptr;
  ASSERT_EQ(card_->sdr_rffe_sig_info_table_get(&rows, rflm_rfc_enum_t(1)), kSdrRffeRows);
  EXPECT_EQ(rows, table("sdr_rffe_sig_info"));
  // Written as i + 1 < rows to leave out the closing row, which is compared on its own below. Row
  // 5, for example, must hold 5, the common kind and 0.
  for (uint32_t i = 0; i + 1 < kSdrRffeRows; ++i) {
    const uint32_t row[3] = {i, kSdrRffeKind, 0};
    EXPECT_TRUE(is_row(rows[i], row)) << "row " << i;
  }
  EXPECT_TRUE(is_row(rows[kSdrRffeRows - 1], kSdrRffeEnd));
  // Selector 2 gives a separate table that holds just the end row, so the host's walk stops at
  // once.
  ASSERT_EQ(card_->sdr_rffe_sig_info_table_get(&rows, rflm_rfc_enum_t(2)), 1);
  EXPECT_EQ(rows, table("sdr_rffe_end_sig_info"));
  EXPECT_TRUE(is_row(rows[0], kSdrRffeEnd));
}

TEST_P(CommonGettersTest, GrfcTableHasTheRegionsRowsAndTheEndRow) {
  const rfc_sdr_grfc_info_type* rows = nullptr;
  // The row count differs between modules and includes the end row, which is why the end is looked
  // for at the count minus one.
  ASSERT_EQ(card_->sdr_grfc_sig_info_table_get(&rows, rflm_rfc_enum_t(1)), facts().grfc_rows);
  EXPECT_EQ(rows, table("sdr_grfc_sig_info"));
  EXPECT_TRUE(is_row(rows[facts().grfc_rows - 1], kSdrGrfcEnd));
  ASSERT_EQ(card_->sdr_grfc_sig_info_table_get(&rows, rflm_rfc_enum_t(2)), 1);
  EXPECT_EQ(rows, table("sdr_grfc_end_sig_info"));
  EXPECT_TRUE(is_row(rows[0], kSdrGrfcEnd));
}

TEST_P(CommonGettersTest, TransceiverTablesRefuseOtherSelectorsAndNullOut) {
  const rfc_sdr_rffe_info_type rffe_sentinel{};
  const rfc_sdr_grfc_info_type grfc_sentinel{};
  // 0 and 3 lie on either side of the valid selectors 1 and 2. 0x101 has the low byte 1 and would
  // be accepted if the selector were cut to one byte.
  for (int32_t selector : {0, 3, -1, 0x101}) {
    const rfc_sdr_rffe_info_type* rffe = &rffe_sentinel;
    const rfc_sdr_grfc_info_type* grfc = &grfc_sentinel;
    EXPECT_EQ(card_->sdr_rffe_sig_info_table_get(&rffe, rflm_rfc_enum_t(selector)), 0) << selector;
    EXPECT_EQ(card_->sdr_grfc_sig_info_table_get(&grfc, rflm_rfc_enum_t(selector)), 0) << selector;
    EXPECT_EQ(rffe, &rffe_sentinel);
    EXPECT_EQ(grfc, &grfc_sentinel);
  }
  EXPECT_EQ(card_->sdr_rffe_sig_info_table_get(nullptr, rflm_rfc_enum_t(1)), 0);
  EXPECT_EQ(card_->sdr_grfc_sig_info_table_get(nullptr, rflm_rfc_enum_t(2)), 0);
}

// ---- Antenna-switch-path combinations ----------------------------------------------------------

TEST_P(CommonGettersTest, PhyAspListAnswersUpToTheLastRow) {
  rfc_phy_asp_unique_combination_tbl_type* rows = nullptr;
  ASSERT_EQ(card_->get_rfc_phy_asp_unique_combination_tbl(&rows), facts().asp_combination_rows);
  // Valid indexes run from 0 to the row count minus one, so a table of 10 rows answers up to index
  // 9.
  const auto last = static_cast<unsigned short>(facts().asp_combination_rows - 1);
  unsigned short* list = nullptr;
  unsigned short count = 0;
  ASSERT_EQ(card_->get_phy_asp_list(last, &list, &count), 1);
  EXPECT_EQ(count, rows[last].count);
  // The list is the row's own array and not a copy, so it stays valid as long as the module is
  // loaded.
  EXPECT_EQ(list, rows[last].asps);

  unsigned short untouched_list[1] = {};
  for (unsigned short index :
       {static_cast<unsigned short>(last + 1), static_cast<unsigned short>(0xFFFF)}) {
    // Both out-arguments are set again for each index, so that the second check does not depend on
    // the first.
    list = untouched_list;
    count = 0x5A5A;
    EXPECT_EQ(card_->get_phy_asp_list(index, &list, &count), 0) << index;
    EXPECT_EQ(list, untouched_list) << "one past the last row leaves the out-arguments alone";
    EXPECT_EQ(count, 0x5A5A);
  }
  EXPECT_EQ(card_->get_phy_asp_list(0, nullptr, &count), 0);
  EXPECT_EQ(card_->get_phy_asp_list(0, &list, nullptr), 0);
  EXPECT_EQ(card_->get_rfc_phy_asp_unique_combination_tbl(nullptr), 0);
}

TEST_P(CommonGettersTest, RemappingAndFbrxOverrideAnswerOne) {
  // Null arguments are accepted, and the answer is 1 even so.
  EXPECT_EQ(card_->rfc_get_remapped_device_info(nullptr, nullptr), 1);
  EXPECT_EQ(card_->is_fbrx_override_enabled(), 1);
}

// Runs the cases above once for each module, which is why expected counts that vary come from
// facts() and not from constants here.
RF_INSTANTIATE_FOR_EVERY_MODULE(CommonGettersTest);

}  // namespace
