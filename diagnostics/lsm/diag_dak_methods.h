// The methods of "/dev/diag", the root domain's diagnostics driver.
//
// One thin wrapper per private method: each invokes its method on the
// client's device handle (diag_dak_handle) with the arguments in the order
// given and returns the driver's result unchanged.  None checks the handle:
// callers test diag_dak_is_open() where it matters (a closed handle answers
// the dak layer's negative "bad handle").  Also here: the bits of the wait
// method, the control-request codes of method 260 and the accessors of the
// ring statistics kept in the shared ring header.
//
// Context: any thread, except that the wait, read and request-done methods
// belong to the receive thread.  Blocking: diag_dak_wait blocks until the
// root domain raises a bit; the others return when the driver has answered.
#pragma once

#include <cstdint>

#include "diagnostics/ring/diagbuf_mpd_hdr.h"
#include "platform/platform.h"

// ---------------------------------------------------------------- methods

// twin: platform/rootdomain/diag_driver.h (kDiagMethod*);
// diagnostics/lsm/diag_device_contract_test.cpp holds them together.
inline constexpr uint32_t DIAG_DAK_READ_REQ = 257;
inline constexpr uint32_t DIAG_DAK_SEND = 258;
inline constexpr uint32_t DIAG_DAK_IOCTL = 260;
inline constexpr uint32_t DIAG_DAK_WAIT = 261;
inline constexpr uint32_t DIAG_DAK_REQ_DONE = 262;
inline constexpr uint32_t DIAG_DAK_LEAVING = 263;  // invoked directly by Diag_LSM_DeInit
inline constexpr uint32_t DIAG_DAK_GET_MPD_BUF = 264;
inline constexpr uint32_t DIAG_DAK_DRAIN_NOTIFY = 265;
inline constexpr uint32_t DIAG_DAK_STRESS_DONE = 267;
inline constexpr uint32_t DIAG_DAK_SETUP_EVENT = 268;
inline constexpr uint32_t DIAG_DAK_GET_DIAG_ID = 270;
inline constexpr uint32_t DIAG_DAK_SET_SEND_BUF = 271;
inline constexpr uint32_t DIAG_DAK_DIAGBUFFER_CREATE = 276;
inline constexpr uint32_t DIAG_DAK_DIAGBUFFER_MODE0 = 277;
inline constexpr uint32_t DIAG_DAK_DIAGBUFFER_MODE2 = 278;
inline constexpr uint32_t DIAG_DAK_ADD_LISTENER = 279;
inline constexpr uint32_t DIAG_DAK_LISTENER_OP280 = 280;
inline constexpr uint32_t DIAG_DAK_LISTENER_OP281 = 281;

// ---------------------------------------------------------------- wait bits (method 261)

// twin: platform/rootdomain/diag_driver.h (kDiagBit*) for the bits it raises.
inline constexpr uint32_t DIAG_EVENT_MASK_BIT = 0x1;         // event masks of streams 1 and 2
inline constexpr uint32_t DIAG_LOG_MASK_BIT = 0x2;           // log masks of streams 1 and 2
inline constexpr uint32_t DIAG_MSG_MASK_BIT = 0x4;           // message masks
inline constexpr uint32_t DIAG_CMD_REQ_BIT = 0x8;            // a command packet waits (method 257)
inline constexpr uint32_t DIAG_EXIT_BIT = 0x10;              // the receive thread must exit
inline constexpr uint32_t DIAG_REAP_BIT = 0x40;              // reap finished stress-test tasks
inline constexpr uint32_t DIAG_TIME_API_BIT = 0x80;          // time source changed (control 16)
inline constexpr uint32_t DIAG_PD_ID_BIT = 0x100;            // domain id available (control 17)
inline constexpr uint32_t DIAG_DRAIN_PERIOD_BIT = 0x200;     // drain period in the header changed
inline constexpr uint32_t DIAG_MASK_NOTIFY_BIT = 0x800;      // raise the mask-change events
inline constexpr uint32_t DIAG_MODE_BIT = 0x1000;            // mode byte in the header changed
inline constexpr uint32_t DIAG_APPS_DOWN_BIT = 0x2000;       // applications processor went down
inline constexpr uint32_t DIAG_APPS_UP_BIT = 0x4000;         // applications processor came up
inline constexpr uint32_t DIAG_LOG_MASK_S4_BIT = 0x8000;     // log masks of stream 4
inline constexpr uint32_t DIAG_EVENT_MASK_S4_BIT = 0x10000;  // event masks of stream 4

// ---------------------------------------------------------------- control codes (method 260)

inline constexpr uint32_t DIAG_IOCTL_TABLE_REG = 1;       // in: 32-byte row records
inline constexpr uint32_t DIAG_IOCTL_TABLE_DEREG = 2;     // in: one withdrawal record, or none (all)
inline constexpr uint32_t DIAG_IOCTL_MASK_REG = 3;        // in: one row record, count 1
inline constexpr uint32_t DIAG_IOCTL_MASK_DEREG = 4;      // in: as 3
inline constexpr uint32_t DIAG_IOCTL_EVENT_MASK = 5;      // stream in the input length; out: 512 bytes
inline constexpr uint32_t DIAG_IOCTL_LOG_MASK = 6;        // in: {stream, equip id, u16 last item}
inline constexpr uint32_t DIAG_IOCTL_MSG_MASK = 7;        // out: the message masks
inline constexpr uint32_t DIAG_IOCTL_DELAYED_RSP_ID = 8;  // out: 2 bytes
inline constexpr uint32_t DIAG_IOCTL_TIME_API = 16;       // out: 1 byte
inline constexpr uint32_t DIAG_IOCTL_PD_ID = 17;          // in: domain name with NUL; out: 1 byte
inline constexpr uint32_t DIAG_IOCTL_PD_INFO = 18;        // in: {domain id, 1, code}; out: 1 byte

// ---------------------------------------------------------------- wrappers

// 257: copies the waiting command packet into buf; returns its length.  A
// result above size or below 0 means nothing usable was copied.
int diag_dak_read_req(void* buf, uint32_t size);
// 258: hands a record of len bytes to the root domain; returns the bytes
// taken (fewer than len is a failed send).
int diag_dak_send(const void* record, uint32_t len);
// 260: control request `code`.  out_written (may be null) receives the
// number of output bytes written.  Nonzero on success; a request that
// returns data succeeded only when that count equals out_len.
int diag_dak_ioctl(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len,
                   uint32_t* out_written);
// 261: blocks until the root domain raises bits; returns them.
int diag_dak_wait();
// 262: the dispatched command's handler has returned (before its response).
int diag_dak_req_done();
// 264: maps the shared ring of size bytes; the driver stores the header's
// address in *hdr_word.  Negative on failure.
int diag_dak_get_mpd_buf(diagbuf_mpd_hdr** hdr_word, uint32_t size, uint32_t pid);
// 265: asks the root domain to drain the ring now.
int diag_dak_drain_notify();
// 267: a stress-test task has finished.
int diag_dak_stress_done();
// 268: sets up the root domain's event structures.  Negative on failure.
int diag_dak_setup_event(diagbuf_mpd_hdr** hdr_word, uint32_t heap_size);
// 270: asks for the diagnostics id: the domain name (may be null), the
// address of the 16-byte database id followed by the database path, the
// answer buffer and 1.  0 on failure.
int diag_dak_get_diag_id(const char* domain_name, const void* id_and_path, void* answer,
                         uint32_t answer_len);
// 271: sets the send buffer of size bytes for the domain.  Negative on failure.
int diag_dak_set_send_buf(const char* domain_name, uint32_t size);
// 276: creates a buffer log of size bytes; *handle_word receives its handle.
int diag_dak_diagbuffer_create(diagbuf_mpd_hdr** hdr_word, void* handle_word, uint32_t size);
// 277 / 278: drain mode 0 / 2 for the buffer log whose handle *handle_word holds.
int diag_dak_diagbuffer_mode0(void* handle_word);
int diag_dak_diagbuffer_mode2(void* handle_word);
// 279: registers a listener record for count codes.
int diag_dak_add_listener(void* listener, const void* codes, uint32_t count);
// 280 / 281: the listener test command's two requests.
int diag_dak_listener_op280(dak_word a, dak_word b, dak_word c, dak_word d);
int diag_dak_listener_op281(dak_word a, dak_word b, dak_word c, dak_word d);

// ---------------------------------------------------------------- ring statistics

// Each reads the shared ring header; with no header mapped a getter returns
// 0 and a reset does nothing.  Lock-free; counters may move while read.
uint64_t diag_get_msg_alloc_count();
uint64_t diag_get_msg_alloc_bytes();
uint64_t diag_get_msg_drop_count();
uint64_t diag_get_msg_drop_bytes();
void diag_reset_msg_stats();
uint64_t diag_get_log_alloc_count();
uint64_t diag_get_log_alloc_bytes();
uint64_t diag_get_log_drop_count();
uint64_t diag_get_log_drop_bytes();
void diag_reset_log_stats();
uint64_t diag_get_class3_alloc_count();
uint64_t diag_get_class3_alloc_bytes();
uint64_t diag_get_class3_drop_count();
uint64_t diag_get_class3_drop_bytes();
void diag_reset_class3_stats();
// Message, log and third-class resets, in that order.
void diag_reset_all_stats();
// Queries of the health report; always 0.
uint32_t diag_health_query_a();
uint32_t diag_health_query_b();

// ---------------------------------------------------------------- small routines

// The 16-bit log code at byte 2 of a log record header; 0 for null.
uint16_t log_get_code(const void* log_hdr);
// Stores value through ptr unless ptr is null.
void diag_set_byte_if(uint8_t* ptr, uint8_t value);
