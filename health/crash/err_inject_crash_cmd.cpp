// The crash-injection command of subsystem 37.
#include "base/fatal.h"
#include "health/crash/err_inject_crash.h"
#include "health/crash/err_inject_crash_internal.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("err_inject_crash")

namespace {

constexpr tp::tms::Log kLog = tp::tms::Log::kRuntime;
constexpr uint16_t kKindAt = 4;
constexpr uint16_t kDelayAt = 5;
constexpr uint8_t kDefaultDelay = 1;

}  // namespace

void err_inject_crash_rsp(const void* req_pkt) {
  void* rsp = diagpkt_subsys_alloc(diagpkt_subsys_get_id(req_pkt),
                                   diagpkt_subsys_get_cmd_code(req_pkt),
                                   sizeof(diagpkt_subsys_rsp_hdr));
  diagpkt_commit(rsp);
}

void err_inject_crash_err_rsp(const void* req_pkt, uint16_t pkt_len) {
  diagpkt_commit(diagpkt_err_rsp(DIAGPKT_ERR_CANNOT_SERVE, req_pkt, pkt_len));
}

void* err_inject_crash_diag_handler(void* req_pkt, uint16_t pkt_len) {
  // Tested and set in one step: the timer worker clears it.
  if (crash_pending.exchange(1) == 1) {
    TMS_LINE(kLog, 0xF800C010, "Crash pending, ignoring subsequent request");
    err_inject_crash_rsp(req_pkt);
    return nullptr;
  }
  const auto* request = static_cast<const uint8_t*>(req_pkt);
  const uint8_t kind = pkt_len > kKindAt ? request[kKindAt] : uint8_t{ERR_INJECT_CRASH_FATAL};
  const uint8_t delay = pkt_len > kDelayAt ? request[kDelayAt] : kDefaultDelay;
  if (err_inject_crash_id_valid(kind) == 0) {
    TMS_LINE(kLog, 0xF800E058, "ERR:Invalid crash ID %#x", uint32_t{kind});
    err_inject_crash_err_rsp(req_pkt, pkt_len);
    crash_pending.store(0);
    return nullptr;
  }
  err_inject_crash_pending = {kind, delay, 1};
  if (delay == 0) {
    err_inject_crash_rsp(req_pkt);
    err_inject_crash_now(&err_inject_crash_pending);
    return nullptr;
  }
  // Armed before the answer, so that a timer that cannot be armed is
  // answered with an error rather than a promise.
  if (!tp::eic::arm_crash_timer(delay)) {
    err_inject_crash_err_rsp(req_pkt, pkt_len);
    return nullptr;
  }
  err_inject_crash_rsp(req_pkt);
  return nullptr;
}
