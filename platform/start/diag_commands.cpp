#include "platform/start/diag_commands.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rootdomain/diag_decode_bytes.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/sim/driver.h"
#include "platform/start/diag_answer.h"
#include "runcontrol/runcontrol.h"

namespace tp::sim {
namespace {

// How long the host waits for an answer before it says there was none.
constexpr uint32_t kAnswerTimeoutMs = 5000;
constexpr char kInitGroupsEvent[] = "initgroups";

struct HostCommands {
  std::vector<DiagCommand> commands;
  timespec start{};
};

// Blocks until start-up has signalled that the init groups have run.
void wait_for_init_groups() {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  const rcevt_posix_record record{&mutex, &cond};
  rce_handle_type* event = rcevt_create_name(kInitGroupsEvent);
  rcevt_wait_handle_obj(event, 1, RCEVT_KIND_POSIX_COND, &record);
  rcevt_unregister_handle(event, RCEVT_KIND_POSIX_COND, &record);
}

void sleep_until(const timespec& start, uint64_t ms) {
  timespec at;
  if (!run_for_deadline(start, ms, &at)) return;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

void send(const std::vector<uint8_t>& packet) {
  DiagDriver& driver = install_diag_driver();
  const std::string hex = diag::bytes::hex(packet, packet.size());
  // The domain announces some tables only once its client is ready, after
  // the init groups: a command may arrive before its table.
  if (!driver.host_command(packet, kAnswerTimeoutMs)) {
    report("diag-cmd [%s]: no table of the domain serves it; not sent", hex.c_str());
    return;
  }
  if (const auto answer = driver.wait_for_host_answer(kAnswerTimeoutMs)) {
    report("diag-cmd [%s] answer: %s", hex.c_str(), describe_diag_answer(*answer).c_str());
  } else {
    report("diag-cmd [%s]: no answer within %u ms", hex.c_str(), kAnswerTimeoutMs);
  }
}

void* send_all(void* raw) {
  const auto* host = static_cast<const HostCommands*>(raw);
  bool init_groups_done = false;
  for (const DiagCommand& command : host->commands) {
    if (command.at_ms) {
      sleep_until(host->start, *command.at_ms);
    } else if (!init_groups_done) {
      wait_for_init_groups();
      init_groups_done = true;
    }
    send(command.packet);
  }
  return nullptr;
}

}  // namespace

bool start_diag_commands(const std::vector<DiagCommand>& commands, const timespec& start,
                         const char* program) {
  static HostCommands host;  // read by the thread for the whole run
  host = {commands, start};
  pthread_t thread;
  if (const int rc = pthread_create(&thread, nullptr, send_all, &host); rc != 0) {
    fprintf(stderr, "%s: cannot start the --diag-cmd thread: %s\n", program, strerror(rc));
    return false;
  }
  pthread_detach(thread);
  return true;
}

}  // namespace tp::sim
