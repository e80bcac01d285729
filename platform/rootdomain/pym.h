// The root domain's pym device, "/dev/utils/pym", as the stand-in plays it:
// methods 256 and 257 write state words A and B, 261 and 262 values A and B
// through the address in their first word, and answer 0.  The driver keeps
// the order of the calls.  Other methods answer DAK_ERR_NO_METHOD.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kPymPath[] = "/dev/utils/pym";
inline constexpr uint32_t kPymMethodStateA = 256;
inline constexpr uint32_t kPymMethodStateB = 257;
inline constexpr uint32_t kPymMethodValueA = 261;
inline constexpr uint32_t kPymMethodValueB = 262;

struct PymWords {
  uint32_t state_a;
  uint32_t state_b;
  uint32_t value_a;
  uint32_t value_b;
};

class PymDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  void set_words(PymWords words);
  std::vector<uint32_t> methods_called();

 private:
  std::mutex mu_;
  PymWords words_{};               // guarded by mu_
  std::vector<uint32_t> methods_;  // guarded by mu_
};

// The driver, made on first use and never destroyed.
PymDriver& pym_driver();
// Registers the driver under "/dev/utils/pym" (once).
void install_pym_driver();

}  // namespace tp::sim
