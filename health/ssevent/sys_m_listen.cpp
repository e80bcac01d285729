// The subsystem-event listener "smlworker".
#include "health/ssevent/sys_m_listen.h"

#include <cstring>

#include "base/fatal.h"
#include "health/tms_log.h"
#include "health/tms_task.h"
#include "runcontrol/runcontrol.h"

// Runs one task that reads event texts from a driver handle and raises each as a named run-control
// event. A text with a restart or shutdown marker takes a longer path: the task waits for one
// acknowledgement per registered waiter and then invokes the driver's acknowledge method. Texts
// are handled strictly one after another, so while a collection waits no further text is read.
ERR_FATAL_SOURCE("sys_m_listen_user")

namespace {

using tp::tms::Log;

constexpr char kTaskName[] = "smlworker";
constexpr uint32_t kTaskStackBytes = 2048;
constexpr uint16_t kTaskPriority = 152;

// The markers are matched anywhere in the text, so "x-ssr:y" is collected just like "ssr:restart".
bool collects_answers(const char* event) {
  return strstr(event, "ssr:") != nullptr || strstr(event, "rci:") != nullptr;
}

// Raises the event and waits until every task registered on it before the
// raise has signalled "ssr:ack".
void raise_and_collect(const char* event) {
  // Both counts must be taken before the raise. An acknowledgement that arrived before the first
  // count would be absorbed into it, and the wait would then expect one too many. With 5 earlier
  // acknowledgements and 2 waiters, the wait ends at 7.
  const uint32_t acks = rcevt_get_count_name(SYS_M_LISTEN_ACK_EVENT);
  const uint32_t waiters = rcevt_count_waiters_name(event);
  rcevt_signal_name(event);
  (void)rcevt_wait_count_name(SYS_M_LISTEN_ACK_EVENT, acks + waiters);
}

}  // namespace

void sys_m_listen_init() {
  (void)tms_utils_task_create(kTaskName, kTaskStackBytes, kTaskPriority, sys_m_listen_task,
                              nullptr, 1);
}

int sys_m_listen_open(const char* name) {
  // The bounded length check never reads past 16 characters. A name of 15 with the 13-character
  // prefix and the terminator takes 29 of the 30 bytes.
  if (name == nullptr || strnlen(name, SYS_M_LISTEN_NAME_SIZE) >= SYS_M_LISTEN_NAME_SIZE) return -1;
  char path[SYS_M_LISTEN_PATH_SIZE];
  if (strlcpy(path, SYS_M_LISTEN_PREFIX, sizeof path) >= sizeof path ||
      strlcat(path, name, sizeof path) >= sizeof path) {
    return -1;
  }
  return velo_dak_open(path, 0, 0);
}

void sys_m_listen_task(void*) {
  const int handle = sys_m_listen_open(SYS_M_LISTEN_NAME);
  if (handle < 0) velo_thread_exit(1);
  char event[SYS_M_LISTEN_EVENT_SIZE];
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    // A failed read leaves no text to raise, so the task pauses and tries again; the first good
    // read resets the pause.
    if (velo_dak_handle_invoke(handle, SYS_M_LISTEN_METHOD_READ, event, sizeof event) < 0) {
      backoff.wait();
      continue;
    }
    backoff.reset();
    // The driver's text is the root's: it ends here whatever was written.
    event[sizeof event - 1] = '\0';
    TMS_TEXT_LINE(Log::kShutdown, "sys_m_listen_read event: %s", event);
    if (!collects_answers(event)) {
      rcevt_signal_name(event);
      continue;
    }
    raise_and_collect(event);
    TMS_TEXT_LINE(Log::kShutdown, "sys_m_listen_read event complete: %s", event);
    (void)velo_dak_handle_invoke(handle, SYS_M_LISTEN_METHOD_ACK);
    TMS_TEXT_LINE(Log::kShutdown, "sys_m_listen_ack complete: %s", event);
  }
}
