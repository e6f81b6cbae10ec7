/*
 * Takes one back-office call from its positional values to the text the model reads. runAPICall
 * looks up the catalogue row and applies the path and publishing rules, and for a page save fills
 * the content. It then builds the request, asks for consent, looks for existing quote items and
 * archives, all before the main send. Afterwards the reply feeds the records kept in Env:
 * identifiers, created items, the saved page and the read replay. Those records steer later calls,
 * so the order of the steps matters. An error at any gate ends the call there.
 */
#include "kernel/tool/api/pipeline.h"

#include <fmt/format.h>

#include "core/context.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/api/archive.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/api/quote_items.h"
#include "kernel/tool/api/request.h"
#include "kernel/tool/api/savepage.h"
#include "kernel/tool/consent.h"
#include "kernel/tool/data/paging.h"
#include "kernel/tool/data/replay.h"
#include "kernel/tool/files/paint.h"
#include "kernel/tool/list_result.h"
#include "kernel/tool/quote_guard.h"
#include "kernel/tool/refs.h"
#include "ops/update_step.h"

namespace tevako::kernel::tool::api {

namespace c = catalog;
namespace text = core::text;
using core::Error;

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool isGet(std::string_view method) { return text::equalFold(method, "GET"); }

// Returns "" both for no values and for a blank first value, so callers need one test for "nothing
// was named".
std::string firstValue(const std::vector<std::string>& values) {
  return values.empty() ? "" : trimmed(values.front());
}

// The action with the first value after a blank, when there is one.
std::string naming(std::string action, const std::vector<std::string>& values) {
  if (std::string v = firstValue(values); !v.empty()) action += " " + v;
  return action;
}

// A send that ran out of time or was cancelled may still have reached the
// CMS and been applied: its step must stay open to undo.
bool uncertainSend(const Error& err) { return err.is(core::kDeadlineExceeded) || err.is(core::kCanceled); }

// The publishing and reading rules that refuse a call before anything is
// built.
core::Status publishRules(Env* e, std::string_view name, const std::vector<std::string>& values) {
  const bool publishes = name == c::kSavePage || name == c::kCreatePage;
  // A standing ban on publishing is tested before the review gate, so a banned session hears about
  // the ban even when the review has passed. The ban also covers the navigation, which the review
  // gate does not.
  if (ForbidsPublish(e) && (publishes || name == c::kSaveNav)) {
    return policy::Reject("no_publish", "当前会话已设定不要发布。不要调用 " + std::string(name),
                          "只留草稿，或等用户明确允许发布");
  }
  // A null Env counts as not reviewed. runAPICall relies on this: past these rules, a page save
  // always has an Env.
  if (publishes && !(e != nullptr && e->PublishOK)) {
    return policy::Reject(
        "publish_review",
        "发布前要先由验收核对发布对象。验收写出「发布对象：过」之后才能调用 " + std::string(name),
        "先派 check，say 带「发布对象：过」后再提交");
  }
  const bool wantsPublish = e != nullptr && userWantsPublish(e->User);
  // Only a listing without a first value is refused; with a keyword, the search for the page to
  // publish goes through.
  if (name == c::kListPages && wantsPublish && firstValue(values).empty()) {
    return policy::Reject("publish_list",
                          "发布时 listpages 必须用 keyword 指定这一页的标题或路径，不要列出全部已发布页",
                          "keyword 填这一页的标题或路径");
  }
  if (name == c::kGetPage) {
    // PageSaved is set by runAPICall after a successful savepage, so this refusal starts with the
    // first page saved.
    if (e != nullptr && e->PageSaved) {
      return policy::Reject("publish_getpage",
                            "本轮已经 savepage。不要再 getpage 核对本页或其它页全文，程序已提交本地 html",
                            "交回上一层，不要再核对全文");
    }
    if (wantsPublish) {
      return policy::Reject("publish_getpage",
                            "发布不要 getpage。uuid/title/path 用 listpages 搜这一页；正文由 savepage 的 file "
                            "指向本地 html，程序读取",
                            "用 listpages 带 keyword 搜这一页");
    }
  }
  return core::okStatus();
}

}  // namespace

bool pathAllowed(std::string_view path, std::string_view tmpl) {
  std::string p = trimmed(path);
  if (p.empty() || p.find("://") != std::string::npos || p.find("..") != std::string::npos) return false;
  // A missing leading slash is added so that "pages/1" and "/pages/1" compare alike.
  if (p.front() != '/') p.insert(p.begin(), '/');
  // The fixed part is everything before the first slot: "/pages/{uuid}" gives "/pages/". A
  // template without a slot is kept whole, since find returns npos.
  std::string t(tmpl.substr(0, tmpl.find('{')));
  while (!p.empty() && p.back() == '/') p.pop_back();
  while (!t.empty() && t.back() == '/') t.pop_back();
  // The slash keeps the match on a segment boundary: with "/pages", the path "/pages/7" passes and
  // "/pagesold" does not.
  return p == t || p.starts_with(t + "/");
}

std::optional<std::string> isCriticalAPI(const std::vector<std::string>& values, const apiFn& row) {
  const std::string_view n = row.Name;
  if (text::equalFold(row.Method, "DELETE") || n == c::kClearPages || n == c::kBatchDeleteQuotations ||
      n == c::kBatchDeleteQuoteItems) {
    // The operator sees the function name and the first value, so a call with value "u1" reads as
    // "删除", the name, then "u1".
    return naming("删除 " + row.Name, values);
  }
  if (n == c::kRefundOrder) return naming("退款订单", values);
  if (n == c::kSaveNav) return std::string("覆盖全站主导航配置");
  if (n == c::kSetExpress) return naming("更新订单快递单号", values);
  return std::nullopt;
}

guard::ToolAccess apiReadTest(std::string_view name) {
  const apiFn* row = findAPI(text::lowerAscii(name));
  if (row == nullptr) return guard::ToolAccess{};
  // A document download counts as known but not as a read, whatever its method.
  return guard::ToolAccess{.readOnly = isGet(row->Method) && row->Name != c::kDownloadDoc, .known = true};
}

void Init() { guard::SetReadOnlyTool(apiReadTest); }

core::Result<std::string> runAPICall(Env* e, const core::Context& ctx, std::string_view name, std::string_view path,
                                     std::vector<std::string> values) {
  const apiFn* found = findAPI(name);
  if (found == nullptr) return Error(fmt::format("没有这项服务器功能：{}", name));
  const apiFn& row = *found;
  if (!pathAllowed(path, row.Path)) return Error("接口不在能力列表里");
  // Runs before any content is filled in or request built, so a refused call has no effect on the
  // server.
  TEVAKO_RETURN_IF_ERROR(publishRules(e, row.Name, values));

  const bool savePage = row.Name == c::kSavePage;
  std::string paintNote;
  if (savePage) {
    // A page already saved is answered with the published message and no second send. The work is
    // noted as a GET, since nothing is written this time.
    if (samePageSaved(e, values)) {
      noteWorkAPI(e, "GET", "");
      return publishedSay(values, true);
    }
    auto filled = fillSavePage(e, std::move(values));
    if (!filled.ok()) return filled.error();
    values = std::move(*filled);
    TEVAKO_RETURN_IF_ERROR(rejectQuoteItemSlots(e, values[3]));
    // Gets the address of the content value, so any edit made there is in place before request()
    // reads the values below.
    paintNote = files::paintString(e, &values[3]);
  }

  auto built = request(row, values);
  if (!built.ok()) return built.error();
  APIRequest req = std::move(*built);
  if (row.Name == c::kDownloadDoc) req.Download = true;
  // From here on Env is known to be non-null, and the code below uses it without testing.
  if (e == nullptr || !e->ServerExec) return Error("窗口未接上服务器");

  // The operator is asked only once the request has been built, so a call with unusable values
  // fails without troubling them.
  if (auto action = isCriticalAPI(values, row)) TEVAKO_RETURN_IF_ERROR(allowDelete(e, *action));

  if (row.Name == c::kCreateQuoteItem) {
    // A match ends the call before the archive and the send. The existing item is remembered as if
    // it had just been created, so later calls can refer to its uuid.
    if (std::string same = sameQuoteItem(e, ctx, requestText(req)); !same.empty()) {
      rememberAPIUUIDs(e, row.Name, same);
      noteWorkAPI(e, row.Method, same);
      return "后台已有同一报价项，未重复创建，直接用这条（不要再换个名称重建）：" + same;
    }
  }
  if (row.Name == c::kBatchQuoteItems) {
    if (std::string same = sameQuoteItemsBatch(e, ctx, requestText(req)); !same.empty()) {
      rememberAPIUUIDs(e, row.Name, same);
      noteWorkAPI(e, row.Method, same);
      return "后台已有同一批报价项，未重复创建，直接用这些（不要再换个名称重建）：" + same;
    }
  }

  // Must come before the send, and a failure here stops the call: no write goes out when its
  // archive step reports an error.
  auto archived = archiveBeforeWrite(e, ctx, values, row, req);
  if (!archived.ok()) return archived.error();
  const ops::Step step = std::move(*archived);

  // No read is replayed after a write; a download changes nothing.
  if (!isGet(row.Method) && row.Name != c::kDownloadDoc) e->readReplay.clear();

  const bool paged = row.PageMax > 0;
  const bool listReply = paged || row.Name == c::kListNav || row.Name == c::kSaveNav;
  std::string replayKey;
  if (isGet(row.Method) && (paged || row.Name == c::kListNav)) {
    // The query is part of the key, so another page or keyword of the same list is a separate
    // read.
    replayKey = data::ReplayKey(row.Name, req.Query.value_or(std::map<std::string, std::string>{}));
    if (auto hit = data::HitReadReplay(e, replayKey)) {
      noteWorkAPI(e, row.Method, "");
      return std::string(data::kReplayLead) + *hit;
    }
  }

  auto sent = e->ServerExec(ctx, req);
  if (!sent.ok()) {
    // The step is closed only when the failure is certain. The result of MarkFailed is dropped so
    // that the caller gets the send's own error.
    if (!step.RunID.empty() && !uncertainSend(sent.error())) {
      (void)ops::MarkFailed(e->Dir, step.RunID, step.Step, "写失败，未改后台：" + sent.error().message());
    }
    return sent.error();
  }
  std::string reply = std::move(*sent);

  if (paged && isGet(row.Method)) {
    auto drained = data::drainPagedList(e, ctx, reply, row, req);
    // When draining fails or yields nothing, the first reply stands as the answer instead of an
    // error.
    if (drained.ok() && !drained->empty()) reply = std::move(*drained);
  }

  noteQuoteItemWrite(e, row.Name, reply);
  rememberAPIUUIDs(e, row.Name, reply);
  noteCreated(e, row.Name, reply);
  if (!step.RunID.empty()) tagWrittenStep(e, row.Name, reply, step);

  // Returns before PageSaved is set, so a savepage answered this way does not count as saved.
  if ((row.Name == c::kGetPage || savePage) && pageContentOmitted(reply)) {
    return Error("这个页面的正文是省略说明，不是 HTML，不能当成已保存。请 readfile 读本地原文，再 savepage，content 放 HTML 全文");
  }
  if (savePage) {
    e->PageSaved = true;
    if (values.size() > 4) e->SavedPage = trimmed(values[4]);
    e->SavedPageUUID = firstValue(values);
    markPagePublished(e, values);
  }
  noteWorkAPI(e, row.Method, reply);

  if (savePage) {
    std::string out = publishedSay(values, false);
    if (std::string note = trimmed(paintNote); !note.empty()) out += "\n" + note;
    return out;
  }
  const std::string body = trimmed(reply);
  if (body.empty()) return "已调用 " + row.Method + " " + req.Path;
  if (listReply) {
    std::string card = PresentListResult(e, row.Name, body);
    // The finished card is stored, not the raw reply, so a repeated read gets the same text
    // without building the artifact again.
    data::SaveReadReplay(e, replayKey, card);
    return card;
  }
  // Given the full reply, before the text for the model is cut to kReplyMax.
  if (row.Method == "GET" || row.Method.empty()) noteListArtifact(e, row.Name, reply);
  return text::cut(body, kReplyMax);
}

}  // namespace tevako::kernel::tool::api
