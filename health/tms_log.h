// Health logs: the three "TMS" ring logs and the health line every health
// module (and run-control start-up) writes.
//
// A health line is two things, each with its own gate:
//  1. a diagnostics message, sent only once health logging is ready
//     (tms_init has run): a shrunk message with a fixed id whose arguments
//     are the line's values, or, for a line with a text argument, an
//     extended message of subsystem 100, mask 0x4, whose format is the line's
//     text behind "TALO:";
//  2. a ring-log record, written only when the target log exists: a printf
//     record of "%s:%d:" and the text over the source name, the source line
//     and the values, or, for a line with a text argument, a string record of
//     that text formatted (tms_utils_fmt) into the calling thread's 128-byte
//     format buffer.
// Lines written before tms_init produce nothing.
//
// Writing lines:
//   TMS_LINE(tp::tms::Log::kRuntime, 0xF800C008, "dog_disable_state from root: 0x%x", state);
//   TMS_TEXT_LINE(tp::tms::Log::kStartup, "Task %s started: Prio: 0x%lx", name, priority);
// The macros add the "%s:%d:" (and "TALO:") prefixes and take the source name
// of the file's ERR_FATAL_SOURCE and the line they stand on.  Lines whose
// source and line are fixed values call tp::tms::line directly.
//
// Context: any thread; a line never blocks beyond the ring log's own lock.
// The ready flag and the log handles are published once by tms_init.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/core.h"
#include "diagnostics/diagnostics.h"
#include "health/tms_fmt.h"

// The health ring logs.
inline constexpr char TMS_RUNTIME_LOG_NAME[] = "TMS RUNTIME";
inline constexpr uint32_t TMS_RUNTIME_LOG_SIZE = 8192;
inline constexpr char TMS_STARTUP_LOG_NAME[] = "TMS STARTUP";
inline constexpr uint32_t TMS_STARTUP_LOG_SIZE = 4096;
inline constexpr char TMS_SHUTDOWN_LOG_NAME[] = "TMS SHUTDOWN";
inline constexpr uint32_t TMS_SHUTDOWN_LOG_SIZE = 2048;

// Each thread's buffer for the text of formatted lines.
inline constexpr uint32_t TMS_FMT_BUFFER_SIZE = 128;
// What the extended messages of health lines are filed under.
inline constexpr uint16_t TMS_EXT_MSG_SSID = 100;
inline constexpr uint32_t TMS_EXT_MSG_MASK = 0x4;

// Init group 1 (after the device layer's start-up, before the virtual
// watchdog): tms_utils_msg_init.
void tms_init();

// Creates the format-buffer key (a failure ends the domain: "TMS ULOG TLS key
// create failed"), marks health logging ready, then creates the three logs.
// A log whose creation fails stays absent and its lines are dropped.
void tms_utils_msg_init();

namespace tp::tms {

enum class Log { kRuntime, kStartup, kShutdown };

// The TMS message flag: true once tms_utils_msg_init has run.
bool ready();
// The log's handle; null before tms_init and when its creation failed.
ULogHandle* log_handle(Log log);

// A line with a shrunk message: message `msg_id` with `args` when ready, and
// a printf record of `format` over source, line and `args` on `log` when it
// exists.  `format` starts with "%s:%d:" and is checked against the types.
template <typename... Args>
void line(Log log, uint32_t msg_id, const char* source, int line_number,
          tp::ulog::Format<const char*, int, std::type_identity_t<Args>...> format, Args... args) {
  static_assert((!(std::is_pointer_v<Args> &&
                   std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Args>>, char>)&&...),
                "a line with a text argument is a TMS_TEXT_LINE");
  if (ready()) tp::diag::msg_v4(msg_id, args...);
  if (ULogHandle* handle = log_handle(log)) {
    (void)ULog_RealTimePrintf(handle, format, source, line_number, args...);
  }
}

// The untyped half of text_line: `args` starts with the source and the line.
void write_text_line(Log log, const msg_sprintf_desc& site, const char* ring_format, tms_fmt_args args);

// A line with a text argument: the extended message of `site` when ready,
// and a string record of `ring_format` ("%s:%d:" and the text) formatted
// over source, line and `args` on `log` when it exists.
template <typename... Args>
void text_line(Log log, const msg_sprintf_desc& site, const char* ring_format, const char* source,
               int line_number, Args... args) {
  const tms_fmt_arg list[] = {fmt_arg(source), fmt_arg(line_number), fmt_arg(args)...};
  write_text_line(log, site, ring_format, tms_fmt_args{list, sizeof...(Args) + 2});
}

}  // namespace tp::tms

// A health line with shrunk message `msg_id`; `text` without the "%s:%d:"
// prefix.  The file needs ERR_FATAL_SOURCE.
#define TMS_LINE(log, msg_id, text, ...) \
  ::tp::tms::line(log, msg_id, err_fatal_source, __LINE__, "%s:%d:" text __VA_OPT__(, ) __VA_ARGS__)

// A health line with a text argument (extended message and formatted
// record); `text` without prefix.  The file needs ERR_FATAL_SOURCE.
#define TMS_TEXT_LINE(log, text, ...)                                                  \
  do {                                                                                 \
    static constexpr msg_sprintf_desc tms_ext_msg_site{                                \
        __LINE__, TMS_EXT_MSG_SSID, TMS_EXT_MSG_MASK, "TALO:" text, err_fatal_source}; \
    ::tp::tms::text_line(log, tms_ext_msg_site, "%s:%d:" text, err_fatal_source,       \
                         __LINE__ __VA_OPT__(, ) __VA_ARGS__);                         \
  } while (0)
