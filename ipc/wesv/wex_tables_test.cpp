// The supported-message registry's answers, on hand-built tables.
#include <gtest/gtest.h>

#include <vector>

#include "ipc/ipc.h"

namespace {

TEST(WexFillSupportedMsgs, SetsOneBitPerPresentId) {
  // Its three descriptors are null, which is enough here: message 30 looks only at whether an
  // entry exists, while message 31 would refuse such an id.
  const wex_supported_msg_entry entry{};
  const std::vector<const wex_supported_msg_entry*> entries = {
      &entry, nullptr, nullptr, &entry, nullptr, nullptr, nullptr, nullptr, nullptr, &entry};
  const wex_supported_table table{9, entries.data()};
  auto resp = std::make_unique<wex_supported_msgs_resp>();
  ASSERT_EQ(wex_fill_supported_msgs(&table, resp.get()), 0);
  EXPECT_EQ(resp->resp.result, 0u);
  EXPECT_EQ(resp->msgs_valid, 1);
  EXPECT_EQ(resp->msgs_len, 2u);
  // Ids 0 and 3 give 0x01 + 0x08 in byte 0; id 9 gives bit 1 of byte 1.
  EXPECT_EQ(resp->msgs[0], 0x09);
  EXPECT_EQ(resp->msgs[1], 0x02);
  EXPECT_EQ(wex_fill_supported_msgs(nullptr, resp.get()), -3);
}

TEST(WexFillSupportedMsgs, HighestIdAbove65535Fails) {
  // The null entry array shows that the limit is checked before any entry is read.
  const wex_supported_table table{0x10000, nullptr};
  auto resp = std::make_unique<wex_supported_msgs_resp>();
  ASSERT_EQ(wex_fill_supported_msgs(&table, resp.get()), 0);
  EXPECT_EQ(resp->resp.result, 1u);
  EXPECT_EQ(resp->resp.error, 3u);
  EXPECT_EQ(resp->msgs_valid, 0);
}

TEST(WexFillSupportedFields, CopiesBitsAndTrimsTrailingZeroBytes) {
  // Bits 1, 2 and 8 of word 0 become bytes 06 01, and bit 16 of word 1 becomes byte 6 = 01. The
  // zero word and the top byte of word 1 are trimmed, leaving 7 of 12 bytes.
  const uint32_t request_words[] = {0x00000106, 0x00010000, 0};
  const uint32_t too_many[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // byte 32 set: 33 bytes
  const wex_supported_fields_desc request{3, request_words};
  const wex_supported_fields_desc wide{9, too_many};
  const wex_supported_msg_entry ok{{&request, nullptr, &request}};
  // The request fits and is filled in before the response fails, so this entry tests that a late
  // failure clears earlier fields.
  const wex_supported_msg_entry over{{&request, &wide, nullptr}};
  const wex_supported_msg_entry* entries[] = {&ok, nullptr, &over};
  const wex_supported_table table{2, entries};
  struct Case {
    uint32_t msg_id;
    uint32_t result;
    uint32_t error;
  };
  // Id 1 has a null entry and id 3 lies past the highest id 2; both must give error 42.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 42}, Case{3, 1, 42}, Case{2, 1, 3}}) {
    wex_supported_fields_resp resp{};
    // The return value is 0 even for refused ids, because the refusal travels inside the answer.
    ASSERT_EQ(wex_fill_supported_fields(&table, c.msg_id, &resp), 0);
    EXPECT_EQ(resp.resp.result, c.result) << c.msg_id;
    EXPECT_EQ(resp.resp.error, c.error) << c.msg_id;
    if (c.result != 0) {
      EXPECT_EQ(resp.request_fields_valid, 0) << "a failed answer carries no fields";
      continue;
    }
    EXPECT_EQ(resp.request_fields_valid, 1);
    EXPECT_EQ(resp.request_fields_len, 7u);
    EXPECT_EQ(std::vector<uint8_t>(resp.request_fields, resp.request_fields + 7),
              (std::vector<uint8_t>{0x06, 0x01, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(resp.response_fields_valid, 0);
    EXPECT_EQ(resp.indication_fields_valid, 1);
  }
}

TEST(WexCommonHandler, IdsAbove31AreRefused) {
  // 32 is the lowest id above the limit, so this tests the boundary itself.
  EXPECT_EQ(wex_register_common_handler(32, wex_common_supported_msgs), WESV_ERR_INTERNAL);
}

TEST(WexTables, EmptyRegistryFindsNothing) {
  // Without this call the lookups would return null early; with it they reach the empty list.
  wex_tables_init();
  EXPECT_EQ(wex_tables_find(WEX_PING_SERVICE_ID, 6), nullptr);
  EXPECT_EQ(wex_tables_find_for_service(wex_ping_get_service_object(1, 7, 6), 6), nullptr);
}

}  // namespace
