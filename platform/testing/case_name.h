// Names for the cases of a parameterised test: the last argument of
// INSTANTIATE_TEST_SUITE_P, so that GoogleTest and CTest show one readable
// name per case that is the same on every run.  Without it a case is a bare
// index, and a table row prints as its raw bytes, pointers included.
//
//   INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::ValuesIn(kCases),
//                            tp::testing::CaseName());
//
// A row with a |name| field is named by it; any other value must print
// readably (a number, a string, an enum, or a type with a PrintTo of its
// own) and is named by what it prints.  Either way each run of characters a
// test name may not hold becomes one '_' (none at either end), and nothing
// left gives "empty"; the names of a table must come out unique.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tp::testing {

struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    if constexpr (requires { std::string_view(info.param.name); }) {
      return identifier(info.param.name);
    } else {
      static_assert(std::is_arithmetic_v<Param> || std::is_enum_v<Param> ||
                        std::is_convertible_v<Param, std::string_view> ||
                        requires(std::ostream* os) { PrintTo(info.param, os); },
                    "this parameter would print as raw bytes: give it a name field or a PrintTo");
      return identifier(::testing::PrintToString(info.param));
    }
  }

 private:
  static std::string identifier(std::string_view text) {
    std::string name;
    for (const char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        name += c;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
  }
};

}  // namespace tp::testing
