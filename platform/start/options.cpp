/*
 * Turns the command line into a StartOptions, works out when a timed run ends, and loads a
 * configuration image from disk into aligned memory. parse_start_options walks argv once and hands
 * numeric and hex values to small parsers built on std::from_chars, which must consume the whole
 * text, so a stray trailing character refuses the value. Failure comes back as false, with a
 * message in *error except from run_for_deadline, whose caller words its own. The functions share
 * no state; main parses first, then computes the deadline from the parsed milliseconds, then loads
 * the image if a path was given.
 */
#include "platform/start/options.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace tp::sim {
namespace {

constexpr size_t kImageHeaderBytes = 12;
constexpr size_t kImageTotalSizeOffset = 8;

// Zero is refused because run_for_ms uses 0 for a run without a limit. For an unsigned type
// from_chars takes no sign and no leading space, so "-1" fails, and "12ms" fails because parsing
// stops at the "m", short of end.
bool parse_ms(std::string_view text, uint64_t* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end && *out > 0;
}

// Decimal, or hexadecimal behind "0x".
template <typename Word>
bool parse_word(std::string_view text, Word* out) {
  int base = 10;
  // A bare "0x" is not longer than two characters, so it stays decimal: the 0 parses, the x is
  // left over and the text is refused. The prefix has to go first because from_chars does not
  // accept it in base 16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const char* end = text.data() + text.size();
  // The type of *out sets the range: "0x10000" into a uint16_t gives an out-of-range error, not a
  // wrapped 0.
  auto [ptr, ec] = std::from_chars(text.data(), end, *out, base);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// SSID:MASK, each decimal or hexadecimal behind "0x".
bool parse_msg_mask(std::string_view text, MsgMask* out) {
  // A second colon ends up in the mask text, where parse_word refuses it. The ssid may already be
  // written when the mask fails, so *out counts only when the result is true.
  const size_t colon = text.find(':');
  return colon != std::string_view::npos && parse_word(text.substr(0, colon), &out->ssid) &&
         parse_word(text.substr(colon + 1), &out->mask);
}

// Hex digits, two per byte.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    // Ending each parse after two characters makes every pair one byte: "4B25" gives 0x4B, 0x25.
    // In "4G" parsing stops at the G, short of end, so the pair is refused; a "0x" prefix fails
    // the same way.
    const char* end = text.data() + i + 2;
    auto [ptr, ec] = std::from_chars(text.data() + i, end, byte, 16);
    if (ec != std::errc() || ptr != end) return false;
    out->push_back(byte);
  }
  return true;
}

// HEX, or HEX@MS with MS in decimal milliseconds.
bool parse_diag_command(std::string_view text, DiagCommand* out) {
  *out = DiagCommand{};
  // Without an "@" this is npos and the substr below takes the whole text, so both forms pass the
  // same hex check. "@100" leaves an empty packet, which is refused.
  const size_t at = text.find('@');
  if (!parse_hex_bytes(text.substr(0, at), &out->packet)) return false;
  if (at == std::string_view::npos) return true;
  const std::string_view ms = text.substr(at + 1);
  // Zero is a valid time here, unlike in parse_ms: "7f@0" sets at_ms to 0, which stays distinct
  // from an unset at_ms.
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
  if (ms.empty() || ec != std::errc() || ptr != ms.data() + ms.size()) return false;
  out->at_ms = value;
  return true;
}

}  // namespace

// When an option repeats, a single value keeps the last one given, while log codes, masks and
// commands accumulate in order. --help does not end the walk, so a bad option after it still
// fails. On false, *out may hold the options parsed before the error.
bool parse_start_options(int argc, const char* const* argv, StartOptions* out,
                         std::string* error) {
  *out = StartOptions{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    std::string_view name = arg;
    // Only the first "=" splits, so "--config=a=b" gives the path "a=b". The plain flags require
    // !has_value, which sends "--trace=1" to the unknown-option branch.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "--trace" && !has_value) {
      out->trace = true;
    } else if (name == "--ping-peer" && !has_value) {
      out->ping_peer = true;
    } else if ((name == "--help" || name == "-h") && !has_value) {
      out->help = true;
    } else if (name == "--run-for") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--run-for needs a number of milliseconds";
          return false;
        }
        // The next argument is the value whatever it looks like, and the increment keeps the loop
        // from reading it again as an option.
        value = argv[++i];
      }
      if (!parse_ms(value, &out->run_for_ms)) {
        *error = "--run-for needs a positive number of milliseconds, not '" +
                 std::string(value) + "'";
        return false;
      }
    } else if (name == "--config") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--config needs the path of a configuration image";
          return false;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        *error = "--config needs the path of a configuration image";
        return false;
      }
      out->config_path = value;
    } else if (name == "--log-code") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--log-code needs a log code";
          return false;
        }
        value = argv[++i];
      }
      uint16_t code = 0;
      if (!parse_word(value, &code)) {
        *error = "--log-code needs a log code from 0 to 0xFFFF, not '" + std::string(value) + "'";
        return false;
      }
      out->log_codes.push_back(code);
    } else if (name == "--msg-mask") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--msg-mask needs SSID:MASK";
          return false;
        }
        value = argv[++i];
      }
      MsgMask mask{};
      if (!parse_msg_mask(value, &mask)) {
        *error = "--msg-mask needs SSID:MASK, a subsystem id up to 0xFFFF and a 32-bit mask, not '" +
                 std::string(value) + "'";
        return false;
      }
      out->msg_masks.push_back(mask);
    } else if (name == "--diag-cmd") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = "--diag-cmd needs a command packet in hex";
          return false;
        }
        value = argv[++i];
      }
      DiagCommand command;
      if (!parse_diag_command(value, &command)) {
        *error = "--diag-cmd needs HEX[@MS]: an even number of hex digits, then optionally @ and "
                 "milliseconds, not '" + std::string(value) + "'";
        return false;
      }
      out->diag_commands.push_back(std::move(command));
    } else {
      *error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

// Works in whole nanoseconds, with each check placed before the arithmetic it protects. From {7 s,
// 999999999 ns} with ms 1, the sum is 8000999999 ns, which splits into {8, 999999}. *out is
// written only on success.
bool run_for_deadline(const timespec& now, uint64_t ms, timespec* out) {
  constexpr uint64_t kNsPerMs = 1'000'000;
  constexpr uint64_t kNsPerSecond = 1'000'000'000;
  constexpr uint64_t kClockNs = std::numeric_limits<int64_t>::max();
  // Stopping below 9223372036 whole seconds leaves room for a tv_nsec under one second, so now_ns
  // cannot pass kClockNs and the subtraction below cannot wrap.
  if (now.tv_sec < 0 || static_cast<uint64_t>(now.tv_sec) >= kClockNs / kNsPerSecond) return false;
  const uint64_t now_ns = static_cast<uint64_t>(now.tv_sec) * kNsPerSecond +
                          static_cast<uint64_t>(now.tv_nsec);
  // Dividing the remaining room avoids computing ms * kNsPerMs first, which could overflow 64 bits
  // and look like a near deadline.
  if (ms > (kClockNs - now_ns) / kNsPerMs) return false;
  const uint64_t end_ns = now_ns + ms * kNsPerMs;
  const uint64_t end_seconds = end_ns / kNsPerSecond;
  if (end_seconds > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return false;
  out->tv_sec = static_cast<time_t>(end_seconds);
  out->tv_nsec = static_cast<long>(end_ns % kNsPerSecond);
  return true;
}

// The option names here are written out separately from those parse_start_options compares, so
// adding or renaming an option means changing both.
std::string start_usage(const char* program) {
  return std::string("usage: ") + program +
         " [--run-for MS] [--trace] [--ping-peer] [--config IMAGE] [--log-code CODE]...\n"
         "       [--msg-mask SSID:MASK]... [--diag-cmd HEX[@MS]]... [-h | --help]\n"
         "  --run-for MS    end the domain (through velo_exit) after MS milliseconds\n"
         "  --trace         print every dak open and invoke with its words and result,\n"
         "                  and the wex header of every datagram the IPC router carries\n"
         "  --ping-peer     once the ping service is up, a peer on node 1 sends it a\n"
         "                  ping, an 8192-byte echo and a burst request, and prints\n"
         "                  each answer decoded\n"
         "  --config IMAGE  hand the domain this configuration image (default: the\n"
         "                  image built into the program; README.md says how to\n"
         "                  make one with cfgimg_pack)\n"
         "  --log-code CODE the root domain enables log code CODE (decimal or 0x hex)\n"
         "                  on stream 1 and drains often enough to show its records\n"
         "  --msg-mask SSID:MASK\n"
         "                  the root domain sets the message mask of subsystem SSID\n"
         "                  (decimal or 0x hex each) and drains often enough to show\n"
         "                  the messages it lets through\n"
         "  --diag-cmd HEX[@MS]\n"
         "                  the host sends the command packet HEX (two hex digits a\n"
         "                  byte) once start-up is complete, or MS ms after the\n"
         "                  start; repeatable, sent in order; the answer is printed,\n"
         "                  and a packet still waiting when --run-for ends is named\n"
         "  -h, --help      print this text\n"
         "The report goes to standard output; errors and the end line to standard error.\n";
}

// *out is touched only after the last check, so a failed load leaves an earlier image in place. A
// successful one replaces the words, and addresses taken from the previous image may no longer
// hold.
bool load_config_image(const std::string& path, ConfigImage* out, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read configuration image '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // fread returns 0 both at the end of the file and on an error, so ferror tells them apart. The
  // code is saved before fclose, which may change errno; EIO stands in if errno is 0.
  const int read_error = std::ferror(file) == 0 ? 0 : errno != 0 ? errno : EIO;
  std::fclose(file);
  if (read_error != 0) {
    *error = "cannot read configuration image '" + path + "': " + std::strerror(read_error);
    return false;
  }
  // The length test comes first: it keeps the memcmp and the read of bytes 8 to 11 below inside
  // the buffer.
  if (bytes.size() < kImageHeaderBytes || std::memcmp(bytes.data(), "CFGL", 4) != 0) {
    *error = "'" + path + "' is not a configuration image (no CFGL header)";
    return false;
  }
  uint32_t total = 0;  // little-endian
  // Runs from the highest byte down, so 0D 00 00 00 becomes 13. A total below the file's length
  // passes, and the trailing bytes are kept.
  for (size_t i = 4; i-- > 0;) total = total << 8 | bytes[kImageTotalSizeOffset + i];
  if (total > bytes.size()) {
    *error = "configuration image '" + path + "' is cut short: its header gives " +
             std::to_string(total) + " bytes, the file holds " + std::to_string(bytes.size());
    return false;
  }
  // Storage in uint64_t words gives the 8-byte alignment, and the count rounds up: 20 bytes take 3
  // words, whose last 4 bytes stay zero. size_ keeps the unrounded length.
  out->words_.assign((bytes.size() + 7) / 8, 0);
  std::memcpy(out->words_.data(), bytes.data(), bytes.size());
  out->size_ = bytes.size();
  return true;
}

}  // namespace tp::sim
