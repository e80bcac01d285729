// The simulated message-trace device: records what the domain traces.
#include "platform/rootdomain/mtrace.h"

#include "platform/immortal.h"

namespace tp::sim {

// Appends the four words of each record call, cut to 32 bits, to a list that tests read back as a
// copy. A wrong method or too few words leaves the list unchanged.
int MtraceDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int MtraceDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  if (method != kMtraceMethodRecord) return DAK_ERR_NO_METHOD;
  if (words.size() < 4) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  records_.push_back({static_cast<uint32_t>(words[0]),
                      {static_cast<uint32_t>(words[1]), static_cast<uint32_t>(words[2]),
                       static_cast<uint32_t>(words[3])}});
  // The record is kept even when the configured result is a failure.
  return result_;
}

std::vector<MtraceRecord> MtraceDriver::records() {
  std::lock_guard lock(mu_);
  return records_;
}

// Applies to every later record call until set again.
void MtraceDriver::set_result(int result) {
  std::lock_guard lock(mu_);
  result_ = result;
}

MtraceDriver& mtrace_driver() {
  return internal::immortal<MtraceDriver>();
}

void install_mtrace_driver() {
  static const bool installed = [] {
    register_driver(kMtracePath, &mtrace_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
