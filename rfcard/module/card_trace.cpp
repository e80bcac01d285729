/*
 * Sends a card module's trace lines to the host's trace calls. target_for picks one form of the
 * text together with the host handle that belongs to it, and each write overload passes the result
 * on with the calling thread's id.
 */
#include "module/card_trace.h"

namespace card_trace {
namespace {

constexpr uint32_t kOneWordFlags = 0x14;
constexpr uint32_t kTwoWordFlags = 0x15;

struct TraceTarget {
  const char* format;
  uint32_t flags;
  uint32_t handle_word;
};

// The initialisation byte is read once, so that tag and handle agree.
TraceTarget target_for(const CardTraceText& text, uint32_t call_flags) {
  const bool initialising = rf_initialization_api_status != 0;
  const rf_msg_handle_type* handle =
      initialising ? rfdevice_rfc_init_message_handle : rfdevice_rfc_message_handle;
  // The low four bits of byte 3 land in bits 8 to 11, clear of the call flags: byte 0x25 with
  // flags 0x14 gives 0x514.
  return {initialising ? text.initialization : text.card,
          call_flags | (static_cast<uint32_t>(handle->bytes[3] & 0xFu) << 8), handle->word};
}

}  // namespace

void write(const CardTraceText& text) {
  const TraceTarget target = target_for(text, kOneWordFlags);
  mtrace_type1_var_wb_ind_lowmem_2(target.format, velo_thread_get_id(), target.flags,
                                   target.handle_word);
}

void write(const CardTraceText& text, uint32_t argument) {
  const TraceTarget target = target_for(text, kTwoWordFlags);
  mtrace_type1_var_wb_ind_lowmem_3(target.format, velo_thread_get_id(), argument, target.flags,
                                   target.handle_word);
}

}  // namespace card_trace
