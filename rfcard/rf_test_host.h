// Test host for the RF card modules: a fixture that starts every test from
// the host's start state, and the loader of the built modules.
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "rfcard/host/card_module.h"
#include "rfcard/host/rfc_host_sim.h"
#include "rfcard/module_facts.h"

// Test output names a module by its file name.
inline void PrintTo(const ModuleFacts& facts, std::ostream* out) {
  *out << facts.module;
}

// Test output names a table-driven case by its name.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The path of a built module, e.g. ".../modules/cardmod_a.so".
std::string module_path(const char* module);

// Loads and registers |module|; null (with a test failure) when it cannot be loaded.
std::unique_ptr<CardModule> load_registered(const char* module);

// The exported symbol "{card}{suffix}" of |module|, or null.
void* card_symbol(const CardModule& module, const ModuleFacts& facts, const char* suffix);

class RfHostTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// RfHostTest over the twelve modules, named by module.
class RfModuleTest : public RfHostTest, public testing::WithParamInterface<ModuleFacts> {
 protected:
  void SetUp() override;
  void TearDown() override;

  const ModuleFacts& facts() const { return GetParam(); }
  std::unique_ptr<CardModule> module_;
  rfc_common_data* card_ = nullptr;
};

// A whole-name match against a POSIX extended regular expression (the C
// library's matcher: GCC 12's <regex> draws false maybe-uninitialized
// warnings in optimised sanitizer builds).
class NamePattern {
 public:
  explicit NamePattern(const char* pattern);
  ~NamePattern();
  NamePattern(const NamePattern&) = delete;
  NamePattern& operator=(const NamePattern&) = delete;

  bool matches(const std::string& name) const;

 private:
  regex_t compiled_;
};

// RfModuleTest that also knows the module's exported tables and their sizes.
class RfModuleTablesTest : public RfModuleTest {
 protected:
  void SetUp() override;

  // The exported table "{card}_{table}", or null.
  const void* table(const std::string& name) const;
  template <typename T>
  const T* table_as(const std::string& name) const {
    return static_cast<const T*>(table(name));
  }
  bool exports(const std::string& name) const { return tables_.count(name) != 0; }
  // The size of "{card}_{name}" in bytes; 0 when it is not exported.
  size_t size_of(const std::string& name) const;
  // How many exported tables match |pattern| (after "{card}_").
  size_t count_matching(const char* pattern) const;

  std::map<std::string, size_t> tables_;  // name after "{card}_" -> size
};

#define RF_INSTANTIATE_FOR_EVERY_MODULE(suite)                                   \
  INSTANTIATE_TEST_SUITE_P(Modules, suite, testing::ValuesIn(kModuleFacts),      \
                           [](const testing::TestParamInfo<ModuleFacts>& info) { \
                             return std::string(info.param.module);              \
                           })
