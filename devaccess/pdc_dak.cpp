// The PDC interrupt client: the upcalls and the once-only open of
// "/dak/pdcInt".
//
// The handle is published with a release store after the open and read with
// an acquire load by the upcalls; the open itself runs under a lock, so that
// first upcalls racing on several threads open the driver once.
#include <atomic>

#include "base/fatal.h"
#include "devaccess/pdc_interrupt.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("pdcDak_user")

namespace {

constexpr char kPdcPath[] = "/dak/pdcInt";
// A process of this kind must not use the interrupt controller.
constexpr uint8_t kKindWithoutPdc = 4;

std::atomic<int> g_pdc_handle{-1};
velo_mutex g_open_lock;  // serialises the open; zero-filled is unlocked

// The fatal ends carry only file and line.
void open_driver() {
  velo_process_attr attr{};
  if (velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_PROCESS_ATTR, &attr) < 0) {
    ERR_FATAL_AT_LINE(238, nullptr);
  }
  if (attr.kind == kKindWithoutPdc) ERR_FATAL_AT_LINE(241, nullptr);
  // Unreachable under the open lock; kept as the last guard against a
  // second open.
  if (g_pdc_handle.load(std::memory_order_relaxed) >= 0) ERR_FATAL_AT_LINE(244, nullptr);
  const int handle = velo_dak_open(kPdcPath);
  if (handle < 0) ERR_FATAL_AT_LINE(249, nullptr);
  g_pdc_handle.store(handle, std::memory_order_release);
}

int pdc_handle() {
  const int handle = g_pdc_handle.load(std::memory_order_acquire);
  if (handle >= 0) return handle;
  pdcDak_Init();
  return g_pdc_handle.load(std::memory_order_acquire);
}

uint8_t low_byte(int result) {
  return static_cast<uint8_t>(static_cast<uint32_t>(result) & 0xFFu);
}

}  // namespace

void pdcDak_RegisterCallbacks() {
  // Before the domain's entry nothing can report a refusal; the kernel keeps
  // whatever it accepted.
  (void)velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_USER_CALLBACK_0,
                               &pdcDak_CallMethod256);
  (void)velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_USER_CALLBACK_0 + 1,
                               &pdcDak_CallMethod257);
  (void)velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_USER_CALLBACK_0 + 2,
                               &pdcDak_CallMethod258);
}

void pdcDak_Init() {
  if (g_pdc_handle.load(std::memory_order_acquire) >= 0) return;
  velo_mutex_lock(&g_open_lock);
  if (g_pdc_handle.load(std::memory_order_relaxed) < 0) open_driver();
  velo_mutex_unlock(&g_open_lock);
}

uint8_t pdcDak_CallMethod256(uint32_t interrupt, uint8_t a, uint8_t b) {
  const uint8_t bytes[2] = {a, b};
  return low_byte(velo_dak_handle_invoke(pdc_handle(), PDC_DAK_METHOD_256, interrupt, bytes));
}

uint8_t pdcDak_CallMethod257(uint32_t word) {
  return low_byte(velo_dak_handle_invoke(pdc_handle(), PDC_DAK_METHOD_257, word));
}

uint8_t pdcDak_CallMethod258(uint32_t word) {
  return low_byte(velo_dak_handle_invoke(pdc_handle(), PDC_DAK_METHOD_258, word));
}
