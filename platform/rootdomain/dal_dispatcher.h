// The root domain's remote device dispatcher, "dak_dal_dispatcher", as the
// stand-in plays it.
//
// Opening the dispatcher's path gives the domain the dispatcher handle.  On
// it, method 132 (name, length without NUL) opens a device by name and
// answers the device's own dak handle, or kDalDispatcherNoDevice for a name
// the root domain does not offer.  On a device handle, methods 130..227
// stand for the device's interface calls: the driver records each with its
// words and answers the device result the test set (0 unless told
// otherwise); method 3 closes the device.  Other methods answer
// DAK_ERR_NO_METHOD.
//
// A device handle is a dak handle of its own: method 132 opens the device
// path "dak_dal_dispatcher/<name>" through the router, which accepts that
// path only from inside method 132.  Failures of method 132 are injected
// through the router (fail_method on the dispatcher's path).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kDalDispatcherPath[] = "dak_dal_dispatcher";
inline constexpr uint32_t kDalDispatcherAttach = 132;
inline constexpr uint32_t kDalDispatcherFirstDeviceMethod = 130;
inline constexpr uint32_t kDalDispatcherLastDeviceMethod = 227;
// Result of method 132 for a name that is not offered.
inline constexpr int kDalDispatcherNoDevice = -19;
// Longest device name method 132 accepts.
inline constexpr size_t kDalDispatcherMaxName = 64;

class DalDispatcherDriver : public Driver {
 public:
  DalDispatcherDriver();

  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;
  void close(int session) override;

  // ---- test controls
  // One interface call that reached a device.
  struct DeviceCall {
    std::string device;
    uint32_t method;
    std::vector<dak_word> words;
  };
  // Offers a device name from now on ("SystemTimer" is offered from the start).
  void offer_device(std::string_view name);
  // What every device method answers from now on.
  void set_device_result(int result);
  std::vector<DeviceCall> device_calls();
  // Devices opened through method 132 and not yet closed.
  size_t open_devices();

 private:
  int attach(std::span<const dak_word> words);

  std::mutex mu_;
  std::set<std::string, std::less<>> offered_;  // guarded by mu_
  std::vector<std::string> sessions_;           // device name by session - 1; guarded by mu_
  std::vector<bool> session_open_;              // guarded by mu_
  std::vector<DeviceCall> calls_;               // guarded by mu_
  int device_result_ = 0;                       // guarded by mu_
};

// The driver, made on first use and never destroyed.
DalDispatcherDriver& dal_dispatcher_driver();
// Registers the driver under its path (once; later calls do nothing).
void install_dal_dispatcher();

}  // namespace tp::sim
