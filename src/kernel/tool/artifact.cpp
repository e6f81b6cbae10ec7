/*
 * Stores tool results as files under "工件" and reads them back. On the way out, SlimToolResult
 * passes a long text to SaveArtifact, which writes it into the folder chosen by artifactDir and
 * returns a site-relative path for the file card. On the way in, ReadArtifact resolves the path
 * through resolveArtifact and allowArtifact, then reads it confined to the site folder.
 * DetachSession divides the tree: foreground sessions read below "chat/", time jobs below "job/".
 * The name counter is shared by the whole process, and the clear functions remove only "spill"
 * folders.
 */
#include "kernel/tool/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "kernel/work/workspace.h"
#include "kernel/tool/file_card.h"

namespace tevako::kernel::tool {

namespace {

namespace fs = std::filesystem;
using core::text::trim;

constexpr std::string_view kRoot = "工件";
constexpr std::string_view kRootSlash = "工件/";
// Keeps the counter part of a name within the six digits SaveArtifact prints, and bounds the
// number of names it tries.
constexpr int64_t kSeqModulo = 1000000;
// Both limits count characters, not bytes: up to 4000 a result goes to the model whole, up to 8000
// an artifact or a dialog section is read back whole.
constexpr size_t kSlimChars = 4000;
constexpr size_t kWholeChars = 8000;
constexpr std::string_view kSectionSep = "\n---\n";

// The counter of artifact names, shared by every Env of the process.
std::atomic<int64_t> artifactSeq{0};

std::string workIDOf(const Env* e) {
  if (!e || !e->State) return {};
  return std::string(trim(e->State->WorkID));
}

// The path below "工件/", "" for "工件" itself.
std::string_view restOf(std::string_view path) {
  // The bare root has no slash and would not match the prefix test below.
  if (path == kRoot) return {};
  if (path.starts_with(kRootSlash)) return path.substr(kRootSlash.size());
  // A path outside "工件" comes back unchanged; ReadArtifact refuses such paths before it resolves
  // them.
  return path;
}

// The file `rel` of the site, read only where it really lies inside the
// site: a link on the way that leads out is refused, not followed.
core::Result<std::string> readInside(std::string_view siteFolder, std::string_view rel) {
  auto real = core::confine(siteFolder, rel);
  if (!real.ok()) return real.error();
  return core::readFile(*real);
}

core::Error readFailed(const core::Error& err) { return core::Error("读工件失败：" + err.message()); }

// Creates `path` exclusively and writes `text` into it. Sets `taken` when
// the name exists already; a partly written file is removed.
core::Status createExclusive(const fs::path& path, std::string_view text, bool& taken) {
  taken = false;
  auto fd = core::openCloexec(path, O_WRONLY | O_CREAT | O_EXCL, core::kModeFile);
  if (!fd.ok()) {
    // O_EXCL refuses an existing name, a dangling link included.
    taken = core::present(path);
    return fd.error();
  }
  // open() narrowed the mode by the umask; artifacts are meant 0644.
  int err = ::fchmod(*fd, core::kModeFile) != 0 ? errno : core::writeAll(*fd, text);
  // The descriptor is closed whether or not the write worked, and the first error is the one kept.
  // A failed close counts too, because some write errors show up only there.
  if (::close(*fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return core::osError("writing " + path.string(), err);
  }
  return {};
}

}  // namespace

// Makes one path component out of free text: control characters are dropped, and separators and
// characters reserved in file names become "_". "a/b?" gives "a_b_".
std::string safeArtifactName(std::string_view name) {
  std::string_view in = trim(name);
  std::string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t c = 0;
    size_t n = core::text::sequenceAt(in, pos, c);
    // A byte that starts no valid sequence is replaced on its own, and reading resumes at the next
    // byte, so the valid text after it survives.
    if (n == 0) {
      core::text::append(out, U'\uFFFD');
      ++pos;
      continue;
    }
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      // dropped
    } else if (c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else {
      out.append(in.substr(pos, n));
    }
    pos += n;
  }
  // Trimmed a second time because dropping control characters can leave spaces at the ends. A name
  // with nothing left becomes "x", so a file or folder name is never empty.
  std::string cleaned(trim(out));
  return cleaned.empty() ? "x" : cleaned;
}

std::string artifactDir(const Env* e) {
  std::string workID = workIDOf(e);
  std::string root;
  if (!workID.empty()) {
    root = work::WorkRoot(workID);
  } else if (e && e->DetachSession) {
    // A time job may read only job artifacts: one whose work is closed
    // still writes where it can read its results back.
    root = "工件/job/w-session";
  } else {
    root = work::WorkRoot("w-session");
  }
  // Results share the "turn" folder unless an armed work proof names an item, which then gets a
  // folder of its own.
  std::string item = "turn";
  if (e && e->WorkProof.armed && !trim(e->WorkProof.ItemID).empty()) {
    item = safeArtifactName(e->WorkProof.ItemID);
    // "." and ".." would name the work folder or its parent, not an item's.
    if (item == "." || item == "..") item = "_";
  }
  return root + "/" + item;
}

core::Result<std::string> SaveArtifact(Env* e, std::string_view name, std::string_view text) {
  if (!e || trim(e->Dir).empty()) return core::Error("站点目录为空，无法落盘工件");
  const std::string rel = artifactDir(e);
  auto folder = work::madeWorkFolder(e->Dir, rel);
  if (!folder.ok()) return folder.error();

  std::string_view given = trim(name);
  const std::string base = safeArtifactName(given.empty() ? std::string_view("result") : given);
  const core::Clock& clock = e->Now ? *e->Now : core::systemClock();
  core::LocalParts t = core::localParts(clock.now());
  const std::string stamp = fmt::format("{:02}{:02}{:02}", t.hour, t.minute, t.second);
  // The whole text has to parse as JSON to get ".json". With the name "list", the local time
  // 09:05:07 and counter 42, a JSON text is saved as "list-090507000042.json".
  const char* ext = nlohmann::json::accept(text) ? ".json" : ".txt";

  // Each try takes a new counter value; a name in use is never replaced.
  for (int64_t tries = 0; tries < kSeqModulo; ++tries) {
    int64_t seq = artifactSeq.fetch_add(1, std::memory_order_relaxed) + 1;
    // The second modulo keeps the number non-negative for a negative counter: -1 gives 999999,
    // while 1000000 wraps to 0.
    int64_t n = ((seq % kSeqModulo) + kSeqModulo) % kSeqModulo;
    std::string file = fmt::format("{}-{}{:06}{}", base, stamp, n, ext);
    bool taken = false;
    auto st = createExclusive(fs::path(*folder) / file, text, taken);
    if (st.ok()) return rel + "/" + file;
    // Only a name in use is worth another try; any other error would most likely repeat, so it
    // ends the loop.
    if (!taken) return st.error();
  }
  return core::Error("工件名已用尽：" + rel);
}

// Never fails towards the caller. When a long text cannot be saved, the card carries no path but
// the length and the reason, so the model knows that it is not looking at the full original.
std::string SlimToolResult(Env* e, std::string_view name, std::string_view text) {
  std::string_view body = trim(text);
  if (body.empty()) return {};
  size_t chars = core::text::count(body);
  if (chars <= kSlimChars) return std::string(body);
  auto saved = SaveArtifact(e, name, body);
  if (saved.ok()) return formatFileCard(*saved, body, "");
  return formatFileCard(
      "", body, fmt::format("约 {} 字，落盘失败：{}。不要把下面当原文去覆盖文件。", chars, saved.error().message()));
}

// Judges the text of the path alone and touches no file. Files directly under "工件", such as
// "工件/a.md", are open to both kinds of session; deeper ones have to lie in the caller's own
// branch.
core::Status allowArtifact(const Env* e, std::string_view path) {
  std::string_view rest = restOf(path);
  if (rest.empty() || rest.find('/') == std::string_view::npos) return {};
  bool detached = e && e->DetachSession;
  if (rest.starts_with("chat/")) {
    if (detached) return core::Error(fmt::format("定时任务不能读前台工件 {}", path));
    return {};
  }
  if (rest.starts_with("job/")) {
    if (!detached) return core::Error(fmt::format("前台不能读定时工件 {}", path));
    return {};
  }
  return core::Error(fmt::format("只能读本会话工件或工件顶层台账，不能读 {}", path));
}

// An allowed path is returned unchanged, whether or not the file exists. Only a refused path
// outside "chat/" and "job/" is tried again below the current work's folder: "工件/i1/a.txt" becomes
// WorkRoot(workID) + "/i1/a.txt".
core::Result<std::string> resolveArtifact(const Env* e, std::string_view path) {
  core::Status allowed = allowArtifact(e, path);
  if (allowed.ok()) return std::string(path);
  std::string_view rest = restOf(path);
  std::string workID = workIDOf(e);
  if (!workID.empty() && !rest.empty() && !rest.starts_with("chat/") && !rest.starts_with("job/")) {
    // An older path written before artifacts had work folders.
    std::string candidate = work::WorkRoot(workID) + "/" + std::string(rest);
    // The rewritten path must pass the same rule, as the work's root may belong to the other kind
    // of session.
    if (auto st = allowArtifact(e, candidate); !st.ok()) return st.error();
    if (!e || trim(e->Dir).empty()) return core::Error("站点目录为空");
    auto real = core::confine(e->Dir, candidate);
    if (!real.ok()) return readFailed(real.error());
    std::error_code ec;
    (void)fs::symlink_status(*real, ec);
    // A rewritten path is a guess, so it is returned only if something exists there.
    if (ec) return readFailed(core::statError(candidate, ec));
    return candidate;
  }
  // The first refusal is reported, since no rewrite applied.
  return allowed.error();
}

// Picks one section of a dialog file by the number after the last "#" of `display`, counted from
// 1. "#3" and "#3x" mean the third; a missing, zero, negative or non-numeric anchor means the
// first.
std::string readDialogSlice(std::string_view content, std::string_view display) {
  size_t hash = display.rfind('#');
  std::string_view bare = hash == std::string_view::npos ? display : display.substr(0, hash);
  int64_t want = 1;
  if (hash != std::string_view::npos) {
    std::string_view s = display.substr(hash + 1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      neg = s.front() == '-';
      s.remove_prefix(1);
    }
    int64_t n = 0;
    size_t digits = 0;
    for (; digits < s.size() && s[digits] >= '0' && s[digits] <= '9'; ++digits) {
      // Digits past this bound are read but no longer added, which keeps `n` from overflowing.
      if (n < (int64_t{1} << 40)) n = n * 10 + (s[digits] - '0');  // beyond any file: the last section
    }
    if (digits > 0 && !neg && n > 0) want = n;
  }

  std::vector<std::string_view> sections;
  for (size_t start = 0;;) {
    size_t at = content.find(kSectionSep, start);
    if (at == std::string_view::npos) {
      sections.push_back(content.substr(start));
      break;
    }
    sections.push_back(content.substr(start, at - start));
    start = at + kSectionSep.size();
  }
  // The loop above leaves at least one section and `want` is at least 1, so the subtraction cannot
  // wrap. Asking for section 9 of 4 gives index 3, the last.
  size_t index = static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(sections.size()))) - 1;

  std::string_view section = trim(sections[index]);
  std::string out;
  if (core::text::count(section) > kWholeChars) {
    out = core::text::prefix(section, kWholeChars) + "…" + "\n（本段已截断，文件仍在 " + std::string(display) + "）";
  } else {
    out = std::string(section);
  }
  // `index` counts from 0 and anchors from 1, so the next section is index + 2: after the first
  // section the hint says "#2".
  if (index + 1 < sections.size()) out += fmt::format("\n下一段：{}#{}", bare, index + 2);
  return out;
}

core::Result<std::string> ReadArtifact(Env* e, std::string_view path) {
  if (!e || trim(e->Dir).empty()) return core::Error("站点目录为空");
  std::string_view p = trim(path);
  if (p.size() >= 5 && p.starts_with("file:")) p.remove_prefix(5);
  if (p.empty()) return core::Error("path 不能为空");
  if (p != kRoot && !p.starts_with(kRootSlash)) {
    return core::Error(fmt::format("只能读取 {}/ 下的工件文件；「{}」这类站点文件用 readfile 读", kRoot, p));
  }
  // Refuses two dots anywhere, even inside a name such as "a..b", before the path is resolved.
  if (p.find("..") != std::string_view::npos) return core::Error("路径非法");

  size_t hash = p.rfind('#');
  // The anchor keeps its "#" and is set aside while the path is resolved, then added back for
  // display; the file is opened without it.
  std::string_view anchor = hash == std::string_view::npos ? std::string_view() : p.substr(hash);
  std::string_view base = hash == std::string_view::npos ? p : p.substr(0, hash);
  auto resolved = resolveArtifact(e, base);
  if (!resolved.ok()) return resolved.error();
  const std::string display = *resolved + std::string(anchor);

  auto content = readInside(e->Dir, *resolved);
  if (!content.ok()) return readFailed(content.error());
  // Tested before the length, because a dialog is served by section however short it is, and
  // readDialogSlice applies its own limit.
  if (resolved->ends_with("对话.md")) return readDialogSlice(*content, display);
  if (core::text::count(*content) <= kWholeChars) return std::move(*content);
  return formatFileCard(display, *content, "");
}

core::Result<std::string> WriteIDListArtifact(Env* e, std::string_view name, const std::vector<std::string>& ids) {
  // No ids means no file: the empty string tells the caller that there is no artifact to point to.
  if (ids.empty()) return std::string();
  std::string text = fmt::format("# {}\n# 共 {} 条\n", name, ids.size());
  for (const std::string& id : ids) {
    std::string_view t = trim(id);
    if (t.empty()) continue;
    text.append(t).append("\n");
  }
  return SaveArtifact(e, name, text);
}

// Removes each folder named "spill" at any depth below `folder` and leaves everything else.
// `folder` itself stays, whatever its name. Errors are swallowed, so a folder that cannot be
// listed just ends its own level.
void clearSpill(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    // A link is never walked or removed through: it may lead out of the site.
    if (sec || !fs::is_directory(st)) continue;
    if (it->path().filename() == "spill") {
      std::error_code rec;
      // Uses an error code of its own, so a failed removal does not end the loop, which stops on
      // `ec`.
      fs::remove_all(it->path(), rec);
    } else {
      clearSpill(it->path().string());
    }
  }
}

namespace {

// Removes the spill folders below the site-relative folder `root`.
void clearSpillUnder(const Env* e, const std::string& root) {
  auto real = core::confine(e->Dir, root);
  if (!real.ok()) return;
  std::error_code ec;
  // A root that was never created is not a directory, which leaves nothing to clear.
  if (!fs::is_directory(fs::symlink_status(*real, ec)) || ec) return;
  clearSpill(*real);
}

}  // namespace

// With a current work only that work's folder is cleared; without one, the whole branch of the
// session's kind, across all its works.
void ClearArtifacts(Env* e) {
  if (!e || trim(e->Dir).empty()) return;
  std::string workID = workIDOf(e);
  clearSpillUnder(e, !workID.empty() ? work::WorkRoot(workID) : (e->DetachSession ? "工件/job" : "工件/chat"));
}

// Goes by the id passed in, not by the Env's state, so it can clear a work that is not the current
// one.
void ClearWorkArtifacts(Env* e, std::string_view workID) {
  if (!e || trim(e->Dir).empty() || trim(workID).empty()) return;
  clearSpillUnder(e, work::WorkRoot(workID));
}

// The next artifact takes value + 1, as SaveArtifact increments before it formats.
void setArtifactSeqForTesting(int64_t value) { artifactSeq.store(value); }

}  // namespace tevako::kernel::tool
