// The simulated "dump/": keeps the words of each open.
#include "platform/rootdomain/pd_dump.h"

#include <mutex>

#include "platform/sim/driver.h"

namespace tp::sim {
namespace {

// Stores the words passed with the latest open and counts the successful opens, so that a test can
// check what was handed over. open() does all the work, and invoke() refuses every method. The
// last record and the count change together under one mutex.
class PdDumpDriver final : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override {
    if (extra.size() < 4) return DAK_ERR_BAD_ARGS;
    PdDumpOpen seen{extra[0], extra[1], extra[2], 0, extra[3]};
    // Reads the size word now, so later changes by the domain do not show; a null address leaves
    // it 0.
    if (extra[2] != 0) seen.size_word = *word_pointer<const uint32_t>(extra[2]);
    // A string_view need not end in NUL, hence the explicit length for the path.
    report("%.*s: dump region 0x%lx, size 0x%lx, size word 0x%x", static_cast<int>(path.size()),
           path.data(), static_cast<unsigned long>(seen.address),
           static_cast<unsigned long>(seen.size), seen.size_word);
    std::lock_guard lock(mu_);
    last_ = seen;
    ++opens_;
    return 0;
  }

  int invoke(int, uint32_t, std::span<const dak_word>) override { return DAK_ERR_NO_METHOD; }

  std::optional<PdDumpOpen> last() {
    std::lock_guard lock(mu_);
    return last_;
  }

  uint32_t opens() {
    std::lock_guard lock(mu_);
    return opens_;
  }

 private:
  std::mutex mu_;
  std::optional<PdDumpOpen> last_;  // guarded by mu_
  uint32_t opens_ = 0;              // guarded by mu_
};

PdDumpDriver& driver() {
  static PdDumpDriver* d = new PdDumpDriver;
  return *d;
}

}  // namespace

void install_pd_dump_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver_prefix(kPdDumpPrefix, &driver()); });
}

std::optional<PdDumpOpen> pd_dump_last_open() {
  return driver().last();
}

uint32_t pd_dump_open_count() {
  return driver().opens();
}

}  // namespace tp::sim
