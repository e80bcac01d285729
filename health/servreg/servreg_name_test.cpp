// Service-registry names: format checks, joining, token parts, relationships,
// the hash, the bounded compare and the local database.
#include "health/servreg/servreg_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "base/servreg_localdb.h"
#include "health/servreg/servreg_test_fixture.h"
#include "platform/testing/case_name.h"

namespace {

using tp::servreg::testing::kLocalDomain;
using tp::servreg::testing::ServregTest;

// The name routines allocate with brimheap_calloc, so the default deleter of unique_ptr would hand
// the text to the wrong heap.
struct HeapFree {
  void operator()(char* text) const { brimheap_free(text); }
};
using Text = std::unique_ptr<char, HeapFree>;

// Takes ownership of text and frees it after copying. Null becomes "<null>", which keeps a failed
// call distinct from an empty string and lets one string compare cover both outcomes. Pass it
// just-returned strings, never literals.
std::string text_or_null(char* text) {
  Text owned(text);
  return owned ? std::string(owned.get()) : std::string("<null>");
}

struct FormatCase {
  const char* name;
  const char* domain;
  const char* service;
  int32_t result;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// The accepted slash counts depend on whether a service is given. A joined name with 4 slashes
// passes with a null service, while 3 slashes fail because that is a domain with half a service.
// An empty service is not treated like a missing one: it gives -5.
const FormatCase kFormatCases[] = {
    {"DomainAndService", kLocalDomain, "tms/servreg", 0},
    {"OneSlashDomain", "zel/modem", "tms/servreg", -5},
    {"JoinedWithoutService", "zel/modem/tidepool/tms/servreg", nullptr, 0},
    {"DomainAlone", kLocalDomain, nullptr, 0},
    {"ThreeSlashesAlone", "zel/modem/tidepool/tms", nullptr, -5},
    {"EmptyService", kLocalDomain, "", -5},
    {"ServiceWithoutSlash", kLocalDomain, "servreg", -5},
    {"NullDomain", nullptr, "tms/servreg", -5},
    {"NullBoth", nullptr, nullptr, -5},
};

class NameFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NameFormat, AcceptsDomainsOfTwoSlashesAndServicesOfOne) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(servreg_check_name_format(c.domain, c.service), c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameFormat, ::testing::ValuesIn(kFormatCases),
                         tp::testing::CaseName());

TEST(NameJoin, JoinsWithASlashOrCopiesTheDomain) {
  EXPECT_EQ(text_or_null(servreg_join_name(kLocalDomain, "tms/servreg")),
            "zel/modem/tidepool/tms/servreg");
  // A null service means a plain copy, without a trailing slash.
  EXPECT_EQ(text_or_null(servreg_join_name(kLocalDomain, nullptr)), kLocalDomain);
  EXPECT_EQ(text_or_null(servreg_join_name(nullptr, "tms/servreg")), "<null>");
  EXPECT_EQ(text_or_null(servreg_create_sync_name(kLocalDomain)), "sr:zel/modem/tidepool");
}

struct PartCase {
  const char* name;
  const char* text;
  uint32_t mask;
  const char* part;  // "<null>" for none
};

void PrintTo(const PartCase& c, std::ostream* os) {
  *os << c.name;
}

// Two kinds of mask end in "<null>". 0x5 and 0 are refused from the bits alone. 0x8, 0x80000000
// and 0xFFFFFFFF are valid runs, but they ask for token 3, token 31 and tokens 0 to 31 of a name
// that has three.
const PartCase kPartCases[] = {
    {"ProtectionDomain", kLocalDomain, 0x4, "tidepool"},
    {"Domain", "zel/modem/tidepool/tms/servreg", 0x7, "zel/modem/tidepool"},
    {"Service", "zel/modem/tidepool/tms/servreg", 0x18, "tms/servreg"},
    {"TwoRuns", kLocalDomain, 0x5, "<null>"},
    {"ServiceOfADomainName", kLocalDomain, 0x8, "<null>"},
    {"NoMask", kLocalDomain, 0, "<null>"},
    {"BeyondTheTokens", kLocalDomain, 0x80000000, "<null>"},
    {"EveryBit", kLocalDomain, 0xFFFFFFFF, "<null>"},
};

class NamePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(NamePart, SelectsOneRunOfTokens) {
  const PartCase& c = GetParam();
  EXPECT_EQ(text_or_null(servreg_name_part(c.text, c.mask)), c.part);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamePart, ::testing::ValuesIn(kPartCases),
                         tp::testing::CaseName());

TEST(NameTokens, CutsALongNameAt63Characters) {
  // 70 characters in two tokens: the second is cut where the copy ends.
  const std::string name = std::string(30, 'a') + "/" + std::string(39, 'b');
  ASSERT_EQ(name.size(), 70u);
  const std::string whole = text_or_null(servreg_name_tokens(name.c_str(), 0, 2, "/"));
  // The joined result fills the 64-byte buffer, so the slash normally added behind the last token
  // does not fit. The final character is then a b and must not be stripped.
  EXPECT_EQ(whole, name.substr(0, 63));
  // Here the result is short, so the trailing slash is added and then removed, leaving just the 32
  // b's.
  EXPECT_EQ(text_or_null(servreg_name_tokens(name.c_str(), 1, 2, "/")), std::string(32, 'b'));
}

TEST(NameTokens, RefusesEmptyRangesAndNullArguments) {
  EXPECT_EQ(text_or_null(servreg_name_tokens(kLocalDomain, 2, 2, "/")), "<null>");
  EXPECT_EQ(text_or_null(servreg_name_tokens(kLocalDomain, 3, 1, "/")), "<null>");
  EXPECT_EQ(text_or_null(servreg_name_tokens(nullptr, 0, 1, "/")), "<null>");
  EXPECT_EQ(text_or_null(servreg_name_tokens(kLocalDomain, 0, 1, nullptr)), "<null>");
  // An empty name passes the argument checks and is refused later, because splitting it yields no
  // token.
  EXPECT_EQ(text_or_null(servreg_name_tokens("", 0, 1, "/")), "<null>");
}

struct RelationCase {
  const char* name;
  const char* text;
  int32_t result;
  uint8_t relationship;
};

void PrintTo(const RelationCase& c, std::ostream* os) {
  *os << c.name;
}

// "zel" and "abc" both have one token but end differently. "abc" already differs from this
// domain's soc, which settles it as 7, while "zel" matches, so the rule needs the parts that are
// absent and gives -1. For root_pd, the service part alone makes the difference between 6 and 5.
const RelationCase kUserRuleCases[] = {
    {"LocalService", "zel/modem/tidepool/tms/servreg", 0, 5},
    {"LocalDomain", kLocalDomain, 0, 5},
    {"RootServiceOfTheSubsystem", "zel/modem/root_pd/tms/servreg", 0, 6},
    {"RootDomainOfTheSubsystem", "zel/modem/root_pd", 0, 5},
    {"OtherSubsystem", "zel/adsp/root_pd", 0, 7},
    {"OtherSoc", "kor/modem/tidepool", 0, 7},
    {"SocAlone", "zel", -1, 0},
    {"OtherSingleToken", "abc", 0, 7},
};

class UserRule : public ServregTest, public ::testing::WithParamInterface<RelationCase> {};

// Each name goes through the general lookup and then through the user rule directly, and both must
// agree. The out value is reset to 0xEE before each call, so a relationship of 0 on failure proves
// that the call wrote it.
TEST_P(UserRule, ClassifiesByTheLocalDatabase) {
  const RelationCase& c = GetParam();
  uint8_t relationship = 0xEE;
  EXPECT_EQ(servreg_get_relation(c.text, &relationship), c.result);
  EXPECT_EQ(relationship, c.relationship);
  relationship = 0xEE;
  EXPECT_EQ(servreg_relation_from_user_pd(c.text, &relationship), c.result);
  EXPECT_EQ(relationship, c.relationship);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserRule, ::testing::ValuesIn(kUserRuleCases),
                         tp::testing::CaseName());

// The same names get other numbers than under the user rule: "zel/modem/root_pd" is 2 here and 5
// there.
const RelationCase kRootRuleCases[] = {
    {"SameDomain", "zel/modem/tidepool/tms/servreg", 0, 1},
    {"RootDomain", "zel/modem/root_pd", 0, 2},
    {"OtherDomain", "zel/modem/audio_pd", 0, 3},
    {"OtherSubsystem", "zel/adsp/root_pd", 0, 4},
    {"OtherSoc", "kor/modem/root_pd", 0, 4},
    {"SocAlone", "zel", -1, 0},
};

class RootRule : public ServregTest, public ::testing::WithParamInterface<RelationCase> {};

// The rule is called directly because this domain's own part is "tidepool", not "root_pd", so
// servreg_get_relation would apply the user rule instead.
TEST_P(RootRule, ClassifiesByTheLocalDatabase) {
  const RelationCase& c = GetParam();
  uint8_t relationship = 0xEE;
  EXPECT_EQ(servreg_relation_from_root_pd(c.text, &relationship), c.result);
  EXPECT_EQ(relationship, c.relationship);
}

INSTANTIATE_TEST_SUITE_P(Cases, RootRule, ::testing::ValuesIn(kRootRuleCases),
                         tp::testing::CaseName());

// With a valid out pointer, a null name still fails but sets the value to 0, so a caller who
// ignores the result does not read a leftover.
TEST_F(ServregTest, RelationWithoutAnOutPointerWritesNothing) {
  EXPECT_EQ(servreg_get_relation(kLocalDomain, nullptr), -1);
  uint8_t relationship = 0xEE;
  EXPECT_EQ(servreg_get_relation(nullptr, &relationship), -1);
  EXPECT_EQ(relationship, 0);
}

TEST_F(ServregTest, AKnownNodeAnswersWithItsOwnRelationship) {
  servreg_mon_node* node = servreg_monitor_find(kLocalDomain);
  ASSERT_NE(node, nullptr);
  // The value 1 is one the user rule cannot give, so reading it back shows that the node answered.
  node->relationship = 1;  // as a root domain would have classified it
  uint8_t relationship = 0;
  EXPECT_EQ(servreg_get_relation(kLocalDomain, &relationship), 0);
  EXPECT_EQ(relationship, 1) << "a known node's byte wins over the rule";
  // Puts back the value the user rule gives for this name. The checks above are EXPECTs, which
  // carry on after a failure, so this line is reached even then.
  node->relationship = 5;
}

TEST(NameHash, IsTheElfHashModuloTheBuckets) {
  EXPECT_EQ(servreg_hash("", 10), 0u);
  // Worked by hand: "a" = 0x61; "ab" = (0x61 << 4) + 0x62 = 0x672.
  EXPECT_EQ(servreg_hash("a", 1000), 0x61u % 1000);
  // 0x672 is 1650, so the expected bucket is 650.
  EXPECT_EQ(servreg_hash("ab", 1000), 0x672u % 1000);
  // Longer texts push bits into the top nibble, which folds back; values from
  // a separate Python evaluation of the ELF hash.
  EXPECT_EQ(servreg_hash("abcdefghi", 0xFFFFFFFF), 0x09ABAA69u);
  // The hash stays below 2^28, so taking it modulo 0xFFFFFFFF leaves it unchanged and exposes the
  // raw value. With 10 buckets the same value, 34375356 in decimal, lands in bucket 6.
  EXPECT_EQ(servreg_hash("zel/modem/tidepool", 0xFFFFFFFF), 0x020C86BCu);
  EXPECT_EQ(servreg_hash("zel/modem/tidepool", 10), 6u);
  EXPECT_EQ(servreg_hash("abc", 0), 0u) << "no buckets: no division";
}

TEST(NameCompare, ComparesUnsignedBytesUpToN) {
  EXPECT_EQ(servreg_strncmp("abc", "abd", 3), -1);
  EXPECT_EQ(servreg_strncmp("abd", "abc", 3), 1);
  // The texts differ at the third character, which a limit of 2 never reaches.
  EXPECT_EQ(servreg_strncmp("abc", "abd", 2), 0);
  // A limit beyond both texts is fine, since the compare stops at the shared terminator.
  EXPECT_EQ(servreg_strncmp("abc", "abc", 64), 0);
  // The terminator of "ab" is compared with 'c' and is lower, so a prefix sorts before the longer
  // text.
  EXPECT_EQ(servreg_strncmp("ab", "abc", 64), -1);
  EXPECT_EQ(servreg_strncmp("abc", "xyz", 0), 0);
  // Where plain char is signed, 0xE9 would be negative and the order would flip, so both
  // directions are checked.
  EXPECT_EQ(servreg_strncmp("a\xE9", "a\x41", 2), 1) << "0xE9 is above 0x41 as a byte";
  EXPECT_EQ(servreg_strncmp("a\x41", "a\xE9", 2), -1);
  EXPECT_EQ(servreg_strlen("tidepool"), 8u);
  EXPECT_EQ(servreg_strlen(nullptr), 0u);
}

TEST_F(ServregTest, LocalDatabaseNamesThisDomain) {
  // The type behind the returned pointer depends on the index: 0 and 1 point to 32-bit numbers, 2
  // to 5 to strings, so the cast must match the index.
  EXPECT_EQ(*static_cast<const uint32_t*>(servreg_localdb_info(0)), 180u);
  EXPECT_EQ(*static_cast<const uint32_t*>(servreg_localdb_info(1)), 2u);
  // Index 2 is the full domain name and 3 to 5 are its parts in order; joined with slashes, the
  // parts give index 2 again.
  const char* expected[] = {"zel/modem/tidepool", "zel", "modem", "tidepool"};
  for (int32_t index = 2; index <= 5; ++index) {
    EXPECT_STREQ(static_cast<const char*>(servreg_localdb_info(index)), expected[index - 2]);
  }
  EXPECT_TRUE(message_ids().empty());
}

// The index is tried just past the last valid one and just below zero. Both give null and log one
// message each, with the index as an unsigned word, so -1 appears as 0xFFFFFFFF.
TEST_F(ServregTest, LocalDatabaseRefusesOtherIndexes) {
  EXPECT_EQ(servreg_localdb_info(6), nullptr);
  EXPECT_EQ(servreg_localdb_info(-1), nullptr);
  const std::vector<tp::tms::testing::Message> expected = {{0xF800E0C0, {6}},
                                                           {0xF800E0C0, {0xFFFFFFFF}}};
  EXPECT_EQ(messages(), expected);
  EXPECT_THAT(runtime_lines(), ::testing::Contains("%s:%d:ERR:Invalid param info %d"));
}

}  // namespace
