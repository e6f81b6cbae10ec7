/*
 * Looks up rows of the back-office function table, finishes paged rows and turns a row into a tool
 * offer. The table itself comes from tables().
 */
#include "kernel/tool/api_catalog.h"

#include <string>
#include <utility>

#include "kernel/tool/tables.h"

namespace tevako::kernel::tool {

// Fixed is not counted, as its values come from the row and not from the caller. One slot and two
// body names give 3.
int apiFn::needArgs() const {
  return Slot + static_cast<int>(Query.size()) + static_cast<int>(Body.size()) + ((Upload || Raw) ? 1 : 0);
}

// Appending keeps the positions of the row's earlier arguments; the two paging values come last.
apiFn paged(int max, apiFn row) {
  row.PageMax = max;
  row.Query.push_back("page");
  row.Query.push_back("page_size");
  row.Params.push_back(llm::ToolParam{
      .Name = "page", .Desc = "页码可留空。程序会从第 1 页取到齐并落盘，不要自己把 page 加 1 再查", .Optional = true});
  row.Params.push_back(llm::ToolParam{.Name = "page_size",
                                      .Desc = "每页条数，整数，最大 " + std::to_string(max) + "。可留空，程序按上限取全。不要自己翻页",
                                      .Optional = true});
  return row;
}

const std::array<apiFn, kAPICatalogRows>& apiCatalog() { return tables().apiCatalog; }

const apiFn* findAPI(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const apiFn& row : apiCatalog()) {
    if (row.Name == name) return &row;
  }
  return nullptr;
}

llm::ToolSpec apiToolSpec(const apiFn& row) { return llm::ToolSpec{.Name = row.Name, .Desc = row.Desc, .Params = row.Params}; }

}  // namespace tevako::kernel::tool
