// Variant descriptions: the line format rfgen reads and the design it builds
// from one base description and the deltas a module applies over it.
//
// Line format (one statement per line, '#' starts a comment):
//   <kind> <key> [<attribute>=<value> ...]   defines the record (kind, key);
//                                            a later definition replaces it
//                                            in place, keeping its position
//   drop <kind> <key>                        removes the record
// Values hold no spaces.  Numbers are decimal or 0x-hex; number lists are
// comma-separated items, each a number or an inclusive range "a-b".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rfgen {

// A description that cannot be read; what() starts with "file:line: ".
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Record {
  std::string kind;
  std::string key;
  std::string origin;  // "file:line" of the definition
  std::vector<std::pair<std::string, std::string>> attributes;

  bool has(std::string_view name) const;
  // The attribute's text; throws when the record lacks it.
  const std::string& text(std::string_view name) const;
  uint32_t number(std::string_view name) const;
  std::vector<uint32_t> numbers(std::string_view name) const;
  // Throws DescriptionError naming this record.
  [[noreturn]] void fail(const std::string& message) const;
};

uint32_t parse_number(std::string_view text);                    // throws std::invalid_argument
std::vector<uint32_t> parse_number_list(std::string_view text);  // throws std::invalid_argument

class Design {
 public:
  // Applies every statement of |text|; |source| names it in errors.
  void apply(std::string_view text, const std::string& source);
  void apply_file(const std::string& path);

  // The records of |kind| in definition order.
  std::vector<const Record*> records(std::string_view kind) const;
  const Record* find(std::string_view kind, std::string_view key) const;
  const std::vector<Record>& all() const { return records_; }

 private:
  void apply_statement(std::vector<std::string_view> words, const std::string& origin);

  std::vector<Record> records_;
};

// One row of the module list: which module, its card and its deltas.
struct ModuleEntry {
  std::string module;               // cardmod_a
  std::string card;                 // rfc_v09_eur
  std::vector<std::string> deltas;  // description names applied over the base, in order
};

// Reads the module list (records "module <name> variant=NN region=xxx
// [apply=a,b]") and returns |module|'s entry; throws when it is not listed.
ModuleEntry find_module(const Design& module_list, const std::string& module);

}  // namespace rfgen
