// The root domain's PDC interrupt driver, "/dak/pdcInt", as the stand-in
// plays it.
//
// Methods 256 (interrupt, address of two bytes {a, b}), 257 (word) and 258
// (word): the driver records each call with its words (for 256 also the two
// bytes it read through the address) and answers the result set for the
// method, 0 unless a test set another.  Other methods answer
// DAK_ERR_NO_METHOD; 256 without its address answers DAK_ERR_BAD_ARGS.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kPdcIntPath[] = "/dak/pdcInt";
inline constexpr uint32_t kPdcIntFirstMethod = 256;
inline constexpr uint32_t kPdcIntMethods = 3;  // 256..258

class PdcIntDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  struct Call {
    uint32_t method;
    std::vector<dak_word> words;
    uint8_t bytes[2];  // read through the address of method 256; 0 otherwise
  };
  std::vector<Call> calls();
  // What `method` (256..258) answers from now on.
  void set_result(uint32_t method, int result);

 private:
  std::mutex mu_;
  std::vector<Call> calls_;                   // guarded by mu_
  int results_[kPdcIntMethods] = {};          // guarded by mu_
};

// The driver, made on first use and never destroyed.
PdcIntDriver& pdc_int_driver();
// Registers the driver under "/dak/pdcInt" (once).
void install_pdc_int_driver();

}  // namespace tp::sim
