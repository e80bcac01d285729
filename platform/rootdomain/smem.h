// The root domain's shared-memory driver, "/dev/smem", as the stand-in plays
// it.
//
// Every open is a handle of its own that method 256 (u16 key, u16 item type,
// size, flags, address of an out word) binds to an item: the first request
// for (key, type) creates the item, zero-filled, of that size; later ones
// bind the existing item when the size matches and are refused (1)
// otherwise.  The out word gets the item's size.  Method 258 (offset,
// length, buffer) copies into the bound item when the bytes fit inside it
// and answers 0, else DAK_ERR_BAD_ARGS.  Each write is printed, when reports
// are on, with its item, offset, length and printable text.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kSmemPath[] = "/dev/smem";
// twin: ipc/smem/smem_user.h; ipc/smem/smem_device_contract_test.cpp.
inline constexpr uint32_t kSmemMethodAlloc = 256;
inline constexpr uint32_t kSmemMethodWrite = 258;
inline constexpr int kSmemOtherSize = 1;  // 256: the item exists with another size

class SmemDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;
  void close(int session) override;

  // Prints each write through tp::sim::report (off at first).
  void set_report(bool enabled);

  // ---- test controls
  // The item's bytes; nothing when it was never created.
  std::optional<std::vector<uint8_t>> item(uint16_t key, uint16_t item_type) const;
  // Calls of `method` that reached the driver.
  uint32_t calls(uint32_t method) const;
  // Handles open now.
  size_t open_handles() const;

 private:
  using ItemKey = std::pair<uint16_t, uint16_t>;
  int alloc(int session, std::span<const dak_word> words);
  int write(int session, std::span<const dak_word> words);

  mutable std::mutex mu_;
  bool report_ = false;                                 // guarded by mu_
  std::map<ItemKey, std::vector<uint8_t>> items_;       // guarded by mu_
  std::map<int, std::optional<ItemKey>> sessions_;      // guarded by mu_; bound item
  std::map<uint32_t, uint32_t> calls_;                  // guarded by mu_
  int next_session_ = 0;                                // guarded by mu_
};

// The driver of the tidepool program (reports on), made on first use and
// never destroyed; registered at "/dev/smem" once.
SmemDriver& install_smem_driver();

// The printable runs of `bytes`, each quoted, separated by a blank, e.g.
// "11:V1" "VAR" ":OEM" for an entry whose fields are zero-filled.
std::string printable_runs(std::span<const uint8_t> bytes);

}  // namespace tp::sim
