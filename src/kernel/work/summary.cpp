/*
 * Keeps a work list's record on disk, under the site folder, and hands its successes on for
 * settling. While a list runs, RefreshScene rewrites the progress, breakpoint and item state
 * files; when an item ends, WriteItemSummary writes its summary and, for an "ok", an experience
 * file beside it. QueueSettle notes finished work ids in one queue file per kind, SettleIDs takes
 * that queue, and TakeSuccess collects the experience files of the given ids, deleting each as it
 * goes. AbandonWork runs the same writers over the open items of a dropped list and then closes
 * its ledger row.
 */
#include "kernel/work/summary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/memory/memory.h"
#include "kernel/memory/privacy.h"
#include "kernel/text/strings.h"
#include "kernel/work/workfile.h"
#include "kernel/work/workspace.h"
#include "kernel/work/worktext.h"
#include "ops/ids.h"
#include "ops/redact.h"
#include "ops/runs.h"

namespace tevako::kernel::work {

using namespace text;
using namespace memory;

namespace {

namespace fs = std::filesystem;
using text::join;

constexpr std::string_view kQueueName = "待结算.txt";
constexpr std::string_view kAbandoned = "用户放弃";

using core::text::blank;

// A scene or summary file, password-masked, written whole.
core::Status writeScene(const fs::path& path, std::string_view text) {
  return core::writeFileAtomic(path, ops::Redact(text));
}

// The work folder's real path, made when missing (madeWorkFolder: never
// through a link out of the site).
core::Result<fs::path> workFolder(std::string_view siteFolder, std::string_view workID) {
  TEVAKO_ASSIGN_OR_RETURN(std::string folder, madeWorkFolder(siteFolder, WorkRoot(workID)));
  return fs::path(folder);
}
core::Result<fs::path> itemFolderMade(std::string_view siteFolder, std::string_view workID,
                                      std::string_view itemID) {
  TEVAKO_ASSIGN_OR_RETURN(std::string folder,
                          madeWorkFolder(siteFolder, WorkRoot(workID) + "/" + itemFolder(itemID)));
  return fs::path(folder);
}

// A blank goal falls back to the task. The result is put on one line because the callers place it
// in single-line fields.
std::string goalOrWhat(const WorkItem& it) {
  std::string_view goal = core::text::trim(it.Goal);
  return oneLine(goal.empty() ? core::text::trim(it.What) : goal);
}

std::string kindFolder(std::string_view kind) { return "工件/" + std::string(kind); }

// The file at `path` and the open descriptor are the same file.
bool sameFile(int fd, const std::string& path) {
  // Compares device and inode, not names. A failed stat counts as "not the same", so a queue that
  // was renamed away and not yet recreated makes QueueSettle open it again.
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name for a queue being taken, unique in the process and across
// processes.
std::string takingName(const std::string& queue) {
  // The process id keeps processes apart, and the counter keeps apart two calls in one process
  // that read the same clock value.
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{}.taking-{}-{}-{}", queue, ::getpid(), core::unixNanos(core::systemClock().now()),
                     counter.fetch_add(1));
}

}  // namespace

// The check ignores surrounding blanks but the value is returned as given, so " ok " comes back
// with its blanks and a caller that compares must trim. Anything outside the five words, such as
// "done" or an empty text, becomes "stall".
std::string writtenConclusion(std::string_view conclusion) {
  std::string_view c = core::text::trim(conclusion);
  for (std::string_view valid : {"ok", "fail", "stall", "cancel", "reverted"}) {
    if (c == valid) return std::string(conclusion);
  }
  return "stall";
}

// Best effort: a folder that cannot be made ends the call and failed writes are ignored, so
// callers learn nothing of either. The breakpoint and the state file may speak of different items.
// With t2 current and itemID "t1", the breakpoint names t2 while the state file is written for t1.
void RefreshScene(std::string_view siteFolder, std::string_view workID, std::string_view runID,
                  std::string_view stopReason, const WorkList& list, std::string_view itemID) {
  if (blank(siteFolder) || blank(workID)) return;
  auto folderMade = workFolder(siteFolder, workID);
  if (!folderMade.ok()) return;
  const fs::path w = *folderMade;

  const std::string_view wantID = core::text::trim(itemID);
  WorkItem breakpoint;
  if (int cur = list.CurrentIndex(); cur >= 0) {
    breakpoint = list.Items[static_cast<size_t>(cur)];
  } else if (const WorkItem* named = list.byID(wantID)) {
    breakpoint = *named;
  }

  std::string progress = "# 进度\n";
  for (const WorkItem& it : list.Items) {
    progress += fmt::format("- {} {} {} {} {}\n", it.ID, it.Who, oneLine(it.What), it.Status, oneLine(it.Progress));
    if (!it.Changed.empty()) progress += "  路径：" + join(it.Changed, "、") + "\n";
    if (!it.Refs.empty()) progress += "  uuid：" + join(it.Refs, "、") + "\n";
  }
  (void)writeScene(w / "进度.md", progress);

  std::string_view stop = core::text::trim(stopReason);
  // With no breakpoint item this is a single space, which the blank test below turns into "无".
  std::string next = std::string(core::text::trim(breakpoint.Who)) + " " + oneLine(breakpoint.What);
  std::string scene = fmt::format("work_id：{}\nitem_id：{}\nrun_id：{}\n停因：{}\n下一步：{}\n", workID, breakpoint.ID,
                                  runID, stop.empty() ? std::string("进行中") : oneLine(stop),
                                  blank(next) ? std::string("无") : next);
  (void)writeScene(w / "断点.md", scene);

  // Here the named item wins over the current one, the reverse of the breakpoint's choice. A name
  // the list does not know falls back to the breakpoint.
  const WorkItem* state = list.byID(wantID.empty() ? std::string_view(breakpoint.ID) : wantID);
  if (!state) state = &breakpoint;
  // Neither a current nor a known named item: there is no item folder to write into, so only the
  // two files of the work were refreshed.
  if (state->ID.empty()) return;
  auto folder = itemFolderMade(siteFolder, workID, state->ID);
  if (!folder.ok()) return;
  std::string text = fmt::format("goal：{}\ntargets：{}\ndone_when：{}\nconstraints：{}\nneeds：{}\nloaded：{}\n",
                                 goalOrWhat(*state), join(state->Targets, "，"), oneLine(state->DoneWhen),
                                 join(state->Constraints, "，"), join(state->Needs, "，"), join(state->Loaded, "，"));
  (void)writeScene(*folder / "状态.md", text);
}

// The steps are put into a temporary Experience only to reuse its generalized wording.
std::string stepsLine(const std::vector<Step>& steps) {
  if (steps.empty()) return "无";
  Experience e;
  e.Steps = steps;
  return ops::Redact(e.GeneralizedStepsText());
}

// Keeps the trimmed lessons worth repeating. A lesson is judged by the part before its colon:
// "api: timeout" and "api" alone are dropped, and so is "：x", whose head is empty. The full-width
// colon is looked for first, even if an ASCII one stands earlier; without either, the whole lesson
// is the head.
std::vector<std::string> usableDont(const std::vector<std::string>& lessons) {
  std::vector<std::string> out;
  for (const std::string& lesson : lessons) {
    std::string_view l = core::text::trim(lesson);
    if (l.empty() || skipRecallText(l)) continue;
    size_t colon = l.find("：");
    if (colon == std::string_view::npos) colon = l.find(':');
    std::string_view head = core::text::trim(l.substr(0, colon));
    if (head.empty() || head == "failwork" || head == "api") continue;
    out.emplace_back(l);
  }
  return out;
}

// Despite the name, "ok", "cancel" and "reverted" give true without a look at the text. Only
// "fail" is judged by its result and lessons, and "stall" or any other word gives false. The
// comparison is exact, so the conclusion must come trimmed.
bool businessFailure(std::string_view conclusion, const ItemOutcome& outcome) {
  if (conclusion == "ok" || conclusion == "cancel" || conclusion == "reverted") return true;
  if (conclusion != "fail") return false;
  // A tripped circuit, unfinished work or a time-out is the run's trouble,
  // not a lesson about the business.
  const std::string text = outcome.Result + "\n" + join(outcome.Dont, "\n");
  return !text::contains(text, "熔断") && !text::contains(text, "未收尾") && !skipRecallText(text);
}

// An empty Experience means there is nothing to remember; callers test Empty(). That is the answer
// for a stall, for an outcome without steps, for a failure that was the run's own trouble, and for
// a result that skipRecallText rejects once the experience is prepared.
Experience ExperienceFromSummary(const WorkItem& item, const ItemOutcome& outcome) {
  const std::string c(core::text::trim(writtenConclusion(outcome.Conclusion)));
  if (c == "stall" || outcome.Steps.empty()) return {};
  if (c != "ok" && !businessFailure(c, outcome)) return {};
  std::string result = text::trimmed(outcome.Result);
  if (c == "fail" || c == "reverted") {
    std::vector<std::string> lessons = usableDont(outcome.Dont);
    if (!lessons.empty()) result += "\n不要再做：" + join(lessons, "；");
  }
  Experience e;
  e.Caps = item.Needs;
  e.Caps.insert(e.Caps.end(), item.Loaded.begin(), item.Loaded.end());
  e.Trigger = Mask(oneLine(item.What));
  e.Steps = outcome.Steps;
  e.Result = Mask(ops::Redact(result));
  e.Conclusion = c;
  PrepareExperience(e);
  if (skipRecallText(e.Result)) return {};
  return e;
}

// The returned status covers the folder and the summary only; a failure to write or remove the
// experience file is not reported. A blank site or work id is a quiet no-op that returns OK.
core::Status WriteItemSummary(std::string_view siteFolder, std::string_view workID, const WorkItem& item,
                              const ItemOutcome& outcome) {
  if (blank(siteFolder) || blank(workID)) return core::okStatus();
  const std::string name = itemFolder(item.ID);
  const std::string root = WorkRoot(workID);
  TEVAKO_ASSIGN_OR_RETURN(const fs::path folder, itemFolderMade(siteFolder, workID, item.ID));

  const std::string conclusion = writtenConclusion(outcome.Conclusion);
  std::vector<std::string> caps = item.Needs;
  caps.insert(caps.end(), item.Loaded.begin(), item.Loaded.end());
  caps = NormalizeCaps(caps);
  std::string dont;
  if (outcome.Conclusion == "fail" || outcome.Conclusion == "reverted") dont = oneLine(join(usableDont(outcome.Dont), "；"));
  std::string text = fmt::format(
      "结论：{}\n目标：{}\n能力：{}\n实际步骤：{}\n结果：{}\n不要再做：{}\n现场路径：\n- {}/{}/对话.md\n- {}/{}/状态.md\n", conclusion,
      goalOrWhat(item), caps.empty() ? std::string("无") : join(caps, "、"), stepsLine(outcome.Steps),
      oneLine(outcome.Result), dont, root, name, root, name);
  TEVAKO_RETURN_IF_ERROR(writeScene(folder / "总结.md", text));

  std::error_code ec;
  // Only an "ok" leaves an experience for TakeSuccess. In the other cases the file is removed, so
  // a success from an earlier round of this item is not collected after it has since failed or
  // been cancelled.
  if (outcome.Conclusion == "ok") {
    Experience e = ExperienceFromSummary(item, outcome);
    if (!e.Empty()) (void)writeScene(folder / "经验.json", EncodeExperience(e));
  } else {
    fs::remove(folder / "经验.json", ec);
  }
  return core::okStatus();
}

core::Status WriteWorkSummary(std::string_view siteFolder, std::string_view workID, std::string_view conclusion,
                              const WorkList& list) {
  if (blank(siteFolder) || blank(workID)) return core::okStatus();
  const std::string root = WorkRoot(workID);
  // The first item's goal stands for the goal of the whole work; an empty list leaves the field
  // blank.
  std::string text = fmt::format("结论：{}\n目标：{}\n各项：\n", writtenConclusion(conclusion),
                                 list.Items.empty() ? std::string() : goalOrWhat(list.Items.front()));
  for (const WorkItem& it : list.Items) {
    // The summary path is listed for each item without checking that the file exists.
    text += fmt::format("- {} {} {}\n  现场路径：{}/{}/总结.md\n", it.ID, it.Who, oneLine(it.What), root,
                        itemFolder(it.ID));
  }
  TEVAKO_ASSIGN_OR_RETURN(const fs::path w, workFolder(siteFolder, workID));
  return writeScene(w / "总结.md", text);
}

// The queue is appended to and taken whole by renaming it away. A writer
// locks the file it opened and writes only when that file is still the
// queue; a taker renames the queue first and then waits for the lock of
// what it took. So an id is written either into the file that a taker
// reads under the lock, or, when the writer comes late, into a fresh queue.
void QueueSettle(std::string_view siteFolder, std::string_view workID) {
  const std::string id = text::trimmed(workID);
  if (blank(siteFolder) || id.empty()) return;
  auto folder = madeWorkFolder(siteFolder, kindFolder(WorkKind(id)));
  if (!folder.ok()) return;
  const std::string path = (fs::path(*folder) / std::string(kQueueName)).string();
  const std::string line = id + "\n";
  // A retry is needed when a taker renamed the queue between the open and the lock; O_CREAT then
  // starts a fresh queue on the next round. The bound keeps a busy queue from holding the caller
  // forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A link under the queue's name is not followed: the id would be
    // written wherever it points.
    auto fd = core::openCloexec(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, core::kModeFile);
    if (!fd.ok()) return;
    bool done = false;
    // The file must be compared after the lock is held. While this call waited, a taker may have
    // read and unlinked the file, and a line added to it then would be lost. A rename after the
    // check does no harm, since the taker waits for this lock before reading.
    if (::flock(*fd, LOCK_EX) == 0 && sameFile(*fd, path)) {
      (void)core::writeAll(*fd, line);
      done = true;
    }
    ::close(*fd);
    if (done) return;
  }
}

// Gives the distinct ids in the order they were first written: "w1", "w2", "w1" yields w1, w2. No
// queue, or a folder that does not resolve inside the site, yields none.
std::vector<std::string> takeQueue(std::string_view siteFolder, std::string_view kind) {
  if (blank(siteFolder)) return {};
  auto folder = core::confine(siteFolder, kindFolder(kind));
  if (!folder.ok()) return {};
  const std::string path = (fs::path(*folder) / std::string(kQueueName)).string();
  const std::string taken = takingName(path);
  // Of several takers only one rename of a given queue succeeds, so its ids go to one of them. A
  // missing queue also ends here.
  if (::rename(path.c_str(), taken.c_str()) != 0) return {};
  std::string text;
  // Rename moves a link itself, not what it points to, so a link can arrive under the taken name.
  // O_NOFOLLOW makes this open fail on it, which leads to the else branch.
  if (auto fd = core::openCloexec(taken, O_RDONLY | O_NOFOLLOW | O_NONBLOCK); fd.ok()) {
    // A writer that opened the queue before the rename holds the lock
    // while it writes; once we have it, what it wrote is in the file.
    (void)::flock(*fd, LOCK_EX);
    // The read goes by name, so it must come before the unlink, and both happen under the lock. A
    // writer still waiting then finds that its file is no longer the queue and tries again.
    if (auto read = core::readFile(taken); read.ok()) text = std::move(read).value();
    ::unlink(taken.c_str());
    ::close(*fd);
  } else if (std::error_code ec; fs::is_symlink(fs::symlink_status(taken, ec))) {
    // A link taken for the queue is removed unread.
    ::unlink(taken.c_str());
  }
  std::vector<std::string> ids;
  for (const std::string& line : text::split(text, "\n")) {
    std::string id = text::trimmed(line);
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

// Queued ids come first and the caller's own last, unless it was queued already. Taking deletes
// the queue, so the returned list is the only record of those ids left here.
std::vector<std::string> SettleIDs(std::string_view siteFolder, std::string_view kind, std::string_view workID) {
  std::vector<std::string> ids = takeQueue(siteFolder, kind);
  appendUniqueStr(ids, workID);
  return ids;
}

// Each experience is handed out once: its file is deleted on reading, so the caller holds the only
// copy. The order follows workIDs, then folder names.
std::vector<Experience> TakeSuccess(std::string_view siteFolder, const std::vector<std::string>& workIDs) {
  std::vector<Experience> kept;
  if (blank(siteFolder)) return kept;
  for (const std::string& id : workIDs) {
    if (blank(id)) continue;
    const std::string root = WorkRoot(id);
    auto w = core::confine(siteFolder, root);
    if (!w.ok()) continue;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(*w, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) names.push_back(it->path().filename().string());
    }
    // A listing that broke off skips the whole work; nothing of it has been removed yet, so its
    // files stay for a later call.
    if (ec) continue;
    // Directory order is unspecified; sorting makes the result repeatable. It is byte order, so a
    // folder "t10" comes before "t2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // An item folder, or its experience file, that is a link out of the
      // site is neither read nor removed.
      auto folder = core::confine(siteFolder, root + "/" + name);
      if (!folder.ok() || !core::confine(siteFolder, root + "/" + name + "/经验.json").ok()) continue;
      const fs::path file = fs::path(*folder) / "经验.json";
      auto text = core::readFile(file);
      if (!text.ok()) continue;
      // Removed before decoding, so a file that does not decode or is not "ok" is dropped too and
      // does not come up again.
      fs::remove(file, ec);
      auto e = DecodeExperience(*text);
      if (e && e->Conclusion == "ok") kept.push_back(std::move(*e));
    }
  }
  return kept;
}

// Builds a short text in which the long fields are cut to fixed lengths. It is empty when there is
// no work id, no item id and no error to speak of.
std::string StepSliceText(std::string_view workID, std::string_view rawError, const WorkItem& item) {
  if (workID.empty() && item.ID.empty() && blank(rawError)) return "";
  std::string out = "当步切片\n";
  if (!item.ID.empty()) {
    out += "当前项：" + item.ID + " " + item.Who + " — " + core::text::cut(goalOrWhat(item), 80) + "\n";
  }
  if (!item.Targets.empty()) out += "对象：" + core::text::cut(join(item.Targets, "，"), 200) + "\n";
  if (!item.DoneWhen.empty()) out += "完成标准：" + core::text::cut(oneLine(item.DoneWhen), 120) + "\n";
  if (!blank(rawError)) out += "原始错误：" + core::text::cut(oneLine(rawError), 200) + "\n";
  std::vector<std::string> ids = item.Refs;
  for (const std::string& t : item.Targets) {
    // A target with a hyphen and fewer than 80 characters is listed as an id after the references:
    // "3f2a-77" is, "index.html" is not.
    if (text::contains(t, "-") && core::text::count(t) < 80) ids.push_back(t);
  }
  if (!ids.empty()) out += "uuid：" + core::text::cut(join(ids, " "), 180) + "\n";
  if (!workID.empty()) {
    out += "路径只作索引，不要把对话整份读进窗口：\n";
    // The slashes on both sides keep a folder "t1" from matching the paths of "t10".
    const std::string own = "/" + itemFolder(item.ID) + "/";
    for (const std::string& line : ItemPaths("", workID)) {
      // With an item id, only its own folder's paths and the progress and breakpoint lines are
      // kept; without one, every path is listed.
      if (item.ID.empty() || text::contains(line, own) || text::contains(line, "进度 ") ||
          text::contains(line, "断点 ")) {
        out += "- " + line + "\n";
      }
    }
  }
  return text::trimmed(out);
}

core::Status AbandonWork(std::string_view siteFolder, std::string_view workID, std::string_view sessionID,
                         const core::Clock& clock) {
  // Without a readable list nothing is written and the ledger is left alone, yet the result is OK.
  std::optional<WorkList> list = ReadScoped(siteFolder, workID);
  if (!list) return core::okStatus();
  for (const WorkItem& it : list->Items) {
    // Items no longer open keep the summaries they already have.
    if (!itemOpen(it)) continue;
    (void)WriteItemSummary(siteFolder, workID, it, ItemOutcome{"cancel", "用户放弃这项", {}, {}});
    RefreshScene(siteFolder, workID, "", kAbandoned, *list, it.ID);
  }
  // Once more without an item: if the list has no current item, the loop left the last open one as
  // the breakpoint, and this call resets it to none. It also refreshes the scene when no item was
  // open. The list is not changed here, so the progress file shows the statuses as they were read.
  RefreshScene(siteFolder, workID, "", kAbandoned, *list, "");
  (void)WriteWorkSummary(siteFolder, workID, "cancel", *list);
  // The ledger row only lists the work; its goal and session stay when not
  // given.
  (void)ops::SetWorkStatus(siteFolder, ops::NewRunID(clock), "closed", "", sessionID, "", workID, "", clock);
  return core::okStatus();
}

}  // namespace tevako::kernel::work
