#include "platform/start/diag_commands.h"

#include <time.h>

#include <mutex>
#include <string>

#include "platform/immortal.h"
#include "platform/rootdomain/diag_decode_bytes.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/sim/driver.h"
#include "platform/start/diag_answer.h"
#include "platform/start/host_thread.h"
#include "platform/start/startup_complete.h"

namespace tp::sim {
namespace {

// How long the host waits for an answer before it says there was none.
constexpr uint32_t kAnswerTimeoutMs = 5000;

struct HostCommands {
  std::vector<DiagCommand> commands;  // written once, before the thread starts
  timespec start{};
  std::mutex mu;
  size_t next = 0;        // guarded by mu: the first packet not yet handed to the domain
  bool awaiting = false;  // guarded by mu: packet next - 1 waits for its answer
};

HostCommands& host() { return internal::immortal<HostCommands>(); }

std::string hex_of(const std::vector<uint8_t>& packet) {
  return diag::bytes::hex(packet, packet.size());
}

void sleep_until(const timespec& start, uint64_t ms) {
  timespec at;
  if (!run_for_deadline(start, ms, &at)) return;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// Marks packet |index| handed over (or refused) and whether its answer is awaited.
void mark_sent(size_t index, bool awaiting) {
  std::lock_guard lock(host().mu);
  host().next = index + 1;
  host().awaiting = awaiting;
}

void send(size_t index) {
  const std::vector<uint8_t>& packet = host().commands[index].packet;
  DiagDriver& driver = install_diag_driver();
  const std::string hex = hex_of(packet);
  // The domain announces some tables only once its client is ready, after
  // the init groups: a command may arrive before its table.
  if (!driver.host_command(packet, kAnswerTimeoutMs)) {
    mark_sent(index, false);
    report("diag-cmd [%s]: no table of the domain serves it; not sent", hex.c_str());
    return;
  }
  mark_sent(index, true);
  const auto answer = driver.wait_for_host_answer(kAnswerTimeoutMs);
  mark_sent(index, false);
  if (answer) {
    report("diag-cmd [%s] answer: %s", hex.c_str(), describe_diag_answer(*answer).c_str());
  } else {
    report("diag-cmd [%s]: no answer within %u ms", hex.c_str(), kAnswerTimeoutMs);
  }
}

void* send_all(void*) {
  const HostCommands& h = host();
  bool started = false;
  for (size_t i = 0; i < h.commands.size(); ++i) {
    if (const auto at_ms = h.commands[i].at_ms) {
      sleep_until(h.start, *at_ms);
    } else if (!started) {
      wait_for_startup();
      started = true;
    }
    send(i);
  }
  return nullptr;
}

}  // namespace

bool start_diag_commands(const std::vector<DiagCommand>& commands, const timespec& start,
                         const char* program) {
  host().commands = commands;
  host().start = start;
  return start_host_thread(send_all, nullptr, "--diag-cmd thread", program);
}

void report_unsent_diag_commands() {
  HostCommands& h = host();
  std::lock_guard lock(h.mu);
  if (h.awaiting) {
    report("diag-cmd [%s]: sent, but the run ended before its answer",
           hex_of(h.commands[h.next - 1].packet).c_str());
  }
  for (size_t i = h.next; i < h.commands.size(); ++i) {
    report("diag-cmd [%s]: never sent, the run ended first", hex_of(h.commands[i].packet).c_str());
  }
}

}  // namespace tp::sim
