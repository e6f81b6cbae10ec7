// The table that the datapipe tool carries from its readers through the
// outside lists, the detail fill and the operators to its writers, and the
// one hook through which every outside call of the tool passes.
//
// The table travels as two values: the rows, each a pipeRow, and the column
// list. A row may hold keys the list does not name (never written) and lack
// keys it names (they read as empty). The steps of one call move the rows
// from list to list; only the grouping makes new rows.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::data {

// One row: column name → cell text.
struct pipeRow {
  std::map<std::string, std::string, std::less<>> cells;

  // The cell under `col`; empty text when the row lacks it.
  const std::string& at(std::string_view col) const;
  void set(std::string_view col, std::string value);
  bool has(std::string_view col) const { return cells.find(col) != cells.end(); }

  friend bool operator==(const pipeRow&, const pipeRow&) = default;
};

using pipeRows = std::vector<pipeRow>;
using pipeCols = std::vector<std::string>;
using pipeArgs = std::map<std::string, std::string>;

// One outside call: the environment, the tool's name and its arguments;
// the call's text or its error, unchanged.
using PipeCallFn = std::function<core::Result<std::string>(Env* e, const std::string& name, const pipeArgs& args)>;

// The hook every outside call of the datapipe tool passes through. The
// outside-tool family binds it at start to its MCP tool runner (a call
// bearing that name, those arguments and an empty call id); nothing else
// sets it. Tests may rebind it.
extern PipeCallFn pipeCallMCP;

// Makes one outside call through pipeCallMCP: "没有执行环境" without an
// environment, a plain error while no runner is bound; otherwise the hook's
// text or error unchanged. The hook gets its own copy of the arguments.
core::Result<std::string> callPipeMCP(Env* e, const std::string& name, pipeArgs args);

// The extension of a path's last segment, lower-cased, dot included; ""
// when none.
std::string lowerExt(std::string_view path);

// Whether the column list holds `name`.
bool hasCol(const pipeCols& cols, std::string_view name);

}  // namespace tevako::kernel::tool::data
