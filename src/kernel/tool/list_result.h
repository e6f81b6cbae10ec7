// List results: a list read from the CMS or from an outside tool is never
// handed to the model as it comes. It is saved whole as an artifact and the
// model sees its file card with one note: how many rows it has, whether the
// interface declared more than were fetched, where the full list lies and
// how to work on it without calling the interface again.
#pragma once

#include <string>
#include <string_view>

#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// Saves the result as a list artifact (noteListArtifact) and returns
// SlimListResult of it.
std::string PresentListResult(Env* e, std::string_view name, std::string_view text);

// The card of a list result (trimmed; empty stays empty). The path is the
// last list artifact (lastListRel, taken and cleared), else the text saved
// anew under `name`; without either, SlimToolResult. The note says the
// rows counted by CompactIDTable, and against the total parseListPage
// reads whether the list was fetched whole:
//   no counted row: "完整结果已写入 <path>。开窗口用 readlines；变换写出用
//     exportfile（src 填该路径）。同一筛选不要再打这个接口。"
//   total above the count: "共 C 条（接口声明 T 条，尚未取全）。…"
//   a total otherwise: "共 C 条（接口 total=T，已取全）。…"
//   no total: "共 C 条。…"
std::string SlimListResult(Env* e, std::string_view name, std::string_view text);

// The rows of a list result that carry an identifier (uuid, sku_code, id) or
// a title (title, name, path, keyword, desc) as a non-blank string, in the
// shapes parseListPage knows; elements that are not objects are skipped.
// `any` is true when there is at least one.
struct IDTableCount {
  int Count = 0;
  bool any = false;
};
IDTableCount CompactIDTable(std::string_view text);

}  // namespace tevako::kernel::tool
