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
  // Its address as written in a table row: "&{card}_{table}".  Built by
  // appending: g++ 12 -O3 reports a false -Wrestrict on `"&" + std::string`.
  std::string address_of(std::string_view table) const {
    std::string address = "&";
    return address.append(card_).append("_").append(table);
  }

  // extern "C" declarations of exported tables (card_tables.h).
  std::ostringstream& exports() { return exports_; }
  // Declarations inside namespace card_tables, hidden from the module's
  // export list (card_tables.h).
  std::ostringstream& aliases() { return aliases_; }
  // Definitions (card_tables.cpp).
  std::ostringstream& source() { return source_; }

  // The exported table "{card}_{table}" of |type|, declared in card_tables.h
  // and defined in card_tables.cpp as a constant initialised with
  // |initializer| (an aggregate in braces or an expression).
  void define(std::string_view type, std::string_view table, std::string_view initializer);
  // An exported constant array of |rows|.  With no rows it is a zero-filled
  // array of one element (C++ has no empty arrays), which lists point at
  // with a count of 0.
  void define_array(std::string_view type, std::string_view table,
                    const std::vector<std::string>& rows);
  // An exported text constant (a char array holding |text| and its NUL).
  void define_text(std::string_view table, std::string_view text);
  // A constant array of the module's own, not exported (device entry arrays
  // and the like); with no rows a one-element array of zeros.  Returns
  // |name|, unique within the module's tables.
  std::string hidden_array(std::string_view type, std::string_view name,
                           const std::vector<std::string>& rows);
  // An exported zero-filled object (tables that are all zero are storage,
  // not constants).
  void define_zero_filled(std::string_view type, std::string_view table);
  // card_tables::|alias| of |type|, the template's name for an exported
  // table: |table|'s address, or, for an array, its first element.
  void alias(std::string_view type, std::string_view alias, std::string_view table);
  void alias_array(std::string_view type, std::string_view alias, std::string_view table);
  // card_tables::|alias| as a reference to the exported table, keeping an
  // array's length (sizeof gives the text lengths the getters report).
  void alias_ref(std::string_view alias, std::string_view table);
  // A constant the getters compile in: card_tables::|name| = |value|.
  void constant(std::string_view type, std::string_view name, uint32_t value);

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

// "{a, b, ...}" of the values as the stream writes them.
template <typename... Values>
std::string braced(const Values&... values) {
  std::ostringstream text;
  const char* separator = "";
  text << "{";
  ((text << separator << values, separator = ", "), ...);
  text << "}";
  return text.str();
}

// "{a, b, ...}" of |values|.
template <typename Value>
std::string braced_list(const std::vector<Value>& values) {
  std::ostringstream text;
  text << "{";
  for (size_t i = 0; i < values.size(); ++i) text << (i == 0 ? "" : ", ") << values[i];
  text << "}";
  return text.str();
}

// A list header {count, count, items}.
std::string list_header(size_t count, std::string_view items);

}  // namespace rfgen
