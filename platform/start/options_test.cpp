/*
 * Checks the option parser, the deadline arithmetic and the image loader through their public
 * functions. The first two are table-driven: each row carries its input and the expected result,
 * and one parameterized body compares them, skipping the result fields when a refusal is expected.
 * The loader tests write small files into the test temporary directory and load them back,
 * matching parts of the error text to prove which check refused the file.
 */
#include "platform/start/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/testing/case_name.h"

namespace {

// One command line and what it should parse to. The fields from log_codes on have defaults, so
// rows that don't concern them can stop after config_path; since rows are positional, a new field
// belongs at the end, with a default.
struct Case {
  const char* name;
  std::vector<const char*> args;
  bool ok;
  uint64_t run_for_ms;
  bool trace;
  const char* config_path;
  std::vector<uint16_t> log_codes = {};
  bool ping_peer = false;
  std::vector<tp::sim::DiagCommand> diag_commands = {};
  std::vector<tp::sim::MsgMask> msg_masks = {};
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in its
// messages instead of a raw dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StartOptionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(StartOptionsTest, ParsesOrRefuses) {
  const Case& c = GetParam();
  // The parser starts at index 1, so a program name has to fill argv[0]; without it the first
  // argument under test would be skipped.
  std::vector<const char*> argv{"tidepool"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  tp::sim::StartOptions options;
  std::string error;
  ASSERT_EQ(tp::sim::parse_start_options(static_cast<int>(argv.size()), argv.data(), &options,
                                         &error),
            c.ok)
      << error;
  // A refused command line may leave options partly filled, so only the presence of a message is
  // checked and the expected fields of such rows are ignored.
  if (!c.ok) {
    EXPECT_FALSE(error.empty()) << "a refusal says why";
    return;
  }
  EXPECT_EQ(options.run_for_ms, c.run_for_ms);
  EXPECT_EQ(options.trace, c.trace);
  EXPECT_EQ(options.config_path, c.config_path);
  EXPECT_EQ(options.log_codes, c.log_codes);
  EXPECT_EQ(options.ping_peer, c.ping_peer);
  EXPECT_EQ(options.diag_commands, c.diag_commands);
  EXPECT_EQ(options.msg_masks, c.msg_masks);
}

// The rows sit on the edges of the parsers. 18446744073709551615 is the largest uint64_t and
// passes, one more is refused; "65536" is one past what an ssid holds. "--config-ish" shows that
// names match whole, not by prefix. In diag_cmds_in_order, the three commands tell an absent time
// (nullopt) from 250 and from an explicit 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StartOptionsTest,
    ::testing::Values(
        Case{"none", {}, true, 0, false, ""},
        Case{"run_for_separate", {"--run-for", "300"}, true, 300, false, ""},
        Case{"run_for_equals", {"--run-for=25", "--trace"}, true, 25, true, ""},
        Case{"run_for_missing_value", {"--run-for"}, false, 0, false, ""},
        Case{"run_for_zero", {"--run-for", "0"}, false, 0, false, ""},
        Case{"run_for_not_a_number", {"--run-for", "12ms"}, false, 0, false, ""},
        Case{"run_for_largest_word", {"--run-for", "18446744073709551615"}, true,
             18446744073709551615u, false, ""},
        Case{"run_for_beyond_a_word", {"--run-for", "18446744073709551616"}, false, 0, false, ""},
        Case{"trace_with_value", {"--trace=1"}, false, 0, false, ""},
        Case{"unknown", {"--config-ish"}, false, 0, false, ""},
        Case{"config_separate", {"--config", "a.cfgimg"}, true, 0, false, "a.cfgimg"},
        Case{"config_equals", {"--config=b.cfgimg", "--trace"}, true, 0, true, "b.cfgimg"},
        Case{"config_missing_path", {"--config"}, false, 0, false, ""},
        Case{"config_empty_path", {"--config="}, false, 0, false, ""},
        Case{"log_codes_repeat", {"--log-code", "0x1CD3", "--log-code=4096"}, true, 0, false, "",
             {0x1CD3, 4096}},
        Case{"log_code_too_big", {"--log-code", "0x10000"}, false, 0, false, ""},
        Case{"log_code_bare_hex_prefix", {"--log-code=0x"}, false, 0, false, ""},
        Case{"log_code_missing", {"--log-code"}, false, 0, false, ""},
        Case{"msg_masks_repeat", {"--msg-mask", "7:0x1C", "--msg-mask=0x2710:4294967295"}, true, 0,
             false, "", {}, false, {}, {{7, 0x1C}, {10000, 0xFFFFFFFF}}},
        Case{"msg_mask_without_mask", {"--msg-mask", "7"}, false, 0, false, ""},
        Case{"msg_mask_ssid_too_big", {"--msg-mask", "65536:1"}, false, 0, false, ""},
        Case{"msg_mask_not_a_number", {"--msg-mask=7:x"}, false, 0, false, ""},
        Case{"msg_mask_missing", {"--msg-mask"}, false, 0, false, ""},
        Case{"ping_peer", {"--run-for", "3000", "--ping-peer"}, true, 3000, false, "", {}, true},
        Case{"ping_peer_with_value", {"--ping-peer=1"}, false, 0, false, ""},
        Case{"diag_cmds_in_order",
             {"--diag-cmd", "4B2503120000", "--diag-cmd=4b25@250", "--diag-cmd", "7f@0"},
             true,
             0,
             false,
             "",
             {},
             false,
             {{{0x4B, 0x25, 0x03, 0x12, 0x00, 0x00}, std::nullopt},
              {{0x4B, 0x25}, 250},
              {{0x7F}, 0}}},
        Case{"diag_cmd_odd_digits", {"--diag-cmd", "4B2"}, false, 0, false, ""},
        Case{"diag_cmd_not_hex", {"--diag-cmd", "4G25"}, false, 0, false, ""},
        Case{"diag_cmd_hex_prefix", {"--diag-cmd", "0x4B25"}, false, 0, false, ""},
        Case{"diag_cmd_empty", {"--diag-cmd="}, false, 0, false, ""},
        Case{"diag_cmd_no_packet", {"--diag-cmd", "@100"}, false, 0, false, ""},
        Case{"diag_cmd_empty_ms", {"--diag-cmd", "4B25@"}, false, 0, false, ""},
        Case{"diag_cmd_bad_ms", {"--diag-cmd", "4B25@10ms"}, false, 0, false, ""},
        Case{"diag_cmd_negative_ms", {"--diag-cmd", "4B25@-1"}, false, 0, false, ""},
        Case{"diag_cmd_missing", {"--diag-cmd"}, false, 0, false, ""}),
    tp::testing::CaseName());

// The end of a run on the host's monotonic clock: a run whose end does not
// fit would never end (or end at once), so it is refused.
struct DeadlineCase {
  const char* name;
  timespec now;
  uint64_t ms;
  bool fits;
  // Compared only when fits is true; refused rows leave it zeroed.
  timespec end;
};

// The last whole second both the nanosecond count and time_t hold.
constexpr time_t kLastClockSecond = static_cast<time_t>(std::min<int64_t>(
    std::numeric_limits<time_t>::max(), std::numeric_limits<int64_t>::max() / 1'000'000'000));

class RunForDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

// The preset of -1 in both fields is a value no successful call produces, so a call that returned
// true without writing the result would fail the comparison.
TEST_P(RunForDeadlineTest, FitsTheClockOrIsRefused) {
  const DeadlineCase& c = GetParam();
  timespec end{-1, -1};
  ASSERT_EQ(tp::sim::run_for_deadline(c.now, c.ms, &end), c.fits);
  if (!c.fits) return;
  EXPECT_EQ(end.tv_sec, c.end.tv_sec);
  EXPECT_EQ(end.tv_nsec, c.end.tv_nsec);
}

// In "normal", 250000000 ns plus 500 ms is 750000000 ns, with no carry. "largest_word" would
// overflow if the milliseconds were multiplied before being checked. "no_second_left" starts at
// the last whole second, so adding 1000 ms must be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RunForDeadlineTest,
    ::testing::Values(
        DeadlineCase{"normal", {100, 250'000'000}, 500, true, {100, 750'000'000}},
        DeadlineCase{"carries_into_seconds", {7, 999'999'999}, 1, true, {8, 999'999}},
        DeadlineCase{"whole_seconds", {0, 0}, 3'600'000, true, {3600, 0}},
        // 10^20 ns: past the clock's 2^63 ns.
        DeadlineCase{"fourteen_nines", {100, 0}, 99999999999999u, false, {}},
        DeadlineCase{"largest_word", {100, 0}, 18446744073709551615u, false, {}},
        DeadlineCase{"no_second_left", {kLastClockSecond, 0}, 1000, false, {}}),
    tp::testing::CaseName());

// Image files of the loader's cases.
class ConfigImageFile : public ::testing::Test {
 protected:
  // Naming the file after the running test keeps tests from overwriting each other's images.
  // Within one test each call truncates and reuses the same path, so a file must be loaded before
  // the next write.
  std::string write(const std::string& bytes) {
    const std::string path = ::testing::TempDir() + "/config_image_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // A CFGL header with no entries whose total size field says |total|.
  static std::string header(uint8_t total) {
    // The explicit length of 8 is needed because the literal contains zero bytes; without it the
    // string would end after the \x02. With one byte for the total and three zeros above it, the
    // result is 12 bytes long and totals up to 255 can be expressed.
    return std::string("CFGL\x02\x00\x00\x00", 8) + std::string(1, static_cast<char>(total)) +
           std::string(3, '\0');
  }
  tp::sim::ConfigImage image_;
  std::string error_;
};

TEST_F(ConfigImageFile, MissingFileIsRefusedByName) {
  EXPECT_FALSE(tp::sim::load_config_image("/nonexistent/x.cfgimg", &image_, &error_));
  EXPECT_NE(error_.find("cannot read configuration image '/nonexistent/x.cfgimg'"),
            std::string::npos)
      << error_;
  // This is the system's text for ENOENT, so it shows that the reason for the failed open reaches
  // the message.
  EXPECT_NE(error_.find("No such file"), std::string::npos) << error_;
}

// Each input gets past one more check than the one before. The 19-byte text is long enough but
// lacks the CFGL start, "CFGL" alone is shorter than a header, and the last is a complete 12-byte
// header that claims 13 bytes.
TEST_F(ConfigImageFile, OnlyWholeConfigurationImagesAreMapped) {
  EXPECT_FALSE(tp::sim::load_config_image(write("not an image at all"), &image_, &error_));
  EXPECT_NE(error_.find("not a configuration image"), std::string::npos) << error_;
  EXPECT_FALSE(tp::sim::load_config_image(write("CFGL"), &image_, &error_));
  EXPECT_NE(error_.find("not a configuration image"), std::string::npos) << error_;
  EXPECT_FALSE(tp::sim::load_config_image(write(header(13)), &image_, &error_));
  EXPECT_NE(error_.find("its header gives 13 bytes, the file holds 12"), std::string::npos)
      << error_;
}

TEST_F(ConfigImageFile, ImageLandsEightByteAligned) {
  // 12 header bytes plus 8 more make 20, which is not a multiple of 8, so the last storage word is
  // only half used. The header's total of 12 is less than the file's length, and the loaded size
  // must still be 20.
  const std::string bytes = header(12) + "trailing";
  ASSERT_TRUE(tp::sim::load_config_image(write(bytes), &image_, &error_)) << error_;
  EXPECT_EQ(image_.address() % 8, 0u);
  ASSERT_EQ(image_.size(), bytes.size());
  EXPECT_EQ(
      std::memcmp(reinterpret_cast<const void*>(image_.address()), bytes.data(), bytes.size()), 0);
}

}  // namespace
