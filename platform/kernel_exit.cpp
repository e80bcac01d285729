// Ending the domain: velo_raise_error, velo_exit and the host's stop, the exit
// observers, the context query and the kernel's debug output (standard
// output, "[velo] " lines; the end line goes to standard error).
//
// The end runs no static destructors (_exit): other threads may still be
// blocked on locks the dying thread holds.  The line is written with write(2)
// from a stack buffer, so a corrupt heap cannot stop it.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/immortal.h"
#include "platform/report.h"
#include "platform/sim/kernel.h"
#include "platform/velo.h"

namespace {

constexpr int kMaxObservers = 16;

struct ExitState {
  std::mutex register_mu;
  std::atomic<int> count{0};  // published after its slot is filled
  tp::sim::ExitObserver observers[kMaxObservers] = {};
  void* contexts[kMaxObservers] = {};
  std::atomic<bool> ending{false};
  std::atomic<bool> stopped_by_host{false};  // set by the stop that won `ending`
  std::atomic<int> sysquery7{0};
  std::atomic<tp::sim::DebugSink> debug_sink{nullptr};
  std::atomic<void*> debug_context{nullptr};
};

ExitState& exit_state() {
  return tp::sim::internal::immortal<ExitState>();
}

void write_line(const char* text, int length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, static_cast<size_t>(length));
    if (n <= 0) return;
    text += n;
    length -= static_cast<int>(n);
  }
}

thread_local bool tl_ending = false;

enum class EndKind { kRaised, kExit, kHostStop };

[[noreturn]] void end_domain(EndKind kind, uint32_t code, int status) {
  ExitState& s = exit_state();
  // Another thread ending the domain at the same time waits for the first.
  // The ending thread itself may end it again (the fatal path's re-entry
  // from inside an observer): the new end reports and exits at once.
  if (s.ending.exchange(true) && !tl_ending) {
    for (;;) pause();
  }
  tl_ending = true;
  if (kind == EndKind::kHostStop) s.stopped_by_host.store(true);
  const bool raised = kind == EndKind::kRaised;
  // What the report printed so far comes before the end line.
  fflush(stdout);
  char line[96];
  const int length = raised ? snprintf(line, sizeof line, "velo_raise_error code=0x%08x\n", code)
                            : snprintf(line, sizeof line, "velo_exit status=%d\n", status);
  write_line(line, length);
  const int count = s.count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) s.observers[i](s.contexts[i], raised, code);
  fflush(stdout);
  fflush(stderr);
  _exit(raised ? tp::sim::kExitRaised : status);
}

}  // namespace

void velo_raise_error(uint32_t code) { end_domain(EndKind::kRaised, code, 0); }

void velo_exit(int status) { end_domain(EndKind::kExit, 0, status); }

int velo_sysquery7() { return exit_state().sysquery7.load(std::memory_order_relaxed); }

void velo_printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ExitState& s = exit_state();
  if (tp::sim::DebugSink sink = s.debug_sink.load()) {
    sink(s.debug_context.load(), text);
    return;
  }
  tp::sim::print_lines(stdout, "[velo] ", text);
}

namespace tp::sim {

void add_exit_observer(ExitObserver observer, void* context) {
  ExitState& s = exit_state();
  std::lock_guard lock(s.register_mu);
  const int slot = s.count.load();
  if (slot >= kMaxObservers) return;
  s.observers[slot] = observer;
  s.contexts[slot] = context;
  s.count.store(slot + 1, std::memory_order_release);
}

void stop_domain(int status) { end_domain(EndKind::kHostStop, 0, status); }

bool stopped_by_host() { return exit_state().stopped_by_host.load(); }

void set_sysquery7(int answer) { exit_state().sysquery7.store(answer); }

void set_debug_sink(DebugSink sink, void* context) {
  exit_state().debug_context.store(context);
  exit_state().debug_sink.store(sink);
}

}  // namespace tp::sim
