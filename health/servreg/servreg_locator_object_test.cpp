// The locator's service object: which triple finds it, and the bytes its
// tables give the messages the client and the locator exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "health/health.h"

namespace {

using Bytes = std::vector<uint8_t>;

const wex_idl_service_object* locator() {
  return servloc_get_service_object(1, 1, 6);
}

// The message id is fixed, so type alone chooses between the request and the response of 0x21. The
// 4096-byte buffer exceeds the service's longest message, 2439, and is cut to the bytes written so
// that whole vectors can be compared.
Bytes encode(uint32_t type, const void* c_struct, uint32_t len) {
  Bytes out(4096);
  uint32_t written = 0;
  EXPECT_EQ(wex_idl_encode_msg(locator(), type, SERVLOC_MSG_GET_DOMAIN_LIST, c_struct, len,
                               out.data(), static_cast<uint32_t>(out.size()), &written),
            0);
  out.resize(written);
  return out;
}

// Goldens are written as strings: wire bytes with the names in clear.
Bytes wire(const std::string& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

TEST(ServlocServiceObject, OnlyTheOneTripleFindsIt) {
  struct Case {
    uint32_t major, minor, library;
    bool found;
  };
  // Each failing case changes one number of the good triple, so a comparison dropped from the
  // lookup shows up by itself.
  for (const Case& c : {Case{1, 1, 6, true}, Case{2, 1, 6, false}, Case{1, 0, 6, false},
                        Case{1, 1, 5, false}}) {
    const wex_idl_service_object* object = servloc_get_service_object(c.major, c.minor, c.library);
    EXPECT_EQ(object != nullptr, c.found) << c.major << "." << c.minor << " v" << c.library;
  }
  EXPECT_EQ(locator()->service_id, 0x40U);
  EXPECT_EQ(locator()->max_msg_len, 2439U);
  EXPECT_EQ(locator()->parent, nullptr);
}

TEST(ServlocServiceObject, RequestGoldensOfTheFirstAndTheNextPage) {
  servloc_get_domain_list_req req{};
  std::strcpy(req.service_name, "tms/servreg");
  // The explicit length keeps the zero byte, at which a plain literal would end. 0x0B is the 11
  // characters of the name, which has no prefix or terminator of its own.
  const std::string name_tlv = std::string("\x01\x0B\x00", 3) + "tms/servreg";
  EXPECT_EQ(encode(WEX_IDL_REQUEST, &req, sizeof req), wire(name_tlv));

  // A page holds 32 entries and offsets count from 1, so the second page starts at 33, sent as
  // 0x21 with the low byte first.
  req.domain_offset_valid = 1;
  req.domain_offset = 33;
  EXPECT_EQ(encode(WEX_IDL_REQUEST, &req, sizeof req),
            wire(name_tlv + std::string("\x10\x04\x00\x21\x00\x00\x00", 7)));
}

TEST(ServlocServiceObject, ResponseGoldenDecodesToItsEntry) {
  // The list's length 0x1C is 28: 1 for the count, 1 for the name's length, 17 for the name, then
  // 4 + 1 + 4 for the instance, the flag and the data. Inside an entry the name does need its
  // length byte, as other fields follow it.
  const Bytes golden = wire(std::string("\x02\x04\x00\x00\x00\x00\x00"  // result: success
                                         "\x10\x02\x00\x01\x00"          // total 1
                                         "\x11\x02\x00\x07\x00"          // database revision 7
                                         "\x12\x1C\x00\x01\x11",         // one entry, name of 17
                                         22) +
                             "zel/modem/root_pd" +
                             std::string("\xB4\x00\x00\x00\x01\x1E\x00\x00\x00", 9));  // 180, 30
  // Starting from zero, a valid flag can be set only by the decoder.
  servloc_get_domain_list_resp resp{};
  ASSERT_EQ(wex_idl_decode_msg(locator(), WEX_IDL_RESPONSE, SERVLOC_MSG_GET_DOMAIN_LIST,
                               golden.data(), static_cast<uint32_t>(golden.size()), &resp,
                               sizeof resp),
            0);
  EXPECT_EQ(resp.resp.result, 0U);
  EXPECT_EQ(resp.total_domains_valid, 1);
  EXPECT_EQ(resp.total_domains, 1);
  EXPECT_EQ(resp.db_rev_count, 7);
  ASSERT_EQ(resp.domain_list_valid, 1);
  ASSERT_EQ(resp.domain_list_len, 1U);
  EXPECT_STREQ(resp.domain_list[0].name, "zel/modem/root_pd");
  EXPECT_EQ(resp.domain_list[0].instance_id, 180U);
  EXPECT_EQ(resp.domain_list[0].service_data_valid, 1);
  EXPECT_EQ(resp.domain_list[0].service_data, 30U);

  // This also covers db_rev_count_valid, which is not checked above: were it 0, field 0x11 would
  // be missing from the output.
  EXPECT_EQ(encode(WEX_IDL_RESPONSE, &resp, sizeof resp), golden) << "and it encodes back";
}

TEST(ServlocServiceObject, TheIndicationHasNoFields) {
  // 99 matches neither expected answer, so a call that returned 0 without writing the length would
  // fail the check.
  uint32_t len = 99;
  ASSERT_EQ(wex_idl_get_msg_struct_len(locator(), WEX_IDL_INDICATION,
                                       SERVLOC_MSG_DATABASE_UPDATED, &len),
            0);
  EXPECT_EQ(len, 1U);
  ASSERT_EQ(wex_idl_get_msg_max_len(locator(), WEX_IDL_INDICATION, SERVLOC_MSG_DATABASE_UPDATED,
                                    &len),
            0);
  EXPECT_EQ(len, 0U);
}

}  // namespace
