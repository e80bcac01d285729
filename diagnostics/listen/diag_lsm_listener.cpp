// Listener registration, the call record's wrapper and the cleanup.
#include "diagnostics/listen/diag_lsm_listener.h"

#include <cstdlib>

#include "base/byte_order.h"
#include "base/fatal.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"

// Builds each listener from three heap records, registers it with the root domain, and turns each
// raw delivery into a call of the client's callback. Both callback records carry the listener
// record as their argument, so the wrapper and the cleanup get it back without a table or a lock.
// Registration fills the listener record completely before handing it over, and the wrapper only
// reads it. The cleanup frees all three records, so it must run after the last delivery.
ERR_FATAL_SOURCE("Diag_LSM")

namespace {

constexpr size_t kVersionHeadAt = 0;
constexpr size_t kVersionTailAt = 16;
constexpr size_t kEventPayloadLengthAt = 12;

// Null when malloc fails. The caller owns the record, which free_records later releases with
// std::free.
velo_callback_record* new_callback_record(velo_callback_fn function, void* argument) {
  auto* record = static_cast<velo_callback_record*>(std::malloc(sizeof(velo_callback_record)));
  if (record != nullptr) *record = {function, argument};
  return record;
}

// Also works on a half-built listener, because free ignores the null pointers calloc left. |info|
// itself must not be null and goes last, since its fields are read first.
void free_records(diag_lsm_listener_info* info) {
  std::free(info->call);
  std::free(info->cleanup);
  std::free(info);
}

// An event callback gets no length: the whole event must have been delivered.
bool event_fits(const uint8_t* event, uint32_t record_length) {
  // The first test keeps the subtraction from wrapping and byte 12 within the record. With a
  // payload of 2, 15 bytes pass (15 - 13 = 2) and 14 do not.
  return record_length >= DIAG_LISTENER_EVENT_HEAD_BYTES &&
         record_length - DIAG_LISTENER_EVENT_HEAD_BYTES >= event[kEventPayloadLengthAt];
}

void refuse_length(uint32_t length, uint32_t type) {
  diag_lsm_errors_printf(
      "diag_lsm_listener_wrapper: Invalid length (%d) received for listener type (%d)", length,
      type);
}

}  // namespace

int diag_lsm_add_listener(uint32_t type, const uint16_t* ids, uint32_t count,
                          diag_listener_callback callback, uint32_t param) {
  // Zeroed memory sets |reserved| to 0 and both record pointers to null, which the failure paths
  // below rely on.
  auto* info = static_cast<diag_lsm_listener_info*>(std::calloc(1, sizeof(diag_lsm_listener_info)));
  if (info == nullptr) {
    diag_lsm_errors_printf("diag_lsm_add_listener: Unable to allocate memory for listener info");
    return 0;
  }
  info->call = new_callback_record(reinterpret_cast<velo_callback_fn>(&diag_lsm_listener_wrapper), info);
  if (info->call == nullptr) {
    diag_lsm_errors_printf(
        "diag_lsm_add_listener: Unable to allocate memory for client velo callback data");
    free_records(info);
    return 0;
  }
  info->cleanup =
      new_callback_record(reinterpret_cast<velo_callback_fn>(&diag_lsm_listener_cleanup), info);
  if (info->cleanup == nullptr) {
    diag_lsm_errors_printf(
        "diag_lsm_add_listener: Unable to allocate memory for cleanup velo callback data");
    free_records(info);
    return 0;
  }
  // Filled before registration, because a callback thread may deliver before diag_dak_add_listener
  // returns.
  info->callback = callback;
  info->param = param;
  info->type = type;
  const int result = diag_dak_add_listener(info, ids, count);
  // A refusal (0) is the root domain's to clean up: it calls the cleanup
  // record.  A failed invocation never reached it, so nobody else would.
  if (result < 0) {
    free_records(info);
    return 0;
  }
  // |info| must not be touched from here on: the cleanup may already have freed it.
  return result & 0xFF;
}

void diag_lsm_listener_wrapper(void* listener, void* header, uint32_t length) {
  auto* info = static_cast<diag_lsm_listener_info*>(listener);
  auto* hdr = static_cast<uint8_t*>(header);
  // Must come first, as the later refusals read info->type.
  if (info == nullptr || hdr == nullptr) {
    diag_lsm_errors_printf("diag_lsm_listener_wrapper: Invalid param(s) hdr=0x%08x, info=0x%08x",
                           tp::address_word(hdr), tp::address_word(info));
    return;
  }
  // Below 20 bytes there is no whole header, and length - 20 would wrap.
  if (length < DIAG_LISTENER_HDR_BYTES) {
    refuse_length(length, info->type);
    return;
  }
  const uint32_t version_head = tp::load_le32(hdr + kVersionHeadAt);
  const uint32_t version_tail = tp::load_le32(hdr + kVersionTailAt);
  // Head equal to 1 and tail equal to head together require both words to be 1.
  if (version_head != DIAG_DAK_LISTENER_HDR_VERSION || version_head != version_tail) {
    ERR_FATAL(
        "Assertion (hdr->version_head == DIAG_DAK_LISTENER_HDR_VERSION) && (hdr->version_head == "
        "hdr->version_tail) failed");
  }
  const uint32_t tag = tp::load_le32(hdr + 12);
  uint8_t* record = hdr + DIAG_LISTENER_HDR_BYTES;
  // May be 0: a log callback then gets a length of 0.
  const uint32_t record_length = length - DIAG_LISTENER_HDR_BYTES;
  // The callback is stored without its real signature, so each case must cast it back to exactly
  // the shape it was registered with.
  switch (info->type) {
    case DIAG_LISTENER_LOG_TAG:
      reinterpret_cast<diag_log_listener_tag_fn>(info->callback)(tag, record, record_length,
                                                                 info->param);
      return;
    case DIAG_LISTENER_LOG:
      reinterpret_cast<diag_log_listener_fn>(info->callback)(record, record_length, info->param);
      return;
    case DIAG_LISTENER_EVENT_TAG:
    case DIAG_LISTENER_EVENT:
      if (!event_fits(record, record_length)) {
        refuse_length(length, info->type);
      } else if (info->type == DIAG_LISTENER_EVENT_TAG) {
        reinterpret_cast<diag_event_listener_tag_fn>(info->callback)(tag, record, info->param);
      } else {
        reinterpret_cast<diag_event_listener_fn>(info->callback)(record, info->param);
      }
      return;
    // Registration does not check the type, so an unknown one first shows up here.
    default:
      diag_lsm_errors_printf("diag_lsm_listener_wrapper: Invalid listener type (%d) received",
                             info->type);
  }
}

void diag_lsm_listener_cleanup(void* listener) {
  if (listener == nullptr) {
    diag_lsm_errors_printf("NULL pointer passed to diag_lsm_listener_cleanup");
    return;
  }
  free_records(static_cast<diag_lsm_listener_info*>(listener));
}
