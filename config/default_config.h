// config/: the default configuration image of tidepool, built at build time
// from the device-tree sources here (default.dts, the root blob; tidepool.dts,
// the domain's own blob) and packed by cfgimg_pack.  Linked into the tidepool
// executable (target tp_default_config); the start code hands it to the
// domain unless --config names another image.
#pragma once

#include <cstdint>
#include <span>

// The image's bytes, 8-byte aligned; they live for the whole run.
std::span<const uint8_t> tp_default_config_image();

namespace tp::config {

// The domain's blob is picked by the process name: the default image carries
// "tidepool.dtb", so the process is named "tidepool".
inline constexpr char kDomainProcessName[] = "tidepool";

// The chip the default image is for: its blobs carry this identity word and
// version (the stand-in kernel's default chip).
inline constexpr uint32_t kDefaultChipId = 0x00A0000Cu;
inline constexpr uint32_t kDefaultChipVersion = 0x0100u;

}  // namespace tp::config
