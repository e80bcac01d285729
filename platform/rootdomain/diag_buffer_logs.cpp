// The buffer logs of the simulated "/dev/diag": storage, drain modes and the
// drain.
#include "platform/rootdomain/diag_buffer_logs.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim {
namespace {

constexpr uint32_t kHeaderLengthShift = 16;

uint32_t load_acquire(uint32_t& word) {
  return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

// How far index `to` lies ahead of `from` on the free-running counters.
int32_t ahead(uint32_t to, uint32_t from) { return static_cast<int32_t>(to - from); }

// The driver's mark in a log's lock-free index pair, which a locked log does
// not use: enabling the log zeroes the pair with the other indexes.
constexpr uint64_t kDrainMark = 0x4B52414D4E494152;  // "RAINMARK"
// Lock type 4 keeps its indexes in that pair; none of this system's buffer
// logs has it, and the drain reads the locked indexes.
constexpr uint32_t kLockFreeLockType = 4;

uint64_t load_mark(DiagBufferLogWriteBlock& block) {
  return std::atomic_ref<uint64_t>(block.pair).load(std::memory_order_acquire);
}

uint8_t load_reset_count(DiagProvidedHandle& handle) {
  return std::atomic_ref<uint8_t>(handle.reset_count).load(std::memory_order_acquire);
}

}  // namespace

struct DiagBufferLogs::Log {
  DiagProvidedHandle handle{};
  DiagBufferLogReadBlock read_block{};
  DiagBufferLogWriteBlock write_block{};
  std::unique_ptr<uint32_t[]> buffer;  // words: records start 4-aligned
  int drain_mode = -1;                 // -1 until the domain sets one
  uint8_t reset_count = 0;             // the domain's count when the drain last looked
  std::vector<diag::BufferLogRecord> records;
};

DiagBufferLogs::DiagBufferLogs() = default;
// The domain lists a provided handle for the rest of its life (ring logs
// are never deleted), so the storage outlives this driver object: the logs
// go to a keeper that is never freed.
DiagBufferLogs::~DiagBufferLogs() {
  static std::mutex keeper_mu;
  static auto* const keeper = new std::vector<std::unique_ptr<Log>>();
  std::scoped_lock lock(keeper_mu, mu_);
  for (std::unique_ptr<Log>& log : logs_) keeper->push_back(std::move(log));
}

int DiagBufferLogs::create(std::span<const dak_word> w) {
  auto* handle_word = word_pointer<DiagProvidedHandle*>(w[1]);
  const auto requested = static_cast<uint32_t>(w[2]);
  if (handle_word == nullptr) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  if (!answer_ && (requested < kDiagBufferLogMinBytes || requested > kDiagBufferLogMaxBytes)) {
    return kDiagBufferLogRefused;
  }
  const uint32_t size = std::bit_floor(std::max(requested, kDiagBufferLogMinBytes));
  auto log = std::make_unique<Log>();
  log->buffer = std::make_unique<uint32_t[]>(size / 4);
  DiagProvidedHandle& h = log->handle;
  h.owner = &h;
  h.buffer = reinterpret_cast<uint8_t*>(log->buffer.get());
  h.size = size;
  h.mask = size - 1;
  h.read_block = &log->read_block;
  h.write_block = &log->write_block;
  int result = 0;
  bool give = true;
  if (answer_) {
    if (answer_->tamper) answer_->tamper(h);
    result = answer_->result;
    give = answer_->give_handle;
  }
  if (result >= 0 && give) *handle_word = &h;
  logs_.push_back(std::move(log));
  return result;
}

int DiagBufferLogs::set_drain_mode(std::span<const dak_word> w, uint8_t mode) {
  auto* const* handle_word = word_pointer<DiagProvidedHandle* const>(w[0]);
  if (handle_word == nullptr) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  Log* log = find(*handle_word);
  if (log == nullptr) {
    // Made in place: a temporary moved in from a literal makes the release
    // build's string analysis read past the small-string buffer.
    errors_.emplace_back("drain mode for a handle the driver did not make");
    return DAK_ERR_BAD_ARGS;
  }
  log->drain_mode = mode;
  mode_requests_.emplace_back(&log->handle, mode);
  return 0;
}

size_t DiagBufferLogs::drain_mode0() {
  std::lock_guard lock(mu_);
  size_t taken = 0;
  for (auto& log : logs_) {
    if (log->drain_mode == 0) taken += drain_locked(*log);
  }
  return taken;
}

size_t DiagBufferLogs::drain(const DiagProvidedHandle* handle) {
  std::lock_guard lock(mu_);
  Log* log = find(handle);
  return log == nullptr ? 0 : drain_locked(*log);
}

// One record at a time from the read index up to the write index.  The
// domain writes under its lock, which the drain does not take, and empties
// the log under it too: enabling zeroes the index blocks, a reset the
// indexes (and counts itself).  Its reader moves the same read index.  So
// the drain marks the log, starts every step from the read index the log
// holds, keeps a copied record only when the log still holds it, and moves
// the index with a compare-and-swap that fails rather than undoes what the
// domain did meanwhile.  A log emptied since the last step (the mark gone,
// or the reset count moved) is read again from its tail.
size_t DiagBufferLogs::drain_locked(Log& log) {
  if (log.handle.lock_type == kLockFreeLockType) {
    errors_.emplace_back("buffer log of lock type 4: its indexes are not the locked ones");
    return 0;
  }
  const uint32_t mask = log.handle.mask;
  size_t taken = 0;
  for (;;) {
    if (!unchanged_since_marked(log)) resynchronise(log);
    const uint32_t seen = load_acquire(log.read_block.read);
    const uint32_t tail = load_acquire(log.write_block.tail);
    const uint32_t write = load_acquire(log.write_block.write);
    // Behind the tail the writers dropped what was not read.
    uint32_t read = ahead(tail, seen) > 0 ? tail : seen;
    // A writer stores a record's header before the write index passes it, so
    // below the index the header is this lap's, not a dropped record's.
    const uint32_t header =
        ahead(write, read) > 0 ? load_acquire(log.buffer[(read & mask) / 4]) : 0;
    const uint32_t length = header >> kHeaderLengthShift;
    if (length == 0) {  // nothing more, or not committed yet
      move_read(log, seen, read);
      break;
    }
    // And it commits the record once the write index has passed all of it:
    // loaded again now, the index lies at or past the record's end.
    const uint32_t end = load_acquire(log.write_block.write);
    const uint32_t stride = (length + 3) & ~3u;
    if (ahead(end, read) < 0 || stride > static_cast<uint32_t>(ahead(end, read))) {
      // An index gone back is an emptying under way: the mark (or the reset
      // count) changes last.
      if (ahead(end, write) < 0 || !still_holds(log, seen, read)) continue;
      errors_.push_back(
          diag::bytes::format("buffer log: record of %u bytes at %u runs past the write index %u",
                              length, read, end));
      break;
    }
    std::vector<uint8_t> bytes(stride);
    for (uint32_t at = 0; at < stride; at += 4) {
      const uint32_t word = load_acquire(log.buffer[((read + at) & mask) / 4]);
      std::memcpy(bytes.data() + at, &word, 4);
    }
    if (copy_hook_) copy_hook_();
    // A record dropped or emptied away while it was copied is lost, not kept.
    if (!still_holds(log, seen, read)) continue;
    // A failed move leaves the domain's index: the next step starts there.
    move_read(log, seen, read + stride);
    const auto decoded = diag::decode_buffer_log_record(bytes);
    if (decoded.ok()) {
      log.records.push_back(decoded.value);
      ++taken;
    } else {
      errors_.push_back("buffer log: " + decoded.error + " (" + diag::bytes::hex(bytes) + ")");
    }
  }
  return taken;
}

bool DiagBufferLogs::unchanged_since_marked(Log& log) {
  return load_mark(log.write_block) == kDrainMark &&
         load_reset_count(log.handle) == log.reset_count;
}

// Marks the log first, so that an emptying from here on shows, then reads
// from the tail.  A read index the drain moved while the domain emptied the
// log is put right the same way; records the domain's own reader took since
// then are taken again.
void DiagBufferLogs::resynchronise(Log& log) {
  std::atomic_ref<uint64_t>(log.write_block.pair).store(kDrainMark, std::memory_order_release);
  log.reset_count = load_reset_count(log.handle);
  std::atomic_ref<uint32_t>(log.read_block.read)
      .store(load_acquire(log.write_block.tail), std::memory_order_release);
}

// Whether the log still holds what a step saw: not emptied, the read index
// where it was and no tail past `read`.
bool DiagBufferLogs::still_holds(Log& log, uint32_t seen, uint32_t read) {
  return unchanged_since_marked(log) && load_acquire(log.read_block.read) == seen &&
         ahead(load_acquire(log.write_block.tail), read) <= 0;
}

void DiagBufferLogs::move_read(Log& log, uint32_t seen, uint32_t read) {
  if (read == seen) return;
  uint32_t expected = seen;
  std::atomic_ref<uint32_t>(log.read_block.read)
      .compare_exchange_strong(expected, read, std::memory_order_release,
                               std::memory_order_relaxed);
}

void DiagBufferLogs::set_copy_hook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  copy_hook_ = std::move(hook);
}

void DiagBufferLogs::set_answer(std::optional<DiagBufferLogAnswer> answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

void DiagBufferLogs::set_hold(DiagProvidedHandle* handle, uint32_t bits) {
  std::atomic_ref<uint32_t>(handle->hold).store(bits, std::memory_order_relaxed);
}

void DiagBufferLogs::set_transport_mode(DiagProvidedHandle* handle, uint8_t mode) {
  std::atomic_ref<uint8_t>(handle->transport_mode).store(mode, std::memory_order_relaxed);
}

std::vector<DiagProvidedHandle*> DiagBufferLogs::handles() const {
  std::lock_guard lock(mu_);
  std::vector<DiagProvidedHandle*> out;
  for (const auto& log : logs_) out.push_back(&log->handle);
  return out;
}

std::vector<std::pair<const DiagProvidedHandle*, uint8_t>> DiagBufferLogs::mode_requests() const {
  std::lock_guard lock(mu_);
  return mode_requests_;
}

std::vector<diag::BufferLogRecord> DiagBufferLogs::records(const DiagProvidedHandle* handle) const {
  std::lock_guard lock(mu_);
  const Log* log = find(handle);
  return log == nullptr ? std::vector<diag::BufferLogRecord>{} : log->records;
}

std::vector<std::string> DiagBufferLogs::errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

DiagBufferLogs::Log* DiagBufferLogs::find(const void* handle) const {
  for (const auto& log : logs_) {
    if (&log->handle == handle) return log.get();
  }
  return nullptr;
}

}  // namespace tp::sim
