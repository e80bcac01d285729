// libFuzzer target of the stress-start requests: each input is one request
// of the test command's sub-command 0 or 12 (the first byte picks which; the
// rest is the request), handed to diag_lsm_stress_start or _ex in a buffer of
// exactly its length, so that any read past the request is seen.
//
// The answers go through the response path to the simulated root domain,
// which decodes every record; a record it cannot decode ends the run as a
// finding.  No task starts: the kernel refuses every stress thread, so each
// queued record is dropped again, as a refused thread's is.
//
// Built alone with clang by fuzz/stress_start_run.sh, with the client of
// fuzz/diag_fuzz_client.h and the aborting fatal path of
// fuzz/fatal_abort.cpp.  Not part of this build: the buffer-log test of mode
// 2 (answered with an error here) and the stress task body.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/stress/diag_lsm_stress.h"
#include "fuzz/diag_fuzz_client.h"

// ---------------------------------------------------------------- outside this build

int osal_get_priority() { return 197; }
int osal_create_thread(osal_tcb_t*, const osal_thread_attr_t*) { return OSAL_FAILURE; }

void Diag_LSM_stresstest(void*) { std::abort(); }

void* diag_lsm_diagbuffer_test_cmd(const void* request, uint16_t length, uint16_t) {
  return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
}

diag_lsm_stress_task* diag_lsm_stress_task_alloc() {
  auto* task = static_cast<diag_lsm_stress_task*>(std::calloc(1, sizeof(diag_lsm_stress_task)));
  if (task != nullptr) {
    task->buffer_id = DIAG_STRESS_NO_BUFFER;
    task->chain_parameter = DIAG_STRESS_DEFAULT_CHAIN_PARAMETER;
  }
  return task;
}

void diag_lsm_stress_task_free(diag_lsm_stress_task* task) { std::free(task); }

q_type* diag_lsm_stress_task_queue() {
  static q_type* queue = q_init(new q_type{});
  return queue;
}

// ---------------------------------------------------------------- the run

namespace {

constexpr uint32_t kMaxPacket = 4096;
constexpr uint16_t kCode = 0x3001;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tp::fuzz::finding;
  if (size == 0 || size > kMaxPacket + 1) return -1;  // no request longer than a packet
  tp::sim::DiagDriver& driver = tp::fuzz::diag_client();
  std::vector<uint8_t> request(data + 1, data + size);
  request.shrink_to_fit();
  const auto length = static_cast<uint16_t>(request.size());
  void* rsp = (data[0] & 1) == 0 ? diag_lsm_stress_start(request.data(), length, kCode)
                                 : diag_lsm_stress_start_ex(request.data(), length, kCode);
  diagpkt_commit(rsp);
  if (diag_lsm_stress_task_queue()->cnt != 0) finding("a refused task stayed queued");
  for (const std::vector<uint8_t>& record : driver.take_sends()) {
    const auto decoded = tp::sim::diag::decode_send_record(record);
    if (!decoded.ok()) finding("the root domain cannot decode a record: " + decoded.error);
  }
  if (!driver.errors().empty()) finding("malformed traffic: " + driver.errors().front());
  return 0;
}
