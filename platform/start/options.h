// Options of the stand-in's process entry.  They belong to the simulated
// kernel, never to the domain, which takes no command line.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tp::sim {

// A command packet the host sends the domain (--diag-cmd HEX[@MS]).
struct DiagCommand {
  std::vector<uint8_t> packet;
  std::optional<uint64_t> at_ms;  // after the start; none: once the init groups have run
  bool operator==(const DiagCommand&) const = default;
};

// A message mask the root domain sets (--msg-mask SSID:MASK).
struct MsgMask {
  uint16_t ssid;
  uint32_t mask;
  bool operator==(const MsgMask&) const = default;
};

struct StartOptions {
  uint64_t run_for_ms = 0;  // 0: run until killed
  bool trace = false;       // print every dak open and invoke, and every router datagram
  bool ping_peer = false;   // a node-1 peer pings the domain's ping service
  bool help = false;
  std::string config_path;  // empty: the embedded default configuration image
  std::vector<uint16_t> log_codes;  // enabled on stream 1 by the root domain
  std::vector<DiagCommand> diag_commands;  // sent in this order
  std::vector<MsgMask> msg_masks;          // set by the root domain
};

// Parses argv.  Returns false with *error set for an unknown option or a bad
// value.
bool parse_start_options(int argc, const char* const* argv, StartOptions* out, std::string* error);

// The end of a run of |ms| milliseconds started at |now|, on the host's
// monotonic clock.  False when it does not fit that clock (nanoseconds as a
// signed 64-bit count, seconds as time_t): such a run would never end, or end
// at once.
bool run_for_deadline(const timespec& now, uint64_t ms, timespec* out);

// The usage text, naming the program as argv[0] gives it.
std::string start_usage(const char* program);

// A configuration image as the kernel maps it for the domain: 8-byte aligned,
// holding the number of bytes its header gives.
class ConfigImage {
 public:
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(words_.data()); }
  size_t size() const { return size_; }

 private:
  friend bool load_config_image(const std::string&, ConfigImage*, std::string*);
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

// Reads the image file at |path|.  Like the loader, it maps only what is a
// CFGL image (a 12-byte header starting "CFGL") and whole (the total size of
// its header fits in the file); what is inside is the domain's to judge.
// Returns false with *error set, naming the file and the reason, otherwise.
bool load_config_image(const std::string& path, ConfigImage* out, std::string* error);

}  // namespace tp::sim
