// The operators that the datapipe tool applies between reading a table and
// writing it: the parsing of where and sort, column lists, the filter, the
// stable sort, the grouping with its aggregates, the choice of output
// columns and the report of sparse columns. They work in memory and never
// touch the site folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/data/read.h"
#include "kernel/tool/data/table.h"

namespace tevako::kernel::tool::data {

struct pipeWhere {
  std::string col;    // never empty
  std::string op;     // "=" or "!="
  std::string value;  // may be empty

  friend bool operator==(const pipeWhere&, const pipeWhere&) = default;
};

struct pipeSortBy {
  std::string col;  // empty: no sort
  bool desc = false;

  friend bool operator==(const pipeSortBy&, const pipeSortBy&) = default;
};

// "字段=值" or "字段!=值" (full-width "＝" and "！=" accepted); none for an
// empty text; the advice refusal otherwise.
core::Result<std::optional<pipeWhere>> parsePipeWhere(std::string_view text);

// "列", "-列", or "列 asc|desc|升序|降序…"; an empty column for an empty text.
core::Result<pipeSortBy> parsePipeSort(std::string_view text);

// Splits at "," and "，", trims and drops blanks.
std::vector<std::string> splitPipeList(std::string_view text);
// The same, repeats dropped too (first place kept).
std::vector<std::string> splitPipeCols(std::string_view text);

// The rows whose cell under the column, trimmed, equals (or, with "!=",
// differs from) the value, byte for byte.
pipeRows pipeFilter(pipeRows rows, const pipeWhere& where);

// Whether a cell reads as a 64-bit floating-point number (decimal, hex
// float, Inf, Infinity, NaN); out of range and thousands separators do not.
std::optional<double> pipeNumber(std::string_view cell);

// Orders the rows stably by the column: numeric when every non-empty cell
// is a number, else by bytes; empty cells last in both directions.
void pipeSort(pipeRows& rows, std::string_view col, bool desc);

// The distinct non-empty trimmed cells of the column, in first-appearance
// order, joined with "、".
std::string pipeAgg(const pipeRows& rows, const std::vector<size_t>& members, std::string_view col);

// One row per value of the group column (first-appearance order) with the
// count column ("条数", or "分组条数" when that name is taken) and every
// other column aggregated.
pipeTable pipeGroup(const pipeRows& rows, const pipeCols& cols, std::string_view groupCol);

// The output columns: all of `cols` when nothing is selected; else the
// group column and its count column first (when grouping), then the
// selected names, each once.
pipeCols pipeSelect(const pipeCols& cols, const std::vector<std::string>& selected, std::string_view groupCol);

// "列（空N/M）" for each output column empty in at least one row and at
// least half of them, joined with "、"; "无" when none.
std::string pipeSparse(const pipeCols& cols, const pipeRows& rows);

}  // namespace tevako::kernel::tool::data
