// Root-domain devices that the domain only opens and keeps: the DSM device,
// the dynamic heap service, the file-system device, the run-control device
// and the secure-boot device.  No method is invoked on them; an open fails
// through the dak framework's knobs.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kDsmPath[] = "/dev/core/memory/dsm";
inline constexpr char kDhmsPath[] = "/dev/dhms";
inline constexpr char kEfsPath[] = "/dev/efs_dak_driver";
inline constexpr char kRcecpdPath[] = "/dev/rcecpd";
inline constexpr char kSecbootPath[] = "secboot_dak";

class OpenOnlyDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;
  uint32_t opens() const { return opens_.load(); }

 private:
  std::atomic<uint32_t> opens_{0};
};

// The driver of one of the paths above (made on first use, never destroyed).
OpenOnlyDriver& open_only_driver(std::string_view path);
// Registers the five drivers (once).
void install_open_only_drivers();

}  // namespace tp::sim
