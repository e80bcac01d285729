// Test fixture of the G-Link dispatcher: the simulated "/dev/glink", the
// dispatcher started as group 1 starts it, and what the missing channel API
// would do (contexts in the channel list, descriptors offered to the driver,
// link notifiers).  Every callback records its arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/glink/glink_state.h"
#include "platform/rootdomain/glink.h"
#include "platform/testing/wait_until.h"

namespace tp::glink::testing {

// Arguments are held as plain words, so one record type fits callbacks with different signatures.
// Two calls are equal only when the name and every argument match in order.
struct Call {
  std::string name;
  std::vector<uintptr_t> args;
  bool operator==(const Call&) const = default;
};

// Googletest finds this by argument-dependent lookup and uses it when a comparison of calls fails,
// so it must stay in the namespace of Call.
inline void PrintTo(const Call& call, std::ostream* os) {
  *os << call.name << ::testing::PrintToString(call.args);
}

// Callbacks add from the dispatcher's thread while the test thread reads, hence the lock. calls()
// returns a copy, which the test can walk without holding up the dispatcher. Nothing removes
// entries, so calls accumulate for the life of the process.
class Recorder {
 public:
  void add(std::string name, std::vector<uintptr_t> args) {
    std::lock_guard lock(mu_);
    calls_.push_back({std::move(name), std::move(args)});
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

// The function-local static in an inline function gives all translation units the same recorder
// and is constructed safely even if two threads ask first.
inline Recorder& recorder() {
  static Recorder r;
  return r;
}

inline uintptr_t w(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Callbacks that record (name, context, private data, the rest).
inline void rec_rx(glink_channel_ctx* c, const void* p, const void* pkt, const void* buf,
                   size_t size, uintptr_t used) {
  recorder().add("rx", {w(c), w(p), w(pkt), w(buf), size, used});
}
inline void rec_rx_vector(glink_channel_ctx* c, const void* p, const void* pkt, void* iovec,
                          size_t size, uintptr_t used, glink_rx_vbuf_provider v,
                          glink_rx_vbuf_provider pp) {
  // The two providers are function pointers, which do not convert to const void*, so they are cast
  // here instead of going through w().
  recorder().add("rx_vector", {w(c), w(p), w(pkt), w(iovec), size, used,
                               reinterpret_cast<uintptr_t>(v), reinterpret_cast<uintptr_t>(pp)});
}
inline void rec_tx_done(glink_channel_ctx* c, const void* p, uintptr_t a1, uintptr_t a2,
                        uintptr_t a3) {
  recorder().add("tx_done", {w(c), w(p), a1, a2, a3});
}
inline void rec_state(glink_channel_ctx* c, const void* p, uint8_t state) {
  recorder().add("state", {w(c), w(p), state});
}
inline void rec_event4(glink_channel_ctx* c, const void* p, uintptr_t a1) {
  recorder().add("event4", {w(c), w(p), a1});
}
inline void rec_event5(glink_channel_ctx* c, const void* p, uintptr_t a1) {
  recorder().add("event5", {w(c), w(p), a1});
}
inline void rec_event9(glink_channel_ctx* c, const void* p, uintptr_t a1) {
  recorder().add("event9", {w(c), w(p), a1});
}
inline void rec_rx_sigs(glink_channel_ctx* c, const void* p, uintptr_t old_sigs,
                        uintptr_t new_sigs) {
  recorder().add("rx_sigs", {w(c), w(p), old_sigs, new_sigs});
}
inline void rec_rx_returned(glink_channel_ctx* c, const void* p, const void* pkt) {
  recorder().add("rx_returned", {w(c), w(p), w(pkt)});
}

class GlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs the death test's child by starting the test binary again. A plain
    // fork would copy only the calling thread, and the child would lack the dispatcher.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sim::install_glink_driver();
    ASSERT_GE(glink_dak_user_init(), 16);
  }

  // A context in the channel list with every recording callback.
  glink_channel_ctx* open_channel() {
    // Zeroed memory leaves each field not set below at null or 0. The fixture never frees the
    // context, and it must stay valid for as long as it is in the channel list.
    auto* ctx = static_cast<glink_channel_ctx*>(std::calloc(1, sizeof(glink_channel_ctx)));
    // Only the address matters: every context shares it, and a test expects it as the second
    // recorded argument.
    ctx->priv = &priv_;
    ctx->rx = rec_rx;
    ctx->rx_vector = rec_rx_vector;
    ctx->tx_done = rec_tx_done;
    ctx->state = rec_state;
    ctx->event4 = rec_event4;
    ctx->event5 = rec_event5;
    ctx->rx_returned = rec_rx_returned;
    ctx->event9 = rec_event9;
    ctx->rx_sigs = rec_rx_sigs;
    // Both lists and the lock must be ready before the append below, because from then on the
    // dispatcher can reach the context.
    glink_list_init(&ctx->pending);
    glink_list_init(&ctx->delivered);
    glink_os_lock_init(&ctx->lock);
    glink_os_lock_acquire(&g_glink.channels_lock);
    glink_list_append(&g_glink.channels, &ctx->link);
    glink_os_lock_release(&g_glink.channels_lock);
    return ctx;
  }

  // A heap descriptor of |size| bytes offered to the driver on |ctx|.
  static glink_rx_desc* offer_rx(glink_channel_ctx* ctx, size_t size, const void* pkt_priv) {
    // Descriptor and buffer share one allocation, so freeing the descriptor releases both. With a
    // size of 32, the buffer is the 32 bytes right behind the descriptor.
    auto* desc = static_cast<glink_rx_desc*>(std::calloc(1, sizeof(glink_rx_desc) + size));
    desc->pkt_priv = pkt_priv;
    desc->buffer = desc + 1;
    desc->size = size;
    glink_os_lock_acquire(&ctx->lock);
    glink_list_append(&ctx->pending, &desc->link);
    glink_os_lock_release(&ctx->lock);
    return desc;
  }

  // The member pointer picks the list, for example &glink_channel_ctx::pending or
  // &glink_channel_ctx::delivered. The result is a snapshot: the dispatcher may change the list as
  // soon as the lock is released.
  static uint32_t count(glink_channel_ctx* ctx, glink_list glink_channel_ctx::*list) {
    glink_os_lock_acquire(&ctx->lock);
    const uint32_t n = glink_list_count(&(ctx->*list));
    glink_os_lock_release(&ctx->lock);
    return n;
  }

  // Membership is decided by comparing link addresses; nothing is read through the context pointer
  // itself.
  static bool channel_listed(const glink_channel_ctx* ctx) {
    glink_os_lock_acquire(&g_glink.channels_lock);
    bool found = false;
    // The walk goes to the end even after a match, which keeps a single unlock for both outcomes.
    for (glink_list_link* at = glink_list_first(&g_glink.channels); at != nullptr; at = at->next) {
      found = found || at == &ctx->link;
    }
    glink_os_lock_release(&g_glink.channels_lock);
    return found;
  }

  // Every record carries kChannel, and the context travels as a word, the form in which the
  // recorder later shows it. Unused arguments stay 0.
  static sim::GlinkDriver::Injected record(uint8_t type, void* context, uintptr_t a1 = 0,
                                           uintptr_t a2 = 0, uintptr_t a3 = 0,
                                           std::vector<uint8_t> payload = {}) {
    return {{type, kChannel, w(context), {a1, a2, a3}}, std::move(payload)};
  }

  // Injects the batch and waits until the dispatcher has fetched to its end.
  static void deliver(std::vector<sim::GlinkDriver::Injected> batch) {
    sim::GlinkDriver& driver = sim::glink_driver();
    // Taken before the injection, so that the empty answer following the batch counts as new even
    // if the dispatcher drains it at once. If this reads 3, the wait needs at least 4. An empty
    // queue alone would not do: the last record may be fetched while its callback is still
    // running.
    const uint32_t ends = driver.empty_answers();
    driver.inject(std::move(batch));
    // A failed assertion returns from this helper only; the calling test goes on unless it checks
    // for a fatal failure itself.
    ASSERT_TRUE(tp::testing::wait_until("the dispatcher fetches every record", [&] {
      return driver.pending() == 0 && driver.empty_answers() > ends;
    }));
  }

  // In a death test: hands the batch over and waits for the end.
  static void deliver_and_wait_for_end(std::vector<sim::GlinkDriver::Injected> batch) {
    // The fatal error is raised on the dispatcher's thread, so this thread has to keep the process
    // alive meanwhile. The condition below is never true: the wait finishes through the death of
    // the process or by giving up, in which case the death test fails.
    sim::glink_driver().inject(std::move(batch));
    (void)tp::testing::wait_until("the domain ends", [] { return false; });
  }

  static constexpr uint32_t kChannel = 0x33;
  static inline int priv_ = 0;
};

}  // namespace tp::glink::testing
