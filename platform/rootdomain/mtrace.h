// The root domain's message-trace device, "/dev/mcs/mtrace", as the stand-in
// plays it: method 260 (record id, three argument words) is recorded and
// answers the result a test set (0 unless told otherwise).  Other methods
// answer DAK_ERR_NO_METHOD.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kMtracePath[] = "/dev/mcs/mtrace";
inline constexpr uint32_t kMtraceMethodRecord = 260;

struct MtraceRecord {
  uint32_t id;
  std::array<uint32_t, 3> args;
  bool operator==(const MtraceRecord&) const = default;
};

class MtraceDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  std::vector<MtraceRecord> records();
  void set_result(int result);

 private:
  std::mutex mu_;
  std::vector<MtraceRecord> records_;  // guarded by mu_
  int result_ = 0;                     // guarded by mu_
};

// The driver, made on first use and never destroyed.
MtraceDriver& mtrace_driver();
// Registers the driver under "/dev/mcs/mtrace" (once).
void install_mtrace_driver();

}  // namespace tp::sim
