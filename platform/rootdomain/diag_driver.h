// The simulated "/dev/diag": the root domain's diagnostics driver.
//
// Plays the root domain for every method the diagnostics client uses: it maps
// the ring shared with the domain and drains it, hands over the command
// packets a test (or the host side) injects, takes the records the domain
// sends, answers the control requests and raises the bits of the blocking
// wait.  What the domain sends up is kept for tests and, when reports are on,
// printed through tp::sim::report in decoded form.
//
// Ring layout as this driver maps it: the 176-byte header, then the data area
// at kDiagDataOffset from the header in the same mapping.  The header's `buf`
// word (offset 4) holds that offset: a 32-bit word cannot hold a host address.
// Draining follows the slot rules of diag_decode.h; every byte the drain
// consumes is cleared before the tail moves on, so a writer's slot that is
// reserved but not yet written reads as status 0 ("still being written") and
// never as stale bytes of an earlier lap.
//
// Listeners (methods 279-281) are kept with the ids they asked for and
// called back through their call record on the domain's kernel callback
// threads (post_callback); a dropped one, refused ones included, gets its
// cleanup record called once no delivery to it is left to run.  See
// diag_driver_listeners.h.
//
// Thread safety: every method and control may be called from any thread.
// A thread blocked in the wait method stays blocked until a bit is raised:
// raise 0x10 (or let the domain leave with method 263) before destroying the
// driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/rootdomain/diag_buffer_logs.h"
#include "platform/rootdomain/diag_decode.h"
#include "platform/rootdomain/diag_driver_listeners.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr const char* kDiagDevicePath = "/dev/diag";

// Methods of "/dev/diag" (the domain's numbering).
// twin: diagnostics/lsm/diag_dak_methods.h; diagnostics/lsm/diag_device_contract_test.cpp.
inline constexpr uint32_t kDiagMethodRead = 257;
inline constexpr uint32_t kDiagMethodSend = 258;
inline constexpr uint32_t kDiagMethodControl = 260;
inline constexpr uint32_t kDiagMethodWait = 261;
inline constexpr uint32_t kDiagMethodRequestDone = 262;
inline constexpr uint32_t kDiagMethodLeaving = 263;
inline constexpr uint32_t kDiagMethodMapRing = 264;
inline constexpr uint32_t kDiagMethodDrainNotify = 265;
inline constexpr uint32_t kDiagMethodStressDone = 267;
inline constexpr uint32_t kDiagMethodSetupEvent = 268;
inline constexpr uint32_t kDiagMethodDiagId = 270;
inline constexpr uint32_t kDiagMethodSendBuffer = 271;
inline constexpr uint32_t kDiagMethodAddListener = 279;
inline constexpr uint32_t kDiagMethodRemoveListenerId = 280;
inline constexpr uint32_t kDiagMethodRemoveListeners = 281;
inline constexpr uint32_t kDiagMethodBufferLogCreate = 276;
inline constexpr uint32_t kDiagMethodBufferLogMode0 = 277;
inline constexpr uint32_t kDiagMethodBufferLogMode2 = 278;

// Bits of the wait method that the driver raises itself.
// twin: diagnostics/lsm/diag_dak_methods.h.
inline constexpr uint32_t kDiagBitCommand = 0x8;
inline constexpr uint32_t kDiagBitExit = 0x10;
inline constexpr uint32_t kDiagBitReap = 0x40;
inline constexpr uint32_t kDiagBitDomainId = 0x100;
inline constexpr uint32_t kDiagBitDrainPeriod = 0x200;
inline constexpr uint32_t kDiagBitMode = 0x1000;

// Where the data area starts, from the header: behind the header, on cache
// lines of its own.
inline constexpr uint32_t kDiagDataOffset = 256;

// The answer to one control-request code.
struct DiagControlAnswer {
  int result = 1;               // what the method returns
  std::vector<uint8_t> output;  // copied into the output buffer, as far as it fits
  int64_t written = -1;         // the count reported; -1: the bytes copied
};

// A control request as it arrived.
struct DiagControlRequest {
  uint32_t code;
  std::vector<uint8_t> input;  // empty for code 5, whose stream travels in the length
  uint32_t input_length;
  uint32_t output_length;
};

// A packet taken from the ring by a drain.
struct DiagDrainedPacket {
  uint16_t header;                       // the slot's header word
  uint8_t header_length;                 // the byte behind the trailer
  std::vector<uint8_t> payload;          // the packet
  std::vector<uint8_t> chain_parameter;  // chained log records only
};

// What the domain told the driver about itself.
struct DiagClientInfo {
  int process_id = -1;                  // with the ring mapping
  uint32_t event_heap_bytes = 0;        // method 268
  uint32_t send_buffer_bytes = 0;       // method 271
  std::string domain_name;              // method 271 (and 270 when given)
  std::vector<uint8_t> database_id;     // method 270: 16 bytes
  std::string database_path;            // method 270
  bool mask_change_registered = false;  // control 3 / 4
};

class DiagDriver : public Driver {
 public:
  struct Settings {
    uint32_t drain_threshold = 4096;  // the header's drain_threshold at mapping
    bool drain_on_notify = true;      // method 265 drains at once; else only drain() does
    bool report = false;              // print the traffic through tp::sim::report
  };

  DiagDriver();
  explicit DiagDriver(Settings settings);
  ~DiagDriver() override;
  DiagDriver(const DiagDriver&) = delete;
  DiagDriver& operator=(const DiagDriver&) = delete;

  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- the root domain's side
  // Queues a command packet for method 257 and raises 0x8.
  void inject_command(std::span<const uint8_t> packet);
  // As the host's commands reach the root domain: forwarded (as
  // inject_command) only when an announced row serves the packet, waiting up
  // to |wait_ms| for one to be announced; answers whether it was forwarded.
  // The first response the domain sends after a forwarded packet is the
  // host's: kept for wait_for_host_answer and not reported here, so the host
  // prints each answer once.
  bool host_command(std::span<const uint8_t> packet, uint32_t wait_ms = 0);
  // Blocks (real time, at most timeout_ms) until the response to the last
  // forwarded host_command has come, and answers it (its send record); null
  // on time-out, after which responses are reported here again.
  std::optional<std::vector<uint8_t>> wait_for_host_answer(uint32_t timeout_ms);
  void raise(uint32_t bits);
  // Replaces the answer to a control code (codes 1 to 4 are the driver's own).
  void set_control_answer(uint32_t code, DiagControlAnswer answer);
  // Sets the root domain's message mask of subsystem |ssid| (all 0 at the
  // start).  Unless an answer is set for it, control request 7 answers the
  // masks of every message-mask range: 26 records {u16 first id, u16 last id,
  // one u32 mask per id}, 2656 bytes.
  void set_msg_mask(uint16_t ssid, uint32_t mask);
  // Sets or clears log code |code| in the root domain's log mask of |stream|
  // (1, 2 or 4; all clear at the start).  Unless an answer is set for it,
  // control request 6 {stream, equipment id, u16 last item} answers the
  // (last item >> 3) + 1 mask bytes of that equipment id.
  void set_log_mask(uint8_t stream, uint16_t code, bool enabled);
  // The same for event |id| (0 to 4095): control request 5 answers the
  // stream's 512 mask bytes, the stream travelling in the input length.
  void set_event_mask(uint8_t stream, uint16_t id, bool enabled);
  // Enables each of |codes| on stream 1 and, the first time the client waits
  // with its ring mapped, gives it its domain id (on which it fetches its
  // masks) and a drain period of |drain_period_ms|, so the records show.
  void serve_log_codes(const std::vector<uint16_t>& codes, uint64_t drain_period_ms);
  // The same for the message masks {subsystem id, mask} of |masks|.
  void serve_msg_masks(const std::vector<std::pair<uint16_t, uint32_t>>& masks,
                       uint64_t drain_period_ms);
  // Writes the ring header's drain period (ms) and raises 0x200.
  void set_drain_period(uint64_t period_ms);
  // Writes the ring header's mode byte and raises 0x1000.
  void set_mode(uint8_t mode);
  // Drains the ring now; answers the number of packets taken.
  size_t drain();
  // Blocks until a thread waits in method 261 with no bit pending.
  void wait_idle();
  // The listeners (methods 279-281) and their deliveries.
  DiagListeners& listeners() { return *listeners_; }
  // The buffer logs (methods 276 to 278); method 265 also drains those in
  // drain mode 0.
  DiagBufferLogs& buffer_logs() { return buffer_logs_; }
  // Blocks (real time, at most timeout_ms) until sends() holds more than
  // `count` records; false on time-out.
  bool wait_for_sends(size_t count, uint32_t timeout_ms);

  // ---- what the domain did
  std::vector<std::vector<uint8_t>> sends() const;
  // The records sent so far, which the driver then no longer keeps (for
  // long runs such as fuzzing).
  std::vector<std::vector<uint8_t>> take_sends();
  std::vector<DiagDrainedPacket> drained() const;
  std::vector<DiagControlRequest> controls() const;
  // Announced tables, in order, each with its rows (control 1 less control 2).
  std::vector<std::vector<diag::AnnouncedRow>> announced_tables() const;
  DiagClientInfo client() const;
  // Malformed traffic: every entry is a fault of the domain.
  std::vector<std::string> errors() const;
  // Calls of a method that reached the driver.
  uint32_t calls(uint32_t method) const;
  // The mapped ring (null / 0 before method 264).
  uint8_t* ring_header() const;
  uint8_t* ring_data() const;
  uint32_t ring_size() const;

 private:
  int read_command(std::span<const dak_word> w);
  int take_record(std::span<const dak_word> w);
  int control(std::span<const dak_word> w);
  int control_tables(uint32_t code, std::span<const uint8_t> input);
  int wait_bits();
  int map_ring(std::span<const dak_word> w);
  int setup_event(std::span<const dak_word> w);
  int diag_id(std::span<const dak_word> w);
  int send_buffer(std::span<const dak_word> w);
  std::vector<uint8_t> message_mask_records() const;  // caller holds mu_
  // Serves the masks from the client's first wait with its ring mapped.
  void serve_after_mapping(uint64_t drain_period_ms);
  void start_serving_locked();                        // caller holds mu_
  // Control requests 5 and 6 from the masks above; caller holds mu_.
  DiagControlAnswer event_mask_answer(uint32_t stream) const;
  DiagControlAnswer log_mask_answer(std::span<const uint8_t> input) const;
  void note_error(std::string error);
  void note(const std::string& line) const;

  const Settings settings_;
  mutable std::mutex mu_;
  std::condition_variable cv_;                       // pending_ or waiting_ changed
  std::condition_variable sent_;                     // a record joined sends_
  std::condition_variable announced_;                // a table joined tables_
  uint32_t pending_ = 0;                             // guarded by mu_
  int waiting_ = 0;                                  // guarded by mu_
  std::deque<std::vector<uint8_t>> commands_;        // guarded by mu_
  std::vector<std::vector<uint8_t>> sends_;          // guarded by mu_
  std::vector<DiagDrainedPacket> drained_;           // guarded by mu_
  std::vector<DiagControlRequest> controls_;         // guarded by mu_
  std::vector<std::vector<diag::AnnouncedRow>> tables_;  // guarded by mu_
  std::map<uint32_t, DiagControlAnswer> answers_;    // guarded by mu_
  std::map<uint16_t, uint32_t> msg_masks_;           // guarded by mu_
  // Per stream: one bit per log code (65536 bits), one per event id (4096).
  std::map<uint8_t, std::vector<uint8_t>> log_masks_;    // guarded by mu_
  std::map<uint8_t, std::vector<uint8_t>> event_masks_;  // guarded by mu_
  bool serve_pending_ = false;                        // guarded by mu_
  uint64_t serve_drain_period_ms_ = 0;                // guarded by mu_
  uint16_t next_delayed_id_ = 1;                     // guarded by mu_
  bool host_answer_owed_ = false;                    // guarded by mu_
  std::optional<std::vector<uint8_t>> host_answer_;  // guarded by mu_
  DiagClientInfo client_;                            // guarded by mu_
  std::vector<std::string> errors_;                  // guarded by mu_
  std::map<uint32_t, uint32_t> calls_;               // guarded by mu_
  int next_session_ = 0;                             // guarded by mu_

  // Shared with the callbacks it posts, which may outlive the driver.
  const std::shared_ptr<DiagListeners> listeners_;
  DiagBufferLogs buffer_logs_;

  // The ring: mapped once by method 264, never moved; drains are serialised
  // by drain_mu_ (lock order: drain_mu_, then mu_).
  std::mutex drain_mu_;
  uint8_t* ring_ = nullptr;  // written once under mu_ before the pointer leaves
  size_t ring_mapped_ = 0;
  uint32_t ring_size_ = 0;
};

// Registers one driver at "/dev/diag" for the tidepool program, with reports
// on; later calls return the same driver.
DiagDriver& install_diag_driver();

}  // namespace tp::sim
