// The router's datagram trace as --trace shows it: the line the driver
// writes and the wex header the start code reads out of the bytes.
#include "platform/start/wex_datagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rootdomain/ipc_router.h"
#include "platform/testing/case_name.h"

namespace {

// One table row: name becomes the test's name through CaseName, and text is the whole line
// expected for bytes, not a part of it.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// a failure then shows the row's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WexDatagram : public ::testing::TestWithParam<Case> {};

TEST_P(WexDatagram, ShowsTheHeaderAndWhatDoesNotAddUp) {
  const Case& c = GetParam();
  EXPECT_EQ(tp::sim::describe_wex_datagram(c.bytes), c.text);
}

// Multi-byte header fields are little-endian: 0x34, 0x12 reads as 0x1234, shown as txn 4660. In
// the first row the payload of 7 is the three bytes 1, 4, 0 and the four letters.
INSTANTIATE_TEST_SUITE_P(
    Table, WexDatagram,
    ::testing::Values(
        Case{"request", {0x00, 0x01, 0x00, 0x20, 0x00, 0x07, 0x00, 1, 4, 0, 'p', 'i', 'n', 'g'},
             "wex request txn 1 msg 0x0020 payload 7"},
        Case{"response_little_endian", {0x02, 0x34, 0x12, 0x23, 0x01, 0x00, 0x00},
             "wex response txn 4660 msg 0x0123 payload 0"},
        Case{"empty_indication", {0x04, 0x0A, 0x00, 0x24, 0x00, 0x00, 0x00},
             "wex indication txn 10 msg 0x0024 payload 0"},
        Case{"unknown_control", {0x03, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00},
             "wex control 0x03 txn 1 msg 0x0020 payload 0"},
        Case{"claims_more_than_follows", {0x00, 0x01, 0x00, 0x20, 0x00, 0x09, 0x00, 1},
             "wex request txn 1 msg 0x0020 payload 9 (1 bytes follow)"},
        Case{"under_a_header", {0x00, 0x01, 0x00}, "not wex (3 bytes, under a header)"}),
    tp::testing::CaseName());

// A describer whose text depends on the size alone, so the test can recognise its output without a
// valid header.
std::string marker(std::span<const uint8_t> bytes) {
  return "marked " + std::to_string(bytes.size());
}

TEST(RouterDatagramTrace, EveryDeliveryIsReportedWhileADescriberIsSet) {
  tp::sim::IpcRouterDriver router;
  const tp::sim::IpcRouterAddress a = router.add_peer(1);
  const tp::sim::IpcRouterAddress b = router.add_peer(2);
  const std::vector<uint8_t> bytes(5, 0);

  router.trace_datagrams(marker);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(router.peer_send(a, b, bytes), 0);
  std::string printed = ::testing::internal::GetCapturedStdout();
  // Searches for the line instead of comparing all output, so other printing does not matter.
  EXPECT_NE(printed.find("datagram 1:0x100 -> 2:0x101, 5 bytes: marked 5"), std::string::npos)
      << printed;

  // A null describer turns the trace off; the same send must still succeed, now without a datagram
  // line.
  router.trace_datagrams(nullptr);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(router.peer_send(a, b, bytes), 0);
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("datagram"), std::string::npos) << printed;
}

}  // namespace
