#include "platform/start/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<const char*> args;
  bool ok;
  uint64_t run_for_ms;
  bool trace;
  const char* config_path;
  std::vector<uint16_t> log_codes = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StartOptionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(StartOptionsTest, ParsesOrRefuses) {
  const Case& c = GetParam();
  std::vector<const char*> argv{"tidepool"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  tp::sim::StartOptions options;
  std::string error;
  ASSERT_EQ(tp::sim::parse_start_options(static_cast<int>(argv.size()), argv.data(), &options,
                                         &error),
            c.ok)
      << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty()) << "a refusal says why";
    return;
  }
  EXPECT_EQ(options.run_for_ms, c.run_for_ms);
  EXPECT_EQ(options.trace, c.trace);
  EXPECT_EQ(options.config_path, c.config_path);
  EXPECT_EQ(options.log_codes, c.log_codes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartOptionsTest,
    ::testing::Values(
        Case{"none", {}, true, 0, false, ""},
        Case{"run_for_separate", {"--run-for", "300"}, true, 300, false, ""},
        Case{"run_for_equals", {"--run-for=25", "--trace"}, true, 25, true, ""},
        Case{"run_for_missing_value", {"--run-for"}, false, 0, false, ""},
        Case{"run_for_zero", {"--run-for", "0"}, false, 0, false, ""},
        Case{"run_for_not_a_number", {"--run-for", "12ms"}, false, 0, false, ""},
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
        Case{"log_code_missing", {"--log-code"}, false, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Image files of the loader's cases.
class ConfigImageFile : public ::testing::Test {
 protected:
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
  EXPECT_NE(error_.find("No such file"), std::string::npos) << error_;
}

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
  const std::string bytes = header(12) + "trailing";
  ASSERT_TRUE(tp::sim::load_config_image(write(bytes), &image_, &error_)) << error_;
  EXPECT_EQ(image_.address() % 8, 0u);
  ASSERT_EQ(image_.size(), bytes.size());
  EXPECT_EQ(
      std::memcmp(reinterpret_cast<const void*>(image_.address()), bytes.data(), bytes.size()), 0);
}

}  // namespace
