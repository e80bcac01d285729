// Reading back the crash line and record that the simulated error device
// leaves behind when the domain ends.
#include "health/testing/crash_expect.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "health/err_coredump.h"
#include "platform/platform.h"

namespace tp::testing {
namespace {

// Turns the text a dying domain prints into a structure that a matcher can compare, and manages
// the file that holds the raw record. The last crash line in the output is split into key=value
// fields and converted to numbers and strings, while the kernel code comes from a separate line.
// The matcher reports mismatches by field name. The record file works through an environment
// variable shared by the parent and the death test's child, so it must be constructed before the
// child starts.
constexpr char kLinePrefix[] = "err_dak_pd: crash ";
constexpr char kRaiseLine[] = "velo_raise_error code=";

// Splits the line into its key=value fields, left to right; quoted values
// are unescaped.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // Scanning stops at the first stretch with no '=' left, so trailing words without a value are
    // dropped.
    const size_t equals = line.find('=', pos);
    if (equals == std::string::npos) break;
    const std::string key = line.substr(pos, equals - pos);
    pos = equals + 1;
    std::string value;
    if (pos < line.size() && line[pos] == '"') {
      // Quoted values may hold spaces and '=', so they are read up to the closing quote and not to
      // the next space.
      for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        char c = line[pos];
        // A backslash makes the next character literal unless it is n, t or x, so \" yields a
        // quote without ending the value.
        if (c == '\\' && pos + 1 < line.size()) {
          c = line[++pos];
          if (c == 'n') {
            c = '\n';
          } else if (c == 't') {
            c = '\t';
          } else if (c == 'x' && pos + 2 < line.size()) {
            // Two hex digits follow the x: for \x1b the substring "1b" gives 27, and skipping two
            // leaves the loop's own step to pass the last digit.
            c = static_cast<char>(std::stoul(line.substr(pos + 1, 2), nullptr, 16));
            pos += 2;
          }
        }
        value += c;
      }
      ++pos;  // the closing quote
    } else {
      const size_t end = line.find(' ', pos);
      value = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? line.size() : end;
    }
    // If a key occurs twice, the later value replaces the earlier one.
    fields[key] = value;
  }
  return fields;
}

// A missing key reads as 0. Base 0 lets the prefix choose the radix, so "0x10" gives 16 and "10"
// gives 10; a value that is not a number makes stoul throw.
uint32_t word(const std::map<std::string, std::string>& fields, const char* key) {
  const auto it = fields.find(key);
  return it == fields.end() ? 0 : static_cast<uint32_t>(std::stoul(it->second, nullptr, 0));
}

std::string text(const std::map<std::string, std::string>& fields, const char* key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

class CrashMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  explicit CrashMatcher(ExpectedCrash expected) : expected_(std::move(expected)) {}

  bool MatchAndExplain(const std::string& output,
                       ::testing::MatchResultListener* listener) const override {
    const std::optional<CrashLine> crash = parse_crash_line(output);
    if (!crash) {
      *listener << "no crash line in the output";
      return false;
    }
    bool ok = true;
    // Notes a mismatch and carries on, so one failure message lists every differing field instead
    // of the first alone.
    auto check = [&](const char* what, const auto& actual, const auto& wanted) {
      if (actual == wanted) return;
      ok = false;
      *listener << what << " is " << ::testing::PrintToString(actual) << ", not "
                << ::testing::PrintToString(wanted) << "; ";
    };
    check("file", crash->file, expected_.file);
    check("text", crash->text, expected_.text);
    if (expected_.line) check("line", crash->line, *expected_.line);
    if (expected_.p1) check("p1", crash->params[0], *expected_.p1);
    if (expected_.p2) check("p2", crash->params[1], *expected_.p2);
    if (expected_.p3) check("p3", crash->params[2], *expected_.p3);
    if (expected_.aux) check("aux", crash->aux, *expected_.aux);
    if (expected_.message) check("message", crash->message, *expected_.message);
    if (expected_.err_flags) check("err_flags", crash->err_flags, *expected_.err_flags);
    if (expected_.hdr_flags) check("hdr_flags", crash->hdr_flags, *expected_.hdr_flags);
    // Compared as an optional, unlike the fields above: when no raise line was printed, the empty
    // value counts as a mismatch.
    if (expected_.kernel_code) check("kernel code", crash->kernel_code, expected_.kernel_code);
    return ok;
  }

  void DescribeTo(std::ostream* os) const override {
    *os << "has a crash line from " << ::testing::PrintToString(expected_.file) << " with text "
        << ::testing::PrintToString(expected_.text);
  }

 private:
  ExpectedCrash expected_;
};

}  // namespace

void attach_crash_record() {
  tp::sim::err_dak_pd_install();
  tp::sim::ErrDakPdOpen open;
  // An open that is already on record is left as it is, which makes repeated calls harmless.
  if (tp::sim::err_dak_pd_last_open(&open)) return;
  // Static, so the buffer handed to the driver stays valid after this function returns.
  static uint8_t driver_buffer[2048];
  velo_dak_open(tp::sim::kErrDakPdPath, coredump.header, coredump.err, driver_buffer,
                sizeof driver_buffer);
}

std::optional<CrashLine> parse_crash_line(const std::string& output) {
  // Searches from the end, so the last crash line wins if the output holds several.
  const size_t start = output.rfind(kLinePrefix);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = output.find('\n', start);
  const size_t from = start + sizeof kLinePrefix - 1;
  const auto fields =
      fields_of(output.substr(from, end == std::string::npos ? std::string::npos : end - from));
  CrashLine crash;
  crash.descriptor = word(fields, "desc");
  crash.file = text(fields, "file");
  crash.line = word(fields, "line");
  crash.text = text(fields, "text");
  crash.params[0] = word(fields, "p1");
  crash.params[1] = word(fields, "p2");
  crash.params[2] = word(fields, "p3");
  crash.err_flags = word(fields, "err_flags");
  crash.hdr_flags = word(fields, "hdr_flags");
  crash.aux = text(fields, "aux");
  crash.message = text(fields, "msg");
  // The raise line is looked for in the whole output, because it is not part of the crash line.
  // Its code is parsed as hex, with or without a 0x prefix.
  if (const size_t raise = output.find(kRaiseLine); raise != std::string::npos) {
    crash.kernel_code = static_cast<uint32_t>(
        std::stoul(output.substr(raise + sizeof kRaiseLine - 1), nullptr, 16));
  }
  return crash;
}

::testing::Matcher<const std::string&> CrashIs(ExpectedCrash expected) {
  // The gtest matcher takes ownership of the new object.
  return ::testing::MakeMatcher(new CrashMatcher(std::move(expected)));
}

CrashRecordFile::CrashRecordFile() {
  // A threadsafe death test runs the program again, so this constructor runs in the child too.
  // Taking the inherited path there keeps both processes on one file, although their process ids
  // differ.
  if (const char* inherited = getenv(tp::sim::kCrashRecordFileEnv)) {
    path_ = inherited;
  } else {
    const char* dir = getenv("TMPDIR");
    std::ostringstream name;
    name << (dir != nullptr ? dir : "/tmp") << "/tp_crash_record_" << getpid();
    path_ = name.str();
    setenv(tp::sim::kCrashRecordFileEnv, path_.c_str(), 1);
  }
  // Removes any leftover, so bytes() cannot return the record of an earlier run.
  std::remove(path_.c_str());
}

// The variable stays set, so a later object in the same process reuses this path.
CrashRecordFile::~CrashRecordFile() {
  std::remove(path_.c_str());
}

std::vector<uint8_t> CrashRecordFile::bytes() const {
  std::ifstream in(path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

tp::sim::CrashRecordFields CrashRecordFile::fields() const {
  tp::sim::CrashRecordFields fields{};
  const std::vector<uint8_t> record = bytes();
  // An EXPECT is used because ASSERT cannot appear in a function that returns a value. On a wrong
  // size the test fails and the caller gets zeroed fields.
  EXPECT_EQ(record.size(), tp::sim::kCrashRecordBytes) << "no crash record in " << path_;
  if (record.size() == tp::sim::kCrashRecordBytes) {
    tp::sim::decode_crash_record(record.data(), record.data() + tp::sim::kCrashHeaderBytes,
                                 &fields);
  }
  return fields;
}

}  // namespace tp::testing
