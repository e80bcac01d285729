// The simulated "/dev/diag": the ring it shares with the domain, mapped by
// method 264 and drained as the root domain drains it.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/rootdomain/diag_driver.h"

namespace tp::sim {
namespace {

// Ring header, offsets from its start (little-endian words).
constexpr size_t kHeaderBuf = 4;
// Head and tail are positions over two laps, not indexes. In a 64-byte ring position 92 is index
// 28 of the second lap, so equal positions mean empty and a full ring still differs from an empty
// one.
constexpr size_t kHeaderHead = 8;
constexpr size_t kHeaderTail = 12;
constexpr size_t kHeaderSize = 16;
constexpr size_t kHeaderThreshold = 52;
constexpr size_t kHeaderPeriod = 64;
constexpr size_t kHeaderMode = 174;
constexpr size_t kHeaderBytes = 176;
static_assert(kHeaderBytes <= kDiagDataOffset);

// The head position field is 24 bits and runs up to twice the size.
constexpr uint32_t kHeadMask = 0xFFFFFF;
// 0x800000 bytes, 8 MiB: the last position of the second lap is then 0xFFFFFF, the largest the
// 24-bit field can hold.
constexpr uint32_t kMaxRingBytes = (kHeadMask + 1) / 2;

constexpr uint8_t kCodeShrunkMessage = 0x99;
constexpr size_t kShrunkIdBytesAt = 16;

// Atomic view of a header field in memory shared with the domain. The offset must be aligned for
// T; the mapping starts on a page boundary, so 8 and 12 suit 32-bit fields and 64 suits the 64-bit
// period.
template <typename T>
std::atomic_ref<T> field(uint8_t* header, size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(header + offset));
}

// A shrunk message carries bytes 15 and 14 of the message database's id.
std::string check_database_id(std::span<const uint8_t> packet, const std::vector<uint8_t>& id) {
  // An empty string means no fault. Without a full 16-byte id, or with a packet shorter than 18
  // bytes, there is nothing to compare.
  if (id.size() != 16 || packet.size() < kShrunkIdBytesAt + 2 || packet[0] != kCodeShrunkMessage) {
    return {};
  }
  if (packet[kShrunkIdBytesAt] == id[15] && packet[kShrunkIdBytesAt + 1] == id[14]) return {};
  return "shrunk message carries database id bytes that do not match the database record";
}

}  // namespace

DiagDriver::~DiagDriver() {
  // Their cleanups run on the callback threads, which may outlive the driver.
  listeners_->drop_all();
  if (ring_ != nullptr) munmap(ring_, ring_mapped_);
}

// Takes the address that receives the ring's pointer, the data size and the process id. The first
// call creates the ring; later calls with the same size get the same ring.
int DiagDriver::map_ring(std::span<const dak_word> w) {
  auto* header_word = reinterpret_cast<uint8_t*>(w[0]);
  const auto size = static_cast<uint32_t>(w[1]);
  if (header_word == nullptr || size == 0 || size % 4 != 0 || size > kMaxRingBytes) {
    return DAK_ERR_BAD_ARGS;
  }
  std::lock_guard lock(mu_);
  // The first pointer is already in use, so the ring can be neither moved nor resized.
  if (ring_ != nullptr && ring_size_ != size) return DAK_ERR_BAD_ARGS;
  if (ring_ == nullptr) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 4097 needed bytes become 8192. The
    // destructor unmaps this rounded length.
    const size_t bytes = (kDiagDataOffset + size + page - 1) / page * page;
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return DAK_ERR_NO_DEVICE;
    ring_ = static_cast<uint8_t*>(area);  // zero-filled: the ring starts empty
    ring_mapped_ = bytes;
    ring_size_ = size;
    const uint32_t words[][2] = {{kHeaderBuf, kDiagDataOffset},
                                 {kHeaderSize, size},
                                 {kHeaderThreshold, settings_.drain_threshold}};
    // Plain copies suffice: the accessors read ring_ under mu_, which is still held, so nobody has
    // the address yet.
    for (const auto& [offset, value] : words) std::memcpy(ring_ + offset, &value, sizeof value);
  }
  // Stored on every successful call, so a repeated mapping replaces the process id.
  client_.process_id = static_cast<int>(w[2]);
  const void* header = ring_;
  std::memcpy(header_word, &header, sizeof header);
  return 0;
}

// Accepts only the pointer that map_ring handed out, so the mapping must come first.
int DiagDriver::setup_event(std::span<const dak_word> w) {
  const auto* header_word = reinterpret_cast<const uint8_t*>(w[0]);
  if (header_word == nullptr) return DAK_ERR_BAD_ARGS;
  void* header = nullptr;
  std::memcpy(&header, header_word, sizeof header);
  std::lock_guard lock(mu_);
  if (ring_ == nullptr || header != ring_) return DAK_ERR_BAD_ARGS;
  client_.event_heap_bytes = static_cast<uint32_t>(w[1]);
  return 0;
}

// Returns the number of packets taken by this call. drain_mu_ covers the whole pass, while mu_ is
// held only to copy state in and results out; the order is drain_mu_ first, then mu_.
size_t DiagDriver::drain() {
  std::lock_guard drain_lock(drain_mu_);
  uint8_t* ring = nullptr;
  uint32_t size = 0;
  std::vector<uint8_t> database_id;
  {
    // The copied pointer stays valid after the unlock, because the mapping does not change until
    // the destructor.
    std::lock_guard lock(mu_);
    ring = ring_;
    size = ring_size_;
    database_id = client_.database_id;
  }
  if (ring == nullptr) return 0;
  uint8_t* data = ring + kDiagDataOffset;
  const uint32_t head = field<uint32_t>(ring, kHeaderHead).load(std::memory_order_acquire) & kHeadMask;
  // Only the drain writes the tail, under drain_mu_.
  const uint32_t tail = field<uint32_t>(ring, kHeaderTail).load(std::memory_order_relaxed);
  std::vector<DiagDrainedPacket> taken;
  std::vector<std::string> lines;
  std::vector<std::string> faults;
  const auto walk = diag::walk_ring(data, size, tail, head, [&](diag::SlotKind kind, const diag::SlotView& slot) {
    if (kind == diag::SlotKind::kPacket) {
      // The bytes are copied out because the slot is zeroed further down and its space goes back
      // to the writers.
      taken.push_back({slot.header, slot.header_length, {slot.payload.begin(), slot.payload.end()},
                       {slot.chain_parameter.begin(), slot.chain_parameter.end()}});
      if (std::string fault = check_database_id(slot.payload, database_id); !fault.empty()) {
        // A mismatch is only reported; the packet still counts as taken.
        faults.push_back(std::move(fault));
      }
    }
    // Must run before the slot is cleared, while there is still something to describe.
    if (settings_.report) lines.push_back(diag::describe_slot(kind, slot));
    // Cleared before the tail passes it: a slot reserved here later reads as
    // "still being written" until its writer publishes it.
    std::memset(data + slot.index, 0, slot.bytes);
  });
  // Pairs with the writers' acquire of the tail before they reuse the space.
  field<uint32_t>(ring, kHeaderTail).store(walk.tail, std::memory_order_release);
  {
    std::lock_guard lock(mu_);
    drained_.insert(drained_.end(), taken.begin(), taken.end());
  }
  for (const std::string& line : lines) note("ring " + line);
  for (std::string& fault : faults) note_error("ring: " + fault);
  if (!walk.error.empty()) note_error("ring: " + walk.error);
  return taken.size();
}

void DiagDriver::set_drain_period(uint64_t period_ms) {
  // The value is stored before the bit is raised. Until the ring is mapped there is no header to
  // hold it, and only the bit is raised.
  if (uint8_t* ring = ring_header()) {
    field<uint64_t>(ring, kHeaderPeriod).store(period_ms, std::memory_order_relaxed);
  }
  raise(kDiagBitDrainPeriod);
}

void DiagDriver::serve_log_codes(const std::vector<uint16_t>& codes, uint64_t drain_period_ms) {
  for (uint16_t code : codes) set_log_mask(1, code, true);
  serve_after_mapping(drain_period_ms);
}

void DiagDriver::serve_msg_masks(const std::vector<std::pair<uint16_t, uint32_t>>& masks,
                                 uint64_t drain_period_ms) {
  for (const auto& [ssid, mask] : masks) set_msg_mask(ssid, mask);
  serve_after_mapping(drain_period_ms);
}

// Only records the request; start_serving_locked later writes the period and raises the bits.
void DiagDriver::serve_after_mapping(uint64_t drain_period_ms) {
  std::lock_guard lock(mu_);
  serve_pending_ = true;
  serve_drain_period_ms_ = drain_period_ms;
}

// Needs mu_ held and ring_ mapped, as it uses both the ring and the pending state directly.
// Clearing the flag first makes one request serve once.
void DiagDriver::start_serving_locked() {
  serve_pending_ = false;
  field<uint64_t>(ring_, kHeaderPeriod).store(serve_drain_period_ms_, std::memory_order_relaxed);
  pending_ |= kDiagBitDomainId | kDiagBitDrainPeriod;
}

void DiagDriver::set_mode(uint8_t mode) {
  if (uint8_t* ring = ring_header()) field<uint8_t>(ring, kHeaderMode).store(mode, std::memory_order_relaxed);
  raise(kDiagBitMode);
}

uint8_t* DiagDriver::ring_header() const {
  std::lock_guard lock(mu_);
  return ring_;
}

uint8_t* DiagDriver::ring_data() const {
  std::lock_guard lock(mu_);
  // The null check keeps an unmapped ring from yielding the bare offset as an address.
  return ring_ == nullptr ? nullptr : ring_ + kDiagDataOffset;
}

uint32_t DiagDriver::ring_size() const {
  std::lock_guard lock(mu_);
  return ring_size_;
}

}  // namespace tp::sim
