// The simulated remote device dispatcher: opens offered devices by name and
// records the interface calls that reach them.
//
// Method 132 opens the device's own path through the router while a
// thread-local mark names the device, so that the path opens only from
// inside method 132 and never straight from the domain.  mu_ is not held
// across that open (the router calls back into open()).
#include "platform/rootdomain/dal_dispatcher.h"

#include <string_view>

#include "platform/immortal.h"

namespace tp::sim {
namespace {

constexpr int kDispatcherSession = 0;
constexpr std::string_view kDevicePathPrefix = "dak_dal_dispatcher/";

// The device that method 132 is opening on this thread, or null.
thread_local const std::string* tl_attaching = nullptr;

}  // namespace

DalDispatcherDriver::DalDispatcherDriver() : offered_{"SystemTimer"} {}

int DalDispatcherDriver::open(std::string_view path, std::span<const dak_word> /*extra*/) {
  if (path == kDalDispatcherPath) return kDispatcherSession;
  if (!path.starts_with(kDevicePathPrefix) || tl_attaching == nullptr ||
      path.substr(kDevicePathPrefix.size()) != *tl_attaching) {
    return DAK_ERR_NO_DEVICE;
  }
  std::lock_guard lock(mu_);
  sessions_.push_back(*tl_attaching);
  session_open_.push_back(true);
  return static_cast<int>(sessions_.size());
}

int DalDispatcherDriver::attach(std::span<const dak_word> words) {
  if (words.size() < 2 || words[0] == 0 || words[1] == 0 || words[1] > kDalDispatcherMaxName) {
    return DAK_ERR_BAD_ARGS;
  }
  const std::string name(reinterpret_cast<const char*>(words[0]), words[1]);
  {
    std::lock_guard lock(mu_);
    if (!offered_.contains(name)) return kDalDispatcherNoDevice;
  }
  const std::string path = std::string(kDevicePathPrefix) + name;
  tl_attaching = &name;
  const int handle = velo_dak_open(path.c_str());
  tl_attaching = nullptr;
  return handle;
}

int DalDispatcherDriver::invoke(int session, uint32_t method, std::span<const dak_word> words) {
  if (session == kDispatcherSession) {
    return method == kDalDispatcherAttach ? attach(words) : DAK_ERR_NO_METHOD;
  }
  if (method < kDalDispatcherFirstDeviceMethod || method > kDalDispatcherLastDeviceMethod) {
    return DAK_ERR_NO_METHOD;
  }
  std::lock_guard lock(mu_);
  const auto index = static_cast<size_t>(session - 1);
  if (index >= sessions_.size() || !session_open_[index]) return DAK_ERR_BAD_HANDLE;
  calls_.push_back({sessions_[index], method, {words.begin(), words.end()}});
  return device_result_;
}

void DalDispatcherDriver::close(int session) {
  std::lock_guard lock(mu_);
  const auto index = static_cast<size_t>(session - 1);
  if (session != kDispatcherSession && index < session_open_.size()) session_open_[index] = false;
}

void DalDispatcherDriver::offer_device(std::string_view name) {
  std::lock_guard lock(mu_);
  offered_.emplace(name);
}

void DalDispatcherDriver::set_device_result(int result) {
  std::lock_guard lock(mu_);
  device_result_ = result;
}

std::vector<DalDispatcherDriver::DeviceCall> DalDispatcherDriver::device_calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t DalDispatcherDriver::open_devices() {
  std::lock_guard lock(mu_);
  size_t open = 0;
  for (bool is_open : session_open_) open += is_open ? 1 : 0;
  return open;
}

DalDispatcherDriver& dal_dispatcher_driver() {
  return internal::immortal<DalDispatcherDriver>();
}

void install_dal_dispatcher() {
  static const bool installed = [] {
    register_driver(kDalDispatcherPath, &dal_dispatcher_driver());
    register_driver_prefix(kDevicePathPrefix, &dal_dispatcher_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
