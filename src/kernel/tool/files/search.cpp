#include "kernel/tool/files/search.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/tool/page/lines.h"
#include "kernel/tool/reads.h"
#include "kernel/tool/window.h"
#include "localfs/errors.h"

namespace tevako::kernel::tool::files {

namespace fs = std::filesystem;

namespace {

// The next hit of `q` in `text` at or after `from`, or npos. memmem scans
// long texts far faster than a first-byte search when that byte is common.
size_t findFrom(std::string_view text, std::string_view q, size_t from) {
  if (from > text.size() || q.size() > text.size() - from) return std::string_view::npos;
  const void* p = memmem(text.data() + from, text.size() - from, q.data(), q.size());
  return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
}

// Number of characters in text[0, offset).
size_t charsBefore(std::string_view text, size_t offset) { return core::text::count(text.substr(0, offset)); }

int parseMax(std::string_view raw) {
  std::string_view t = core::text::trim(raw);
  long long v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec == std::errc::invalid_argument || ptr != t.data() + t.size()) return kGrepDefaultHits;
  if (ec == std::errc::result_out_of_range) return t.front() == '-' ? kGrepDefaultHits : kGrepMaxHits;
  if (v <= 0) return kGrepDefaultHits;
  return v > kGrepMaxHits ? kGrepMaxHits : static_cast<int>(v);
}

struct grepRun {
  std::string_view q;
  int qChars = 0;
  int max = kGrepDefaultHits;
  int hits = 0;
  int read = 0;
  int skipped = 0;
  std::vector<std::string> lines;

  bool full() const { return hits >= max || read >= kGrepMaxFiles; }

  void scan(const localfs::Store& store, const std::string& rel) {
    if (full()) return;
    if (readableFile(rel).kind != "text") return;
    // A link is followed only inside the site: one to a file there is
    // searched, one that leads out is passed over, one to a folder is not a
    // regular file.
    auto site = store.site(rel);
    if (!site.ok()) return;
    std::error_code ec;
    auto st = fs::status(site->abs(), ec);
    if (ec || st.type() != fs::file_type::regular) return;
    uint64_t size = fs::file_size(site->abs(), ec);
    if (ec) return;
    if (size > kGrepMaxBytes) {
      ++skipped;
      return;
    }
    ++read;
    // The bytes of the file this one reading confined to the site.
    auto bytes = core::readFile(site->abs());
    if (!bytes.ok()) return;
    std::string_view text = *bytes;
    size_t from = 0;
    size_t counted = 0;  // line feeds are counted up to here
    int line = 1;
    while (hits < max) {
      size_t o = findFrom(text, q, from);
      if (o == std::string_view::npos) break;
      line += static_cast<int>(std::count(text.begin() + counted, text.begin() + o, '\n'));
      counted = o;
      LineCol lc = grepLineCol(text, o);
      lines.push_back(fmt::format("{}:{}:{} {}", rel, line, lc.col, page::clipHitSnippet(lc.line, lc.col, qChars)));
      ++hits;
      from = o + q.size();
    }
  }
};

}  // namespace

std::string snippet(std::string_view text, size_t offset, size_t byteLen) {
  offset = std::min(offset, text.size());
  byteLen = std::min(byteLen, text.size() - offset);
  const size_t i = charsBefore(text, offset);
  const size_t from = i > static_cast<size_t>(kFindTextContext) ? i - kFindTextContext : 0;
  const size_t fromByte = charOffset(text, from);
  // From the hit's end, 24 more characters (or the end of the text).
  const size_t tailStart = offset + byteLen;
  const size_t toByte = tailStart + charOffset(text.substr(tailStart), kFindTextContext);
  return "「" + std::string(text.substr(fromByte, toByte - fromByte)) + "」";
}

core::Result<std::string> findText(std::string_view old, std::string_view path, const localfs::Store& store) {
  std::string_view q = core::text::trim(old);
  if (q.empty()) return core::Error("原文不能为空");
  TEVAKO_ASSIGN_OR_RETURN(const std::string resolved, page::oneFileTarget(path, store));

  std::vector<std::string> entries;
  if (readableFile(resolved).kind == "text") {
    if (auto file = store.Read(resolved); file.ok()) {
      std::string_view text = file->Content;
      size_t from = 0;
      while (entries.size() < static_cast<size_t>(kFindTextHits)) {
        size_t o = findFrom(text, q, from);
        if (o == std::string_view::npos) break;
        entries.push_back(resolved + "\n" + snippet(text, o, q.size()));
        from = o + q.size();
      }
    }
  }
  if (entries.empty()) return std::string("没有找到这段原文");
  std::string out = fmt::format("找到 {} 处，替换时 old 用下面引号里的原文：\n", entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += "\n";
    out += entries[i];
  }
  return out;
}

core::Result<std::string> grepLocal(std::string_view q, std::string_view path, std::string_view max,
                                    const localfs::Store& store) {
  std::string_view query = core::text::trim(q);
  if (query.empty()) return core::Error("查找内容不能为空");
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view p = core::text::trim(slashed);
  if (p.empty() || p == "*") return core::Error("必须指定 path 为站点内文件或目录，禁止留空扫全站");
  grepRun run;
  run.q = query;
  run.qChars = static_cast<int>(core::text::count(query));
  run.max = parseMax(max);
  std::string_view root = core::text::trim(store.Root);
  if (root.empty()) return core::Error("没有站点目录");

  // The dispatcher has resolved the spelling already.
  const std::string resolved(p);
  std::error_code ec;
  const fs::path absRoot = fs::absolute(fs::path(std::string(root)), ec);
  if (ec) return core::Error("路径无效");
  const std::string rootText = core::path::clean(absRoot.string());
  const std::string target = core::path::clean(rootText + "/" + resolved);
  auto rel = core::path::rel(rootText, target);
  if (!rel || *rel == ".." || rel->starts_with("../")) return core::Error("路径不在站点内");

  auto there = store.Exists(resolved);
  if (!there.ok()) {
    // The spelling stays inside the site, so only a link can lead out.
    if (there.error().is(localfs::kErrOutside)) return core::Error("路径不在站点内");
    return there.error();
  }
  if (!*there) return core::Error(fmt::format("找不到 {}", resolved));

  std::vector<std::string> files;
  // Depth first, each folder's entries in byte order, links listed and never
  // followed. A folder that cannot be listed ends the listing; the files
  // found before it are still searched.
  (void)store.ListFiles(resolved, files);
  for (const std::string& f : files) {
    run.scan(store, f);
    if (run.full()) break;
  }

  const std::string skipped = run.skipped > 0 ? fmt::format("跳过 {} 个过大文件。", run.skipped) : "";
  if (run.hits == 0) return "没有命中。" + skipped;
  std::string out = fmt::format("命中 {} 处。片段不是整行。看上下文用 readlines，path 与 start=行号，超长行再加 col=列号。",
                                run.hits);
  if (run.hits >= run.max) out += "已到上限，收窄 q 或换更具体的 path。";
  out += skipped;
  out += "\n";
  for (size_t i = 0; i < run.lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += run.lines[i];
  }
  return out;
}

LineCol grepLineCol(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t start = text.rfind('\n', offset == 0 ? std::string_view::npos : offset - 1);
  if (offset == 0) start = std::string_view::npos;
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = text.find('\n', offset);
  if (end == std::string_view::npos) end = text.size();
  LineCol lc;
  lc.line = text.substr(start, end - start);
  lc.col = 1 + static_cast<int>(core::text::count(text.substr(start, offset - start)));
  return lc;
}

int lineNo(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace tevako::kernel::tool::files
