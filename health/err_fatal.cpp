// The fatal-error path: entry lock and re-entry detection, the register
// snapshot, the parameter and text entries, and the re-entry chain.
//
// Nothing here allocates, formats or checks its arguments: the path may run
// because the heap is corrupt, and it must end the domain whatever it is
// given.
#include <cstring>

#include "base/byte_order.h"
#include "base/fatal.h"
#include "health/err_coredump.h"
#include "platform/platform.h"

namespace {

using tp::load_le32;
using tp::store_le32;

constexpr char kReentryText[] = "ERR_FATAL reentrancy violation, remove cb until resolved";
static_assert(sizeof kReentryText == ERR_HDR_REENTRY_TEXT_SIZE);

uint8_t* err_part() {
  return coredump.err;
}
uint8_t* header() {
  return coredump.header;
}

void or_word(uint8_t* record, size_t offset, uint32_t bits) {
  store_le32(record + offset, load_le32(record + offset) | bits);
}

// The target writes the changed header line back from the data cache so the
// root domain sees it.  Here the root domain's stand-in reads the record on
// this very thread as the domain ends: keeping the compiler from holding the
// store back is all that is needed.
void clean_cache_line() {
  __asm__ volatile("" ::: "memory");
}

uint32_t kernel_error_code() {
  return 0x20000u | ((static_cast<uint32_t>(velo_getpid()) & 0xFFu) << 8);
}

// ---- the re-entry chain: each step asks the kernel's context query first.

void err_fatal_reentry() {
  if (velo_sysquery7() == 0) {
    memscpy(header() + ERR_HDR_REENTRY_TEXT, ERR_HDR_REENTRY_TEXT_SIZE, kReentryText,
            sizeof kReentryText);
  }
}

void err_fatal_mark_reentry() {
  if (velo_sysquery7() == 0) {
    or_word(header(), ERR_HDR_FLAGS, ERR_HDR_FLAG_REENTERED);
    clean_cache_line();
  } else {
    or_word(err_part(), ERR_FLAGS, ERR_FLAG_REENTERED);
  }
}

void err_fatal_stop() {
  if (velo_sysquery7() == 0) {
    or_word(header(), ERR_HDR_FLAGS, ERR_HDR_FLAG_REENTRY_STOP);
    clean_cache_line();
    tp::store_le64(header() + ERR_HDR_REENTRY_TICKS, velo_timer_get_ticks());
    clean_cache_line();
  } else {
    or_word(err_part(), ERR_FLAGS, ERR_FLAG_REENTERED);
  }
}

// First step of every entry.  The lock is never released: a second thread
// that fails waits on it for good while this one ends the domain; the holder
// passes again (the lock is recursive) and takes the re-entry chain.
void err_fatal_enter() {
  if (__atomic_load_n(&err_fatal_state.lock_ready, __ATOMIC_ACQUIRE) != 1) return;
  velo_rmutex_lock(&err_fatal_state.lock);
  if (err_fatal_state.in_fatal != 0) {
    err_fatal_reentry();
    err_fatal_mark_reentry();
    err_fatal_stop();
    velo_exit(ERR_FATAL_REENTRY_EXIT_STATUS);
  }
  err_fatal_state.in_fatal = 1;
}

void store_context_word(size_t index, uint64_t value) {
  store_le32(err_part() + ERR_CONTEXT + 4 * index, static_cast<uint32_t>(value));
}

// Stores the 33-word register context: the host's general registers in
// slots 0-28 as far as it has them (x86-64: rax, rbx, rcx, rdx, rsi, rdi,
// rbp, rsp, r8-r15; the rest 0), then this routine's stack and frame
// pointers, the return address into the fatal entry and an address inside
// this routine.  Every slot keeps the low 32 bits.
[[gnu::noinline]] void err_save_context() {
  uintptr_t general[29] = {};
#if defined(__x86_64__)
  __asm__ volatile(
      "mov %%rax, 0(%0)\n\tmov %%rbx, 8(%0)\n\tmov %%rcx, 16(%0)\n\tmov %%rdx, 24(%0)\n\t"
      "mov %%rsi, 32(%0)\n\tmov %%rdi, 40(%0)\n\tmov %%rbp, 48(%0)\n\tmov %%rsp, 56(%0)\n\t"
      "mov %%r8, 64(%0)\n\tmov %%r9, 72(%0)\n\tmov %%r10, 80(%0)\n\tmov %%r11, 88(%0)\n\t"
      "mov %%r12, 96(%0)\n\tmov %%r13, 104(%0)\n\tmov %%r14, 112(%0)\n\tmov %%r15, 120(%0)"
      :
      : "r"(general)
      : "memory");
#endif
  for (size_t i = 0; i < 29; ++i) store_context_word(i, general[i]);
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  store_context_word(29, reinterpret_cast<uintptr_t>(&general));  // stack pointer
  store_context_word(30, frame);
  store_context_word(31, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  store_context_word(32, reinterpret_cast<uintptr_t>(&err_save_context));
}

[[noreturn]] void raise_kernel_error() {
  velo_raise_error(kernel_error_code());
}

}  // namespace

coredump_type coredump;
err_fatal_state_type err_fatal_state;

void err_init() {
  if (velo_atomic_compare_and_set(&err_fatal_state.initialised, 0, 1) == 1) {
    velo_mutex_init(&err_fatal_state.lock);
    // Published only now: a fatal call racing this one must not take a lock
    // that is still being set up.
    __atomic_store_n(&err_fatal_state.lock_ready, 1, __ATOMIC_RELEASE);
  }
  uint8_t* h = header();
  store_le32(h + ERR_HDR_FIXED0, 2);
  h[ERR_HDR_FIXED1] = 2;
  store_le32(h + ERR_HDR_FIXED2, 2);
  h[ERR_HDR_FIXED3] = 4;
  store_le32(h + ERR_HDR_FIXED4, 1);
  store_le32(h + ERR_HDR_FIXED5, 10);
  for (size_t i = 0; i < ERR_HDR_IDENTITY_LINES; ++i) {
    strlcpy(reinterpret_cast<char*>(h + ERR_HDR_IDENTITY + i * ERR_HDR_IDENTITY_LINE_SIZE),
            err_image_identity_lines[i], ERR_HDR_IDENTITY_LINE_SIZE);
  }
}

void err_fatal_0(const err_fatal_desc_type* desc) {
  err_fatal_3(desc, 0, 0, 0);
}

void err_fatal_1(const err_fatal_desc_type* desc, uint32_t p1) {
  err_fatal_3(desc, p1, 0, 0);
}

void err_fatal_2(const err_fatal_desc_type* desc, uint32_t p1, uint32_t p2) {
  err_fatal_3(desc, p1, p2, 0);
}

void err_fatal_3(const err_fatal_desc_type* desc, uint32_t p1, uint32_t p2, uint32_t p3) {
  err_fatal_enter();
  err_save_context();
  uint8_t* e = err_part();
  store_le32(e + ERR_PARAM1, p1);
  store_le32(e + ERR_PARAM2, p2);
  store_le32(e + ERR_PARAM3, p3);
  store_le32(e + ERR_DESCRIPTOR, tp::address_word(desc));
  or_word(e, ERR_FLAGS, ERR_FLAGS_PARAMS);
  raise_kernel_error();
}

void err_fatal_aux_msg(const err_fatal_desc_type* desc, const char* text, size_t length) {
  err_fatal_enter();
  err_save_context();
  uint8_t* e = err_part();
  store_le32(e + ERR_PARAM1, 0);
  store_le32(e + ERR_PARAM2, 0);
  store_le32(e + ERR_PARAM3, 0);
  store_le32(e + ERR_DESCRIPTOR, tp::address_word(desc));
  or_word(e, ERR_FLAGS, ERR_FLAGS_AUX_PRE);
  memscpy(e + ERR_AUX_MSG, ERR_AUX_MSG_SIZE, text, length);
  or_word(e, ERR_FLAGS, ERR_FLAGS_AUX_TEXT);
  e[ERR_AUX_MSG + ERR_AUX_MSG_SIZE - 1] = 0;
  raise_kernel_error();
}
