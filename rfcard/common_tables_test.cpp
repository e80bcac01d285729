// The common card object's table getters, and the values of cardmod_a's
// card-wide tables.
#include <cstring>

#include "rfcard/rf_test_host.h"

namespace {

using CommonTablesTest = RfModuleTablesTest;

// Ties the name a module's table is looked up by to the getter call that should return it. The
// getters return different record types, so each is wrapped to yield const void*, which lets one
// array hold them all. Only addresses are compared, so the lost type does not matter.
struct TableGetterCase {
  const char* table;
  // A plain function pointer is enough because the lambdas below capture nothing and take the card
  // as their argument.
  const void* (*get)(rfc_common_data* card);
};

// Getters without arguments, and the indexed ones at index 0.
const TableGetterCase kTableGetters[] = {
    {"logical_device_cfg",
     [](rfc_common_data* c) -> const void* { return c->get_logical_device_cfg(); }},
    {"phy_device_cfg", [](rfc_common_data* c) -> const void* { return c->get_phy_device_cfg(); }},
    {"sig_path_info",
     [](rfc_common_data* c) -> const void* { return c->get_sig_path_info_config(); }},
    {"ant_path_info",
     [](rfc_common_data* c) -> const void* { return c->get_ant_path_info_config(); }},
    {"trx_info_list", [](rfc_common_data* c) -> const void* { return c->get_trx_info_list(); }},
    {"rfm_device_tbl_info",
     [](rfc_common_data* c) -> const void* { return c->get_rfm_device_tbl(); }},
    {"rfm_path_info_tbl",
     [](rfc_common_data* c) -> const void* { return c->get_rfm_path_info_tbl(); }},
    {"tech_brisk_bitmask",
     [](rfc_common_data* c) -> const void* { return c->get_tech_brisk_bitmask(); }},
    {"tech_trx_bitmask",
     [](rfc_common_data* c) -> const void* { return c->get_tech_trx_bitmask(); }},
    {"asp_conflict_matrix_with_num",
     [](rfc_common_data* c) -> const void* { return c->get_asp_conflict_matrix(); }},
    {"ant_detune_info_with_num",
     [](rfc_common_data* c) -> const void* { return c->get_ant_detune_info(); }},
    {"mitigation_list_info_struct",
     [](rfc_common_data* c) -> const void* { return c->get_mitigation_list_info(); }},
    {"tx_hopping_2rx_2tx_info_tbl",
     [](rfc_common_data* c) -> const void* { return c->get_sc_tx_hopping_tbl(); }},
    {"ca_pll_sel_entry_and_unified_tbls_info_ca_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_res_alloc_tbl(0); }},
    {"ibw_dlp_map_idx_tbl_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_ibw_dlp_map_idx_tbl(0); }},
    {"nr_bands_bitmask_in_endc_sub_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_nr_bands_bitmask_in_endc(0); }},
    {"nr_bands_bitmask_in_sa_sub_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_nr_bands_bitmask_in_sa(0); }},
    {"bands_info_tbl_high",
     [](rfc_common_data* c) -> const void* { return c->get_band_info_rrc_table(0); }},
    {"final_rfm_band_bw_class_combo_info_table_sub_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_rrc_ca_table(0, 0); }},
    {"final_rfm_band_bw_class_internal_combo_info_table_sub_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_rrc_ca_table(0, 1); }},
    {"final_rfm_band_bw_class_internal_combo_info_table_sub_cap_high",
     [](rfc_common_data* c) -> const void* { return c->get_rrc_ca_table(0, 0x80); }},
};

// Compares addresses, not contents, so a getter that returned an equal copy of its table would
// fail. For get_rrc_ca_table the cases 0, 1 and 0x80 fix the second argument as a zero or non-zero
// choice: 0 gives the plain combo table, while 1 and 0x80 both give the internal one.
TEST_P(CommonTablesTest, EachGetterHandsOutItsTable) {
  for (const TableGetterCase& c : kTableGetters) {
    const void* expected = table(c.table);
    // Checked before the getter is called, because a name that is not found would otherwise match
    // a getter that returns null. The ASSERT ends the loop at such a name, while a wrong getter is
    // only recorded and the later cases still run.
    ASSERT_NE(expected, nullptr) << c.table;
    EXPECT_EQ(c.get(card_), expected) << c.table;
  }
}

// Index 0 is covered by the getter cases above. Here 1 is the first index past it and 255 is the
// largest an unsigned char can hold. get_rrc_ca_table is tried with both 0 and 1 as second
// argument, so the table choice must not get round the index check.
TEST_P(CommonTablesTest, IndexedGettersAnswerNullForIndicesOtherThanZero) {
  for (unsigned char index : {1, 2, 255}) {
    // The unary plus promotes the index to int, so a failure prints 255 as a number and not as a
    // raw character.
    EXPECT_EQ(card_->get_res_alloc_tbl(index), nullptr) << +index;
    EXPECT_EQ(card_->get_ibw_dlp_map_idx_tbl(index), nullptr) << +index;
    EXPECT_EQ(card_->get_nr_bands_bitmask_in_endc(index), nullptr) << +index;
    EXPECT_EQ(card_->get_nr_bands_bitmask_in_sa(index), nullptr) << +index;
    EXPECT_EQ(card_->get_band_info_rrc_table(index), nullptr) << +index;
    EXPECT_EQ(card_->get_rrc_ca_table(index, 0), nullptr) << +index;
    EXPECT_EQ(card_->get_rrc_ca_table(index, 1), nullptr) << +index;
  }
}

// Follows the link from the transceiver list into the physical device list. Each ASSERT guards the
// read after it: the list has one entry, its pointer is set, and its device index is in range
// before it is used as a subscript.
TEST_P(CommonTablesTest, TransceiverListHoldsTheOneTransceiver) {
  const rfc_trx_info_list_type* trx = card_->get_trx_info_list();
  ASSERT_EQ(trx->count, 1u);
  ASSERT_NE(trx->trx, nullptr);
  const rfc_phy_device_info_type* devices = card_->get_phy_device_cfg();
  EXPECT_EQ(devices->count_again, devices->count);
  // phy_device is a position in devices->devices, so it must be strictly below count: with a count
  // of 3, the valid values are 0 to 2.
  ASSERT_LT(trx->trx->phy_device, devices->count);
  EXPECT_EQ(devices->devices[trx->trx->phy_device].kind, RFC_PHY_DEVICE_TRANSCEIVER);
}

// The summaries must hold the very pointers the path getters return. Equal contents at another
// address would fail, since code reaching a path through either route has to see the same rows.
TEST_P(CommonTablesTest, PathSummariesPointAtThePathTables) {
  EXPECT_EQ(card_->get_sig_path_info_config()->sig_paths, card_->get_sig_path_table_cfg());
  EXPECT_EQ(card_->get_sig_path_info_config()->fbrx_paths, card_->get_fbrx_path_table_cfg());
  EXPECT_EQ(card_->get_ant_path_info_config()->ant_switch_paths,
            card_->get_antenna_path_table_cfg());
}

RF_INSTANTIATE_FOR_EVERY_MODULE(CommonTablesTest);

// ---- cardmod_a's quoted values ------------------------------------------------------------------

class CardmodAValuesTest : public RfModuleTablesTest {};

TEST_P(CardmodAValuesTest, CommonPropertiesHoldTheQuotedWordsAndClockSpeeds) {
  rfc_cmn_properties_type* properties = nullptr;
  // The getter stores a pointer through its argument and answers 1 on success. The ASSERT stops
  // the test before a pointer that is still null is dereferenced.
  ASSERT_EQ(card_->get_cmn_properties(&properties), 1);
  EXPECT_EQ(properties->revision, kCardmodACmnRevision);
  EXPECT_EQ(properties->last_word, kCardmodACmnLastWord);
  for (size_t i = 0; i < std::size(kCardmodARffeSpeeds); ++i)
    EXPECT_EQ(properties->rffe_clocks[i].speed, kCardmodARffeSpeeds[i]) << "clock " << i;
  for (uint8_t byte : properties->reserved) EXPECT_EQ(byte, 0);
}

TEST_P(CardmodAValuesTest, LogicalDeviceConfigurationIsTheQuotedOne) {
  // Here the caller owns the structure and the getter fills it in. It starts zeroed, so a field
  // the getter leaves alone reads as 0 and not as stack garbage.
  rfm_devices_configuration_type config{};
  ASSERT_EQ(card_->get_logical_path_config(&config), 1);
  // Compares raw bytes starting at card, for the length of the quoted data, so any padding inside
  // that span has to match too.
  EXPECT_EQ(std::memcmp(&config.card, kCardmodALogicalDevices, sizeof kCardmodALogicalDevices), 0);
}

TEST_P(CardmodAValuesTest, SignalsAndGnssGpiosAreTheQuotedOnes) {
  rfc_signal_info_wrapper_type wrapper{};
  ASSERT_EQ(card_->get_signals_info(&wrapper), 1);
  // Must be an ASSERT: the loop below indexes both the module's rows and the quoted list by this
  // count, and a larger count would run past the quoted list.
  ASSERT_EQ(wrapper.count, std::size(kCardmodASignals));
  for (size_t i = 0; i < wrapper.count; ++i) {
    // The module's name string lives at its own address, so the text is compared and not the
    // pointer.
    EXPECT_STREQ(wrapper.rows[i].name, kCardmodASignals[i].name);
    EXPECT_EQ(wrapper.rows[i].signal, kCardmodASignals[i].id);
  }
  // This table is found by symbol name, which yields only an untyped address. Its row type and row
  // count therefore come from the host's declarations.
  const auto* gnss = static_cast<const rfc_gnss_gpio_info_type*>(table("gnss_gpio_info"));
  for (size_t i = 0; i < kGnssGpioRows; ++i) {
    EXPECT_EQ(gnss[i].signal, kCardmodAGnssGpio[i].signal);
    EXPECT_EQ(gnss[i].key, kCardmodAGnssGpio[i].key);
    int8_t key = 0;
    // Reads the key a second time at a fixed byte offset. The member access above follows whatever
    // layout the compiler gave the struct; this read pins the layout itself. The target is int8_t
    // so that the sign survives: a byte of 0xFF reads as -1.
    std::memcpy(&key, reinterpret_cast<const uint8_t*>(&gnss[i]) + kGnssGpioKeyOffset, 1);
    EXPECT_EQ(key, kCardmodAGnssGpio[i].key) << "the key byte sits at offset 32";
  }
}

// Both getters are held to the same quoted bytes, although the getter cases above expect them to
// return two separately named tables.
TEST_P(CardmodAValuesTest, TechnologyBitmasksAreTheQuotedOnes) {
  EXPECT_EQ(std::memcmp(card_->get_tech_brisk_bitmask(), kCardmodATechBitmask, kTechBitmaskSize),
            0);
  EXPECT_EQ(std::memcmp(card_->get_tech_trx_bitmask(), kCardmodATechBitmask, kTechBitmaskSize), 0);
}

// Runs for the first entry of kModuleFacts only, because the quoted constants describe a single
// card. That entry has to stay cardmod_a if the list is reordered.
INSTANTIATE_TEST_SUITE_P(Cardmod, CardmodAValuesTest, testing::Values(kModuleFacts[0]),
                         [](const testing::TestParamInfo<ModuleFacts>& info) {
                           // The module name becomes the test name's suffix, so it may hold only
                           // letters, digits and underscores, as GoogleTest requires.
                           return std::string(info.param.module);
                         });

}  // namespace
