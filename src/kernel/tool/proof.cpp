/*
 * Records what was done for a work item and decides from it whether the item may be marked done.
 * ArmWorkProof starts a fresh record for one item, and the note functions add changed paths and
 * hits to it while it is armed. requireWorkProof weighs the files on disk before that record and
 * returns either an empty status or a refusal with a reason and a hint. The pending paths are a
 * separate list, filled whether or not a record is armed.
 */
#include "kernel/tool/proof.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/confine.h"
#include "core/text.h"
#include "kernel/policy/reject.h"
#include "kernel/work/done_check.h"

namespace tevako::kernel::tool {

namespace {

namespace fs = std::filesystem;
using core::text::trim;

void appendOnce(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// Gives a path one spelling, so that "css\a.css" and "css/a.css" end up as a single entry in the
// lists.
std::string slashed(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return std::string(trim(out));
}

// Evidence counts only for the item it was gathered for. The stored ID was trimmed when armed, so
// this side is trimmed to match. A true result also implies that the Env is not null, which
// requireWorkProof relies on.
bool armedFor(const Env* e, const work::WorkItem& item) {
  return e && e->WorkProof.armed && e->WorkProof.ItemID == trim(item.ID);
}

core::Error refuse(std::string_view reason, std::string_view hint) {
  return policy::Reject("work_proof", reason, hint);
}

// Files named by the item, in the order they are looked at.
std::vector<std::string> targetCandidates(const work::WorkItem& item) {
  std::vector<std::string> out = item.Targets;
  if (!trim(item.TargetFile).empty()) out.push_back(item.TargetFile);
  return out;
}

}  // namespace

void ArmWorkProof(Env* e, std::string_view itemID) {
  if (!e) return;
  WorkProof p;
  p.ItemID = std::string(trim(itemID));
  p.armed = true;
  p.quoteAt = e->QuotationIDs;
  e->WorkProof = std::move(p);
  // Paths and flags left from the item before are reset together with the record, so that they are
  // not attributed to the new one.
  e->pendingPaths.clear();
  e->FailRouted = false;
  e->APILoaded.clear();
  e->CapLoaded.clear();
  e->NeedCaps.clear();
}

void clearWorkProof(Env* e) {
  if (e) e->WorkProof = WorkProof{};
}

void noteWorkPaths(Env* e, const std::vector<std::string>& paths) {
  if (!e) return;
  for (const std::string& raw : paths) {
    std::string p = slashed(raw);
    if (p.empty()) continue;
    appendOnce(e->pendingPaths, p);
    // Kept in two lists because TakePendingPaths empties the first, while the proof has to last
    // until requireWorkProof reads it.
    if (e->WorkProof.armed) appendOnce(e->WorkProof.Changed, p);
  }
}

void noteLocalChange(Env* e, const std::vector<std::string>& paths) {
  if (!e) return;
  noteWorkPaths(e, paths);
  // Counts calls, not files: three paths in one call add 1.
  ++e->ModifiedCount;
  // A changed file may change what a page shows, so remembered readings and failures are dropped
  // and the URLs can be opened again.
  e->BrowseSeen.clear();
  e->BrowseMiss.clear();
}

void noteWorkVerify(Env* e) {
  if (e && e->WorkProof.armed) ++e->WorkProof.VerifyHits;
}

void NoteWorkExt(Env* e) {
  if (e && e->WorkProof.armed) ++e->WorkProof.ExtHits;
}

std::vector<std::string> TakePendingPaths(Env* e) {
  if (!e) return {};
  std::vector<std::string> out = std::move(e->pendingPaths);
  // A moved-from vector has unspecified contents, so it is cleared explicitly to keep a path from
  // being handed out twice.
  e->pendingPaths.clear();
  return out;
}

// Tells file references from free text. "/css/site.css" gives "css/site.css", and "file:Makefile"
// gives "Makefile" thanks to its prefix. A plain "Makefile" has no prefix, slash or dot and is
// rejected.
ProofFileRef workProofFileRef(std::string_view text) {
  std::string s = slashed(text);
  bool marked = false;
  if (s.rfind("file:", 0) == 0) {
    marked = true;
    s.erase(0, 5);
  }
  std::string_view rest = trim(s);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return {};
  std::string_view last = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
  // The outer slashes are already gone here, so "/css/" has become "css" and does not count as a
  // file.
  bool isFile = marked || rest.find('/') != std::string_view::npos || last.find('.') != std::string_view::npos;
  if (!isFile) return {};
  return ProofFileRef{std::string(rest), true};
}

std::optional<std::string> workProofPath(std::string_view siteFolder, std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || trim(siteFolder).empty()) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(std::string(siteFolder)), ec);
  if (ec) return std::nullopt;
  // The one confinement of site paths: ".." out of the folder and links
  // leading out of it are refused alike.
  core::Result<std::string> abs = core::confine(root.string(), rel);
  if (!abs.ok()) return std::nullopt;
  return *abs;
}

// One non-empty regular file among the candidates is enough. namesFile is set even when none is
// found, which lets requireWorkProof tell "named but missing" from "no file named".
ResultOnDisk workResultOnDisk(const Env* e, const work::WorkItem& item) {
  ResultOnDisk out;
  if (!e || trim(e->Dir).empty()) return out;
  std::vector<std::string> candidates = targetCandidates(item);
  // References count as results here but are left out of workTargetsAbsent, since deleting a
  // target does not require the files it refers to to vanish.
  candidates.insert(candidates.end(), item.Refs.begin(), item.Refs.end());
  candidates.insert(candidates.end(), e->WorkProof.Refs.begin(), e->WorkProof.Refs.end());
  for (const std::string& c : candidates) {
    ProofFileRef ref = workProofFileRef(c);
    if (!ref.isFile) continue;
    out.namesFile = true;
    std::optional<std::string> abs = workProofPath(e->Dir, ref.rel);
    if (!abs) continue;
    std::error_code ec;
    fs::file_status st = fs::status(*abs, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    auto size = fs::file_size(*abs, ec);
    if (!ec && size > 0) {
      out.found = true;
      return out;
    }
  }
  return out;
}

// The first target still present settles the matter as "not gone". When no candidate names a file
// the result stays undecided, and requireWorkProof goes on to its other checks.
TargetsAbsent workTargetsAbsent(const Env* e, const work::WorkItem& item) {
  if (!e || trim(e->Dir).empty()) return {};
  bool named = false;
  for (const std::string& c : targetCandidates(item)) {
    ProofFileRef ref = workProofFileRef(c);
    if (!ref.isFile) continue;
    named = true;
    std::optional<std::string> abs = workProofPath(e->Dir, ref.rel);
    if (!abs) continue;  // outside the site: counts as gone
    std::error_code ec;
    // Does not follow links, so a link whose destination is missing still counts as present.
    fs::file_status st = fs::symlink_status(*abs, ec);
    if (!ec && st.type() != fs::file_type::not_found) return TargetsAbsent{false, true};
  }
  return named ? TargetsAbsent{true, true} : TargetsAbsent{};
}

bool workFileCardHandoff(const work::WorkItem& item) {
  // The line breaks keep a marker from matching across the seam of two fields. The two markers
  // themselves may come from different fields.
  std::string text = item.Progress + "\n" + item.LastReason;
  for (const std::string& c : item.Constraints) text += "\n" + c;
  for (const std::string& i : item.Inputs) text += "\n" + i;
  return text.find("相同结果熔断") != std::string::npos && text.find("文件卡") != std::string::npos;
}

core::Status requireWorkProof(const Env* e, const work::WorkItem& item) {
  const std::string& who = item.Who;
  // Items of other workers pass without evidence.
  if (who != "api" && who != "exec" && who != "local" && who != "exttool") return {};

  // Has to come before the search for a result: a successful deletion leaves no file behind and
  // would be refused there.
  if (work::ItemWantsAbsent(item)) {
    TargetsAbsent absent = workTargetsAbsent(e, item);
    if (absent.decided) {
      if (absent.gone) return {};
      return refuse("这项要删掉或确认不存在的目标文件还在，不能勾完成", "先 deletefile，确认路径已不在后再 donework");
    }
  }

  ResultOnDisk disk = workResultOnDisk(e, item);
  // A result on disk is enough by itself, even when no record was armed for this item.
  if (disk.found) return {};
  if (disk.namesFile) {
    // Once a file is named, only a verification hit can stand in for it. Changed paths or API
    // calls do not help here.
    if (armedFor(e, item) && e->WorkProof.VerifyHits > 0) return {};
    return refuse("这项指向的目标文件不存在或为空，不能勾完成", "先把 targets/refs 指向的文件写出非空结果，再 donework");
  }
  if (workFileCardHandoff(item)) return {};

  if (armedFor(e, item)) {
    const WorkProof& p = e->WorkProof;
    if (who == "api") {
      if (p.APIHits > 0) return {};
      return refuse("这项没有成功的后台调用，不能勾完成", "先调接口再 donework，或改用 failwork");
    }
    if (who == "local") {
      if (!p.Changed.empty() || p.VerifyHits > 0) return {};
      return refuse("这项既没有成功写入文件，也没有核查命中（findtext/findnode），不能勾完成",
                    "要改就改到目标再 donework；只是确认现状请带 path 用 findtext 查到证据，或改用 failwork");
    }
    if (who == "exttool") {
      if (p.ExtHits > 0) return {};
      return refuse("这项没有成功的外部工具调用，不能勾完成", "先派 exttool 做完再 donework，或改用 failwork");
    }
    // Only "exec" gets this far, the other three having returned above. A write, an API call or a
    // verification hit will do, but external tool hits are not considered.
    if (!p.Changed.empty() || p.APIHits > 0 || p.VerifyHits > 0) return {};
    return refuse("这项没有成功写入、后台调用或核查命中，不能勾完成", "先做完再 donework，或改用 failwork");
  }
  // Reached when no record is armed or the armed one belongs to another item, so the hint names
  // the worker to dispatch first.
  return refuse("还没有这项的执行记录，不能勾完成", "先派 " + who + " 做完，再 donework");
}

}  // namespace tevako::kernel::tool
