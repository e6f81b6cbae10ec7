/*
 * Gives rows their cell access, and outside calls their single way through a rebindable hook.
 */
#include "kernel/tool/data/table.h"

#include <algorithm>

#include "core/path.h"
#include "core/text.h"

namespace tevako::kernel::tool::data {

PipeCallFn pipeCallMCP;

const std::string& pipeRow::at(std::string_view col) const {
  // One shared empty string, so that a miss can return a reference that stays valid. A reference
  // to a found cell lasts only as long as that cell.
  static const std::string kEmpty;
  auto it = cells.find(col);
  return it == cells.end() ? kEmpty : it->second;
}

void pipeRow::set(std::string_view col, std::string value) {
  auto it = cells.find(col);
  if (it == cells.end()) {
    cells.emplace(std::string(col), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

core::Result<std::string> callPipeMCP(Env* e, const std::string& name, pipeArgs args) {
  if (e == nullptr) return core::Error("没有执行环境");
  // Calling an empty std::function would throw, so an unbound hook becomes an ordinary error.
  if (!pipeCallMCP) return core::Error("外部工具调用未接通，无法调用 " + name);
  return pipeCallMCP(e, name, args);
}

std::string lowerExt(std::string_view path) { return core::text::lowerAscii(core::path::ext(path)); }

bool hasCol(const pipeCols& cols, std::string_view name) {
  return std::find(cols.begin(), cols.end(), name) != cols.end();
}

}  // namespace tevako::kernel::tool::data
