// The buffer logs of the simulated "/dev/diag": storage, drain modes and the
// drain.
#include "platform/rootdomain/diag_buffer_logs.h"

#include <bit>
#include <cstring>

#include "platform/rootdomain/diag_decode_bytes.h"

namespace tp::sim {
namespace {

constexpr uint32_t kHeaderLengthShift = 16;

uint32_t load_acquire(const uint32_t* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

}  // namespace

struct DiagBufferLogs::Log {
  DiagProvidedHandle handle{};
  DiagBufferLogReadBlock read_block{};
  DiagBufferLogWriteBlock write_block{};
  std::unique_ptr<uint32_t[]> buffer;  // words: records start 4-aligned
  int drain_mode = -1;                 // -1 until the domain sets one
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
    errors_.push_back("drain mode for a handle the driver did not make");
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

// From the read index (or the tail, when the writers dropped what was not
// read) up to the first record not committed yet.
size_t DiagBufferLogs::drain_locked(Log& log) {
  const DiagProvidedHandle& h = log.handle;
  const uint32_t* words = log.buffer.get();
  uint32_t read = load_acquire(&log.read_block.read);
  size_t taken = 0;
  for (;;) {
    const uint32_t tail = load_acquire(&log.write_block.tail);
    if (static_cast<int32_t>(tail - read) > 0) read = tail;
    if (read == load_acquire(&log.write_block.write)) break;
    const uint32_t header = load_acquire(&words[(read & h.mask) / 4]);
    const uint32_t length = header >> kHeaderLengthShift;
    if (length == 0) break;
    const uint32_t stride = (length + 3) & ~3u;
    std::vector<uint8_t> bytes(stride);
    for (uint32_t at = 0; at < stride; at += 4) {
      const uint32_t word = load_acquire(&words[((read + at) & h.mask) / 4]);
      std::memcpy(bytes.data() + at, &word, 4);
    }
    // A record the writers dropped while it was copied is lost, not kept.
    if (static_cast<int32_t>(load_acquire(&log.write_block.tail) - read) > 0) continue;
    read += stride;
    const auto decoded = diag::decode_buffer_log_record(bytes);
    if (decoded.ok()) {
      log.records.push_back(decoded.value);
      ++taken;
    } else {
      errors_.push_back("buffer log: " + decoded.error + " (" + diag::bytes::hex(bytes) + ")");
    }
  }
  __atomic_store_n(&log.read_block.read, read, __ATOMIC_RELEASE);
  return taken;
}

void DiagBufferLogs::set_answer(std::optional<DiagBufferLogAnswer> answer) {
  std::lock_guard lock(mu_);
  answer_ = std::move(answer);
}

void DiagBufferLogs::set_hold(DiagProvidedHandle* handle, uint32_t bits) {
  __atomic_store_n(&handle->hold, bits, __ATOMIC_RELAXED);
}

void DiagBufferLogs::set_transport_mode(DiagProvidedHandle* handle, uint8_t mode) {
  __atomic_store_n(&handle->transport_mode, mode, __ATOMIC_RELAXED);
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
