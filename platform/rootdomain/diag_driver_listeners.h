// The listeners of the simulated "/dev/diag" (methods 279-281).
//
// The domain registers a listener record with the log codes or event ids it
// wants (279); the root domain keeps it (or refuses it, as the accept switch
// says) and, for each matching record it is given, calls the record's call
// record back on the domain's kernel callback threads with the 20-byte
// delivered header and the record.  Removals (280 by id, 281 by callback)
// drop listeners.  A dropped listener, a refused one included, gets its
// cleanup record called once no delivery to it is left to run, so the
// domain frees its records exactly once and never under a running callback.
//
// Delivered bytes: u32 version_head | u32 1 when the extra word is valid |
// u32 extra word | u32 tag word | u32 version_tail | the record.
//
// Deliveries and cleanups travel through the kernel's callback queue: they
// run only while a callback thread serves it.  Each holds this object
// (shared), so they may outlive the driver that posted them.
// Thread safety: every call from any thread; mu_ is never held while domain
// code runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/dak.h"
#include "platform/velo.h"

namespace tp::sim {

// A listener record as the domain lays it out.
// twin: diagnostics/listen/diag_lsm_listener.h (diag_lsm_listener_info);
// diagnostics/lsm/diag_device_contract_test.cpp.
struct DiagListenerRecord {
  uint32_t reserved;
  velo_callback_fn callback;
  uint32_t param;
  uint32_t type;
  velo_callback_record* call;     // called as fn(argument, delivered bytes, length)
  velo_callback_record* cleanup;  // called as fn(argument)
};

// Listener types: 0 log with a tag, 1 event with a tag, 2 log, 3 event.
inline constexpr uint32_t kDiagListenerLogTag = 0;
inline constexpr uint32_t kDiagListenerEventTag = 1;
inline constexpr uint32_t kDiagListenerLog = 2;
inline constexpr uint32_t kDiagListenerEvent = 3;
inline constexpr uint32_t kDiagListenerHeaderBytes = 20;

// The header words of a delivery.
struct DiagDeliveryWords {
  uint32_t version_head = 1;
  uint32_t extra_valid = 0;  // 1: the extra word is valid
  uint32_t extra = 0;
  uint32_t tag = 0;
  uint32_t version_tail = 1;
};

// A kept listener, as the root domain read it at registration.
struct DiagKeptListener {
  DiagListenerRecord* record;
  uint32_t type;
  velo_callback_fn callback;
  uint32_t param;
  std::vector<uint16_t> ids;
};

class DiagListeners : public std::enable_shared_from_this<DiagListeners> {
 public:
  explicit DiagListeners(bool report) : report_(report) {}
  DiagListeners(const DiagListeners&) = delete;
  DiagListeners& operator=(const DiagListeners&) = delete;

  // ---- methods
  // 279 (record, ids, count): 1 when kept.  0 when refused (the switch is
  // off, or the type, ids or count are unusable), and the record is dropped
  // at once; DAK_ERR_BAD_ARGS for a null record or one without a cleanup.
  int add(std::span<const dak_word> w);
  // 280 (type, id, callback, param): takes |id| from every kept listener of
  // that type, callback and param; one left with no ids is dropped.  1 when
  // any held it, else 0.
  int remove_id(std::span<const dak_word> w);
  // 281 (type, callback, param, match_param): drops every kept listener of
  // that type and callback, and of that param when match_param is 1.  1
  // when any was dropped, else 0.
  int remove(std::span<const dak_word> w);

  // ---- the root domain's side
  // Whether 279 keeps listeners (on at the start).
  void set_accept(bool accept);
  // Delivers a log record (its code at bytes 2-3) to every kept log listener
  // (types 0 and 2) whose ids hold its code; answers the deliveries posted.
  size_t deliver_log(std::span<const uint8_t> record, const DiagDeliveryWords& words = {});
  // Delivers an event (u32 id | u64 time stamp | u8 payload length |
  // payload) to every kept event listener (types 1 and 3) whose ids hold its
  // id; answers the deliveries posted.
  size_t deliver_event(std::span<const uint8_t> event, const DiagDeliveryWords& words = {});
  // Drops every kept listener.
  void drop_all();

  // ---- what the domain did
  std::vector<DiagKeptListener> kept() const;
  // Deliveries and cleanups posted and not yet run.
  size_t pending() const;
  // Cleanup records called so far.
  size_t cleanups() const;

 private:
  struct Entry {
    DiagKeptListener listener;
    uint32_t in_flight = 0;  // deliveries posted, not yet run
    bool dropped = false;    // no new deliveries; cleaned once in_flight is 0
  };

  size_t deliver(bool log_types, uint16_t id, std::span<const uint8_t> record,
                 const DiagDeliveryWords& words);
  // Caller holds mu_.
  void drop_locked(size_t index);
  void post_cleanup_locked(DiagListenerRecord* record);
  // Run on a callback thread after the domain's function returned.
  void delivered(DiagListenerRecord* record);
  void cleaned();
  static void run_delivery(void* item);
  static void run_cleanup(void* item);

  const bool report_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_; dropped ones stay until idle
  bool accept_ = true;          // guarded by mu_
  size_t pending_ = 0;          // guarded by mu_
  size_t cleanups_ = 0;         // guarded by mu_
};

}  // namespace tp::sim
