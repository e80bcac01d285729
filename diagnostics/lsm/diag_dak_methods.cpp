// The methods of "/dev/diag" and the ring statistics in the shared header.
#include "diagnostics/lsm/diag_dak_methods.h"

#include <atomic>

#include "core/core.h"
#include "diagnostics/lsm/diag_lsm_state.h"

namespace {

// Loads the handle afresh on every call, so a wrapper called after Diag_LSM_DeInit has stored -1
// passes -1 on and hands back the dak layer's negative answer. The relaxed load makes the read of
// the handle atomic but orders nothing else; a caller that needs the device open must arrange that
// itself.
template <typename... Words>
int invoke(uint32_t method, Words... words) {
  // The words go out in the order the wrapper lists them, so that order is part of the driver's
  // contract and must not be rearranged.
  return velo_dak_handle_invoke(diag_dak_handle.load(std::memory_order_relaxed), method, words...);
}

using StatField = uint64_t diagbuf_mpd_hdr::*;

// Counters are added to by writers on any thread: statistics, so relaxed.
uint64_t read_stat(StatField field) {
  // The shared pointer is copied once, so the null test and the field access use the same value.
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  // The header holds plain 64-bit fields, and atomic_ref makes this one load atomic without
  // changing their layout, which the root domain shares. A 0 can mean either no header or a
  // counter at zero.
  return hdr == nullptr ? 0 : std::atomic_ref<uint64_t>(hdr->*field).load(std::memory_order_relaxed);
}

// Clears one class of counters, named by pointers to members so that the three classes share this
// code.
void reset_stats(StatField alloc_count, StatField alloc_bytes, StatField drop_count,
                 StatField drop_bytes) {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  if (hdr == nullptr) return;
  // Each counter is cleared by its own store, not all four as a unit. A writer that adds between
  // two stores can leave, for example, a byte count of 0 beside a nonzero allocation count.
  for (StatField field : {alloc_count, alloc_bytes, drop_count, drop_bytes}) {
    std::atomic_ref<uint64_t>(hdr->*field).store(0, std::memory_order_relaxed);
  }
}

}  // namespace

int diag_dak_read_req(void* buf, uint32_t size) { return invoke(DIAG_DAK_READ_REQ, buf, size); }

int diag_dak_send(const void* record, uint32_t len) { return invoke(DIAG_DAK_SEND, record, len); }

// A null out_written is passed on as a zero word. Registering for mask changes uses this form,
// with no output buffer, and relies on the result alone.
int diag_dak_ioctl(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len,
                   uint32_t* out_written) {
  return invoke(DIAG_DAK_IOCTL, code, in, in_len, out, out_len, out_written);
}

int diag_dak_wait() { return invoke(DIAG_DAK_WAIT); }

int diag_dak_req_done() { return invoke(DIAG_DAK_REQ_DONE); }

// Diag_LSM_Init passes the address of diagmpd_buf itself, so the statistics below begin to read
// real counters once the driver has filled that pointer in.
int diag_dak_get_mpd_buf(diagbuf_mpd_hdr** hdr_word, uint32_t size, uint32_t pid) {
  return invoke(DIAG_DAK_GET_MPD_BUF, hdr_word, size, pid);
}

int diag_dak_drain_notify() { return invoke(DIAG_DAK_DRAIN_NOTIFY); }

int diag_dak_stress_done() { return invoke(DIAG_DAK_STRESS_DONE); }

int diag_dak_setup_event(diagbuf_mpd_hdr** hdr_word, uint32_t heap_size) {
  return invoke(DIAG_DAK_SETUP_EVENT, hdr_word, heap_size);
}

// Start-up treats any result of 0 or less as fatal, since a negative value is a failed call and
// not an answer.
int diag_dak_get_diag_id(const char* domain_name, const void* id_and_path, void* answer,
                         uint32_t answer_len) {
  return invoke(DIAG_DAK_GET_DIAG_ID, domain_name, id_and_path, answer, answer_len);
}

int diag_dak_set_send_buf(const char* domain_name, uint32_t size) {
  return invoke(DIAG_DAK_SET_SEND_BUF, domain_name, size);
}

int diag_dak_diagbuffer_create(diagbuf_mpd_hdr** hdr_word, void* handle_word, uint32_t size) {
  return invoke(DIAG_DAK_DIAGBUFFER_CREATE, hdr_word, handle_word, size);
}

// Takes the address of the word that holds the handle, as diag_dak_diagbuffer_create does, not the
// handle itself.
int diag_dak_diagbuffer_mode0(void* handle_word) { return invoke(DIAG_DAK_DIAGBUFFER_MODE0, handle_word); }

int diag_dak_diagbuffer_mode2(void* handle_word) { return invoke(DIAG_DAK_DIAGBUFFER_MODE2, handle_word); }

int diag_dak_add_listener(void* listener, const void* codes, uint32_t count) {
  return invoke(DIAG_DAK_ADD_LISTENER, listener, codes, count);
}

int diag_dak_listener_op280(dak_word a, dak_word b, dak_word c, dak_word d) {
  return invoke(DIAG_DAK_LISTENER_OP280, a, b, c, d);
}

int diag_dak_listener_op281(dak_word a, dak_word b, dak_word c, dak_word d) {
  return invoke(DIAG_DAK_LISTENER_OP281, a, b, c, d);
}

uint64_t diag_get_msg_alloc_count() { return read_stat(&diagbuf_mpd_hdr::msg_alloc_count); }
uint64_t diag_get_msg_alloc_bytes() { return read_stat(&diagbuf_mpd_hdr::msg_alloc_bytes); }
uint64_t diag_get_msg_drop_count() { return read_stat(&diagbuf_mpd_hdr::msg_drop_count); }
uint64_t diag_get_msg_drop_bytes() { return read_stat(&diagbuf_mpd_hdr::msg_drop_bytes); }
uint64_t diag_get_log_alloc_count() { return read_stat(&diagbuf_mpd_hdr::log_alloc_count); }
uint64_t diag_get_log_alloc_bytes() { return read_stat(&diagbuf_mpd_hdr::log_alloc_bytes); }
uint64_t diag_get_log_drop_count() { return read_stat(&diagbuf_mpd_hdr::log_drop_count); }
uint64_t diag_get_log_drop_bytes() { return read_stat(&diagbuf_mpd_hdr::log_drop_bytes); }
uint64_t diag_get_class3_alloc_count() { return read_stat(&diagbuf_mpd_hdr::class3_alloc_count); }
uint64_t diag_get_class3_alloc_bytes() { return read_stat(&diagbuf_mpd_hdr::class3_alloc_bytes); }
uint64_t diag_get_class3_drop_count() { return read_stat(&diagbuf_mpd_hdr::class3_drop_count); }
uint64_t diag_get_class3_drop_bytes() { return read_stat(&diagbuf_mpd_hdr::class3_drop_bytes); }

void diag_reset_msg_stats() {
  reset_stats(&diagbuf_mpd_hdr::msg_alloc_count, &diagbuf_mpd_hdr::msg_alloc_bytes,
              &diagbuf_mpd_hdr::msg_drop_count, &diagbuf_mpd_hdr::msg_drop_bytes);
}

void diag_reset_log_stats() {
  reset_stats(&diagbuf_mpd_hdr::log_alloc_count, &diagbuf_mpd_hdr::log_alloc_bytes,
              &diagbuf_mpd_hdr::log_drop_count, &diagbuf_mpd_hdr::log_drop_bytes);
}

void diag_reset_class3_stats() {
  reset_stats(&diagbuf_mpd_hdr::class3_alloc_count, &diagbuf_mpd_hdr::class3_alloc_bytes,
              &diagbuf_mpd_hdr::class3_drop_count, &diagbuf_mpd_hdr::class3_drop_bytes);
}

// Makes three separate passes over the header, so a reader on another thread can see the message
// counters cleared while the log counters still hold old values.
void diag_reset_all_stats() {
  diag_reset_msg_stats();
  diag_reset_log_stats();
  diag_reset_class3_stats();
}

uint32_t diag_health_query_a() { return 0; }
uint32_t diag_health_query_b() { return 0; }

// Reads bytes 2 and 3, low byte first, so a non-null header needs at least 4 readable bytes. Bytes
// D3 1C give 0x1CD3.
uint16_t log_get_code(const void* log_hdr) {
  return log_hdr == nullptr ? 0 : tp::load_le16(static_cast<const uint8_t*>(log_hdr) + 2);
}

void diag_set_byte_if(uint8_t* ptr, uint8_t value) {
  if (ptr != nullptr) *ptr = value;
}
