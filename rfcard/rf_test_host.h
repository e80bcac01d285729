// Test host for the RF card modules: a fixture that starts every test from
// the host's start state, and the loader of the built modules.
#pragma once

#include <gtest/gtest.h>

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

#define RF_INSTANTIATE_FOR_EVERY_MODULE(suite)                                   \
  INSTANTIATE_TEST_SUITE_P(Modules, suite, testing::ValuesIn(kModuleFacts),      \
                           [](const testing::TestParamInfo<ModuleFacts>& info) { \
                             return std::string(info.param.module);              \
                           })
