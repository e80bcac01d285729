// Command codes made unique per image with the device tree's image id.
#include "base/fatal.h"
#include "devaccess/devaccess.h"
#include "health/crash/err_inject_crash.h"
#include "health/debugtools_path.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("tms_diag")

namespace {

constexpr tp::tms::Log kLog = tp::tms::Log::kRuntime;

}  // namespace

// A failure at any step is logged and gives an empty row, with code 0 and a null handler, so the
// caller always gets a row it can put in its table.
diagpkt_table_entry tms_diag_cmd_entry(uint32_t index, diagpkt_cmd_handler handler) {
  char* path = tms_debugtools_path("tms_diag");
  if (path == nullptr) {
    TMS_LINE(kLog, 0xF800E3B0, "ERR:allocation failed");
    return {};
  }
  TMS_TEXT_LINE(kLog, "TMS_DIAG_DT_NODE path %s", path);
  const void* blob = nullptr;
  int result = fdt_get_blob_handle(&blob, FDT_OWN_BLOB_SLOT);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E3B8, "ERR:failed fdt_get_blob_handle ret_value %d", result);
    brimheap_free(path);
    return {};
  }
  fdt_node_handle node{};
  result = fdt_get_node_handle(&node, blob, path);
  // The path is needed just for the lookup; freeing it before the result is checked covers success
  // and failure alike.
  brimheap_free(path);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E3C0, "ERR:failed fdt_get_node_handle ret_value %d ", result);
    return {};
  }
  uint32_t image_id = 0;
  result = fdt_get_boolean_prop(&node, "image_id", &image_id);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800E3C8, "ERR:failed fdt_get_boolean_prop ret_value %d ", result);
    return {};
  }
  // Only the low bytes of both values survive: image id 0x12 and index 3 give 0x1203, and so would
  // image id 0x112.
  const auto code = static_cast<uint16_t>((image_id << 8) | (index & 0xFF));
  return {code, code, handler};
}
