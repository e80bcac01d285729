// The variant-description format: statements, deltas and their errors.
#include "rfgen/description.h"

#include <gtest/gtest.h>

#include "platform/testing/case_name.h"

namespace rfgen {
namespace {

// Joins the keys in definition order, so one string comparison checks both which records exist and
// how they are ordered.
std::string keys_of(const Design& design, std::string_view kind) {
  std::string keys;
  for (const Record* r : design.records(kind)) keys += (keys.empty() ? "" : " ") + r->key;
  return keys;
}

// An empty result means that the text was accepted.
std::string error_of(const std::string& text) {
  try {
    Design design;
    design.apply(text, "v.txt");
  } catch (const DescriptionError& e) {
    return e.what();
  }
  return "";
}

TEST(Description, ReadsRecordsWithAttributesAndIgnoresComments) {
  Design design;
  design.apply("# base\nband lte:1 rx=0-2,7 tx=0x10   # trailing\n\n  paths fbrx numbers=4\n",
               "base.txt");
  const Record* band = design.find("band", "lte:1");
  ASSERT_NE(band, nullptr);
  // The range 0-2 expands inclusively and the 7 follows it.
  EXPECT_EQ(band->numbers("rx"), (std::vector<uint32_t>{0, 1, 2, 7}));
  EXPECT_EQ(band->number("tx"), 16u);
  EXPECT_EQ(band->origin, "base.txt:2");
  EXPECT_EQ(keys_of(design, "paths"), "fbrx");
}

TEST(Description, DeltaReplacesInPlaceAppendsAndDrops) {
  Design design;
  design.apply("band lte:1 rx=1\nband lte:3 rx=3\nband lte:7 rx=7\n", "base.txt");
  // Starting from 1, 3, 7, the delta rewrites lte:3 where it stands, removes lte:1 and appends
  // lte:66, leaving 3, 7, 66.
  design.apply("band lte:3 rx=30\ndrop band lte:1\nband lte:66 rx=66\n", "delta.txt");
  EXPECT_EQ(keys_of(design, "band"), "lte:3 lte:7 lte:66")
      << "a replaced record keeps its position";
  EXPECT_EQ(design.find("band", "lte:3")->number("rx"), 30u);
}

struct ErrorCase {
  const char* name;
  const char* text;
  const char* expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class DescriptionErrorTest : public testing::TestWithParam<ErrorCase> {};

// Compares the complete message, so the place prefix is checked along with the wording. KindOnly
// begins with a blank line to show that blank lines are counted too.
TEST_P(DescriptionErrorTest, NamesFileAndLine) {
  EXPECT_EQ(error_of(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionErrorTest,
    testing::Values(
        ErrorCase{"KindOnly", "\nband\n", "v.txt:2: a statement needs a kind and a key"},
        ErrorCase{"NotAnAttribute", "band lte:1 rx", "v.txt:1: 'rx' is not attribute=value"},
        ErrorCase{"AttributeTwice", "band lte:1 rx=1 rx=2", "v.txt:1: attribute 'rx' given twice"},
        ErrorCase{"DropMissing", "drop band lte:9", "v.txt:1: drop band lte:9: no such record"},
        ErrorCase{"DropWithAttributes", "drop band lte:9 rx=1",
                  "v.txt:1: drop takes a kind and a key"}),
    tp::testing::CaseName());

TEST(Description, BadNumbersNameTheRecordAndAttribute) {
  Design design;
  // apply accepts all three bad values because it stores them as text. Each one fails when its
  // accessor parses it: 4-2 runs backwards, 12x has a trailing letter and 0x has no digits.
  design.apply("band lte:1 rx=4-2 tx=12x band=0x", "v.txt");
  const Record& band = *design.find("band", "lte:1");
  EXPECT_THROW(band.numbers("rx"), DescriptionError);
  try {
    band.number("tx");
    FAIL() << "12x is not a number";
  } catch (const DescriptionError& e) {
    EXPECT_STREQ(e.what(), "v.txt:1: band lte:1: attribute 'tx': bad number '12x'");
  }
  EXPECT_THROW(band.number("band"), DescriptionError);
  EXPECT_THROW(band.text("missing"), DescriptionError);
}

// Covers both shapes of a row: without apply the delta list is empty, and with it the names keep
// their written order, which is the order in which they are laid over the base.
TEST(Description, ModuleListGivesCardNameAndDeltas) {
  Design list;
  list.apply(
      "module cardmod_a variant=09 region=eur\nmodule cardmod_l variant=04 region=glb "
      "apply=v04,glb\n",
      "modules.txt");
  const ModuleEntry a = find_module(list, "cardmod_a");
  EXPECT_EQ(a.card, "rfc_v09_eur");
  EXPECT_TRUE(a.deltas.empty());
  const ModuleEntry l = find_module(list, "cardmod_l");
  EXPECT_EQ(l.card, "rfc_v04_glb");
  EXPECT_EQ(l.deltas, (std::vector<std::string>{"v04", "glb"}));
  EXPECT_THROW(find_module(list, "cardmod_z"), DescriptionError);
}

}  // namespace
}  // namespace rfgen
