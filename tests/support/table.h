// A table of cases, each checked in turn: a failure names the row it came from (its number and its
// printable input), so one test per behaviour can hold every row without a reader counting lines.
//
//   struct Case { const char* name; std::string keys; int highlighted; };
//   ForEachCase(std::vector<Case>{{"Esc", "\x1b", 1}, ...}, [](const Case& c) { ... });
//
// A case with a `name` is labelled by it; any other case is labelled by a function given before
// the check: ForEachCase(cases, [](const Case& c) { return std::string(c.term); }, check).
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <utility>

template <typename Case>
concept NamedCase = requires(const Case& c) {
  {std::string(c.name)};
};

// Runs check on every case of cases, under a trace that names the case.
template <typename Cases, typename Label, typename Check>
void ForEachCase(const Cases& cases, Label label, Check check) {
  size_t row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(row++) + ": " + std::string(label(c)));
    check(c);
  }
}

template <typename Cases, typename Check>
requires NamedCase<std::ranges::range_value_t<Cases>>
void ForEachCase(const Cases& cases, Check check) {
  ForEachCase(
      cases, [](const auto& c) { return std::string(c.name); }, std::move(check));
}
