// Path-number lookup, the path getters and the path tables of every module.
#include <vector>

#include "platform/testing/case_name.h"
#include "rfcard/rf_test_host.h"

namespace {

using ::PrintTo;  // names the table-driven cases in test output

using path_idx_fn = uint16_t (*)(const rfc_path_table_info_type*, uint16_t);

// The header borrows the vector's buffer, so the object must stay alive through every lookup. A
// copy's header would still point at the rows of the original.
struct PathTable {
  std::vector<rfc_path_row_type> rows;
  rfc_path_table_info_type header;

  explicit PathTable(std::vector<uint16_t> numbers) {
    // The records stay null because these tests only compare row indexes. The header is filled
    // after the last push_back, since growth can move the buffer that rows.data() returns.
    for (uint16_t n : numbers) rows.push_back({n, 0, nullptr});
    header = {static_cast<uint16_t>(rows.size()), static_cast<uint16_t>(rows.size()), rows.data()};
  }
};

class PathLookupTest : public RfHostTest {
 protected:
  void SetUp() override {
    RfHostTest::SetUp();
    module_ = load_registered("cardmod_a");
    ASSERT_NE(module_, nullptr);
    // The cast is unchecked: path_idx_fn has to match the exported function's signature, or the
    // calls through it are undefined.
    lookup_ = reinterpret_cast<path_idx_fn>(module_->symbol("rfc_common_get_path_idx"));
    ASSERT_NE(lookup_, nullptr);
  }
  void TearDown() override {
    // lookup_ points into this module's code, so it must not be called past this line.
    module_.reset();
    RfHostTest::TearDown();
  }

  std::unique_ptr<CardModule> module_;
  path_idx_fn lookup_ = nullptr;
};

// The expected value is the zero-based index of the row that holds the path, or 0xDEAD when no row
// holds it.
struct LookupCase {
  const char* name;
  std::vector<uint16_t> rows;
  uint16_t path;
  uint16_t expected;
};

class PathLookupCaseTest : public PathLookupTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(PathLookupCaseTest, FindsTheRowOrAnswersDeadWithoutTracing) {
  PathTable table(GetParam().rows);
  EXPECT_EQ(lookup_(&table.header, GetParam().path), GetParam().expected);
  // The module is loaded after SetUp resets the host, so this also fails if loading or registering
  // it leaves a trace.
  EXPECT_TRUE(rfhost_sim::traces().empty()) << "only a missing table is traced";
}

// Eight ascending rows with both neighbours and gaps. Path 41 sits at index 4, right after 40,
// while 12 falls between 11 at index 2 and 40 at index 3 and so has no row.
const std::vector<uint16_t> kRows = {3, 10, 11, 40, 41, 900, 1858, 4000};

INSTANTIATE_TEST_SUITE_P(
    Cases, PathLookupCaseTest,
    testing::Values(LookupCase{"First", kRows, 3, 0}, LookupCase{"Second", kRows, 10, 1},
                    LookupCase{"Middle", kRows, 41, 4}, LookupCase{"BeforeLast", kRows, 1858, 6},
                    LookupCase{"Last", kRows, 4000, 7},
                    LookupCase{"BetweenRows", kRows, 12, 0xDEAD},
                    LookupCase{"BetweenLastRows", kRows, 3999, 0xDEAD},
                    LookupCase{"BelowFirst", kRows, 2, 0xDEAD},
                    LookupCase{"BelowFirstAtZero", kRows, 0, 0xDEAD},
                    LookupCase{"AboveLast", kRows, 4001, 0xDEAD},
                    LookupCase{"AboveLastAtTop", kRows, 0xFFFF, 0xDEAD},
                    LookupCase{"OneRowHit", {7}, 7, 0}, LookupCase{"OneRowMiss", {7}, 8, 0xDEAD},
                    LookupCase{"TwoRowsFirst", {0, 0xFFFF}, 0, 0},
                    LookupCase{"TwoRowsLast", {0, 0xFFFF}, 0xFFFF, 1},
                    LookupCase{"TwoRowsBetween", {0, 0xFFFF}, 5, 0xDEAD}),
    tp::testing::CaseName());

// The largest table the 16-bit row count allows: a midpoint or bound that
// wrapped at 16 bits would lose rows in the upper half.
TEST_F(PathLookupTest, FindsEveryRowOfAFullTable) {
  std::vector<uint16_t> numbers;
  // The rows run from 0 to 0xFFFE, 65535 in all, so each path equals its own index and 0xFFFF is
  // the one 16-bit number left without a row.
  for (uint32_t n = 0; n < 0xFFFF; ++n) numbers.push_back(static_cast<uint16_t>(n));
  PathTable table(numbers);
  for (uint32_t n = 0; n < 0xFFFF; ++n) {
    // A fatal assertion ends the test at the first wrong row instead of reporting up to 65535
    // failures.
    ASSERT_EQ(lookup_(&table.header, static_cast<uint16_t>(n)), n);
  }
  EXPECT_EQ(lookup_(&table.header, 0xFFFF), 0xDEAD);
}

// ---- Missing tables and their trace lines --------------------------------------------------

struct MissingTableCase {
  const char* name;
  // Chooses both the tag inside the expected message and the handle record the trace must carry.
  bool rf_initialising;
  // A null header pointer has its own message, while a header with null rows and one with a zero
  // count share the other.
  enum { kNullTable, kNullRows, kNoRows } table;
};

class MissingTableTest : public PathLookupTest,
                         public testing::WithParamInterface<MissingTableCase> {};

TEST_P(MissingTableTest, TracesWithTheTagAndHandleOfTheHostState) {
  const MissingTableCase& c = GetParam();
  rfhost_sim::set_thread_id(0x1f3);
  rfhost_sim::set_rf_initialization(c.rf_initialising);
  PathTable table({5, 6});
  // Each case spoils one thing: null rows keep the count of 2, and a zero count keeps a valid row
  // pointer. Either condition alone must be enough to trace.
  if (c.table == MissingTableCase::kNullRows) table.header.rows = nullptr;
  if (c.table == MissingTableCase::kNoRows) table.header.count = 0;

  // Path 5 is a row of the intact table, so 0xDEAD can only come from the missing part and not
  // from an ordinary miss.
  EXPECT_EQ(lookup_(c.table == MissingTableCase::kNullTable ? nullptr : &table.header, 5), 0xDEAD);

  ASSERT_EQ(rfhost_sim::traces().size(), 1u);
  const rfhost_sim::TraceRecord& trace = rfhost_sim::traces()[0];
  const std::string tag = c.rf_initialising ? "RFC_INITIALIZATION" : "RF_CARD";
  // This is the unexpanded format, with %03x still in it. The tag is part of the text, so two
  // messages and two tags give four expected strings.
  const std::string message =
      c.table == MissingTableCase::kNullTable
          ? "560:3:RF:rfc_v09_eur_cmn_ag.cpp:" + tag +
                ":|tid %03x| path_table_ptr: NULL path_table_ptr parameter"
          : "566:3:RF:rfc_v09_eur_cmn_ag.cpp:" + tag +
                ":|tid %03x| path_table_ptr: NULL rfc_path_info and error path number";
  const rf_msg_handle_type& handle =
      c.rf_initialising ? rfhost_sim::init_handle_record() : rfhost_sim::run_handle_record();
  EXPECT_EQ(std::string(trace.format), message);
  EXPECT_FALSE(trace.has_argument);
  EXPECT_EQ(trace.thread_id, 0x1f3u);
  // Worked example: if byte 3 of the handle were 0xA7, the low nibble 7 would move to bits 8 to 11
  // and the flags would be 0x714.
  EXPECT_EQ(trace.flags, 0x14u | (handle.bytes[3] & 0xFu) << 8)
      << "only the handle's low nibble is used";
  EXPECT_EQ(trace.handle_word, handle.word);
  // Nothing before the thread id is expanded, so it must start at the same offset in both strings.
  // The expected side always finds its text, so a formatted line without the id fails.
  EXPECT_EQ(rfhost_sim::format_trace(trace).find("|tid 1f3| "), message.find("|tid %03x| "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingTableTest,
    testing::Values(MissingTableCase{"NullTable", false, MissingTableCase::kNullTable},
                    MissingTableCase{"NullTableInitialising", true, MissingTableCase::kNullTable},
                    MissingTableCase{"NullRows", false, MissingTableCase::kNullRows},
                    MissingTableCase{"NullRowsInitialising", true, MissingTableCase::kNullRows},
                    MissingTableCase{"NoRows", false, MissingTableCase::kNoRows},
                    MissingTableCase{"NoRowsInitialising", true, MissingTableCase::kNoRows}),
    tp::testing::CaseName());

// ---- Path getters over each module's tables -------------------------------------------------

using PathGetterTest = RfModuleTest;

// Path tables: counts agree, numbers strictly ascend, every row has a record.
void expect_well_formed(const rfc_path_table_info_type* table, const char* what) {
  // A fatal assertion here returns from this helper only, so the caller still goes on to check its
  // other tables.
  ASSERT_NE(table, nullptr) << what;
  ASSERT_GT(table->count, 0) << what;
  EXPECT_EQ(table->count_again, table->count) << what;
  for (size_t i = 0; i < table->count; ++i) {
    EXPECT_EQ(table->rows[i].zero, 0) << what << " row " << i;
    EXPECT_NE(table->rows[i].record, nullptr) << what << " row " << i;
    // The first row has no predecessor. The strict comparison also rejects a repeated number,
    // which would give one path two rows.
    if (i > 0) {
      EXPECT_LT(table->rows[i - 1].path, table->rows[i].path) << what << " row " << i;
    }
  }
}

TEST_P(PathGetterTest, PathTablesAreWellFormed) {
  expect_well_formed(card_->get_antenna_path_table_cfg(), "antenna-switch paths");
  expect_well_formed(card_->get_sig_path_table_cfg(), "signal paths");
  expect_well_formed(card_->get_fbrx_path_table_cfg(), "FBRX paths");
}

TEST_P(PathGetterTest, SignalPathGetterFindsEveryRowsRecord) {
  const rfc_path_table_info_type* table = card_->get_sig_path_table_cfg();
  rfc_data_request_type request{};
  request.path_kind = kRfcPathKindSignal;
  for (size_t i = 0; i < table->count; ++i) {
    request.sig_path = table->rows[i].path;
    const rfc_sig_path_ag_data_type* record = nullptr;
    ASSERT_EQ(card_->path_cfg_data_get(&request, &record), 1) << "path " << request.sig_path;
    // Pointers are compared, so the getter must hand out the table's own record and not a copy.
    EXPECT_EQ(record, table->rows[i].record);
    EXPECT_EQ(record->sig_path, request.sig_path) << "a record names its own path";
  }
}

TEST_P(PathGetterTest, SignalPathGetterRefusesBadRequests) {
  // Pointing the variable at itself gives a non-null marker that is never dereferenced, which
  // makes the clearing of out visible.
  const rfc_sig_path_ag_data_type* out = reinterpret_cast<const rfc_sig_path_ag_data_type*>(&out);
  EXPECT_EQ(card_->path_cfg_data_get(nullptr, &out), 0);
  EXPECT_EQ(out, nullptr) << "out is cleared before the request is checked";

  rfc_data_request_type request{};
  // A path the table does hold, so the refusal that follows is due to the path kind alone.
  request.sig_path = card_->get_sig_path_table_cfg()->rows[0].path;
  request.path_kind = 8;
  // The marker is set again because the previous call left out null, and the next check would
  // otherwise pass without any clearing.
  out = reinterpret_cast<const rfc_sig_path_ag_data_type*>(&out);
  EXPECT_EQ(card_->path_cfg_data_get(&request, &out), 0) << "only path kind 9 is looked up";
  EXPECT_EQ(out, nullptr);

  request.path_kind = kRfcPathKindSignal;
  EXPECT_EQ(card_->path_cfg_data_get(&request, nullptr), 0);
  request.sig_path = static_cast<uint16_t>(card_->get_sig_path_table_cfg()->rows[0].path + 1);
  // The number after the first row is a miss only if the second row does not hold it. With rows 3
  // and 4, path 4 would be found, so the check is skipped. Reading rows[1] needs a table of at
  // least two rows.
  if (request.sig_path != card_->get_sig_path_table_cfg()->rows[1].path) {
    EXPECT_EQ(card_->path_cfg_data_get(&request, &out), 0);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_TRUE(rfhost_sim::traces().empty());
}

TEST_P(PathGetterTest, AntennaSwitchGetterChecksRequestAndKind) {
  const rfc_path_table_info_type* table = card_->get_antenna_path_table_cfg();
  rfc_cfg_params_type request{};
  request.path_kind = kRfcPathKindSignal;
  // The request holds this path in one byte, so the last row is found only if its number is at
  // most 255.
  request.ant_switch_path = static_cast<uint8_t>(table->rows[table->count - 1].path);
  const rfc_ant_switch_path_info_type* out = nullptr;
  ASSERT_EQ(card_->get_ant_switch_path_info(&request, &out), 1);
  EXPECT_EQ(out, table->rows[table->count - 1].record);

  // out still holds the record from the successful call, so a non-null value afterwards shows it
  // was left alone. The signal path getter differs: it clears out even for a null request.
  EXPECT_EQ(card_->get_ant_switch_path_info(nullptr, &out), 0);
  EXPECT_NE(out, nullptr) << "a null request returns before out is cleared";
  EXPECT_EQ(card_->get_ant_switch_path_info(&request, nullptr), 0);

  request.path_kind = 0;
  EXPECT_EQ(card_->get_ant_switch_path_info(&request, &out), 0);
  EXPECT_EQ(out, nullptr) << "a path kind other than 9 leaves out null";
}

TEST_P(PathGetterTest, FbrxGetterLooksUpTheLow16Bits) {
  const rfc_path_table_info_type* table = card_->get_fbrx_path_table_cfg();
  const uint16_t first = table->rows[0].path;
  const rfc_fbrx_path_ag_data_type* out = nullptr;
  // The added 0x30000 lies above the low 16 bits. A first path of 5 is passed as 0x30005 and must
  // still be found as 5.
  ASSERT_EQ(card_->fbrx_cfg_data_get(0x30000ul + first, &out), 1);
  EXPECT_EQ(out, table->rows[0].record);
  EXPECT_EQ(out->count_again, out->count);
  // Rows ascend, so the number after the last one has no row. That needs a last path below 0xFFFF,
  // because 0x10000 would be looked up as path 0.
  EXPECT_EQ(card_->fbrx_cfg_data_get(table->rows[table->count - 1].path + 1ul, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(card_->fbrx_cfg_data_get(first, nullptr), 0);
}

RF_INSTANTIATE_FOR_EVERY_MODULE(PathGetterTest);

// ---- cardmod_a's path tables ------------------------------------------------------------------

void expect_table(const rfc_path_table_info_type* table, const PathTableFacts& facts,
                  const char* what) {
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, facts.rows) << what;
  // Stops before the first and last rows are read, since an empty table has neither.
  ASSERT_GT(table->count, 0) << what;
  EXPECT_EQ(table->rows[0].path, facts.first) << what;
  EXPECT_EQ(table->rows[table->count - 1].path, facts.last) << what;
}

TEST_F(RfHostTest, CardmodAPathTablesHaveTheirRowCountsAndRanges) {
  // The module is a local, so it is released when the test body ends, before TearDown clears the
  // instance pointers.
  std::unique_ptr<CardModule> module = load_registered("cardmod_a");
  ASSERT_NE(module, nullptr);
  rfc_common_data* card = module->card_instance();
  expect_table(card->get_antenna_path_table_cfg(), kCardmodAAntennaSwitchPaths,
               "antenna-switch paths");
  expect_table(card->get_sig_path_table_cfg(), kCardmodASignalPaths, "signal paths");
  expect_table(card->get_fbrx_path_table_cfg(), kCardmodAFbrxPaths, "FBRX paths");
}

}  // namespace
