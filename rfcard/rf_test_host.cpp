#include "rfcard/rf_test_host.h"

#include "rfcard/module_exports.h"

std::string module_path(const char* module) {
  return std::string(RFCARD_MODULE_DIR) + "/" + module + ".so";
}

std::unique_ptr<CardModule> load_registered(const char* module) {
  std::string error;
  std::unique_ptr<CardModule> loaded = CardModule::open(module_path(module), &error);
  if (loaded == nullptr) {
    ADD_FAILURE() << module << " must load with every import resolved: " << error;
    return nullptr;
  }
  loaded->register_module();
  return loaded;
}

void* card_symbol(const CardModule& module, const ModuleFacts& facts, const char* suffix) {
  return module.symbol((std::string(facts.card) + suffix).c_str());
}

namespace {

// These pointers are static and outlive a test, so they are nulled on both sides of it. Otherwise
// a test could see a card object of an earlier module.
void clear_instance_pointers() {
  rfc_common_data::rfc_common_data_ptr = nullptr;
  rfc_lte_data::rfc_lte_data_ptr = nullptr;
  rfc_nr5g_data::rfc_nr5g_data_ptr = nullptr;
  rfc_wcdma_data::rfc_wcdma_data_ptr = nullptr;
  rfc_gsm_data::rfc_gsm_data_ptr = nullptr;
}

}  // namespace

void RfHostTest::SetUp() {
  rfhost_sim::reset();
  clear_instance_pointers();
}

void RfHostTest::TearDown() {
  clear_instance_pointers();
}

void RfModuleTest::SetUp() {
  RfHostTest::SetUp();
  module_ = load_registered(facts().module);
  ASSERT_NE(module_, nullptr);
  card_ = module_->card_instance();
  ASSERT_NE(card_, nullptr) << "the card interface must hand out the common card object";
}

void RfModuleTest::TearDown() {
  module_.reset();  // frees the module's card objects while their code is still loaded
  RfHostTest::TearDown();
}

void RfModuleTablesTest::SetUp() {
  RfModuleTest::SetUp();
  // A fatal assertion in the base SetUp returns from that function only, so without this check
  // setup would go on without a module.
  if (HasFatalFailure()) return;
  ModuleExports exports;
  ASSERT_TRUE(read_module_exports(module_path(facts().module), &exports));
  const std::string prefix = std::string(facts().card) + "_";
  for (const auto& [name, size] : exports.objects) {
    if (name.starts_with(prefix)) tables_[name.substr(prefix.size())] = size;
  }
}

const void* RfModuleTablesTest::table(const std::string& name) const {
  return card_symbol(*module_, facts(), ("_" + name).c_str());
}

size_t RfModuleTablesTest::size_of(const std::string& name) const {
  const auto it = tables_.find(name);
  return it == tables_.end() ? 0 : it->second;
}

size_t RfModuleTablesTest::count_matching(const char* pattern) const {
  const NamePattern family(pattern);
  size_t count = 0;
  for (const auto& entry : tables_) count += family.matches(entry.first) ? 1 : 0;
  return count;
}

NamePattern::NamePattern(const char* pattern) {
  // The parentheses make the anchors cover the whole pattern: a|b becomes ^(a|b)$, while ^a|b$
  // would also match "ax".
  const std::string anchored = "^(" + std::string(pattern) + ")$";
  if (regcomp(&compiled_, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    // The destructor and matches() need a compiled expression, so a bad pattern is replaced by one
    // that matches only an empty name.
    regcomp(&compiled_, "^$", REG_EXTENDED | REG_NOSUB);
  }
}

NamePattern::~NamePattern() {
  regfree(&compiled_);
}

bool NamePattern::matches(const std::string& name) const {
  return regexec(&compiled_, name.c_str(), 0, nullptr, 0) == 0;
}
