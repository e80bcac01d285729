// The root domain's process-information driver, "/dev/procinfo", as the
// stand-in plays it: three texts, one per kind, that the domain reads and
// writes.
//
// Method 256 (operation, kind, buffer, length):
//   0 get      copies the kind's text into the buffer (terminated, at most
//              `length` bytes)
//   1 set      stores at most min(length, 63) bytes of the buffer, up to its
//              terminator, as the kind's text
//   2 refresh  the root re-reads its text of the kind (nothing changes here)
// Statuses: 0, or DAK_ERR_BAD_ARGS for an operation or kind above 2 or a null
// buffer.
#pragma once

#include <cstdint>
#include <string>

namespace tp::sim {

inline constexpr char kProcinfoPath[] = "/dev/procinfo";
inline constexpr uint32_t kProcinfoMethodAccess = 256;
inline constexpr uint32_t kProcinfoKinds = 3;
inline constexpr uint32_t kProcinfoTextSize = 64;

// Registers the driver under "/dev/procinfo" (once).
void install_procinfo_driver();
// The driver's text of `kind` (0 to 2), and a test's way to set it.
std::string procinfo_text(uint32_t kind);
void procinfo_set_text(uint32_t kind, const std::string& text);

}  // namespace tp::sim
