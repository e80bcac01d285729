// The simulated shared-memory driver: items per (key, type), bound to the
// handles that asked for them.
#include "platform/rootdomain/smem.h"

#include <cstring>
#include <string>

#include "platform/immortal.h"

namespace tp::sim {

int SmemDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  std::lock_guard lock(mu_);
  // Numbers count up from 0 and are not reused, so the number of a closed handle cannot reach a
  // newer one.
  const int session = next_session_++;
  // The handle starts unbound, and write() refuses it until alloc() has succeeded.
  sessions_[session] = std::nullopt;
  return session;
}

void SmemDriver::close(int session) {
  std::lock_guard lock(mu_);
  // Only the binding goes; the item and its bytes stay for other handles and for later opens.
  sessions_.erase(session);
}

int SmemDriver::invoke(int session, uint32_t method, std::span<const dak_word> words) {
  {
    // The lock ends with this block because alloc() and write() take mu_ again. Unknown methods
    // and refused calls are counted too.
    std::lock_guard lock(mu_);
    ++calls_[method];
  }
  switch (method) {
    case kSmemMethodAlloc:
      return alloc(session, words);
    case kSmemMethodWrite:
      return write(session, words);
    default:
      return DAK_ERR_NO_METHOD;
  }
}

int SmemDriver::alloc(int session, std::span<const dak_word> words) {
  if (words.size() < 5) return DAK_ERR_BAD_ARGS;
  const ItemKey key{static_cast<uint16_t>(words[0]), static_cast<uint16_t>(words[1])};
  const auto size = static_cast<uint32_t>(words[2]);
  std::lock_guard lock(mu_);
  const auto found = sessions_.find(session);
  // Checked before the item is made, so a refused request creates nothing.
  if (found == sessions_.end() || size == 0) return DAK_ERR_BAD_ARGS;
  // Zeros are filled in only for a new key. After a first request of 64 bytes, another of 64 binds
  // the same item, while one of 32 gets kSmemOtherSize and leaves the handle's earlier binding as
  // it was.
  auto [item, created] = items_.try_emplace(key, size, uint8_t{0});
  if (!created && item->second.size() != size) return kSmemOtherSize;
  found->second = key;
  if (words[4] != 0) *word_pointer<uint32_t>(words[4]) = size;
  return 0;
}

int SmemDriver::write(int session, std::span<const dak_word> words) {
  if (words.size() < 3 || words[2] == 0) return DAK_ERR_BAD_ARGS;
  const auto offset = static_cast<uint32_t>(words[0]);
  const auto length = static_cast<uint32_t>(words[1]);
  const auto* source = word_pointer<const uint8_t>(words[2]);
  std::lock_guard lock(mu_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end() || !found->second) return DAK_ERR_BAD_ARGS;
  // The lookup cannot fail: a handle is bound only after its item exists, and items are never
  // removed.
  std::vector<uint8_t>& item = items_.at(*found->second);
  // Subtracting avoids a 32-bit sum that could wrap, and the first test keeps the difference from
  // going below zero. In a 16-byte item at offset 12, length 4 fits and 5 is refused.
  if (offset > item.size() || length > item.size() - offset) return DAK_ERR_BAD_ARGS;
  std::memcpy(item.data() + offset, source, length);
  if (report_) {
    report("smem item %u (key 0x%x) write at %u, %u bytes: %s", found->second->second,
           found->second->first, offset, length,
           printable_runs({item.data() + offset, length}).c_str());
  }
  return 0;
}

void SmemDriver::set_report(bool enabled) {
  std::lock_guard lock(mu_);
  report_ = enabled;
}

std::optional<std::vector<uint8_t>> SmemDriver::item(uint16_t key, uint16_t item_type) const {
  std::lock_guard lock(mu_);
  const auto found = items_.find({key, item_type});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

uint32_t SmemDriver::calls(uint32_t method) const {
  std::lock_guard lock(mu_);
  const auto found = calls_.find(method);
  return found == calls_.end() ? 0 : found->second;
}

size_t SmemDriver::open_handles() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

std::string printable_runs(std::span<const uint8_t> bytes) {
  std::string out;
  bool in_run = false;
  for (const uint8_t byte : bytes) {
    const bool printable = byte >= 0x20 && byte < 0x7F;
    // A quote opens where a run starts, with a blank before every run but the first: the bytes A,
    // B, 0, 0, C give "AB" "C".
    if (printable && !in_run) out += out.empty() ? "\"" : " \"";
    if (!printable && in_run) out += '"';
    if (printable) out += static_cast<char>(byte);
    in_run = printable;
  }
  if (in_run) out += '"';
  return out;
}

SmemDriver& install_smem_driver() {
  // The static's initializer runs once, even with concurrent callers, and turns reports on before
  // the device path is registered.
  static SmemDriver& driver = []() -> SmemDriver& {
    SmemDriver& made = internal::immortal<SmemDriver>();
    made.set_report(true);
    register_driver(kSmemPath, &made);
    return made;
  }();
  return driver;
}

}  // namespace tp::sim
