// The buffer logs of the simulated "/dev/diag": ring logs whose handle and
// storage the root domain provides (method 276) and drains to the host.
//
// The handle is laid out as the domain's ring-log handle (host-natural
// layout, pointers 8 bytes here); the driver fills in only what a provided
// handle carries: owner (the handle itself), buffer, size (rounded down to a
// power of two), mask and the two index blocks.  The domain writes records
// under its own lock and commits each by OR-ing its length into the header
// word last; the driver reads them from the read index without a lock, with
// atomic loads, keeps a record only when the log still held it once it was
// copied (no tail passed it, the log was not emptied), and never reads past
// the write index.  To see an emptying, it marks the log in the write
// block's lock-free index pair, which the domain's locked logs leave unused
// and enabling zeroes.
//
// A log's storage is never freed: the domain keeps its handle listed for
// good, also after this object is gone.
//
// Thread safety: every call may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/rootdomain/diag_decode_buflog.h"
#include "platform/sim/driver.h"

namespace tp::sim {

// Index blocks, exact layout.
struct DiagBufferLogReadBlock {
  uint32_t read;
  uint32_t flags;
};
struct alignas(8) DiagBufferLogWriteBlock {
  uint32_t write;
  uint32_t tail;
  uint32_t status;
  uint32_t reserved;
  uint64_t pair;
};

// twin: core/ulog/ulog.h (ULogHandle); diagnostics/buflog/diagbuffer_test_fixture.h
// checks that both agree.
struct DiagProvidedHandle {
  void* next;
  int32_t kind;
  union {
    char name[24];
    struct {
      void* members;
      void* cursor;
      uint32_t count;
      void* lock;
      void* self;
    } tee;
  } name_or_tee;
  uint32_t state;
  uint8_t* buffer;
  uint32_t size;
  uint32_t mask;
  uint32_t requested_size;
  uint32_t pending_size;
  uint32_t attributes;
  uint32_t lock_type;
  void* lock;
  DiagProvidedHandle* owner;
  DiagBufferLogReadBlock* read_block;
  DiagBufferLogWriteBlock* write_block;
  uint32_t record_length;
  uint32_t record_start;
  uint32_t reserved58;
  const char* header_text;
  uint32_t hold;
  uint32_t multipart_start;
  uint8_t interface_kind;
  uint8_t reserved69;
  uint8_t in_use;
  uint8_t reset_count;
  uint32_t lockfree_writers;
  const void* interface_table;
  void* timestamp_fn;
  uint32_t read_lock;
  uint16_t drain_percentage;
  uint16_t drain_parameter;
  uint32_t drain_threshold;
  uint8_t drain_mode;
  uint8_t timestamp_source;
  uint8_t default_transport_mode;
  uint8_t transport_mode;
  void* notify_callback;
  uint32_t lockfree_refusals;
  DiagProvidedHandle* self;
};

// Smallest and largest buffer the driver provides.
inline constexpr uint32_t kDiagBufferLogMinBytes = 64;
inline constexpr uint32_t kDiagBufferLogMaxBytes = 1u << 20;
// What method 276 answers for a size outside them.
inline constexpr int kDiagBufferLogRefused = -22;

// A test's answer to method 276 in place of the driver's own: `result` is
// returned; with `give_handle` false no handle is written; `tamper` may change
// the storage first.
struct DiagBufferLogAnswer {
  int result = 0;
  bool give_handle = true;
  std::function<void(DiagProvidedHandle&)> tamper;
};

class DiagBufferLogs {
 public:
  DiagBufferLogs();
  ~DiagBufferLogs();
  DiagBufferLogs(const DiagBufferLogs&) = delete;
  DiagBufferLogs& operator=(const DiagBufferLogs&) = delete;

  // Methods 276 (handle word pointer, size), 277 and 278 (handle word).
  int create(std::span<const dak_word> w);
  int set_drain_mode(std::span<const dak_word> w, uint8_t mode);
  // Drains every log whose drain mode the domain set to 0 (method 265);
  // answers the records taken.
  size_t drain_mode0();
  // Drains one log now, whatever its mode.
  size_t drain(const DiagProvidedHandle* handle);

  void set_answer(std::optional<DiagBufferLogAnswer> answer);
  // Test seam: `hook` runs in every drain between copying a record and
  // checking that the log still holds it, as a racing writer would; it runs
  // under this object's lock and must not call it.
  void set_copy_hook(std::function<void()> hook);
  // The root domain's controls: the hold word and the transport mode.
  void set_hold(DiagProvidedHandle* handle, uint32_t bits);
  void set_transport_mode(DiagProvidedHandle* handle, uint8_t mode);

  // Logs made so far, oldest first.
  std::vector<DiagProvidedHandle*> handles() const;
  // Drain-mode requests (277 → 0, 278 → 2) per handle, in order.
  std::vector<std::pair<const DiagProvidedHandle*, uint8_t>> mode_requests() const;
  // Records drained from `handle`, in order; undecodable ones are errors().
  std::vector<diag::BufferLogRecord> records(const DiagProvidedHandle* handle) const;
  std::vector<std::string> errors() const;

 private:
  struct Log;
  Log* find(const void* handle) const;  // caller holds mu_
  size_t drain_locked(Log& log);        // caller holds mu_
  // Whether the domain has not emptied the log since the drain marked it.
  static bool unchanged_since_marked(Log& log);
  static void resynchronise(Log& log);
  static bool still_holds(Log& log, uint32_t seen, uint32_t read);
  // Moves the read index from `seen` to `read` unless the domain moved it.
  static void move_read(Log& log, uint32_t seen, uint32_t read);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Log>> logs_;                                  // guarded by mu_
  std::vector<std::pair<const DiagProvidedHandle*, uint8_t>> mode_requests_;  // guarded by mu_
  std::optional<DiagBufferLogAnswer> answer_;                               // guarded by mu_
  std::vector<std::string> errors_;                                         // guarded by mu_
  std::function<void()> copy_hook_;                                         // guarded by mu_
};

}  // namespace tp::sim
