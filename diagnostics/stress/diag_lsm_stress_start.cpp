// The stress-start requests: parsing, queuing the task records and starting
// their threads.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/stress/diag_lsm_stress.h"

namespace {

constexpr uint8_t kSubsysDiag = 18;
constexpr uint32_t kBlockBytes = 16;
constexpr int32_t kMaxPriority = 254;
constexpr uint8_t kPriorityRelative = 1;

constexpr uint8_t kModeStress = 1;
constexpr uint8_t kModeBufferLog = 2;
constexpr uint8_t kModeChained = 3;
constexpr uint8_t kMaxSelector = 1;

// Where a request's blocks and count sit, and what else its tasks take.
struct StressRequest {
  uint32_t count_at;
  uint32_t blocks_at;
  uint32_t fixed_bytes;  // the length is fixed_bytes + 16 N
  uint8_t mode;
  uint8_t buffer_id;
  uint8_t selector;
  uint32_t chain_parameter;
  uint32_t failure_message;
};

diag_lsm_stress_params parse_block(const uint8_t* b) {
  diag_lsm_stress_params p{};
  p.kind = b[0];
  p.priority_mode = b[1];
  p.priority = static_cast<int16_t>(tp::load_le16(b + 2));
  p.iterations = tp::load_le32(b + 4);
  p.pause_ms = tp::load_le32(b + 8);
  p.burst = static_cast<int32_t>(tp::load_le32(b + 12));
  return p;
}

// The block count, when the length is exactly that of the count's blocks.
// Checked before any block is read: a count that would wrap the length is
// refused.
bool count_fits(const uint8_t* req, uint16_t length, const StressRequest& r, uint32_t* count) {
  if (length < r.fixed_bytes) return false;
  *count = tp::load_le32(req + r.count_at);
  return uint64_t{*count} * kBlockBytes == uint64_t{length} - r.fixed_bytes;
}

// Priority mode 1 is an offset from the starter's priority; both modes are
// kept to what the kernel takes.
int16_t task_priority(const diag_lsm_stress_params& p) {
  const int32_t wanted = p.priority_mode == kPriorityRelative ? osal_get_priority() + p.priority
                                                              : p.priority;
  return static_cast<int16_t>(std::clamp(wanted, 0, kMaxPriority));
}

void start_task(q_type* queue, diag_lsm_stress_task* task) {
  task->params.priority = task_priority(task->params);
  const osal_thread_attr_t attr{DIAG_STRESS_TASK_STACK_BYTES,
                                Diag_LSM_stresstest,
                                task,
                                "Diag_LSM_stresstest",
                                static_cast<uint32_t>(task->params.priority),
                                task->stack};
  // Started before the thread exists: a task may finish before creation
  // returns, and its "finished" must not be overwritten.
  task->state.store(DIAG_STRESS_TASK_STARTED, std::memory_order_release);
  if (osal_create_thread(&task->thread, &attr) != OSAL_SUCCESS) {
    q_delete(queue, &task->link);
    diag_lsm_stress_task_free(task);
  }
}

// Every queued task that has not started yet.
void start_queued_tasks() {
  q_type* queue = diag_lsm_stress_task_queue();
  q_link_type* link = q_peek(queue);
  while (link != nullptr) {
    auto* task = reinterpret_cast<diag_lsm_stress_task*>(link);
    link = q_next(queue, link);
    if (task->state.load(std::memory_order_acquire) == DIAG_STRESS_TASK_QUEUED) {
      start_task(queue, task);
    }
  }
}

// The records of every block, or none: a request whose allocation fails
// leaves nothing queued that a later request would start.
bool make_records(const uint8_t* blocks, uint32_t count, const StressRequest& r,
                  std::vector<diag_lsm_stress_task*>* out) {
  for (uint32_t i = 0; i < count; ++i) {
    diag_lsm_stress_task* task = diag_lsm_stress_task_alloc();
    if (task == nullptr) {
      for (diag_lsm_stress_task* made : *out) diag_lsm_stress_task_free(made);
      out->clear();
      return false;
    }
    task->params = parse_block(blocks + i * kBlockBytes);
    task->mode = r.mode;
    task->buffer_id = r.buffer_id;
    task->log_selector = r.selector;
    task->chain_parameter = r.chain_parameter;
    task->task_number = i;
    out->push_back(task);
  }
  return true;
}

void* start(const uint8_t* req, uint16_t length, uint16_t code, const StressRequest& r) {
  uint32_t count = 0;
  if (!count_fits(req, length, r, &count)) {
    return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, req, length);
  }
  auto* echo = static_cast<uint8_t*>(diagpkt_subsys_alloc(kSubsysDiag, code, length));
  if (echo != nullptr) std::memcpy(echo, req, length);
  std::vector<diag_lsm_stress_task*> tasks;
  if (!make_records(req + r.blocks_at, count, r, &tasks)) {
    diagpkt_commit(echo);
    tp::diag::msg_v4(r.failure_message, req[0], req[1], req[2], req[3]);
    return nullptr;
  }
  q_type* queue = diag_lsm_stress_task_queue();
  for (diag_lsm_stress_task* task : tasks) q_put(queue, &task->link);
  diagpkt_commit(echo);
  start_queued_tasks();
  return nullptr;
}

}  // namespace

void* diag_lsm_stress_start(const void* request, uint16_t length, uint16_t code) {
  const auto* req = static_cast<const uint8_t*>(request);
  if (req == nullptr) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
  return start(req, length, code,
               {6, 10, 10, 0, DIAG_STRESS_NO_BUFFER, 0, DIAG_STRESS_DEFAULT_CHAIN_PARAMETER,
                0xF8006048});
}

void* diag_lsm_stress_start_ex(const void* request, uint16_t length, uint16_t code) {
  const auto* req = static_cast<const uint8_t*>(request);
  if (req == nullptr) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
  if (length < 7) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
  switch (req[6]) {
    case kModeStress:
      // The buffer id at 7 is read only once the count at 8-11 is there too.
      if (length < 12) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
      return start(req, length, code,
                   {8, 12, 20, kModeStress, req[7], 0, DIAG_STRESS_DEFAULT_CHAIN_PARAMETER,
                    0xF8006050});
    case kModeBufferLog:
      return diag_lsm_diagbuffer_test_cmd(request, length, code);
    case kModeChained:
      // The selector at 11 is read before the length is matched to N.
      if (length < 20) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, request, length);
      if (req[11] > kMaxSelector) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
      return start(req, length, code,
                   {16, 20, 36, kModeChained, req[7], req[11], tp::load_le32(req + 12),
                    0xF8006050});
    default:
      return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, request, length);
  }
}
