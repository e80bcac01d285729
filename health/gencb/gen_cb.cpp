// See gen_cb.h: the generic callback task.
#include "health/gencb/gen_cb.h"

#include <atomic>

#include "health/tms_task.h"

q_type gen_cb_ctxt_q;
velo_signal gen_cb_ctxt_signal;

namespace {

// Freed by the task once its call has run.
struct gen_cb_ctxt_item {
  q_link_type link;
  gen_cb_ctxt_fn fn;
  uint32_t argument;
};

std::atomic<uint8_t> gen_cb_ctxt_initialised{0};

}  // namespace

void gen_cb_ctxt_init() {
  // Init group 1 runs on one thread; the exchange only keeps a stray second
  // caller from starting a second task.
  if (gen_cb_ctxt_initialised.exchange(1) == 1) return;
  q_init(&gen_cb_ctxt_q);
  velo_signal_init(&gen_cb_ctxt_signal);
  tms_utils_task_create(GEN_CB_CTXT_TASK_NAME, GEN_CB_CTXT_STACK_SIZE, GEN_CB_CTXT_PRIORITY,
                        gen_cb_ctxt_task, nullptr, 1);
}

void gen_cb_ctxt_post(gen_cb_ctxt_fn fn, uint32_t argument) {
  auto* item = static_cast<gen_cb_ctxt_item*>(brimheap_malloc(sizeof(gen_cb_ctxt_item)));
  if (item == nullptr) return;
  q_link(item, &item->link);
  item->fn = fn;
  item->argument = argument;
  q_put(&gen_cb_ctxt_q, &item->link);
  velo_signal_set(&gen_cb_ctxt_signal, GEN_CB_CTXT_SIG_WORK);
}

void gen_cb_ctxt_task(void* /*unused*/) {
  for (;;) {
    velo_signal_wait(&gen_cb_ctxt_signal, GEN_CB_CTXT_SIG_WORK, VELO_SIGNAL_ANY);
    // Cleared before the drain: a post during the drain costs one more
    // (perhaps empty) drain, never a lost item.
    velo_signal_clear(&gen_cb_ctxt_signal, GEN_CB_CTXT_SIG_WORK);
    while (q_link_type* link = q_get(&gen_cb_ctxt_q)) {
      auto* item = reinterpret_cast<gen_cb_ctxt_item*>(link);
      item->fn(item->argument);
      brimheap_free(item);
    }
  }
}
