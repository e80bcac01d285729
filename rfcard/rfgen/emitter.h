// Output of rfgen for one module: card_tables.h (the card name, the exported
// table declarations and the card_tables aliases the template reads) and
// card_tables.cpp (every table definition).
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace rfgen {

class Emitter {
 public:
  Emitter(std::string module, std::string card)
      : module_(std::move(module)), card_(std::move(card)) {}

  const std::string& card() const { return card_; }
  // The exported name of |table|: "{card}_{table}".
  std::string exported(std::string_view table) const { return card_ + "_" + std::string(table); }

  // extern "C" declarations of exported tables (card_tables.h).
  std::ostringstream& exports() { return exports_; }
  // Declarations inside namespace card_tables, hidden from the module's
  // export list (card_tables.h).
  std::ostringstream& aliases() { return aliases_; }
  // Definitions (card_tables.cpp).
  std::ostringstream& source() { return source_; }

  // Writes both files into |directory|, leaving a file untouched when its
  // text is unchanged so that rebuilding the generator rebuilds no module
  // needlessly.  |inputs| are named in the files' opening comment.
  void write(const std::filesystem::path& directory, const std::vector<std::string>& inputs) const;

 private:
  std::string module_;
  std::string card_;
  std::ostringstream exports_;
  std::ostringstream aliases_;
  std::ostringstream source_;
};

// "0x%X" of |value|.
std::string hex(uint32_t value);

}  // namespace rfgen
