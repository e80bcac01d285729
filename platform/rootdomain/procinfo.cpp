// The simulated "/dev/procinfo": three texts under one mutex.
#include "platform/rootdomain/procinfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/sim/driver.h"

namespace tp::sim {
namespace {

// Keeps one text per kind and lets the domain read or replace it through a single access method,
// whose first word picks the operation and second the kind. Tests reach the same texts directly,
// under the same mutex. Both ways of writing cut the text to kProcinfoTextSize - 1 characters.
constexpr uint32_t kGet = 0;
constexpr uint32_t kSet = 1;
constexpr uint32_t kRefresh = 2;

class ProcinfoDriver final : public Driver {
 public:
  int open(std::string_view, std::span<const dak_word>) override { return 0; }

  int invoke(int, uint32_t method, std::span<const dak_word> words) override {
    if (method != kProcinfoMethodAccess) return DAK_ERR_NO_METHOD;
    // Also guards the array index: words[1] is used on texts_ unchecked below.
    if (words.size() < 4 || words[0] > kRefresh || words[1] >= kProcinfoKinds || words[2] == 0) {
      return DAK_ERR_BAD_ARGS;
    }
    auto* buffer = word_pointer<char>(words[2]);
    const size_t length = words[3];
    std::lock_guard lock(mu_);
    std::string& text = texts_[words[1]];
    // A refresh, or a get with length 0, changes nothing and still answers 0.
    if (words[0] == kGet && length > 0) {
      // Leaves room for the NUL: a 10-character text read with length 8 gives 7 characters and the
      // terminator.
      const size_t n = std::min(text.size(), length - 1);
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
    } else if (words[0] == kSet) {
      text.assign(buffer, strnlen(buffer, std::min<size_t>(length, kProcinfoTextSize - 1)));
    }
    return 0;
  }

  std::string text(uint32_t kind) {
    std::lock_guard lock(mu_);
    return kind < kProcinfoKinds ? texts_[kind] : std::string();
  }

  void set_text(uint32_t kind, const std::string& text) {
    std::lock_guard lock(mu_);
    if (kind < kProcinfoKinds) texts_[kind] = text.substr(0, kProcinfoTextSize - 1);
  }

 private:
  std::mutex mu_;
  std::string texts_[kProcinfoKinds];  // guarded by mu_
};

ProcinfoDriver& driver() {
  static ProcinfoDriver* d = new ProcinfoDriver;
  return *d;
}

}  // namespace

void install_procinfo_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver(kProcinfoPath, &driver()); });
}

std::string procinfo_text(uint32_t kind) {
  return driver().text(kind);
}

void procinfo_set_text(uint32_t kind, const std::string& text) {
  driver().set_text(kind, text);
}

}  // namespace tp::sim
