// Run-control callback lists: functions run, newest first, whenever a name
// is signalled, under a runtime guard.
#include <cstdint>

#include "base/fatal.h"
#include "runcontrol/rce_registry.h"
#include "runcontrol/rce_table.h"

ERR_FATAL_SOURCE("rcecb")

namespace {

using tp::rce::HandleLock;

// Limit for a signal whose caller names none: ten seconds for the whole list, not for each
// callback.
constexpr uint32_t kDefaultLimitMs = 10000;

// A handle keeps callbacks, event waiters and state observers on one list. This picks out the
// callbacks, so that a list holding only the others counts as nothing to call.
bool is_callback_kind(uint32_t kind) {
  return kind == RCECB_KIND_FUNC || kind == RCECB_KIND_FUNC_CTX || kind == RCECB_KIND_FUNC_CTX2;
}

// Turns a stored word back into a pointer. T must be the type the word was made from, since
// calling a function through another type is undefined.
template <typename T>
T as(uintptr_t word) {
  return reinterpret_cast<T>(word);
}

// A callback's words: kind 0x11 the function alone, kind 0x13 the function
// and its two contexts (the remaining words 0).
struct CallbackWords {
  uint32_t kind;
  // In the order of a node's parameters: function, first context, second context. Unused words
  // must be 0, because a match compares all three.
  uintptr_t words[3];
};

CallbackWords plain_callback(rcecb_func_type function) {
  return {RCECB_KIND_FUNC, {reinterpret_cast<uintptr_t>(function), 0, 0}};
}

CallbackWords context_callback(rcecb_ctx2_func_type function, void* context1, void* context2) {
  return {RCECB_KIND_FUNC_CTX2,
          {reinterpret_cast<uintptr_t>(function), reinterpret_cast<uintptr_t>(context1),
           reinterpret_cast<uintptr_t>(context2)}};
}

// Kind and all three words must agree, so one function registered with contexts (1, 2) and (1, 3)
// is two registrations. Call with the handle's lock held: the node found is only good while the
// list cannot change.
rce_node_type* find_callback(rce_handle_type* handle, const CallbackWords& callback) {
  return tp::rce::find_node(handle, [&callback](const rce_node_type& node) {
    return node.kind == callback.kind && node.parameter[0] == callback.words[0] &&
           node.parameter[1] == callback.words[1] && node.parameter[2] == callback.words[2];
  });
}

// Returns the handle also for a duplicate, which keeps its old place in the list; null means a
// null handle or function.
rce_handle_type* add_callback(rce_handle_type* handle, const CallbackWords& callback) {
  if (handle == nullptr || callback.words[0] == 0) return nullptr;
  HandleLock lock(handle);
  // Search and insert share one hold of the lock, otherwise two threads could both miss the
  // callback and both add it.
  if (find_callback(handle, callback) == nullptr) {
    rce_node_type* node = tp::rce::push_node(handle, callback.kind);
    // The node is already on the list here. The lock keeps another thread's signal from calling it
    // before its words are filled in.
    for (int i = 0; i < 3; ++i) node->parameter[i] = callback.words[i];
  }
  return handle;
}

// Null tells the caller that nothing was registered under these words, or that the handle was
// null.
rce_handle_type* remove_callback(rce_handle_type* handle, const CallbackWords& callback) {
  if (handle == nullptr) return nullptr;
  HandleLock lock(handle);
  rce_node_type* node = find_callback(handle, callback);
  if (node == nullptr) return nullptr;
  // Callable from a callback of the running list: the node is then only retired, and unlinked when
  // the outermost walk ends.
  tp::rce::remove_node(handle, node);
  return handle;
}

// Calls one registration according to its kind, which decides how many of the words are passed on.
void call(const rce_node_type& node) {
  const uintptr_t* p = node.parameter;
  switch (node.kind) {
    case RCECB_KIND_FUNC:
      as<rcecb_func_type>(p[0])();
      break;
    case RCECB_KIND_FUNC_CTX:
      as<rcecb_ctx_func_type>(p[0])(as<void*>(p[1]));
      break;
    case RCECB_KIND_FUNC_CTX2:
      as<rcecb_ctx2_func_type>(p[0])(as<void*>(p[1]), as<void*>(p[2]));
      break;
    // Waiters and observers on the same list are passed over.
    default:
      break;
  }
}

}  // namespace

rce_handle_type* rcecb_register_handle(rce_handle_type* handle, rcecb_func_type function) {
  return add_callback(handle, plain_callback(function));
}

rce_handle_type* rcecb_register_ctx_handle(rce_handle_type* handle, rcecb_ctx2_func_type function,
                                           void* context1, void* context2) {
  return add_callback(handle, context_callback(function, context1, context2));
}

// Creates the name when it is new. If that gives null, the null handle is refused further down and
// the caller gets null.
rce_handle_type* rcecb_register_name(const char* name, rcecb_func_type function) {
  return rcecb_register_handle(rce_create_name(name), function);
}

rce_handle_type* rcecb_register_ctx_name(const char* name, rcecb_ctx2_func_type function,
                                         void* context1, void* context2) {
  return rcecb_register_ctx_handle(rce_create_name(name), function, context1, context2);
}

rce_handle_type* rcecb_unregister_handle(rce_handle_type* handle, rcecb_func_type function) {
  return remove_callback(handle, plain_callback(function));
}

rce_handle_type* rcecb_unregister_ctx_handle(rce_handle_type* handle, rcecb_ctx2_func_type function,
                                             void* context1, void* context2) {
  return remove_callback(handle, context_callback(function, context1, context2));
}

// Goes through create, not search: an unknown name gives null, but its handle exists from then on.
rce_handle_type* rcecb_unregister_name(const char* name, rcecb_func_type function) {
  return rcecb_unregister_handle(rce_create_name(name), function);
}

rce_handle_type* rcecb_unregister_ctx_name(const char* name, rcecb_ctx2_func_type function,
                                           void* context1, void* context2) {
  return rcecb_unregister_ctx_handle(rce_create_name(name), function, context1, context2);
}

// Runs the callbacks under the handle's lock, so other threads using this handle wait until the
// last one returns, while a callback may re-enter it. The limit is in and out: a guarded run
// leaves the remaining time there, and null means no guard.
rce_handle_type* rcecb_signal_handle_limit(rce_handle_type* handle, uint32_t* limit_ms) {
  if (handle == nullptr) return nullptr;
  HandleLock lock(handle);
  // Checked before the list is looked at, so a limit of 0 is fatal even with no callbacks.
  if (limit_ms != nullptr && *limit_ms == 0) ERR_FATAL("Assertion 0 failed");
  // A list with nothing to call cannot overrun: it is run without a timer,
  // which spares the timer driver four calls on every plain event signal.
  const bool guarded = limit_ms != nullptr && tp::rce::count_nodes(handle, is_callback_kind) != 0;
  // Declared after the lock and so destroyed before it, with the handle still locked. The timer's
  // data is the list head as it is now; a callback registered during the run does not change it.
  tp::rce::RuntimeGuard guard(&rce_table.rcecb_guard_group, rcecb_runtime_exceeded_cb,
                              reinterpret_cast<timer_cb_data_type>(handle->registrations),
                              guarded ? limit_ms : nullptr);
  tp::rce::for_each_node(handle, call);
  return handle;
}

// Each call starts from a fresh local limit, and the time left is dropped.
rce_handle_type* rcecb_signal_handle(rce_handle_type* handle) {
  uint32_t limit_ms = kDefaultLimitMs;
  return rcecb_signal_handle_limit(handle, &limit_ms);
}

int rcecb_timer_init() {
  // The descriptions are static because their addresses are passed on. Each takes its own line
  // number, which tells the two failures apart.
  static constexpr err_fatal_desc_type kDeferrableFailed = tp::err::site(
      __LINE__, "rcecb_timer_init: timer_group_set_deferrable with %d\n", err_fatal_source);
  static constexpr err_fatal_desc_type kEnableFailed =
      tp::err::site(__LINE__, "rcecb_timer_init: timer_group_enable with %d\n", err_fatal_source);
  rce_init();
  tp::rce::set_up_guard_group(&rce_table.rcecb_guard_group, &kDeferrableFailed, &kEnableFailed);
  return 0;
}

// Takes no handle lock: the overrunning signal still holds it, and waiting for it here would hold
// up the report.
void rcecb_runtime_exceeded_cb(timer_cb_data_type data) {
  ERR_FATAL("RCECB client callback runtime exceeded, data = %d", data);
}
