// The test command: refuses to run before the client is ready, then runs
// its sub-command.
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/builtin/diag_builtin_internal.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/health/diag_health_report.h"
#include "diagnostics/listen/diag_lsm_listener.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/stress/diag_lsm_stress.h"

namespace {

// Picks a sub-command from the u16 at bytes 4-5 and returns the response packet that its branch
// builds. The handler checks only what all branches need: a request, a ready client and six bytes.
// Anything longer is checked further down, as `domain_query` and `health_request` do before they
// touch byte 6, so a new branch must bring its own length check.
constexpr uint16_t kSubCommandEnd = 6;  // the sub-command's bytes 4-5 are in
constexpr uint16_t kPdQueryBytes = 7;   // the kind at 6, where the answer goes too
constexpr size_t kPdKindAt = 6;
constexpr uint16_t kHealthMinBytes = 10;
constexpr size_t kHealthCopyAt = 6;

void* error(uint8_t code, const void* req, uint16_t length) {
  return diagpkt_err_rsp(code, req, length);
}

// Sub-command 3: the request's bytes 4-5, the answer at 6, zeros behind.
void* domain_query(const uint8_t* req, uint16_t length, uint16_t code) {
  if (length < kPdQueryBytes) return error(DIAGPKT_ERR_BAD_LENGTH, req, length);
  // The answer is as long as the request, so a 7-byte query gets 7 bytes back and a longer one
  // keeps its length.
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(DIAG_LSM_SUBSYS_ID, code, length));
  if (rsp == nullptr) return nullptr;
  std::memcpy(rsp + 4, req + 4, 2);
  // The kind is read from the request and its answer goes to the same offset in the response.
  rsp[kPdKindAt] = diag_lsm_query_pd_info(req[kPdKindAt]);
  return rsp;
}

// Sub-command 13: the health request gets its own copy of bytes 6 on.
void* health_request(const uint8_t* req, uint16_t length, uint16_t code) {
  if (length < kHealthMinBytes) return error(DIAGPKT_ERR_BAD_LENGTH, req, length);
  // Cannot wrap: the check above leaves at least 10 - 6 = 4 bytes.
  const uint32_t copy_length = length - kHealthCopyAt;
  auto* copy = static_cast<uint8_t*>(std::malloc(copy_length));
  // A failed allocation is answered with the same code as a short request.
  if (copy == nullptr) return error(DIAGPKT_ERR_BAD_LENGTH, req, length);
  std::memcpy(copy, req + kHealthCopyAt, copy_length);
  diag_health_report_task_create();  // once: later calls find it there
  // The copy lives only until this call returns, while the original request is passed along with
  // its full length.
  void* rsp = diag_health_report_cmd(copy, copy_length, req, length, code);
  std::free(copy);
  return rsp;
}

}  // namespace

void* diag_LSM_test_cmd_handler(void* req_pkt, uint16_t pkt_len) {
  if (req_pkt == nullptr) return error(DIAGPKT_ERR_BAD_PARAMS, nullptr, pkt_len);
  // Tested before the length, so a request that is too short still gets the not-ready error while
  // the client is starting.
  if (diag_lsm_ready.load(std::memory_order_acquire) == 0) {
    diag_lsm_errors_printf(
        "diag_LSM_test_cmd_handler: Sending invalid cmd rsp(0x13) for req pkt 0x%08X. Userpd %d "
        "is not initialized",
        tp::address_word(req_pkt), 0u);
    return error(DIAGPKT_ERR_CANNOT_SERVE, req_pkt, pkt_len);
  }
  // Six bytes cover the command code and the sub-command, both of which are read right after.
  if (pkt_len < kSubCommandEnd) return error(DIAGPKT_ERR_BAD_LENGTH, req_pkt, pkt_len);
  const auto* req = static_cast<const uint8_t*>(req_pkt);
  const uint16_t code = diagpkt_subsys_get_cmd_code(req);
  const uint16_t sub_command = tp::load_le16(req + 4);
  switch (sub_command) {
    case DIAG_TEST_SUB_STRESS:
      return diag_lsm_stress_start(req, pkt_len, code);
    case DIAG_TEST_SUB_STRESS_EX:
      return diag_lsm_stress_start_ex(req, pkt_len, code);
    case DIAG_TEST_SUB_HEALTH_COUNTER:
    case DIAG_TEST_SUB_HEALTH_COUNTER_NO_READ:
      // Both counter sub-commands share one handler, which needs the number itself to tell whether
      // to read the value.
      return diag_lsm_legacy_counter_cmd(req, pkt_len, code, sub_command);
    case DIAG_TEST_SUB_ECHO:
      return diag_builtin_copy_rsp(req, pkt_len);
    case DIAG_TEST_SUB_PD_QUERY:
      return domain_query(req, pkt_len, code);
    case DIAG_TEST_SUB_HEALTH_REQUEST:
      return health_request(req, pkt_len, code);
    case DIAG_TEST_SUB_LISTENER:
      return diag_lsm_listener_test_cmd(req, pkt_len, code);
    default:
      // Sub-commands without a case, such as 4, end here as bad parameters.
      return error(DIAGPKT_ERR_BAD_PARAMS, req, pkt_len);
  }
}
