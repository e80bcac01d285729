// The root domain's message router, "/dev/mcs/msgr", as the stand-in plays it.
//
// Clients register a delivery record (method 258) and subscribe to message
// ids (259); a test posts messages, and every subscribed client gets its own
// copy, fetched by the domain's receiver in posting order.
//
// Methods:
//   256  client*                                   0
//   258  client*, delivery*, registration word*     keeps a copy of the
//        delivery record and writes the registration word; 0
//   259  client*, 0x2301, registration word, id    subscribes the client; 0
//   262  token*, delivery*, buffer*, length*       blocks until a message is
//        waiting.  Fits the length word's size: copied, 0.  Larger: 9, the
//        length word holds its size and the token word names it; it stays
//        announced until 263 copies it or the next 262 drops it.  Either way
//        the client's delivery record is written.
//   263  token, buffer*, length                    0 when the announced
//        message has that token and fits; kMsgrNoMessage otherwise
// Failures of any method come from the dak framework's knobs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

// twin: ipc/msgr/msgr_user_state.h; ipc/msgr/msgr_device_contract_test.cpp.
inline constexpr char kMsgrPath[] = "/dev/mcs/msgr";
inline constexpr uint32_t kMsgrMethodClientInit = 256;
inline constexpr uint32_t kMsgrMethodRegister = 258;
inline constexpr uint32_t kMsgrMethodRegisterMsg = 259;
inline constexpr uint32_t kMsgrMethodReceive = 262;
inline constexpr uint32_t kMsgrMethodCopy = 263;
inline constexpr int kMsgrTooLarge = 9;
inline constexpr int kMsgrNoMessage = 5;
inline constexpr int kMsgrUnknownClient = 6;

// The delivery record as the driver keeps it (native layout).
// twin: ipc/msgr/msgr_user.h; ipc/msgr/msgr_device_contract_test.cpp.
struct MsgrDelivery {
  dak_word task;
  uint32_t signals;
  dak_word queue;
  dak_word pool;  // UINTPTR_MAX: items from the heap
  uint16_t room;
  uint16_t id_offset;
  uint16_t third;
};

class MsgrDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  // Queues a copy of |bytes| for every client subscribed to |id|; returns
  // how many were queued.
  size_t post(uint32_t id, std::vector<uint8_t> bytes);
  // Waits (real time) until the receiver has fetched every message and is
  // waiting for the next.
  bool wait_until_drained(uint32_t timeout_ms = 20000);
  // The delivery record registered for a client, and its subscriptions.
  std::optional<MsgrDelivery> delivery_of(dak_word client);
  std::set<uint32_t> subscriptions_of(dak_word client);

 private:
  struct Message {
    dak_word client;
    std::vector<uint8_t> bytes;
  };
  struct Client {
    std::optional<MsgrDelivery> delivery;
    std::set<uint32_t> ids;
  };

  int receive(std::unique_lock<std::mutex>& lock, std::span<const dak_word> words);
  int copy(std::span<const dak_word> words);

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<dak_word, Client> clients_;  // guarded by mu_
  std::deque<Message> queue_;           // guarded by mu_
  std::optional<Message> announced_;    // guarded by mu_
  uint32_t next_token_ = 1;             // guarded by mu_
  uint32_t announced_token_ = 0;        // guarded by mu_
  uint32_t receivers_waiting_ = 0;      // guarded by mu_
};

// The driver, made on first use and never destroyed (the receiver stays
// blocked in method 262 while the process ends).
MsgrDriver& msgr_driver();
// Registers the driver under "/dev/mcs/msgr" (once).
void install_msgr_driver();

}  // namespace tp::sim
