// Covering api steps: the walk, the consent rule, the generic replay of the
// archived body and its check against the object as it is online.
#include "kernel/tool/api/cover.h"

#include <charconv>
#include <cmath>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/archive.h"
#include "kernel/tool/api/internal/cover_send.h"
#include "kernel/tool/api/request.h"
#include "kernel/tool/page_check.h"
#include "ops/archive.h"
#include "ops/list_steps.h"

namespace tevako::kernel::tool::api {

namespace c = catalog;
using core::Error;
using core::text::trim;

namespace {

std::string fnAndResource(const ops::Step& s) { return std::string(trim(s.Fn + " " + s.Resource)); }

std::string irreversibleText(const ops::Step& s) {
  if (!trim(s.Uncovered).empty()) return "未覆盖：" + s.Uncovered;
  return fnAndResource(s) + "：未覆盖";
}

// Whether covering the step may destroy something, so the operator is
// asked first: the menu, cleared pages, uploads, creations and deletions.
bool asksConsent(const ops::Step& s) {
  const std::string_view fn = s.Fn;
  if (fn == c::kSaveNav || fn == c::kClearPages || fn == c::kUploadFile) return true;
  if (fn.starts_with("create") || fn.find("delete") != std::string_view::npos) return true;
  return s.Action == "empty" || s.Action == "delete" || s.Action == "clear";
}

// The operator's answer; no hook means no question. The hook's error is a
// refusal whose text is not shown.
bool confirmRestore(Env* e, const ops::Step& s) {
  if (!asksConsent(s) || !e->AllowDelete) return true;
  return e->AllowDelete(ctx(e), "将恢复为修改前的内容").ok();
}

// A compensation of its own, by the step's function.
Compensation* ownCompensation(std::string_view fn) {
  if (fn == c::kDeleteDoc) return coverDeletedDoc;
  if (fn == c::kClearPages) return coverClearPages;
  if (fn == c::kUploadFile) return coverUploadedDoc;
  if (fn == c::kDeletePage) return coverDeletedPage;
  if (fn == c::kDeleteRole || fn == c::kDeleteAdapter) return coverRecreate;
  if (fn == c::kDeleteQuotation || fn == c::kDeleteQuoteItem) return coverSoftDelete;
  if (fn == c::kBatchPriceQuotations || fn == c::kBatchPriceQuoteItems) return coverBatchPrice;
  if (fn == c::kBatchDeleteQuotations || fn == c::kBatchDeleteQuoteItems) return coverBatchDelete;
  return nullptr;
}

// Writes the archived body back through the step's own function, unless
// the object changed online since the step wrote it.
core::Result<coverOutcome> coverGeneric(Env* e, const core::Context& ctx, std::string_view before,
                                        std::string_view written, const ops::Step& step) {
  if (!sameWritten(e, ctx, written, step)) {
    internal::markStep(e, step, kChangedOnline, false);
    return Error(std::string(kChangedOnline));
  }
  const apiFn* row = findAPI(step.Fn);
  if (row == nullptr) return Error("没有写接口 " + step.Fn);
  std::string body(before);
  std::string note;
  if (step.Fn == c::kSaveNav) std::tie(body, note) = navRestoreBody(e, ctx, before);
  TEVAKO_ASSIGN_OR_RETURN(APIRequest req, replayRequest(body, *row, step));
  auto sent = e->ServerExec(ctx, req);
  if (!sent.ok()) return sent.error();
  internal::markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{fnAndResource(step), note};
}

// The default text form of a value: a string itself, anything else as
// compact JSON.
std::string printed(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return writeJSON(v);
}

std::optional<double> wholeNumber(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

bool blankValue(const Json* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_array()) return v->empty();
  if (v->is_string()) return trim(v->get_ref<const std::string&>()).empty();
  return false;
}

bool scalarEqual(const Json& a, const Json& b) {
  const std::string pa = printed(a), pb = printed(b);
  if (pa == pb) return true;
  auto na = wholeNumber(pa), nb = wholeNumber(pb);
  return na && nb && std::fabs(*na - *nb) < 1e-9;
}

bool subsetMatch(const Json* written, const Json* present) {
  if (written == nullptr || written->is_null()) return present == nullptr || blankValue(present);
  if (written->is_object()) {
    if (present == nullptr || !present->is_object()) return false;
    for (const auto& [key, value] : written->items()) {
      if (value.is_string() && value.get_ref<const std::string&>() == "******") continue;
      auto it = present->find(key);
      if (it == present->end() || it->is_null()) {
        if (!blankValue(&value)) return false;
        continue;
      }
      if (!subsetMatch(&value, &*it)) return false;
    }
    return true;
  }
  if (written->is_array()) {
    if (present == nullptr || !present->is_array() || present->size() != written->size()) return false;
    for (size_t i = 0; i < written->size(); ++i) {
      if (!subsetMatch(&(*written)[i], &(*present)[i])) return false;
    }
    return true;
  }
  return present != nullptr && scalarEqual(*written, *present);
}

std::string canonical(std::string_view text) {
  if (auto v = parseReply(text)) return writeJSON(*v);
  return std::string(trim(text));
}

bool sameWritten(Env* e, const core::Context& ctx, std::string_view written, const ops::Step& step) {
  if (trim(written).empty()) return true;
  // The read that gives the object's state is the one the archive took it
  // with before the write.
  const writePlan* plan = beforePlan(step.Fn);
  if (plan == nullptr || plan->Read.empty()) return false;
  auto present = directRead(e, ctx, plan->Read, {step.Resource});
  if (!present.ok()) return false;
  auto wrote = parseReply(written);
  if (!wrote) return canonical(clipBefore(step.Fn, *present)) == canonical(written);
  if (step.Fn == c::kSaveNav) {
    auto now = findItems(*present);
    auto then = walkItems(*wrote);
    return subsetMatch(then ? &*then : nullptr, now ? &*now : nullptr);
  }
  auto obj = unwrapObject(*present);
  if (!obj) return false;
  return subsetMatch(&*wrote, &*obj);
}

core::Result<APIRequest> replayRequest(std::string_view body, const apiFn& row, const ops::Step& step) {
  std::vector<std::string> values;
  if (row.Slot >= 1) values.push_back(step.Resource);
  if (row.Raw || row.Body.empty()) {
    values.emplace_back(body);
  } else {
    auto parsed = parseReply(body);
    const Json obj = parsed && parsed->is_object() ? *parsed : Json::object();
    for (const std::string& name : row.Body) {
      auto it = obj.find(name);
      values.push_back(it != obj.end() && it->is_string() ? it->get<std::string>() : "");
    }
  }
  return request(row, std::move(values));
}

core::Result<coverOutcome> coverStep(Env* e, const core::Context& ctx, const ops::Step& step) {
  if (e == nullptr || !e->ServerExec) return Error("窗口未接上服务器");
  auto written = ops::ReadArchive(e->Dir, step.ArchiveDir, "written.body");
  const std::string wrote = written.ok() ? *written : "";
  TEVAKO_ASSIGN_OR_RETURN(const std::string before, ops::ReadArchive(e->Dir, step.ArchiveDir, "before.body"));
  if (Compensation* own = ownCompensation(step.Fn)) return own(e, ctx, before, wrote, step);
  if (before == "空" || step.Action == "empty") return coverCreated(e, ctx, before, wrote, step);
  return coverGeneric(e, ctx, before, wrote, step);
}

UndoReport coverSteps(Env* e, const core::Context& ctx, const std::vector<ops::Step>& steps, bool ask) {
  UndoReport r;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const ops::Step& s = *it;
    if (!s.Reversible) {
      r.Uncovered.push_back(irreversibleText(s));
      continue;
    }
    if (ask && e != nullptr && !confirmRestore(e, s)) {
      r.Uncovered.push_back(s.Fn + "：未确认，未盖");
      continue;
    }
    auto done = coverStep(e, ctx, s);
    if (!done.ok()) {
      r.Uncovered.push_back(fnAndResource(s) + "：" + done.error().message());
      continue;
    }
    if (!done->partial.empty()) r.Partial.push_back(done->partial);
    if (!done->covered.empty()) r.Covered.push_back(done->covered);
  }
  return r;
}

namespace {

// A resource filter names a step's submitted file when it is that file or
// the file's tail from a folder boundary on ("关于.html" names
// "网页/关于.html"); a text that only ends another file's name ("于.html",
// "index.html" against "a-index.html") names nothing, so a failed check of
// one page never takes back the save of another.
bool namesFile(std::string_view from, std::string_view resource) {
  if (from == resource) return true;
  if (resource.size() >= from.size() || !from.ends_with(resource)) return false;
  return resource.front() == '/' || from[from.size() - resource.size() - 1] == '/';
}

}  // namespace

UndoReport CoverWritten(Env* e, const core::Context& ctx, std::string_view fn, std::string_view resource) {
  UndoReport r;
  if (e == nullptr || trim(e->Dir).empty() || trim(e->TurnID).empty()) return r;
  auto steps = ops::ListRunSteps(e->Dir, e->TurnID);
  if (!steps.ok()) {
    r.Message = steps.error().message();
    return r;
  }
  std::vector<ops::Step> kept;
  for (const ops::Step& s : *steps) {
    if (s.Kind != "api" || s.Covered || s.Failed) continue;
    if (!fn.empty() && s.Fn != fn) continue;
    if (!resource.empty() && s.Resource != resource && !namesFile(s.From, resource)) continue;
    kept.push_back(s);
  }
  if (kept.empty()) {
    r.Message = "只关闸门";
    return r;
  }
  UndoReport covered = coverSteps(e, ctx, kept, /*ask=*/false);
  r.Covered = std::move(covered.Covered);
  r.Uncovered = std::move(covered.Uncovered);
  r.Partial = std::move(covered.Partial);
  clearPublishMarks(e);
  r.Message = undoMessage(r);
  return r;
}

void noteBrowseFail(Env* e, const std::vector<std::string>& args, const core::Status& err) {
  if (e == nullptr || err.ok()) return;
  const std::string& text = err.error().message();
  if (text.find("超时") != std::string::npos) return;
  const std::string lower = core::text::lower(text);
  if (lower.find("timeout") != std::string::npos || lower.find("deadline") != std::string::npos) return;
  // Only a page that was opened and then failed tells against what was
  // saved: a refused check, a browser that could not start or is missing
  // says nothing about the page, and its error is of another kind.
  if (!err.error().is(kErrPageCheck)) return;
  const std::string path(args.empty() ? std::string_view() : trim(args.front()));
  if (path.empty()) return;
  (void)CoverWritten(e, ctx(e), c::kSavePage, path);
}

}  // namespace tevako::kernel::tool::api
