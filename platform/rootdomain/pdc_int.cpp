// The simulated PDC interrupt driver: records the calls and answers the
// results a test set.
#include "platform/rootdomain/pdc_int.h"

#include "platform/immortal.h"

namespace tp::sim {

// Each accepted call is checked, copied with its words and appended to a log under the mutex, and
// then answered with the result scripted for its method. Tests read the log as a copy and may
// change the results between calls.
int PdcIntDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int PdcIntDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  // Method 258 gives index 2. A method below 256 wraps around to a huge unsigned value, so both
  // tests in the condition reject it.
  const uint32_t index = method - kPdcIntFirstMethod;
  if (method < kPdcIntFirstMethod || index >= kPdcIntMethods) return DAK_ERR_NO_METHOD;
  Call call{method, {words.begin(), words.end()}, {0, 0}};
  if (method == kPdcIntFirstMethod) {
    // A call refused here returns before the push and is not recorded.
    if (words.size() < 2 || words[1] == 0) return DAK_ERR_BAD_ARGS;
    const auto* bytes = word_pointer<const uint8_t>(words[1]);
    call.bytes[0] = bytes[0];
    call.bytes[1] = bytes[1];
  }
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  return results_[index];
}

std::vector<PdcIntDriver::Call> PdcIntDriver::calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

void PdcIntDriver::set_result(uint32_t method, int result) {
  std::lock_guard lock(mu_);
  const uint32_t index = method - kPdcIntFirstMethod;
  if (method >= kPdcIntFirstMethod && index < kPdcIntMethods) results_[index] = result;
}

PdcIntDriver& pdc_int_driver() {
  return internal::immortal<PdcIntDriver>();
}

void install_pdc_int_driver() {
  static const bool installed = [] {
    register_driver(kPdcIntPath, &pdc_int_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
