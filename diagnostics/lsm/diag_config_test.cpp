// The diagnostics configuration read from fixture blobs (dtc at build time)
// registered as the domain's own blob.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "diagnostics/lsm/diag_config.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"

// Checks the configuration reader against device-tree blobs that the tests register as the
// domain's own. A test picks a blob, runs diag_config_init or a single reader, and compares the
// global variables or the fatal error. Those variables and the done flag belong to the process and
// are not reset here, so a test that expects a first initialisation needs a process in which none
// has run. The same holds for the test that expects an empty blob slot.
std::span<const uint8_t> diag_config_full_blob();
std::span<const uint8_t> diag_config_sparse_blob();
std::span<const uint8_t> diag_config_no_param_blob();

namespace {

// The process kind whose blob registry has a blob of its own in slot 1.
constexpr uint8_t kKindWithOwnBlob = 5;

void use_blob(std::span<const uint8_t> blob) {
  // The ASSERT leaves only this helper: the calling test is marked failed but goes on with its
  // next line.
  ASSERT_EQ(fdt_register_blob(blob.data(), static_cast<uint32_t>(blob.size()), FDT_OWN_BLOB_SLOT),
            0);
}

class DiagConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the child of a death test starts the binary afresh and runs the test from its
    // beginning, so SetUp and the blob registration happen there again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The process kind decides which blob index the registry returns, so it is set before any
    // lookup.
    tp::sim::set_process_attr("tidepool", kKindWithOwnBlob);
  }

  static fdt_node_handle param_node() {
    const tp::diag::ConfigNode found = tp::diag::find_config_node("_param");
    // Non-fatal because the function returns a value; after a failure the tests carry on with an
    // empty handle.
    EXPECT_EQ(found.step, tp::diag::ConfigNodeStep::kFound);
    return found.node;
  }
};

TEST_F(DiagConfig, ReadsEveryPropertyAndDerivesTheCodes) {
  use_blob(diag_config_full_blob());
  diag_config_init();
  const uint32_t sizes[] = {
      diag_err_ulog_size,           diag_debug_ulog_size,           diag_trax_ulog_size,
      diag_event_timer_len,         diag_event_rpt_pkt_len_size,    diag_event_rpt_pkt_size,
      diag_event_send_max,          diag_multipd_buf_size,          diag_send_buf_size_data_userpd,
      diag_multipd_event_heap_size, diag_stress_task_sleep_complete};
  // The expected values all differ, so a property read into the wrong variable shows up.
  EXPECT_EQ(std::vector<uint32_t>(std::begin(sizes), std::end(sizes)),
            (std::vector<uint32_t>{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x10000,
                                   0x1009, 0x100A, 0x100B}));
  EXPECT_EQ(diag_deferrable_timer, 1u);
  EXPECT_EQ(diag_deferrable_timer_ex, 1u);
  EXPECT_EQ(diag_msg_fmt_str_arg_size, 300);
  const uint16_t codes[] = {diag_subsys_id_base,      diag_test_cmd_f,
                            diag_v2_test_cmd_f,       diag_ulogdiag_processor_id,
                            diag_f3_trace_set_config, diag_get_set_drain_param};
  EXPECT_EQ(std::vector<uint16_t>(std::begin(codes), std::end(codes)),
            (std::vector<uint16_t>{0x2000, 0x2001, 0x2002, 0x2010, 0x2003, 0x2004}));
  // Base 0x2020 yields 0x2020 to 0x2028, one id for each of the nine counters.
  for (uint16_t i = 0; i < 9; ++i) EXPECT_EQ(diag_legacy_health_count_id[i], 0x2020 + i);
  EXPECT_EQ(diag_health_stats_id[0], 0x2030);
  EXPECT_EQ(diag_health_stats_id[1], 0x2031);
  for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(diag_lsm_cmd_reg_test_code[i], 0x2040 + i);
}

TEST_F(DiagConfig, MissingPropertiesKeepTheirDefaults) {
  use_blob(diag_config_sparse_blob());
  diag_config_init();
  EXPECT_EQ(diag_multipd_buf_size, 0x8000u);
  EXPECT_EQ(diag_err_ulog_size, 0u);
  EXPECT_EQ(diag_deferrable_timer_ex, 0u) << "an empty cell is a failed read";
  EXPECT_EQ(diag_msg_fmt_str_arg_size, 280);
  EXPECT_EQ(diag_test_cmd_f, 0x3001);
  EXPECT_EQ(diag_v2_test_cmd_f, 0);
  EXPECT_EQ(diag_legacy_health_count_base, 0);
  EXPECT_EQ(diag_legacy_health_count_id[0], 0) << "no base, no derived ids";
  EXPECT_EQ(diag_legacy_health_count_id[8], 0);
  EXPECT_EQ(diag_health_stats_id[1], 0);
  // The last derived code is base + 5, so this blob does hold the base 0x3040, unlike the two
  // bases checked above.
  EXPECT_EQ(diag_lsm_cmd_reg_test_code[5], 0x3045);
}

TEST_F(DiagConfig, ASecondInitialisationChangesNothing) {
  use_blob(diag_config_full_blob());
  diag_config_init();
  // The second blob holds other values, 0x8000 for the buffer size against 0x10000, so a repeated
  // read could not go unnoticed.
  use_blob(diag_config_sparse_blob());
  diag_config_init();
  EXPECT_EQ(diag_multipd_buf_size, 0x10000u);
  EXPECT_EQ(diag_v2_test_cmd_f, 0x2002);
}

TEST_F(DiagConfig, PropertyReaderTakesOneTwoFourOrEightBytes) {
  use_blob(diag_config_full_blob());
  const fdt_node_handle node = param_node();
  uint8_t one = 0;
  EXPECT_EQ(diag_dt_get_prop(&node, "one_byte", &one, 1), 0);
  EXPECT_EQ(one, 0x7F);
  uint64_t eight = 0;
  EXPECT_EQ(diag_dt_get_prop(&node, "eight_bytes", &eight, 8), 0);
  // The upper half is 1 and the lower half 2; a read of only 32 bits would lose the 1.
  EXPECT_EQ(eight, 0x100000002u);
  // A marker value that must survive the failing calls below. The size 3 is tried on a property
  // name used elsewhere with a valid size, which leaves the width as the reason for the refusal.
  uint32_t untouched = 0xAAAA;
  EXPECT_EQ(diag_dt_get_prop(&node, "diag_event_send_max", &untouched, 3), 1)
      << "no three-byte reads";
  EXPECT_EQ(diag_dt_get_prop(nullptr, "diag_event_send_max", &untouched, 4), 1);
  EXPECT_EQ(diag_dt_get_prop(&node, nullptr, &untouched, 4), 1);
  EXPECT_EQ(diag_dt_get_prop(&node, "diag_event_send_max", nullptr, 4), 1);
  EXPECT_EQ(diag_dt_get_prop(&node, "absent", &untouched, 4), FDT_DT_NO_PROPERTY);
  EXPECT_EQ(untouched, 0xAAAAu);
  EXPECT_EQ(diag_dt_get_u32_prop(&node, "absent", &untouched), FDT_DT_NO_PROPERTY);
  // The first call here that succeeds, and so the first to replace the marker.
  EXPECT_EQ(diag_dt_get_u32_prop(&node, "diag_deferrable_timer", &untouched), 0);
  EXPECT_EQ(untouched, 1u);
}

TEST_F(DiagConfig, ABlobWithoutTheParameterNodeEndsTheDomain) {
  use_blob(diag_config_no_param_blob());
  // The command node is read before the parameter node, so the blob must contain the former to get
  // this far. The text is compared as the unformatted format string.
  EXPECT_CRASH(diag_config_init(), {.file = "diagcfg_param_userpd",
                                    .text = "Failed to get PARAM DT node handle ret value %d"});
}

TEST_F(DiagConfig, ADomainWithoutABlobOfItsOwnEndsTheDomain) {
  // Replaces the kind set in SetUp with one that has no blob of its own, so the index lookup
  // returns -1. The crash record holds that as the unsigned 0xFFFFFFFF, followed by the blob type
  // 1.
  tp::sim::set_process_attr("tidepool", 3);
  EXPECT_CRASH(diagcfg_cmd_userpd_init(), {.file = "diagcfg_cmd_userpd",
                                           .text = "Failed to get blob id %d for blob type %d",
                                           .p1 = 0xFFFFFFFF,
                                           .p2 = 1});
}

TEST_F(DiagConfig, AnEmptyBlobSlotEndsTheDomain) {
  // No blob is registered, so the index lookup still gives 1 and the failure comes one step later,
  // at the blob handle.
  EXPECT_CRASH(diagcfg_param_userpd_init(),
               {.file = "diagcfg_param_userpd",
                .text = "Failed to get blob handle for blob id %d ret val %d",
                .p1 = 1,
                .p2 = static_cast<uint32_t>(FDT_DT_NULL_ARG)});
}

}  // namespace
