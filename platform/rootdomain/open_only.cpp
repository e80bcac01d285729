// The simulated devices that are only opened: each counts its opens.
#include "platform/rootdomain/open_only.h"

#include <iterator>

#include "platform/immortal.h"

namespace tp::sim {
namespace {

constexpr const char* kPaths[] = {kDsmPath, kDhmsPath, kEfsPath, kRcecpdPath, kSecbootPath};
constexpr size_t kDevices = std::size(kPaths);

struct Drivers {
  OpenOnlyDriver by_index[kDevices];
};

}  // namespace

int OpenOnlyDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  opens_.fetch_add(1);
  return 0;
}

int OpenOnlyDriver::invoke(int /*session*/, uint32_t /*method*/,
                           std::span<const dak_word> /*words*/) {
  return DAK_ERR_NO_METHOD;
}

OpenOnlyDriver& open_only_driver(std::string_view path) {
  Drivers& drivers = internal::immortal<Drivers>();
  for (size_t i = 0; i < kDevices; ++i) {
    if (path == kPaths[i]) return drivers.by_index[i];
  }
  // Only the paths above have a driver here: asking for another is a test bug.
  __builtin_trap();
}

void install_open_only_drivers() {
  static const bool installed = [] {
    for (const char* path : kPaths) register_driver(path, &open_only_driver(path));
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
