// The message database this image's shrunk messages are indexed in.
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/msg/msg_v4.h"

// The identifier names the database build that matches this image's message
// ids; bytes 15 and 14 travel in every 0x99 packet so that the host can tell
// a stream from another image apart.
const diag_msg_database_type diag_msg_database = {{0x74, 0x69, 0x64, 0x65, 0x70, 0x6F, 0x6F, 0x6C,
                                                   0x2D, 0x6D, 0x73, 0x67, 0x64, 0x62, 0xA5, 0x5A},
                                                  "/readonly/firmware/image/modem_oem/kral6m.bvd"};
static_assert(sizeof(diag_msg_database_type) == 66, "identifier and path lie back to back");

namespace {

constexpr uint32_t kRecordKindDatabase = 5;
constexpr size_t kHandleAt = 4;
constexpr size_t kIdAt = 8;
constexpr size_t kPathAt = 24;

}  // namespace

void diag_msg_database_record(uint8_t* record, int32_t device_handle) {
  std::memset(record, 0, DIAG_MSG_DATABASE_RECORD_BYTES);
  tp::store_le32(record, kRecordKindDatabase);
  tp::store_le32(record + kHandleAt, static_cast<uint32_t>(device_handle));
  std::memcpy(record + kIdAt, diag_msg_database.id, sizeof diag_msg_database.id);
  std::memcpy(record + kPathAt, diag_msg_database.path,
              strnlen(diag_msg_database.path, sizeof diag_msg_database.path - 1));
}
