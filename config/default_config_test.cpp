// The default configuration image: both blobs register on the default chip,
// and the domain's blob carries every property the domain reads, at the width
// it reads it.
#include "config/default_config.h"

#include <gtest/gtest.h>

#include <string>

#include "devaccess/devaccess.h"
#include "platform/sim/kernel.h"

namespace {

// Registers the default image with the simulated kernel and reads its properties back through the
// fdt calls. The fixture installs the image and runs devtree_user_pd_init before each case, so a
// case starts from registered blobs. A table of nodes, names and widths drives the completeness
// case, while the shared read helper picks the typed reader for a width. The last case looks at
// some of the values themselves.
enum class Width { k16, k32, kCell };  // kCell: read with the boolean (one-cell) reader

struct Property {
  const char* node;
  const char* name;
  Width width;
};

// A k16 row gets a second check besides the read at its own width: a 32-bit read of it has to
// fail.
const Property kDomainProperties[] = {
    {"/sw/boot", "config", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_err_ulog_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_debug_ulog_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_trax_ulog_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_event_timer_len", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_event_rpt_pkt_len_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_event_rpt_pkt_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_event_send_max", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_multipd_buf_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_send_buf_size_data_userpd", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_multipd_event_heap_size", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_stress_task_sleep_complete", Width::k32},
    {"/sw/diag/diagcfg_param", "diag_deferrable_timer", Width::kCell},
    {"/sw/diag/diagcfg_param", "diag_deferrable_timer_ex", Width::kCell},
    {"/sw/diag/diagcfg_param", "diag_msg_fmt_str_arg_size", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_subsys_id_base", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_test_cmd_f", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_v2_test_cmd_f", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_ulogdiag_processor_id", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_f3_trace_set_config", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_get_set_drain_param", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_legacy_health_count_base", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_health_stats_base", Width::k16},
    {"/sw/diag/diagcfg_cmd", "diag_lsm_cmd_reg_test_base", Width::k16},
    {"/sw/core/debugtools/eic", "eic_crash_enable", Width::kCell},
    {"/sw/core/debugtools/eic", "eic_crash_type", Width::k32},
    {"/sw/core/debugtools/eic", "eic_crash_delay", Width::k32},
    {"/sw/core/debugtools/tms_diag", "image_id", Width::kCell},
    {"/sw/core/debugtools/version_tbl", "image_idx", Width::kCell},
    {"/sw/core/mproc/wex/wesv/wex_wesv_ping_server_config", "service_id", Width::k32},
    {"/sw/core/mproc/wex/wesv/wex_wesv_ping_server_config", "instance_id", Width::k32},
};

class DefaultConfig : public ::testing::Test {
 protected:
  // The sink goes in first so that whatever registration prints is caught. Chip words, process
  // name and images must all be set before devtree_user_pd_init runs, since registration depends
  // on them.
  void SetUp() override {
    tp::sim::set_debug_sink(
        [](void* self, const char* text) { static_cast<DefaultConfig*>(self)->printed_ += text; },
        this);
    tp::sim::set_chip_words(tp::config::kDefaultChipId, tp::config::kDefaultChipVersion,
                            0x01000001);
    tp::sim::set_process_attr(tp::config::kDomainProcessName, 5);
    const auto image = reinterpret_cast<uintptr_t>(tp_default_config_image().data());
    tp::sim::set_config_images(image, image);
    // A fatal failure in SetUp keeps gtest from running the case body, so no case reads from blobs
    // that did not register; the captured text says why.
    ASSERT_EQ(devtree_user_pd_init(), 0) << printed_;
  }
  // The sink holds a pointer to this fixture, which gtest destroys after the case; left in place,
  // a later print would append to a dead string.
  void TearDown() override { tp::sim::set_debug_sink(nullptr, nullptr); }

  // Reads |name| of |node| in the blob of |slot| at |width|; 0 or the error.
  static int read(uint32_t slot, const char* node, const char* name, Width width, uint32_t* out) {
    const void* blob = nullptr;
    fdt_node_handle handle{};
    // Blob and node errors return at once and leave *out untouched, so comparing the result with 0
    // covers all three lookups.
    if (const int r = fdt_get_blob_handle(&blob, slot); r != 0) return r;
    if (const int r = fdt_get_node_handle(&handle, blob, node); r != 0) return r;
    if (width == Width::k16) {
      uint16_t value = 0;
      const int r = fdt_get_uint16_prop(&handle, name, &value);
      *out = value;
      return r;
    }
    return width == Width::k32 ? fdt_get_uint32_prop(&handle, name, out)
                               : fdt_get_boolean_prop(&handle, name, out);
  }

  std::string printed_;
};

TEST_F(DefaultConfig, ImageIsEightByteAligned) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tp_default_config_image().data()) % 8, 0u);
}

TEST_F(DefaultConfig, RegistersBothBlobsQuietly) {
  EXPECT_EQ(printed_, "");
  // Starts at 1 so that the 0 expected below has to come from the blob, not from the initial
  // value.
  uint32_t config = 1;
  EXPECT_EQ(read(FDT_ROOT_BLOB_SLOT, "/sw/boot", "config", Width::k32, &config), 0);
  EXPECT_EQ(config, 0u);
  EXPECT_EQ(fdt_get_pd_blob_index(1), static_cast<int>(FDT_OWN_BLOB_SLOT));
}

TEST_F(DefaultConfig, DomainBlobHasEveryPropertyAtItsWidth) {
  for (const Property& p : kDomainProperties) {
    uint32_t value = 0;
    // EXPECT rather than ASSERT, so one run lists all the rows that fail.
    EXPECT_EQ(read(FDT_OWN_BLOB_SLOT, p.node, p.name, p.width, &value), 0)
        << p.node << " " << p.name;
    if (p.width == Width::k16) {
      // A plain cell read 16 bits wide gives its high half: a 0 there means
      // the property was written as a cell rather than with /bits/ 16.
      uint32_t cell = 0;
      // For example, 280 written as a plain cell is the bytes 00 00 01 18: 16 bits of it read as
      // 0, and the 32-bit read succeeds, which fails the case here.
      EXPECT_NE(read(FDT_OWN_BLOB_SLOT, p.node, p.name, Width::k32, &cell), 0)
          << p.name << " must be 16 bits wide";
    }
  }
}

TEST_F(DefaultConfig, DomainValuesSuitTheirUsers) {
  // A failed lookup is reported here and yields 0. The upper-bound check below would accept that
  // 0, so this expectation is what catches a missing property there.
  auto value = [](const char* node, const char* name, Width width) {
    uint32_t v = 0;
    EXPECT_EQ(read(FDT_OWN_BLOB_SLOT, node, name, width, &v), 0) << name;
    return v;
  };
  for (const char* log : {"diag_err_ulog_size", "diag_debug_ulog_size", "diag_trax_ulog_size"}) {
    const uint32_t size = value("/sw/diag/diagcfg_param", log, Width::k32);
    // The mask clears the lowest set bit, leaving 0 for a power of two: 4096 & 4095 is 0, but 6144
    // & 6143 is 4096. Zero would pass the mask as well, so it is excluded separately.
    EXPECT_TRUE(size != 0 && (size & (size - 1)) == 0) << log << " is a ring-log size";
  }
  EXPECT_LT(value("/sw/diag/diagcfg_param", "diag_multipd_buf_size", Width::k32), 0x7FFFFFu);
  EXPECT_EQ(value("/sw/diag/diagcfg_param", "diag_msg_fmt_str_arg_size", Width::k16), 280u);
  EXPECT_EQ(value("/sw/core/debugtools/eic", "eic_crash_enable", Width::kCell), 0u)
      << "no crash at start-up";
  EXPECT_EQ(value("/sw/core/mproc/wex/wesv/wex_wesv_ping_server_config", "instance_id", Width::k32),
            6u);
}

}  // namespace
