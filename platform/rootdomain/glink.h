// The root domain's G-Link driver, "/dev/glink", as the stand-in plays it.
//
// The driver only delivers callback records: a test injects them, each with
// the payload a data-received record carries, and the driver raises the
// open's signal.  Nothing here opens channels; the domain's callback
// dispatcher fetches what was injected.
//
// Methods:
//   open   out word: a signal handle (98 waits for it, 97 clears it)
//   262    record*: the oldest injected record, or a record of type 0 when
//          none is left; answers 0
//   263    channel, buffer*: copies the payload of the last data record
//          fetched for that channel; 0, or kGlinkNoPayload when there is none
//   266    link, u8 state*, name buffer*, size, name buffer*, size: the
//          link's state and names, each name cut at its buffer's size (a
//          name that fills the buffer gets no terminator); 0, or
//          kGlinkNoLink for an unknown link
// Failures of any method come from the dak framework's knobs.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kGlinkPath[] = "/dev/glink";
inline constexpr uint32_t kGlinkMethodGetCbInfo = 262;
inline constexpr uint32_t kGlinkMethodRxData = 263;
inline constexpr uint32_t kGlinkMethodGetLinkState = 266;
inline constexpr int kGlinkNoPayload = 2;
inline constexpr int kGlinkNoLink = 3;

// The callback record of method 262, as the driver writes it.
struct GlinkCbRecord {
  uint8_t type;  // 0: none left
  uint32_t channel;
  dak_word context;
  dak_word args[3];
};

struct GlinkLink {
  uint8_t state;
  std::string transport;
  std::string remote;
};

class GlinkDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  // Queues records (a data record's payload with it) and raises the signal
  // once for the whole batch.
  struct Injected {
    GlinkCbRecord record;
    std::vector<uint8_t> payload;
  };
  void inject(std::vector<Injected> batch);
  void set_link(dak_word link, GlinkLink state);
  // Answers of type 0 given so far: a fetch loop that reached the end.
  uint32_t empty_answers();
  size_t pending();

 private:
  std::mutex mu_;
  int group_ = -1;                                     // guarded by mu_
  int signal_ = -1;                                    // guarded by mu_
  std::deque<Injected> queue_;                         // guarded by mu_
  std::map<uint32_t, std::vector<uint8_t>> payloads_;  // by channel; guarded by mu_
  std::map<dak_word, GlinkLink> links_;                // guarded by mu_
  uint32_t empty_answers_ = 0;                         // guarded by mu_
};

// The driver, made on first use and never destroyed (the dispatcher may wait
// on its signal while the process ends).
GlinkDriver& glink_driver();
// Registers the driver under "/dev/glink" (once).
void install_glink_driver();

}  // namespace tp::sim
