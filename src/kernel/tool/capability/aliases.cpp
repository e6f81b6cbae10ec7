/*
 * Collects phrases that semantic search matched to a capability and later turns them into lines of
 * a Markdown list. noteSemanticHit stores each hit as a tab-joined record under the current work
 * item, and flushAliasCandidates splits that record again, so both must agree on field order.
 * Flushing reads the whole list, adds what it lacks and rewrites it in one step.
 */
#include "kernel/tool/capability/aliases.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/work.h"

namespace tevako::kernel::tool::capability {

namespace {

constexpr std::string_view kTraceFailed = "别名候选写入失败";

std::string header() {
  return "# 能力别名候选\n\n"
         "语义检索命中、且该项已做成的说法。确认无误后由开发加进 tool/capability"
         " 的别名表（apiCapAliases 或 localCapDefs），加进去后可删掉对应行。\n\n";
}

}  // namespace

void noteSemanticHit(Env* e, std::string_view phrase, std::string_view model, const capScore& top) {
  if (!e || !e->State || core::text::count(phrase) > kAliasPhraseMax) return;
  const work::WorkItem item = CurrentWork(e);
  if (item.ID.empty()) return;
  e->SemanticHits[item.ID].push_back(std::string(phrase) + "\t" + top.Cap.Name + "\t" + scoreText(top.Score) + "\t" +
                                     std::string(model));
}

void flushAliasCandidates(Env* e, std::string_view itemID) {
  if (!e) return;
  std::vector<std::string> lines;
  if (auto it = e->SemanticHits.find(std::string(itemID)); it != e->SemanticHits.end()) {
    lines = std::move(it->second);
    e->SemanticHits.erase(it);
  }
  // The hits have already left SemanticHits, so returning here, or after a failed read below,
  // drops them; a second flush of the item does not retry.
  if (lines.empty() || e->DetachSession || core::text::trim(e->Dir).empty()) return;

  const std::filesystem::path dir = std::filesystem::path(e->Dir) / kAliasFolder;
  const std::filesystem::path file = std::filesystem::path(e->Dir) / kAliasFile;
  (void)core::makeDirs(dir);
  std::string content;
  if (auto read = core::readFile(file); read.ok()) {
    content = std::move(*read);
  } else if (!read.error().is(core::kFileNotFound)) {
    // Starting over would replace the operator's edits with a bare header.
    trace(e, kTraceFailed, read.error().message());
    return;
  }
  if (core::text::trim(content).empty()) content = header();

  const core::Clock& clock = e->Now ? *e->Now : core::systemClock();
  const std::string date = core::formatLocalMinute(clock.now()).substr(0, 10);  // "2006-01-02"
  bool added = false;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = kernel::text::split(line, "\t");
    // The line built below reads f[0] to f[3], so a record with fewer than four fields must be
    // skipped.
    if (f.size() < 4) continue;
    const std::string candidate = "- " + f[0] + " → " + f[1];
    // The opening bracket ends the capability name, so an entry for "page-edit" does not hide a
    // new one for "page". Score, model and date are not compared, and lines appended earlier in
    // this loop are found too, so repeats within one batch collapse.
    if (content.find(candidate + "（") != std::string::npos) continue;
    content += candidate + "（相似度 " + f[2] + "，" + f[3] + "，" + date + "）\n";
    added = true;
  }
  if (!added) return;
  core::Status st = core::makeDirs(dir);
  if (st.ok()) st = core::writeFileAtomic(file, content, core::kModeFile);
  if (!st.ok()) trace(e, kTraceFailed, st.error().message());
}

}  // namespace tevako::kernel::tool::capability
