// Test fixture of the message router client: the shared diagnostics ring
// with the client's messages enabled, the simulated "/dev/mcs/msgr", the
// receiver started as group 4 starts it, and a client task that only
// collects signals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "health/tms_test_support.h"
#include "ipc/msgr/msgr_user.h"
#include "platform/rootdomain/msgr.h"
#include "platform/sim/kernel.h"

namespace tp::msgr::testing {

// Gating rows of 0xF8016000.. (4601, 0x2) and 0xF8018000.. (4601, 0x8).
inline constexpr uint16_t kMsgrSsid = 4601;
inline constexpr uint32_t kMsgrMask = 0xA;

class MsgrTest : public tp::tms::testing::HealthRingTest {
 protected:
  static constexpr uint32_t kSignal = 0x10;
  static constexpr uint32_t kMsgId = 0x23010301;

  void SetUp() override {
    HealthRingTest::SetUp();
    enable_messages(kMsgrSsid, kMsgrMask);
    sim::install_msgr_driver();
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    q_init(&queue_);
    start_client_task();
    msgr_user_init();
  }

  // Registers the client record with the given delivery and subscribes it.
  void register_client(uintptr_t pool, uint16_t room, uint16_t id_offset,
                       uint32_t pool_item_size = 0) {
    ASSERT_EQ(msgr_user_client_init(client_), 0);
    ASSERT_EQ(msgr_user_register(client_, &task_, kSignal, &queue_, pool, room, id_offset, 0x20,
                                 &client_[1], pool_item_size),
              0);
    ASSERT_EQ(msgr_user_register_msg(client_, 0x2301, client_[1], kMsgId), 0);
  }

  // A message of |len| bytes: the id first, then a counting pattern.
  static std::vector<uint8_t> message(uint32_t len, uint32_t id = kMsgId) {
    std::vector<uint8_t> bytes(len);
    for (uint32_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
    std::memcpy(bytes.data(), &id, std::min<size_t>(len, sizeof id));
    if (len > MSGR_USER_FLAGS_AT) bytes[MSGR_USER_FLAGS_AT] = 0;
    return bytes;
  }

  // Posts and waits until the receiver has handled it.
  static void post(std::vector<uint8_t> bytes, uint32_t id = kMsgId) {
    ASSERT_EQ(sim::msgr_driver().post(id, std::move(bytes)), 1u);
    ASSERT_TRUE(sim::msgr_driver().wait_until_drained()) << "the receiver takes every message";
  }

  std::vector<uint8_t*> queued_items() {
    std::vector<uint8_t*> items;
    while (q_link_type* link = q_get(&queue_)) items.push_back(reinterpret_cast<uint8_t*>(link));
    return items;
  }

  uint32_t signals() { return pax_clear_sigs(&task_, 0); }

  // Messages from the receive path (the start-up message left out).
  std::vector<tp::tms::testing::Message> receive_path_messages() {
    std::vector<tp::tms::testing::Message> out;
    for (const auto& m : messages()) {
      if (m.id >= 0xF8018000) out.push_back(m);
    }
    return out;
  }

  // The receiver and the client task outlive the fixture object: what they
  // reach lives as long as the process.
  static inline uint32_t client_[2] = {};
  static inline q_type queue_{};
  static inline pax_tcb_type task_{};

 private:
  void start_client_task() {
    pax_task_attr_type attr;
    pax_task_attr_init(&attr);
    pax_task_attr_set_name(&attr, "msgr_client");
    pax_task_attr_set_entry(
        &attr,
        [](void*) {
          for (;;) pax_wait(0x80000000);
        },
        nullptr);
    ASSERT_EQ(pax_def_task(&task_, &attr), PAX_SUCCESS);
  }
};

}  // namespace tp::msgr::testing
