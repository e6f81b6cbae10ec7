/*
 * Carries files already read over a stopped turn, so that a continuing turn need not read them
 * again. saveReadPause writes them to a JSON file in the site folder, applyContinue loads that
 * file into r.tools.Held when the user goes on, and heldPrompt turns such a map into prompt text.
 * Detached runners neither save nor load here.
 */
#include "kernel/run/internal/pause.h"

#include <filesystem>
#include <string>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "kernel/dialogue/userturn.h"
#include "kernel/run/internal/turn.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kHeldHead =
    "\n上一轮因模型次数上限停下。下面这些文件已经读过，禁止再 readfile。方案已明确，请直接 writeportrait，并用 "
    "writefile 或 replacetext 改页面。\n";

using core::text::blank;

}  // namespace

std::string pauseFile(std::string_view siteFolder) {
  return (std::filesystem::path(siteFolder) / "logo" / "turn-pause.json").string();
}

std::string heldPrompt(const std::map<std::string, std::string>& held) {
  if (held.empty()) return "";
  std::string out(kHeldHead);
  for (const auto& [path, text] : held) {
    out += "\n已读 ";
    out += path;
    out += "：\n";
    out += text;
    out += "\n";
  }
  return out;
}

void applyContinue(Runner& r, std::string_view userText) {
  if (blank(r.Dir) || r.DetachSession) return;
  // A message that does not continue drops both the file and the held map, so old contents cannot
  // reach a later task. Continuing with no usable file leaves Held as it is.
  if (dialogue::ContinueIntent(r.Dir, userText)) {
    std::optional<std::map<std::string, std::string>> held = loadReadPause(r.Dir);
    if (held && !held->empty()) {
      r.tools.Held = std::move(*held);
      note(r, "断点续做", "沿用已读文件，不再重读");
    }
    return;
  }
  clearReadPause(r.Dir);
  r.tools.Held.clear();
}

void saveReadPause(Runner& r) {
  if (blank(r.Dir) || r.DetachSession) return;
  // Starting from Held keeps files from an earlier pause that this turn did not read again.
  std::map<std::string, std::string> merged = r.tools.Held;
  // A file read again in this turn is newer than what was held for it.
  for (const auto& [path, text] : r.tools.ReadCache) merged[path] = text;

  core::json::Json kept = core::json::Json::object();
  size_t total = 0;
  for (auto& [path, text] : merged) {
    // Counted before the text is moved out below. With a budget of 10, sizes 6, 5 and 4 in path
    // order keep the first and third.
    const size_t n = core::text::count(text);
    // An entry that does not fit is skipped, not the end of the walk: a
    // shorter one further on may still fit the budget.
    if (total + n > kPauseBudget) continue;
    total += n;
    kept[path] = std::move(text);
  }
  // With nothing to keep, a pause file written earlier stays in place.
  if (kept.empty()) return;

  const std::filesystem::path file = pauseFile(r.Dir);
  if (core::Status st = core::makeDirs(file.parent_path()); !st.ok()) {
    note(r, "断点留下失败", st.error().message());
    return;
  }
  if (core::Status st = core::writeFileAtomic(file, core::json::write(kept), core::kModeFile); !st.ok()) {
    note(r, "断点留下失败", st.error().message());
    return;
  }
  note(r, "断点留下已读", "下一句继续时不再重读这些文件");
}

// One value that is not a string rejects the whole file, so a caller gets a complete map or none.
std::optional<std::map<std::string, std::string>> loadReadPause(std::string_view siteFolder) {
  if (blank(siteFolder)) return std::nullopt;
  core::Result<std::string> raw = core::readFile(pauseFile(siteFolder));
  if (!raw.ok()) return std::nullopt;
  core::Result<core::json::Json> j = core::json::parse(*raw);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  std::map<std::string, std::string> held;
  for (const auto& [path, text] : j->items()) {
    if (!text.is_string()) return std::nullopt;
    held.emplace(path, text.get<std::string>());
  }
  return held;
}

void clearReadPause(std::string_view siteFolder) {
  if (blank(siteFolder)) return;
  // With an error code the removal does not throw on a file system error; the outcome is ignored.
  std::error_code ec;
  std::filesystem::remove(pauseFile(siteFolder), ec);
}

}  // namespace tevako::kernel::run::internal
