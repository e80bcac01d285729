// The buffer-log test command (sub-command 12, mode 2) and the notification
// its streaming operation installs.
#include <cstring>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/pkt/diagpkt.h"

namespace {

constexpr uint8_t kSubsysDiag = 18;
constexpr uint8_t kNoBuffer = 0xFF;

// Request bytes.
constexpr size_t kIdAt = 7;
// A request holds the operation at byte 8 and its data from byte 10. Byte 9 between them is never
// read here, and the answer sets it to 0.
constexpr size_t kOperationAt = 8;
constexpr size_t kDataAt = 10;

constexpr uint8_t kOpCreate = 0;
constexpr uint8_t kOpDrainMode = 1;
constexpr uint8_t kOpStreaming = 2;

constexpr uint8_t kStreamingRemove = 0;
constexpr uint8_t kStreamingSet = 1;
constexpr uint8_t kStreamingBadRequest = 2;

// Both lengths count from byte 0 of the packet. Create reads a u32 at 10, so it needs 14 bytes,
// and it answers 15 because the result follows the size at byte 14.
struct Operation {
  uint16_t min_request;  // bytes the operation reads
  uint16_t response;     // bytes it answers
};
// Indexed by the operation code, so the rows must stay in the order of the kOp constants.
constexpr Operation kOperations[] = {
    {14, 15},  // create: u32 size at 10
    {11, 12},  // drain mode: byte 10
    {11, 13},  // streaming: byte 10
};

// Nine bytes, just enough to read the operation at byte 8 before its own minimum is known.
constexpr uint16_t kMinRequest = kOperationAt + 1;

uint8_t drain_mode_of(const ULogHandle* log) {
  return __atomic_load_n(&log->drain_mode, __ATOMIC_RELAXED);
}

void create(const uint8_t* req, uint8_t* rsp) {
  const uint8_t id = req[kIdAt];
  const uint32_t size = tp::load_le32(req + kDataAt);
  tp::diag::msg_v4(0xF8004168, id, size);
  ULogHandle* log = nullptr;
  const int32_t result = diagbuffer_test_create(&log, id, size, DIAGBUFFER_TEST_ATTRIBUTES);
  // The size comes from the log and not from the request: for an id that already has a log, the
  // answer shows that log's size. An invalid id or a failed creation answers 0.
  tp::store_le32(rsp + kDataAt, log != nullptr ? log->size : 0);
  // Only the low byte of the result travels, so a ring-log error of -5 arrives as 0xFB.
  rsp[14] = static_cast<uint8_t>(result);
}

void set_drain_mode(const uint8_t* req, uint8_t* rsp) {
  const uint8_t id = req[kIdAt];
  ULogHandle* log = diagbuffer_test_get_handle(id);
  if (log == nullptr) {
    rsp[10] = kNoBuffer;
    rsp[11] = 1;
    return;
  }
  const int32_t result = diagbuffer_set_drain_mode(log, req[kDataAt]);
  tp::diag::msg_v4(0xF8004170, id, drain_mode_of(log));
  // The mode is read back from the log after the attempt, so a refused change answers the mode
  // still in force. A log in mode 2 that is asked for mode 1 answers 2 with result 0xFF.
  rsp[10] = drain_mode_of(log);
  rsp[11] = static_cast<uint8_t>(result);
}

void set_streaming(const uint8_t* req, uint8_t* rsp) {
  const uint8_t id = req[kIdAt];
  ULogHandle* log = diagbuffer_test_get_handle(id);
  if (log == nullptr) {
    rsp[10] = kNoBuffer;
    rsp[11] = 0;
    rsp[12] = 1;
    return;
  }
  rsp[10] = drain_mode_of(log);
  uint8_t transport = 0;
  // The transport mode is read before the switch is looked at; if that fails, the notification
  // stays as it was.
  if (const int32_t result = ULogCore_GetTransportMode(log, &transport); result != 0) {
    rsp[11] = 0;
    rsp[12] = static_cast<uint8_t>(result);
    return;
  }
  rsp[11] = transport;
  switch (req[kDataAt]) {
    case kStreamingSet:
      rsp[12] = static_cast<uint8_t>(ULogCore_SetNotifyCallback(log, diagbuffer_test_notify_cb));
      tp::diag::msg_v4(0xF8004180, id);
      break;
    case kStreamingRemove:
      rsp[12] = static_cast<uint8_t>(ULogCore_SetNotifyCallback(log, nullptr));
      tp::diag::msg_v4(0xF8004178, id);
      break;
    default:
      // An unknown switch value is no error packet: the answer keeps its 13 bytes with both modes
      // filled in, and only the result tells.
      rsp[12] = kStreamingBadRequest;
  }
}

}  // namespace

// The order of the checks matters: each one makes the next read valid. The length is tested before
// byte 8 is read, the operation before it indexes kOperations, and the operation's minimum before
// a handler reads its data. Handlers therefore check no lengths. The answer is returned
// uncommitted, for the caller to commit.
void* diag_lsm_diagbuffer_test_cmd(const void* request, uint16_t length, uint16_t code) {
  const auto* req = static_cast<const uint8_t*>(request);
  if (req == nullptr) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
  if (length < kMinRequest) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
  const uint8_t operation = req[kOperationAt];
  if (operation > kOpStreaming) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
  const Operation& op = kOperations[operation];
  if (length < op.min_request) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(kSubsysDiag, code, op.response));
  if (rsp == nullptr) return nullptr;
  // The sub-command, mode, id and operation, as every answer of the command.
  std::memcpy(rsp + 4, req + 4, kOperationAt + 1 - 4);
  rsp[9] = 0;
  // Operations above 2 were refused earlier, so the default case can only be streaming.
  switch (operation) {
    case kOpCreate: create(req, rsp); break;
    case kOpDrainMode: set_drain_mode(req, rsp); break;
    default: set_streaming(req, rsp); break;
  }
  return rsp;
}

void diagbuffer_test_notify_cb(ULogHandle* handle, uint8_t mode) {
  static constexpr msg_sprintf_desc kStreaming{
      __LINE__, 7, 0x4, "Notify Callback (buffer %s) : Set to streaming mode",
      "diagbuffer_test_config_common"};
  static constexpr msg_sprintf_desc kCircular{
      __LINE__, 7, 0x4, "Notify Callback (buffer %s) : Set to circular mode",
      "diagbuffer_test_config_common"};
  if (handle == nullptr) return;
  // The drain mode is changed before the message is sent. A transport mode other than these two
  // falls through both branches and changes nothing.
  if (mode == DIAGBUFFER_TRANSPORT_STREAMING) {
    (void)diagbuffer_set_drain_mode(handle, DIAGBUFFER_DRAIN_MODE_0);
    tp::diag::msg_sprintf(kStreaming, static_cast<const char*>(handle->name));
  } else if (mode == DIAGBUFFER_TRANSPORT_CIRCULAR) {
    (void)diagbuffer_set_drain_mode(handle, DIAGBUFFER_DRAIN_MODE_2);
    tp::diag::msg_sprintf(kCircular, static_cast<const char*>(handle->name));
  }
}
