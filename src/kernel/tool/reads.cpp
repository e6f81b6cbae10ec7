/*
 * Sorts files into text, image or unreadable by extension, and counts the distinct paths read
 * against a limit; the two functions are independent, and only countRead changes the Env.
 */
#include "kernel/tool/reads.h"

#include <array>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/policy/reject.h"

namespace tevako::kernel::tool {

namespace {

constexpr std::array<std::string_view, 9> kTextExts = {"js", "md", "txt", "xml", "htm", "html", "css", "csv", "json"};
constexpr std::array<std::string_view, 8> kImageExts = {"ico", "jpg", "jpeg", "png", "gif", "bmp", "svg", "webp"};

}  // namespace

FileKind readableFile(std::string_view path) {
  std::string_view last = path;
  // Folders are cut off first so that their dots do not count: "v1.2/readme" has no extension and
  // is text.
  if (size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {"text", true};
  // Only the last extension decides: "a.md.zip" gives "zip" and is not readable.
  const std::string ext = core::text::lower(last.substr(dot + 1));
  for (std::string_view t : kTextExts) {
    if (ext == t) return {"text", true};
  }
  for (std::string_view t : kImageExts) {
    if (ext == t) return {"image", true};
  }
  return {};
}

core::Status countRead(Env* e, std::string_view path) {
  if (!e) return {};
  std::string key(core::text::trim(path));
  if (e->ReadPaths.contains(key)) return {};
  // Reads is compared before it grows: with a limit of 3, the third new path passes at Reads 2 and
  // the fourth is refused at 3.
  if (e->ReadLimit > 0 && e->Reads >= e->ReadLimit) {
    return policy::Reject("read_limit", fmt::format("本次最多读取 {} 个不同文件", e->ReadLimit),
                          "已读过的文件可以继续读；改其中一段用 replacetext，或交回上一层");
  }
  e->ReadPaths.insert(std::move(key));
  ++e->Reads;
  return {};
}

}  // namespace tevako::kernel::tool
