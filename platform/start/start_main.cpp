// The kernel runtime's part of starting the domain: the stand-in owns the
// process's main, brings up the simulated kernel and root domain, maps the
// configuration image, runs what runs before the domain's entry (the static
// constructor that registers the PDC upcalls, the device-tree blobs), then
// enters it.  What it prints of the run goes to standard output; usage errors
// and what stops the program from starting go to standard error.
#include <time.h>

#include <cstdio>

#include "config/default_config.h"
#include "devaccess/devaccess.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/rootdomain/dog.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/rootdomain/root_domain.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/start/diag_commands.h"
#include "platform/start/host_thread.h"
#include "platform/start/locator_peer.h"
#include "platform/start/options.h"
#include "platform/start/ping_peer.h"
#include "platform/start/startup_complete.h"
#include "platform/start/wex_datagram.h"
#include "platform/velo.h"

// The domain's entry (its main), provided by startup/.
int tidepool_main();

namespace {

// A process with a device-tree blob of its own.
constexpr uint8_t kProcessKind = 5;

// The end of the run that --run-for asks for; read by its timer thread.
struct RunLimit {
  uint64_t ms = 0;
  timespec deadline{};  // on CLOCK_MONOTONIC
};

// Ends the domain at the deadline: the run would never end without it.
void* end_at(void* raw) {
  const auto* limit = static_cast<const RunLimit*>(raw);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &limit->deadline, nullptr) != 0) {
  }
  tp::sim::report("run time of %llu ms is over: ending the domain",
                  static_cast<unsigned long long>(limit->ms));
  tp::sim::report_unsent_diag_commands();
  // A stop from outside: a fatal error the domain is still recording is cut
  // off, never read half-written; one that already ends the domain wins.
  tp::sim::stop_domain(0);
}

// The image the kernel hands the domain: the file of --config, or the one
// built into the program.  Returns 0 when the file cannot be mapped.
uintptr_t map_config_image(const std::string& path, const char* program) {
  if (path.empty()) return reinterpret_cast<uintptr_t>(tp_default_config_image().data());
  static tp::sim::ConfigImage image;  // mapped for the whole run
  std::string error;
  if (!tp::sim::load_config_image(path, &image, &error)) {
    fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 0;
  }
  return image.address();
}

// What the runtime did before main: the device-tree blobs it registered.
void report_device_tree(int result) {
  const void* blob = nullptr;
  const bool root = fdt_get_blob_handle(&blob, FDT_ROOT_BLOB_SLOT) == 0;
  const bool own = fdt_get_blob_handle(&blob, FDT_OWN_BLOB_SLOT) == 0;
  tp::sim::report("device tree: root blob %s, domain blob %s (result %d)",
                  root ? "registered" : "missing", own ? "registered" : "missing", result);
}

}  // namespace

int main(int argc, char** argv) {
  // The report goes to standard output a line at a time, so that a pipe
  // (grep, tee) sees each line as it comes and in order with standard error.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  tp::sim::StartOptions options;
  std::string error;
  if (!tp::sim::parse_start_options(argc, argv, &options, &error)) {
    fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), tp::sim::start_usage(argv[0]).c_str());
    return 2;
  }
  if (options.help) {
    fputs(tp::sim::start_usage(argv[0]).c_str(), stdout);
    return 0;
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  static RunLimit run_limit;
  if (options.run_for_ms != 0) {
    run_limit.ms = options.run_for_ms;
    if (!tp::sim::run_for_deadline(now, options.run_for_ms, &run_limit.deadline)) {
      fprintf(stderr, "%s: --run-for %llu ms ends beyond the host clock's range\n%s", argv[0],
              static_cast<unsigned long long>(options.run_for_ms),
              tp::sim::start_usage(argv[0]).c_str());
      return 2;
    }
  }
  const uintptr_t config_image = map_config_image(options.config_path, argv[0]);
  if (config_image == 0) return 2;
  tp::sim::set_config_images(config_image, config_image);
  tp::sim::set_process_attr(tp::config::kDomainProcessName, kProcessKind);
  tp::sim::set_trace(options.trace);
  if (options.run_for_ms != 0 &&
      !tp::sim::start_host_thread(end_at, &run_limit, "--run-for timer", argv[0])) {
    return 2;
  }
  tp::sim::install_root_domain();
  if (options.trace) tp::sim::ipc_router_driver().trace_datagrams(tp::sim::describe_wex_datagram);
  if (options.ping_peer) tp::sim::start_ping_peer();
  // The applications processor's service locator is there from the start.
  tp::sim::start_locator_peer();
  // Drained every 100 ms once the client arms its drain timer.
  if (!options.log_codes.empty()) {
    tp::sim::install_diag_driver().serve_log_codes(options.log_codes, 100);
  }
  if (!options.msg_masks.empty()) {
    std::vector<std::pair<uint16_t, uint32_t>> masks;
    for (const tp::sim::MsgMask& m : options.msg_masks) masks.emplace_back(m.ssid, m.mask);
    tp::sim::install_diag_driver().serve_msg_masks(masks, 100);
  }
  // The root watchdog pings the domain every second.
  tp::sim::dog_start_pinging(1000);
  if (!tp::sim::watch_startup(argv[0])) return 2;
  if (!options.diag_commands.empty() &&
      !tp::sim::start_diag_commands(options.diag_commands, now, argv[0])) {
    return 2;
  }
  tp::sim::report("kernel up: starting protection domain, pid %d", velo_getpid());
  // The image's one static constructor, then the device-tree blobs.
  pdcDak_RegisterCallbacks();
  report_device_tree(devtree_user_pd_init());
  return tidepool_main();
}
