// The generic callback task "gen_cb_ctxt": runs deferred calls on a thread
// of its own, for code that must not do the work on the thread it runs on
// (a timer expiry on the timer client's worker, a run-control callback).
//
// Calls run one at a time, in posting order, at priority 205; a posted
// function must not wait for work queued behind it.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "platform/platform.h"

// A deferred call: the function gets the posted argument word.
using gen_cb_ctxt_fn = void (*)(uint32_t argument);

inline constexpr char GEN_CB_CTXT_TASK_NAME[] = "gen_cb_ctxt";
inline constexpr uint32_t GEN_CB_CTXT_STACK_SIZE = 2048;
inline constexpr uint16_t GEN_CB_CTXT_PRIORITY = 205;
// The task's signal bit: items are queued.
inline constexpr uint32_t GEN_CB_CTXT_SIG_WORK = 0x1;

// Init group 1: the queue, the signal object and the task; later calls
// return at once.  A task that cannot start ends the domain.
void gen_cb_ctxt_init();
// Queues fn(argument) for the task.  Any thread, never blocks.  When no
// item can be allocated the call is dropped without a word.
void gen_cb_ctxt_post(gen_cb_ctxt_fn fn, uint32_t argument);
// The body of "gen_cb_ctxt": waits for work and drains the queue, for ever.
void gen_cb_ctxt_task(void* unused);

// The task's queue of items and its signal object (for dumps and tests).
extern q_type gen_cb_ctxt_q;
extern velo_signal gen_cb_ctxt_signal;
