// The simulated pym device: answers the state words and values a test set.
#include "platform/rootdomain/pym.h"

#include "platform/immortal.h"

namespace tp::sim {

// Every open answers session 0 and invoke ignores the session, so all handles share one set of
// words and one call list.
int PymDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int PymDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  std::lock_guard lock(mu_);
  uint32_t value = 0;
  switch (method) {
    case kPymMethodStateA:
      value = words_.state_a;
      break;
    case kPymMethodStateB:
      value = words_.state_b;
      break;
    case kPymMethodValueA:
      value = words_.value_a;
      break;
    case kPymMethodValueB:
      value = words_.value_b;
      break;
    default:
      // An unknown method is answered before the address is looked at, so it gets this status even
      // when no words are passed.
      return DAK_ERR_NO_METHOD;
  }
  if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
  *word_pointer<uint32_t>(words[0]) = value;
  // Reached only once the value is stored: a call refused for its method or its address never
  // shows up in methods_called().
  methods_.push_back(method);
  return 0;
}

void PymDriver::set_words(PymWords words) {
  std::lock_guard lock(mu_);
  words_ = words;
}

std::vector<uint32_t> PymDriver::methods_called() {
  std::lock_guard lock(mu_);
  return methods_;
}

PymDriver& pym_driver() {
  return internal::immortal<PymDriver>();
}

void install_pym_driver() {
  static const bool installed = [] {
    register_driver(kPymPath, &pym_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
