// The heartbeat task "dog_hb": one ping pass per root ping, its own client's
// answer, and the shutdown handshake.
#include <atomic>

#include "base/fatal.h"
#include "health/dog/dog_hb_internal.h"
#include "health/tms_fmt.h"
#include "health/tms_log.h"
#include "health/tms_task.h"
#include "runcontrol/runcontrol.h"

ERR_FATAL_SOURCE("dog_hb")

velo_signal dog_hb_signal;
dog_hb_client* dog_hb_self = nullptr;
uint64_t dog_hb_ping_ticks[DOG_HB_GROUPS][4];

namespace {

constexpr uint32_t kTaskStackBytes = 4096;
constexpr uint16_t kTaskPriority = 121;
constexpr uint32_t kStarvationTextSize = 80;
constexpr uint32_t kPingCycles = 4;

uint32_t ping_position = 0;
uint32_t ping_cycle = 0;

// The else branch can assume a pax_tcb_type because dog_hb_register accepts just the two kinds.
void signal_client(const dog_hb_client* client) {
  if (client->kind == DOG_HB_KIND_VELO_SIGNAL) {
    velo_signal_set(static_cast<velo_signal*>(client->object), client->mask);
  } else {
    pax_set_sigs(static_cast<pax_tcb_type*>(client->object), client->mask);
  }
}

// The table keeps the last 20 passes. The position moves first, then the cycle: pass 1 goes to
// [0][0], pass 5 to [4][0], pass 7 to [1][1], and pass 21 overwrites [0][0].
void note_ping_time() {
  dog_hb_ping_ticks[ping_position][ping_cycle] = velo_timer_get_ticks();
  if (++ping_position == DOG_HB_GROUPS) {
    ping_position = 0;
    if (++ping_cycle == kPingCycles) ping_cycle = 0;
  }
}

// The whole buffer is passed on, not just the text, so it is zeroed first to give the bytes after
// the message a defined value.
[[noreturn]] void starved(const dog_hb_client* client, uint32_t pings) {
  char text[kStarvationTextSize] = {};
  tms_utils_fmt(text, sizeof text, "Task starvation: %s, ping: %d, triage with owner(d.dump 0x%x)",
                client->name, pings, client);
  ERR_FATAL_AUX("DOG_HB detects starvation of task, check coredump.err.aux_msg", text,
                sizeof text);
}

}  // namespace

// The order matters: the signal must be ready before a client refers to it, and both must exist
// before the task starts, since it waits on the signal and answers through dog_hb_self.
void dog_hb_init() {
  velo_signal_init(&dog_hb_signal);
  dog_hb_make_groups();
  dog_hb_self = dog_hb_register(DOG_HB_CLIENT_NAME, DOG_HB_KIND_VELO_SIGNAL, &dog_hb_signal,
                                DOG_HB_SIG_OWN_PING);
  (void)tms_utils_task_create(DOG_HB_TASK_NAME, kTaskStackBytes, kTaskPriority, dog_hb_task,
                              nullptr, 1);
}

// This sets a bit and does not count: pings that arrive before the task wakes merge into one pass.
void dog_hb_ping() {
  velo_signal_set(&dog_hb_signal, DOG_HB_SIG_ROOT_PING);
}

// With five groups, each is served on every fifth pass. A client that stops answering reaches 1, 2
// and 3 on its group's next pings and is still accepted; the fourth makes 4, which exceeds
// DOG_HB_MAX_UNANSWERED and ends the domain.
void dog_hb_ping_pass() {
  dog_hb_group* group = nullptr;
  {
    tp::dog::ClientLock hold;
    if (dog_hb_groups != nullptr) group = reinterpret_cast<dog_hb_group*>(q_peek(dog_hb_groups));
    for (dog_hb_client* client = group != nullptr ? group->head : nullptr; client != nullptr;
         client = client->next) {
      if (client->object == nullptr) continue;
      signal_client(client);
      std::atomic_ref(client->unanswered_pings).fetch_add(1);
    }
    note_ping_time();
  }
  if (group != nullptr) {
    tp::dog::ClientLock hold;
    // Only this pass rotates the queue: the head is still the group pinged.
    auto* pinged = reinterpret_cast<dog_hb_group*>(q_get(dog_hb_groups));
    q_put(dog_hb_groups, &pinged->link);
    for (const dog_hb_client* client = pinged->head; client != nullptr; client = client->next) {
      const uint32_t pings = std::atomic_ref(client->unanswered_pings).load();
      if (pings > DOG_HB_MAX_UNANSWERED) starved(client, pings);
    }
  }
  // Reached only when no client starved, as starved does not return. The lock is already released,
  // and a pass without groups reports too.
  dog_vir_report();
}

void dog_hb_task(void*) {
  if ((std::atomic_ref(dog_disable_state).load() & DOG_DISABLE_HEARTBEAT) != 0) return;
  const rcevt_velo_record shutdown{&dog_hb_signal, DOG_HB_SIG_SHUTDOWN};
  (void)rcevt_register_name("ssr:shutdown", RCEVT_KIND_VELO_SIGNAL, &shutdown);
  uint32_t wait_mask = DOG_HB_SIG_SHUTDOWN | DOG_HB_SIG_OWN_PING | DOG_HB_SIG_ROOT_PING;
  for (;;) {
    // Bits outside wait_mask are dropped, so a root ping left set after shutdown is not served.
    const uint32_t bits = velo_signal_wait(&dog_hb_signal, wait_mask, VELO_SIGNAL_ANY) & wait_mask;
    if ((bits & DOG_HB_SIG_SHUTDOWN) != 0) {
      velo_signal_clear(&dog_hb_signal, wait_mask);
      TMS_LINE(tp::tms::Log::kShutdown, 0xF800C000, "System shutdown signal received");
      rcevt_signal_name("ssr:ack");
      std::atomic_ref(dog_disable_state).fetch_or(DOG_DISABLE_HEARTBEAT);
      // Shut down: the heartbeat still answers its own pings, but serves and
      // reports no more root pings.
      wait_mask = DOG_HB_SIG_SHUTDOWN | DOG_HB_SIG_OWN_PING;
      continue;
    }
    // The own ping is answered before a root ping from the same wake-up, so the pass below starts
    // from a cleared count if it serves this client's group.
    if ((bits & DOG_HB_SIG_OWN_PING) != 0 && dog_hb_pong(dog_hb_self) == 0) {
      velo_signal_clear(&dog_hb_signal, DOG_HB_SIG_OWN_PING);
    }
    if ((bits & DOG_HB_SIG_ROOT_PING) != 0) {
      // Cleared before the pass, so that a ping arriving during it sets the bit again and gets its
      // own pass; clearing afterwards would lose it.
      velo_signal_clear(&dog_hb_signal, DOG_HB_SIG_ROOT_PING);
      dog_hb_ping_pass();
    }
  }
}
