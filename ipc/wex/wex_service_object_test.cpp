// Lookups in service objects: accessors, message rows, parents, the common
// table and the ping service object.
#include <gtest/gtest.h>

#include <vector>

#include "ipc/ipc.h"
#include "ipc/wex/wex_test_service.h"
#include "platform/testing/case_name.h"

namespace {

// The three numbers are the one combination that PingObjectOnlyForItsOwnVersions shows to be
// accepted. Any of the near misses tried there yields null, so changing a number here would hand a
// null object to nearly every test below.
const wex_idl_service_object* ping() {
  return wex_ping_get_service_object(1, 7, 6);
}

// Each status is asserted before the value is read, because a failed lookup leaves the out
// argument alone and v would still hold the previous answer. The service-wide maximum of 65271 has
// to be at least the 65264 that LargeDataRequestRow expects for a single message.
TEST(ServiceObject, PingAccessorsReportTheService) {
  uint32_t v = 0;
  ASSERT_EQ(wex_idl_get_idl_version(ping(), &v), 0);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(wex_idl_get_service_id(ping(), &v), 0);
  EXPECT_EQ(v, 15u);
  ASSERT_EQ(wex_idl_get_max_msg_len(ping(), &v), 0);
  EXPECT_EQ(v, 65271u);
  EXPECT_EQ(ping()->idl_minor, 7u);
  EXPECT_EQ(ping()->msg_counts[0], 10);
  EXPECT_EQ(ping()->msg_counts[1], 10);
  EXPECT_EQ(ping()->msg_counts[2], 4);
}

// Each refused call changes one number of the accepted triple, so a factory that skipped the check
// of that number would return an object and fail here.
TEST(ServiceObject, PingObjectOnlyForItsOwnVersions) {
  EXPECT_NE(wex_ping_get_service_object(1, 7, 6), nullptr);
  EXPECT_EQ(wex_ping_get_service_object(1, 6, 6), nullptr);
  EXPECT_EQ(wex_ping_get_service_object(2, 7, 6), nullptr);
  EXPECT_EQ(wex_ping_get_service_object(1, 7, 5), nullptr);
}

// The encoded maximum and the in-memory size differ by four bytes, so neither can stand in for the
// other when a buffer is sized. Swapped accessors would also show up here.
TEST(ServiceObject, LargeDataRequestRow) {
  uint32_t max = 0;
  uint32_t size = 0;
  ASSERT_EQ(wex_idl_get_msg_max_len(ping(), WEX_IDL_REQUEST, WEX_PING_MSG_LARGE_DATA, &max), 0);
  ASSERT_EQ(wex_idl_get_msg_struct_len(ping(), WEX_IDL_REQUEST, WEX_PING_MSG_LARGE_DATA, &size), 0);
  EXPECT_EQ(max, 65264u);
  EXPECT_EQ(size, 65268u);
}

struct CommonCase {
  const char* name;
  uint32_t type;
  uint16_t msg_id;
  uint32_t struct_len;
  uint32_t max_len;
};

// The lengths do not follow from each other. The first request encodes to 0 bytes yet its
// structure takes 1, and the fields request takes 5 bytes encoded from a 2-byte structure.
const CommonCase kCommon[] = {
    {"SupportedMsgsRequest", WEX_IDL_REQUEST, WEX_MSG_SUPPORTED_MSGS, 1, 0},
    {"SupportedMsgsResponse", WEX_IDL_RESPONSE, WEX_MSG_SUPPORTED_MSGS, 8208, 8204},
    {"SupportedFieldsRequest", WEX_IDL_REQUEST, WEX_MSG_SUPPORTED_FIELDS, 2, 5},
    {"SupportedFieldsResponse", WEX_IDL_RESPONSE, WEX_MSG_SUPPORTED_FIELDS, 128, 115},
};

class CommonMessages : public testing::TestWithParam<CommonCase> {};

// The lookup starts at the ping object but must report the common table. A row's type references
// resolve against the returned table, so the right row paired with the ping table would decode
// through the wrong types.
TEST_P(CommonMessages, ResolveIntoTheCommonTable) {
  const CommonCase& c = GetParam();
  uint32_t v = 0;
  ASSERT_EQ(wex_idl_get_msg_struct_len(ping(), c.type, c.msg_id, &v), 0);
  EXPECT_EQ(v, c.struct_len);
  ASSERT_EQ(wex_idl_get_msg_max_len(ping(), c.type, c.msg_id, &v), 0);
  EXPECT_EQ(v, c.max_len);
  const wex_msg_layout_row* row = nullptr;
  const wex_type_table_object* table = nullptr;
  ASSERT_EQ(wex_idl_find_msg(ping(), c.type, c.msg_id, &row, &table), 0);
  EXPECT_EQ(table, &wex_common_type_table);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommonMessages, testing::ValuesIn(kCommon),
                         tp::testing::CaseName());

// Rows are found by binary search, so one row out of id order can hide itself or its neighbours.
// Looking up each id taken from the tables themselves exposes that in both objects. Only the
// status of the maximum length is checked, since the recursive test message legitimately records
// 0.
TEST(ServiceObject, EveryRowOfEveryTypeIsFound) {
  for (const wex_idl_service_object* obj : {ping(), tp::wextest::service()}) {
    for (uint32_t type = 0; type < WEX_IDL_TYPE_COUNT; ++type) {
      for (uint32_t i = 0; i < obj->msg_counts[type]; ++i) {
        const uint16_t id = obj->msg_tables[type][i].msg_id;
        uint32_t max = 0;
        const wex_msg_layout_row* row = nullptr;
        EXPECT_EQ(wex_idl_find_msg(obj, type, id, &row, nullptr), 0) << "id " << id;
        EXPECT_EQ(wex_idl_get_msg_max_len(obj, type, id, &max), 0) << "id " << id;
      }
    }
  }
}

// An id without a row and a type without a table are different errors. Type 3 is the first value
// past the indications.
TEST(ServiceObject, UnknownIdsAndTypes) {
  uint32_t v = 0;
  const wex_msg_layout_row* row = nullptr;
  EXPECT_EQ(wex_idl_get_msg_max_len(ping(), WEX_IDL_INDICATION, WEX_PING_MSG_PING + 1, &v),
            WEX_IDL_ERR_UNKNOWN_MSG);
  // Rows store 16-bit ids while the parameter has 32 bits. The search must compare the full value,
  // because cutting 0x1FFFF down would turn it into 0xFFFF.
  EXPECT_EQ(wex_idl_get_msg_struct_len(ping(), WEX_IDL_REQUEST, 0x1FFFF, &v),
            WEX_IDL_ERR_UNKNOWN_MSG);
  EXPECT_EQ(wex_idl_find_msg(ping(), WEX_IDL_REQUEST, 0x29, &row, nullptr),
            WEX_IDL_ERR_UNKNOWN_MSG);
  EXPECT_EQ(wex_idl_get_msg_max_len(ping(), 3, WEX_PING_MSG_PING, &v), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_msg_struct_len(ping(), 3, WEX_PING_MSG_PING, &v), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_find_msg(ping(), 3, WEX_PING_MSG_PING, &row, nullptr), WEX_IDL_ERR_BAD_ARG);
}

// wex_idl_get_parent() has no status to return, so a missing object gives null there instead of an
// error code.
TEST(ServiceObject, MissingArgumentsAreRefused) {
  uint32_t v = 0;
  EXPECT_EQ(wex_idl_get_idl_version(nullptr, &v), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_service_id(ping(), nullptr), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_max_msg_len(nullptr, &v), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_msg_max_len(ping(), 0, WEX_PING_MSG_PING, nullptr), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_msg_struct_len(nullptr, 0, WEX_PING_MSG_PING, &v), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_find_msg(nullptr, 0, WEX_PING_MSG_PING, nullptr, nullptr), WEX_IDL_ERR_BAD_ARG);
  EXPECT_EQ(wex_idl_get_parent(nullptr), nullptr);
}

class BadLibraryVersion : public testing::TestWithParam<uint32_t> {};

// The shared object is constant, so the test changes a copy. The copy keeps the original table
// pointers, which leaves the version as the sole reason to fail. wex_idl_find_msg() is absent
// because it leaves the version check to its caller.
TEST_P(BadLibraryVersion, FailsEveryAccessor) {
  wex_idl_service_object obj = *ping();
  obj.library_version = GetParam();
  uint32_t v = 0;
  EXPECT_EQ(wex_idl_get_idl_version(&obj, &v), WEX_IDL_ERR_LIB_VERSION);
  EXPECT_EQ(wex_idl_get_service_id(&obj, &v), WEX_IDL_ERR_LIB_VERSION);
  EXPECT_EQ(wex_idl_get_max_msg_len(&obj, &v), WEX_IDL_ERR_LIB_VERSION);
  EXPECT_EQ(wex_idl_get_msg_max_len(&obj, 0, WEX_PING_MSG_PING, &v), WEX_IDL_ERR_LIB_VERSION);
  EXPECT_EQ(wex_idl_get_msg_struct_len(&obj, 0, WEX_PING_MSG_PING, &v), WEX_IDL_ERR_LIB_VERSION);
}

// 0 and 7 sit directly outside the accepted range of 1 to 6.
INSTANTIATE_TEST_SUITE_P(Versions, BadLibraryVersion, testing::Values(0u, 7u),
                         tp::testing::CaseName());

// A child that defines no message of its own inherits its parent's.
struct ParentCase {
  const char* name;
  uint32_t child_library_version;
  int32_t expected;
};

// Versions 4 and 5 lie on either side of the point where the parent begins to count.
const ParentCase kParents[] = {
    {"UsedFromVersionFive", 5, 0},
    {"UsedAtVersionSix", 6, 0},
    {"IgnoredAtVersionFour", 4, WEX_IDL_ERR_UNKNOWN_MSG},
};

class ParentLookup : public testing::TestWithParam<ParentCase> {};

TEST_P(ParentLookup, FollowsTheLibraryVersion) {
  const ParentCase& c = GetParam();
  wex_idl_service_object child = *tp::wextest::service();
  child.library_version = c.child_library_version;
  // With no rows of its own and no type table, the child can answer only through its parent. A
  // success therefore proves that both the row and its table came from there.
  child.msg_counts[0] = child.msg_counts[1] = child.msg_counts[2] = 0;
  child.type_table = nullptr;
  child.parent = tp::wextest::service();

  uint32_t v = 0;
  EXPECT_EQ(wex_idl_get_msg_struct_len(&child, WEX_IDL_REQUEST, tp::wextest::kScalars, &v),
            c.expected);
  EXPECT_EQ(wex_idl_get_msg_max_len(&child, WEX_IDL_REQUEST, tp::wextest::kScalars, &v),
            c.expected);
  EXPECT_EQ(wex_idl_get_parent(&child), c.expected == 0 ? tp::wextest::service() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, ParentLookup, testing::ValuesIn(kParents),
                         tp::testing::CaseName());

// Both copies keep library version 6, so their parent links are followed, and neither has request
// rows left. The search would go from a to b and back for ever unless the lookup limits its walk;
// it must end as an unknown message.
TEST(ServiceObject, CyclicParentChainEndsTheLookup) {
  wex_idl_service_object a = *tp::wextest::service();
  wex_idl_service_object b = a;
  a.msg_counts[0] = b.msg_counts[0] = 0;
  a.parent = &b;
  b.parent = &a;
  uint32_t v = 0;
  EXPECT_EQ(wex_idl_get_msg_struct_len(&a, WEX_IDL_REQUEST, tp::wextest::kScalars, &v),
            WEX_IDL_ERR_UNKNOWN_MSG);
  EXPECT_EQ(wex_idl_get_msg_max_len(&a, WEX_IDL_REQUEST, tp::wextest::kScalars, &v),
            WEX_IDL_ERR_UNKNOWN_MSG);
}

}  // namespace
