// The contract of "/dev/diag": the domain and the simulated root domain each
// write the device's method numbers, the wait bits, the listener record and
// the ring's slot rules on their own side (the stand-in never includes
// domain headers); these cases hold the two copies together.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "diagnostics/listen/diag_lsm_listener.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "diagnostics/ring/diagbuf_mpd_slot.h"
#include "platform/rootdomain/diag_decode.h"
#include "platform/rootdomain/diag_driver.h"

namespace {

// One value as each side defines it, with a label for the failure message.
struct Twin {
  const char* name;
  uint32_t domain;
  uint32_t root_domain;
};

// Uses EXPECT rather than ASSERT, so one run reports every pair that disagrees, not just the
// first.
void expect_twins_agree(std::initializer_list<Twin> twins) {
  for (const Twin& twin : twins) {
    EXPECT_EQ(twin.domain, twin.root_domain) << twin.name << ": the two sides disagree";
  }
}

// The leaving method is paired here too, although Diag_LSM_DeInit invokes it directly and not
// through a wrapper. A mismatch would send a valid-looking call to the wrong method.
TEST(DiagDeviceContract, MethodNumbersAgree) {
  expect_twins_agree({
      {"read", DIAG_DAK_READ_REQ, tp::sim::kDiagMethodRead},
      {"send", DIAG_DAK_SEND, tp::sim::kDiagMethodSend},
      {"control", DIAG_DAK_IOCTL, tp::sim::kDiagMethodControl},
      {"wait", DIAG_DAK_WAIT, tp::sim::kDiagMethodWait},
      {"request done", DIAG_DAK_REQ_DONE, tp::sim::kDiagMethodRequestDone},
      {"leaving", DIAG_DAK_LEAVING, tp::sim::kDiagMethodLeaving},
      {"map ring", DIAG_DAK_GET_MPD_BUF, tp::sim::kDiagMethodMapRing},
      {"drain notify", DIAG_DAK_DRAIN_NOTIFY, tp::sim::kDiagMethodDrainNotify},
      {"stress done", DIAG_DAK_STRESS_DONE, tp::sim::kDiagMethodStressDone},
      {"set up events", DIAG_DAK_SETUP_EVENT, tp::sim::kDiagMethodSetupEvent},
      {"diag id", DIAG_DAK_GET_DIAG_ID, tp::sim::kDiagMethodDiagId},
      {"send buffer", DIAG_DAK_SET_SEND_BUF, tp::sim::kDiagMethodSendBuffer},
      {"add listener", DIAG_DAK_ADD_LISTENER, tp::sim::kDiagMethodAddListener},
      {"remove listener id", DIAG_DAK_LISTENER_OP280, tp::sim::kDiagMethodRemoveListenerId},
      {"remove listeners", DIAG_DAK_LISTENER_OP281, tp::sim::kDiagMethodRemoveListeners},
  });
}

// The exit bit matters most to teardown: Diag_LSM_DeInit joins the receive thread, which returns
// only on that bit, so two different values would leave the join waiting.
TEST(DiagDeviceContract, WaitBitsTheRootDomainRaisesAgree) {
  expect_twins_agree({
      {"command", DIAG_CMD_REQ_BIT, tp::sim::kDiagBitCommand},
      {"exit", DIAG_EXIT_BIT, tp::sim::kDiagBitExit},
      {"reap", DIAG_REAP_BIT, tp::sim::kDiagBitReap},
      {"drain period", DIAG_DRAIN_PERIOD_BIT, tp::sim::kDiagBitDrainPeriod},
      {"mode", DIAG_MODE_BIT, tp::sim::kDiagBitMode},
  });
}

TEST(DiagDeviceContract, ListenerRecordsAgree) {
  using Domain = diag_lsm_listener_info;
  using Root = tp::sim::DiagListenerRecord;
  // The record crosses the device as raw memory, so size and field offsets must match exactly.
  // These checks run at compile time, and a layout change on one side alone stops the build.
  static_assert(sizeof(Domain) == sizeof(Root));
  static_assert(offsetof(Domain, callback) == offsetof(Root, callback));
  static_assert(offsetof(Domain, param) == offsetof(Root, param));
  static_assert(offsetof(Domain, type) == offsetof(Root, type));
  static_assert(offsetof(Domain, call) == offsetof(Root, call));
  static_assert(offsetof(Domain, cleanup) == offsetof(Root, cleanup));
  // The listener types and the size of the delivered header are plain values rather than layout,
  // so they are compared at run time.
  expect_twins_agree({
      {"log with tag", DIAG_LISTENER_LOG_TAG, tp::sim::kDiagListenerLogTag},
      {"event with tag", DIAG_LISTENER_EVENT_TAG, tp::sim::kDiagListenerEventTag},
      {"log", DIAG_LISTENER_LOG, tp::sim::kDiagListenerLog},
      {"event", DIAG_LISTENER_EVENT, tp::sim::kDiagListenerEvent},
      {"delivered header", DIAG_LISTENER_HDR_BYTES, tp::sim::kDiagListenerHeaderBytes},
  });
}

// Both sides interpret the status kept in a slot's header word, so a value changed on one side
// would make the other misjudge the slot.
TEST(DiagDeviceContract, SlotStatusesAgree) {
  namespace diag = tp::sim::diag;
  expect_twins_agree({
      {"allocated", DIAGBUF_STATUS_ALLOCATED, diag::kSlotAllocated},
      {"committed", DIAGBUF_STATUS_COMMITTED, diag::kSlotCommitted},
      {"wrap marker", DIAGBUF_STATUS_WRAP, diag::kSlotWrapMarker},
      {"hole", DIAGBUF_STATUS_HOLE, diag::kSlotHole},
  });
}

// Tries all 65536 values of the 16-bit header word, so agreement does not depend on a choice of
// samples.
TEST(DiagDeviceContract, EveryHeaderWordSplitsIntoTheSameFields) {
  namespace ring = tp::diagbuf;
  namespace diag = tp::sim::diag;
  // The counter is wider than the header word on purpose: a uint16_t would wrap from 0xFFFF to 0
  // and the loop would never end.
  for (uint32_t header = 0; header <= 0xFFFF; ++header) {
    const auto h = static_cast<uint16_t>(header);
    // ASSERT ends the test at the first mismatch, which keeps one wrong mask from printing
    // thousands of failures.
    ASSERT_EQ(ring::word_status(header), diag::slot_status(h)) << "status of " << header;
    ASSERT_EQ(ring::word_chain(header), diag::slot_chain(h)) << "chain of " << header;
    ASSERT_EQ(ring::word_version(header), diag::slot_version(h)) << "version of " << header;
    // The domain side offers a mask and a shift here, so the field is moved down to bit 0 before
    // it is compared with the root domain's decoded number.
    ASSERT_EQ((header & ring::kPadMask) >> ring::kPadShift, diag::slot_padding(h))
        << "padding of " << header;
    ASSERT_EQ((header & ring::kStreamMask) >> ring::kStreamShift, diag::slot_streams(h))
        << "streams of " << header;
  }
}

// Covers every length from an empty payload up to and including the largest, so any difference in
// how the two sides add overhead or round up shows at the exact length where it starts.
TEST(DiagDeviceContract, EveryPayloadLengthTakesTheSameSlotBytes) {
  for (uint32_t length = 0; length <= DIAGBUF_MPD_MAX_PAYLOAD; ++length) {
    ASSERT_EQ(tp::diagbuf::slot_bytes(length), tp::sim::diag::slot_bytes(length))
        << "a slot of a " << length << "-byte payload";
  }
}

}  // namespace
