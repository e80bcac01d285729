// Buffer logs: making them from the root domain's storage, the drain and
// transport modes, and the drain check after each write.
#include <atomic>
#include <bit>

#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kDrainMode0Percent = 65;

// What the root domain must have filled in before the domain writes there.
bool storage_sound(const ULogHandle* h) {
  return h->owner == h && h->buffer != nullptr && h->read_block != nullptr &&
         h->write_block != nullptr && h->size >= ULOG_MIN_BUFFER_SIZE &&
         std::has_single_bit(h->size) && h->mask == h->size - 1 &&
         reinterpret_cast<uintptr_t>(h->write_block) % alignof(ULogWriteBlock) == 0;
}

int32_t handle_from_root_domain(ULogHandle** handle, uint32_t size) {
  void* provided = nullptr;
  const int32_t result = diag_dak_diagbuffer_create(&diagmpd_buf, &provided, size);
  if (result < 0) return result;
  auto* h = static_cast<ULogHandle*>(provided);
  if (h == nullptr || !storage_sound(h)) return ULOG_ERR_INCOMPLETE;
  *handle = h;
  return result;
}

bool is_buffer_log(const ULogHandle* h) {
  return h != nullptr && (h->attributes & ULOG_ATTR_DIAG_BUFFER) != 0;
}

class LockedLog {
 public:
  explicit LockedLog(ULogHandle* h) : h_(h) { ULogCore_Lock(h_); }
  ~LockedLog() { ULogCore_Unlock(h_); }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;

 private:
  ULogHandle* h_;
};

}  // namespace

int32_t Diag_LSM_DIAGBUFFER_Init(ULogHandle** out, const char* name, uint32_t size) {
  ULogHandle* made = nullptr;
  const int32_t result = ULogCore_ListProvidedHandle(&made, name, size, handle_from_root_domain);
  if (made == nullptr) {
    velo_printf("Diag_LSM_DIAGBUFFER_Init failed %s error = %d\n", name != nullptr ? name : "",
                static_cast<int>(result));
    return result;
  }
  *out = made;
  return result;
}

int32_t diagbuffer_set_drain_mode(ULogHandle* h, uint8_t mode) {
  if (!is_buffer_log(h) || (mode != DIAGBUFFER_DRAIN_MODE_0 && mode != DIAGBUFFER_DRAIN_MODE_2)) {
    return ULOG_ERROR;
  }
  const uint32_t percent =
      mode == DIAGBUFFER_DRAIN_MODE_2 ? 100u - h->drain_percentage : kDrainMode0Percent;
  {
    LockedLog lock(h);
    // (M1) Relaxed: writers read each field alone, under no lock (D1).
    std::atomic_ref<uint8_t>(h->drain_mode).store(mode, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(h->drain_threshold)
        .store(static_cast<uint32_t>(uint64_t{h->size} * percent / 100), std::memory_order_relaxed);
  }
  ULogHandle* word = h;
  if (mode == DIAGBUFFER_DRAIN_MODE_0) {
    (void)diag_dak_diagbuffer_mode0(&word);
  } else {
    (void)diag_dak_diagbuffer_mode2(&word);
  }
  return 0;
}

int32_t diagbuffer_set_stream_mode(ULogHandle* h, uint8_t mode) {
  if (h == nullptr) return ULOG_ERR_TEE;
  if (mode > DIAGBUFFER_TRANSPORT_STREAMING) return ULOG_ERROR;
  {
    LockedLog lock(h);
    // (M2) Relaxed, as (M1): ULogCore_IsTransportHeld reads it under no lock.
    std::atomic_ref<uint8_t>(h->transport_mode).store(mode, std::memory_order_relaxed);
    if (std::atomic_ref<uint8_t>(h->drain_mode).load(std::memory_order_relaxed) ==
        DIAGBUFFER_DRAIN_MODE_0) {
      ULogHandle* word = h;
      (void)diag_dak_diagbuffer_mode0(&word);
    }
  }
  ULogCore_NotifyTransportMode(h, mode);
  return 0;
}

// Runs on the writer's thread after the log's lock is released.  (D1) The
// mode and the threshold are read apart from each other: a check that meets
// a change half made asks for one drain too many or arms the timer once more,
// and the next write checks again.
void diagbuffer_drain_check(ULogHandle* h) {
  if (h == nullptr ||
      std::atomic_ref<uint8_t>(h->drain_mode).load(std::memory_order_relaxed) !=
          DIAGBUFFER_DRAIN_MODE_0 ||
      ULogCore_IsTransportHeld(h) == 0) {
    return;
  }
  const ULogWriteBlock* wb = h->write_block;
  const uint32_t write = __atomic_load_n(&wb->write, __ATOMIC_ACQUIRE);
  const uint32_t read = __atomic_load_n(&h->read_block->read, __ATOMIC_ACQUIRE);
  const uint32_t threshold =
      std::atomic_ref<uint32_t>(h->drain_threshold).load(std::memory_order_relaxed);
  if (write - read >= (h->size > threshold ? h->size - threshold : 0)) {
    diagbuf_mpd_drain_request();
  } else {
    diagbuf_mpd_arm_drain_timer();
  }
}
