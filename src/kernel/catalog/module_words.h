// The words by which a text names a back-office module: one fixed table of
// key words, the modules they name and the negation words that are blanked
// out of the text before the key words are tested ("不发布" must not name
// the page module by "发布").
//
// Some key words are tool names ("savepage", "analytics"): a planner who
// writes the name of a function names its module. They live beside the
// tool table so that a renamed tool and the words that stand for it change
// together. The table is fixed at compile time and read without locks.
#pragma once

#include <span>
#include <string_view>

namespace tevako::kernel::catalog {

// One row: the first key word that a text holds names `modules`.
struct ModuleWords {
  std::span<const std::string_view> keys;
  std::span<const std::string_view> modules;
  std::span<const std::string_view> negations;
};

// The 15 rows, in the order the rows are tested.
std::span<const ModuleWords> ModuleKeywords();

}  // namespace tevako::kernel::catalog
