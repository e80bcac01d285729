/*
 * Checks the ring-log commands from the host's side: when their table is registered, how requests
 * are told apart by code, and the exact answer and packet length of each command. Requests go
 * through the simulated driver to the handler, and the packets that come back are compared as
 * decoded text or words. The fixture has already built and registered the tables, so tests of
 * other arrangements first take them down. The long command test is one session, in which later
 * steps rely on logs opened by earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/lsm/diag_lsm_test_tbl.h"
#include "diagnostics/ulogdiag/ulogdiag_test_fixture.h"

namespace tp::testing {
namespace {

// Looks through all rows of all announced tables for one with exactly this code range. Codes
// 0x3100 to 0x310F cover the 16 commands.
bool serves_subsystem_77(const std::vector<std::vector<sim::diag::AnnouncedRow>>& tables,
                         uint16_t first, uint16_t last) {
  for (const auto& table : tables) {
    for (const auto& row : table) {
      if (row.subsystem_id == 77 && row.command_class == 0xFF && row.first_code == first &&
          row.last_code == last && row.root_field == 0xFF) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(UlogDiagTest, InitRegistersTheTableOnlyOnceTheTablesAreBuilt) {
  EXPECT_EQ(base_, 0x3100) << "the default base keeps the command in the low byte";
  EXPECT_TRUE(serves_subsystem_77(driver_.announced_tables(), 0x3100, 0x310F));
  // The fixture registered the table already, so it has to go first; otherwise the row found below
  // could be the old one.
  ASSERT_EQ(diagpkt_tbl_dereg_all(), 1);
  diag_lsm_test_tbl_built.store(0);
  ULogDiag_Init();
  EXPECT_FALSE(serves_subsystem_77(driver_.announced_tables(), 0x3100, 0x310F));
  const auto lines = log_lines("DiagLSM_Errors");
  EXPECT_EQ(lines.back(), "ULogDiag_Init: diag subsys table not yet initialized");
}

TEST_F(UlogDiagTest, ABaseWithBitsInTheCommandByteAnswersEveryCommandNotACommand) {
  ASSERT_EQ(diagpkt_tbl_dereg_all(), 1);
  // The base is changed while no table is registered. Then the tables are built and registered in
  // the order ULogDiag_Init demands.
  diag_ulogdiag_processor_id = 0x3010;
  diag_lsm_test_tbl_init();
  ULogDiag_Init();
  base_ = 0x3010;
  for (uint8_t number = 0; number < 16; ++number) {
    SCOPED_TRACE(number);
    // Command n now arrives with low byte 0x10 + n, that is 16 to 31, beyond the handler's 16
    // entries. Even the valid commands therefore get error 20. Command 1 is built separately
    // because it carries a name, not words.
    const auto answer = ask_decoded(number == 1 ? open("diagUlogDT") : command(number, 1, 0));
    EXPECT_EQ(answer.error, uint8_t{20});
  }
}


// The steps run in order on one open-log table. Numbers follow the first opens: "SMEM ULOG" is 1,
// "diagUlogDT" 2 and "Empty" 3. Opening "smem ulog" later finds log 1 again, and number 9 stays
// unopened.
TEST_F(UlogDiagTest, CommandsAsAHostSendsThem) {
  make_local_log("SMEM ULOG", 1024);
  make_local_log("Empty", 256);
  uint32_t total = 0, count = 0;
  char names[1024];
  ASSERT_EQ(ULogCore_ListLogs(0, &total, sizeof names, &count, names), 0);
  ASSERT_EQ(total, 6u) << "the client's four logs and the two made here";
  // The length is that of the whole packet: 8 bytes for a one-word result, 12 for version and
  // open, and 13 for an error, one more than the 12-byte request. The header-text answer is sent
  // at full size, 12 + 1024 bytes, although it holds no text. The oversized plug-in request claims
  // 0x0801 = 2049 bytes, one above the limit.
  const struct {
    const char* what;
    Bytes request;
    std::string answer;
    size_t length;
  } steps[] = {
      {"version", command(0), "version: version 1.0", 12},
      {"open SMEM ULOG", open("SMEM ULOG"), "open: log 1 (opened)", 12},
      {"open diagUlogDT", open("diagUlogDT"), "open: log 2 (opened)", 12},
      {"open SMEM ULOG again", open("smem ulog"), "open: log 1 (opened)", 12},
      {"open Empty", open("Empty"), "open: log 3 (opened)", 12},
      {"open a name that is no log", open("NoSuchLog"), "open: log 0 (no log of that name)", 12},
      {"open without a name", sim::diag::ulog_request(base_, 1, Bytes{}),
       "open: log 0 (no log of that name)", 12},
      {"enable log 0", command(2, 0), "enable: result -1", 8},
      {"enable an enabled log", command(2, 1), "enable: result 6", 8},
      {"resize a lock-free log", command(3, 2, 4096), "resize: result -1", 8},
      {"mode 1 on an empty log", command(5, 3, 1),
       "read: status 1 (records), 4 bytes; reader status 0x0", 17},
      {"mode 3", command(5, 3, 3), "read: status 3 (records, records lost), 0 bytes; reader status 0x0",
       13},
      {"read a log never opened", command(5, 9, 0), "read: error 0x13 (log not open)", 13},
      {"header text", command(6, 1, 0), "header text: result 0, 0 bytes", 1036},
      {"disable", command(7, 3), "disable: result 0", 8},
      {"command 8", command(8), "not a command: error 0x14 (not a command)", 13},
      {"ring interface", command(9, 3), "ring interface: result 0", 8},
      {"setting 10", command(10, 3, 5), "setting: result 16", 8},
      {"setting 11 above 127", command(11, 3, 200), "setting: result 2", 8},
      {"plug-in command", command(12, 7, 1), "plug-in command: result 5", 8},
      {"plug-in data above 2048",
       sim::diag::ulog_request(base_, 13, Bytes{7, 0, 0, 0, 0x01, 0x08, 0, 0, 0xAB}),
       "plug-in data: result 15", 8},
      {"plug-in data", sim::diag::ulog_request(base_, 13, Bytes{7, 0, 0, 0, 1, 0, 0, 0, 0xAB}),
       "plug-in data: result 5", 8},
      {"command 13 of 12 bytes", command(13, 7, 0), "plug-in data: error 0x15 (request too short)", 13},
      {"command 13 with w2 past the request",
       sim::diag::ulog_request(base_, 13, Bytes{7, 0, 0, 0, 100, 0, 0, 0, 0xAB}),
       "plug-in data: result 5", 8},
      {"transport mode of log 0", command(14, 0, 1), "transport mode: result 9", 8},
      {"command 15", command(15), "not a command: error 0x14 (not a command)", 13},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const Bytes packet = ask(step.request);
    EXPECT_EQ(sim::diag::describe_ulog_answer(packet), step.answer);
    EXPECT_EQ(packet.size(), step.length);
  }
  const auto list = ask_decoded(command(4, 0));
  // Result, total number of logs, the start that was asked for, and the number of names in this
  // answer.
  EXPECT_EQ(list.words, (std::vector<uint32_t>{0, 6, 0, 6}));
  EXPECT_EQ(list.names.size(), 6u);
  EXPECT_EQ(list.names.front(), "Empty") << "newest first";
  EXPECT_EQ(ask(command(4, 0)).size(), 20u + 24 * 6);
  // Starting at 5 in a list of six leaves just the last name.
  EXPECT_EQ(ask_decoded(command(4, 5)).names, std::vector<std::string>{list.names.back()});
}

// The sizes repeat the handler's kNeeded. Commands 0 and 1 are left out because they need only the
// header, 8 and 15 because they are not commands.
TEST_F(UlogDiagTest, EveryCommandOneByteShortOfItsFieldsGetsError21) {
  const struct {
    uint8_t command;
    size_t needed;
  } cases[] = {{2, 8},  {3, 12}, {4, 8},   {5, 12},  {6, 12}, {7, 8},
               {9, 8},  {10, 9}, {11, 9}, {12, 12}, {13, 13}, {14, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Bytes request = command(c.command, 1, 1);
    // The built request has 12 bytes. It is cut to 7 for the commands that need 8, and stays at 12
    // for command 13, which also needs a byte of data.
    request.resize(c.needed - 1);
    const auto answer = ask_decoded(request);
    EXPECT_EQ(answer.error, uint8_t{21});
  }
}

}  // namespace
}  // namespace tp::testing
