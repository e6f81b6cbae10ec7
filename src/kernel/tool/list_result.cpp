/*
 * Turns a list answer into a short file card: the full text lies in an artifact and the note says
 * how complete it is. PresentListResult records the list first, and SlimListResult then takes the
 * path waiting in the Env or, finding none, saves the text itself. The rows counted by
 * CompactIDTable and the total from parseListPage, two separate parses of the same body, choose
 * the wording of the note.
 */
#include "kernel/tool/list_result.h"

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/file_card.h"
#include "kernel/tool/list_page.h"
#include "kernel/tool/refs.h"

namespace tevako::kernel::tool {

namespace {

using core::json::Json;
using core::text::trim;

constexpr const char* kIDKeys[] = {"uuid", "sku_code", "id"};
constexpr const char* kTitleKeys[] = {"title", "name", "path", "keyword", "desc"};

// The first of `keys` whose value is a string that is not blank, trimmed.
template <class Keys>
std::string firstNonEmpty(const Json& row, const Keys& keys) {
  // A missing, non-string or blank value passes on to the next key, so a row holding only the
  // number 5 as its id yields nothing and is not counted.
  for (const char* k : keys) {
    auto it = row.find(k);
    if (it == row.end() || !it->is_string()) continue;
    std::string_view v = trim(it->get_ref<const std::string&>());
    if (!v.empty()) return std::string(v);
  }
  return {};
}

}  // namespace

IDTableCount CompactIDTable(std::string_view text) {
  IDTableCount out;
  auto page = parseListPage(text);
  if (!page) return out;
  for (const Json& row : page->Items) {
    if (!row.is_object()) continue;
    if (firstNonEmpty(row, kIDKeys).empty() && firstNonEmpty(row, kTitleKeys).empty()) continue;
    ++out.Count;
  }
  out.any = out.Count > 0;
  return out;
}

std::string PresentListResult(Env* e, std::string_view name, std::string_view text) {
  noteListArtifact(e, name, text);
  return SlimListResult(e, name, text);
}

std::string SlimListResult(Env* e, std::string_view name, std::string_view text) {
  std::string_view body = trim(text);
  if (body.empty()) return {};
  std::string path;
  if (e) {
    path = std::move(e->lastListRel);
    // Cleared once taken, or a later list result could be shown under this one's path.
    e->lastListRel.clear();
  }
  if (path.empty()) {
    if (auto saved = SaveArtifact(e, name, body); saved.ok()) path = *saved;
  }
  if (path.empty()) return SlimToolResult(e, name, body);

  IDTableCount rows = CompactIDTable(body);
  if (!rows.any) {
    return formatFileCard(
        path, body,
        "完整结果已写入 " + path + "。开窗口用 readlines；变换写出用 exportfile（src 填该路径）。同一筛选不要再打这个接口。");
  }
  auto page = parseListPage(body);
  int64_t total = page ? page->Total : 0;
  std::string note;
  // With 20 counted rows and a declared total of 230 the note says the list is incomplete; with 20
  // and 20 it says complete.
  if (page && total > rows.Count) {
    note = fmt::format(
        "共 {} 条（接口声明 {} 条，尚未取全）。完整结果已写入 {}。开窗口用 readlines；变换写出用 exportfile。不要只按本页条数当取全。",
        rows.Count, total, path);
  } else if (page && total > 0) {
    note = fmt::format(
        "共 {} 条（接口 total={}，已取全）。完整结果已写入 {}。开窗口用 readlines；变换写出用 exportfile。同一筛选不要再打这个接口。",
        rows.Count, total, path);
  } else {
    note = fmt::format("共 {} 条。完整结果已写入 {}。开窗口用 readlines；变换写出用 exportfile。同一筛选不要再打这个接口。",
                       rows.Count, path);
  }
  return formatFileCard(path, body, note);
}

}  // namespace tevako::kernel::tool
