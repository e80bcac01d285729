// Health logs: the ready flag, the three ring logs and the per-thread format
// buffers of text lines.
#include "health/tms_log.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "base/fatal.h"
#include "core/core.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("tms_utils_msg")

namespace {

struct LogSpec {
  const char* name;
  uint32_t size;
};
// Indexed by tp::tms::Log.
constexpr LogSpec kLogs[] = {
    {TMS_RUNTIME_LOG_NAME, TMS_RUNTIME_LOG_SIZE},
    {TMS_STARTUP_LOG_NAME, TMS_STARTUP_LOG_SIZE},
    {TMS_SHUTDOWN_LOG_NAME, TMS_SHUTDOWN_LOG_SIZE},
};
static_assert(std::size(kLogs) == 3);

// Written by tms_utils_msg_init (group 1) while other threads may already
// write lines.  (P1) the key is published before ready and ready before the
// handles, each with release; a writer that acquires a handle (C1) therefore
// also sees the key its text line needs.  A writer that comes before the
// init sees ready 0 and null handles and writes nothing.
struct TmsMsgState {
  std::atomic<uint32_t> ready{0};
  std::atomic<velo_tls_key> format_key{0};
  std::atomic<ULogHandle*> logs[std::size(kLogs)] = {};
};
TmsMsgState tms_msg_state;

// The calling thread's format buffer, cleared; null when none can be had
// (the line is then dropped).  The key's destructor frees it at thread end.
char* thread_format_buffer() {
  const velo_tls_key key = tms_msg_state.format_key.load(std::memory_order_acquire);
  auto* buffer = static_cast<char*>(velo_tls_get(key));
  if (buffer == nullptr) {
    buffer = static_cast<char*>(brimheap_malloc(TMS_FMT_BUFFER_SIZE));
    if (buffer == nullptr) return nullptr;
    if (velo_tls_set(key, buffer) != 0) {
      brimheap_free(buffer);
      return nullptr;
    }
  }
  std::memset(buffer, 0, TMS_FMT_BUFFER_SIZE);
  return buffer;
}

}  // namespace

void tms_init() {
  tms_utils_msg_init();
}

void tms_utils_msg_init() {
  velo_tls_key key = 0;
  if (velo_tls_create_key(&key, brimheap_free) != 0) ERR_FATAL("TMS ULOG TLS key create failed");
  tms_msg_state.format_key.store(key, std::memory_order_release);  // (P1)
  tms_msg_state.ready.store(1, std::memory_order_release);         // (P1)
  for (size_t i = 0; i < std::size(kLogs); ++i) {
    // The result is not needed: a failed creation leaves the handle null.
    ULogHandle* log = nullptr;
    (void)ULogCore_Create(&log, kLogs[i].name, kLogs[i].size, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX,
                          2);
    tms_msg_state.logs[i].store(log, std::memory_order_release);  // (P1)
  }
}

namespace tp::tms {

bool ready() {
  return tms_msg_state.ready.load(std::memory_order_acquire) == 1;
}

ULogHandle* log_handle(Log log) {
  const auto index = static_cast<size_t>(log);
  if (index >= std::size(kLogs)) return nullptr;
  return tms_msg_state.logs[index].load(std::memory_order_acquire);  // (C1)
}

namespace {

struct ExtendedText {
  const char* format;
  tms_fmt_args values;
};

// The extended message's text: the site's "TALO:" format over the line's own
// values, by the health formatter that reads them.
int write_extended_text(char* out, size_t room, const void* context) {
  const auto* text = static_cast<const ExtendedText*>(context);
  const int32_t written =
      tms_utils_vfmt(out, static_cast<int32_t>(room), text->format, text->values);
  return written == 0 ? -1 : written;
}

}  // namespace

void write_text_line(Log log, const msg_sprintf_desc& site, const char* ring_format,
                     tms_fmt_args args) {
  if (ready()) {
    const ExtendedText text{site.fmt, args.count >= 2 ? tms_fmt_args{args.args + 2, args.count - 2}
                                                      : tms_fmt_args{nullptr, 0}};
    msg_sprintf_with(&site, write_extended_text, &text);
  }
  ULogHandle* handle = log_handle(log);
  if (handle == nullptr) return;
  char* buffer = thread_format_buffer();
  if (buffer == nullptr) return;
  (void)tms_utils_vfmt(buffer, TMS_FMT_BUFFER_SIZE, ring_format, args);
  (void)ULog_RealTimeString(handle, buffer);
}

}  // namespace tp::tms
