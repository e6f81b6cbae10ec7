/*
 * Saves what a back-office write is about to change, so that the write can be undone later.
 * archiveBeforeWrite looks up the function's plan, has fetchBefore read the prior state through
 * directRead and cut it to a restoring body with clipBefore, then records both with the outgoing
 * body as one ledger step. It has to run before the write, while the old state can still be read.
 * After the write, tagWrittenStep completes that step from the reply, and noteCreated adds new
 * uuids to Env::Created, which later calls of fetchBefore consult when a read fails.
 */
#include "kernel/tool/api/archive.h"

#include <array>

#include "core/path.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/api/request.h"
#include "kernel/tool/api/snapshot.h"
#include "localfs/store.h"
#include "ops/ids.h"
#include "ops/record_step.h"
#include "ops/redact.h"
#include "ops/update_step.h"

namespace tevako::kernel::tool::api {

namespace c = catalog;
using core::Error;

namespace {

// "空": the prior state of something that did not exist.
constexpr std::string_view kEmpty = "空";

struct planRow {
  std::string_view name;
  writePlan plan;
};

constexpr writePlan readsWith(std::string_view read) { return writePlan{.Read = read}; }
constexpr writePlan creates() { return writePlan{.Create = true}; }

// Built on first use, after the catalogue's names are in place.
const std::array<planRow, 37>& plans() {
  // The array size must follow the rows: an extra row does not compile, while a missing one leaves
  // a row with an empty name at the end. Rows without Read are creations, or functions that
  // fetchBefore handles by name before it reaches the general read.
  static const std::array<planRow, 37> kPlans = {{
    {c::kSaveNav, readsWith(c::kListNav)},
    {c::kSetSite, readsWith(c::kGetSite)},
    {c::kSavePage, {.Read = c::kGetPage, .HTML = true}},
    {c::kDeletePage, {.Read = c::kGetPage, .HTML = true}},
    {c::kDeleteDoc, readsWith(c::kDownloadDoc)},
    {c::kSetRemark, readsWith(c::kGetOrder)},
    {c::kSetExpress, readsWith(c::kGetOrder)},
    {c::kSetDelivery, readsWith(c::kGetOrder)},
    {c::kRefundOrder, {.Read = c::kGetOrder, .NoUndo = true}},
    {c::kUpdateRole, readsWith(c::kGetRole)},
    {c::kDeleteRole, readsWith(c::kGetRole)},
    {c::kUpdateUser, readsWith(c::kGetUser)},
    {c::kDeleteUser, readsWith(c::kGetUser)},
    {c::kSetUserRoles, readsWith(c::kGetUser)},
    {c::kSetUserStatus, readsWith(c::kGetUser)},
    {c::kResetPassword, {.Read = c::kGetUser, .NoUndo = true}},
    {c::kUpdateAdapter, readsWith(c::kGetAdapter)},
    {c::kDeleteAdapter, readsWith(c::kGetAdapter)},
    {c::kUpdateQuotation, readsWith(c::kGetQuotation)},
    {c::kDeleteQuotation, readsWith(c::kGetQuotation)},
    {c::kUpdateQuoteItem, readsWith(c::kGetQuoteItem)},
    {c::kDeleteQuoteItem, readsWith(c::kGetQuoteItem)},
    {c::kCreatePage, creates()},
    {c::kCreateRole, creates()},
    {c::kCreateUser, creates()},
    {c::kCreateAdapter, creates()},
    {c::kCreateQuotation, creates()},
    {c::kCreateQuoteItem, creates()},
    {c::kBatchQuotations, creates()},
    {c::kBatchQuoteItems, creates()},
    {c::kUploadFile, writePlan{}},
    {c::kUploadImage, {.NoUndo = true}},
    {c::kClearPages, writePlan{}},
    {c::kBatchPriceQuotations, {.Read = c::kGetQuotation, .Batch = true, .Field = "total_amount"}},
    {c::kBatchPriceQuoteItems, {.Read = c::kGetQuoteItem, .Batch = true, .Field = "price"}},
    {c::kBatchDeleteQuotations, {.Read = c::kGetQuotation, .Batch = true}},
    {c::kBatchDeleteQuoteItems, {.Read = c::kGetQuoteItem, .Batch = true}},
  }};
  return kPlans;
}

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The first argument is the object's uuid for most functions, but for uploads it is the local file
// path. Without arguments the result is "".
std::string argUUID(const std::vector<std::string>& args) { return args.empty() ? "" : trimmed(args.front()); }

bool createdThisTurn(const Env* e, const std::string& id) { return e != nullptr && e->Created.contains(id); }

// The state for a write with nothing before it. It starts out reversible; for a creating write,
// tagWrittenStep withdraws that when the reply yields no new uuid.
priorState emptyState() {
  priorState p;
  p.Raw = p.Body = std::string(kEmpty);
  p.Action = "empty";
  p.Reversible = true;
  return p;
}

// The bytes of a site file read through the store, which keeps the path
// inside the site; none when it cannot be read.
std::optional<std::string> readSiteFile(const Env* e, std::string_view path) {
  if (e == nullptr || core::text::trim(e->Dir).empty() || core::text::trim(path).empty()) return std::nullopt;
  auto store = localfs::OpenDir(e->Dir);
  if (!store.ok()) return std::nullopt;
  auto file = store->Read(path);
  (void)store->Close();
  if (!file.ok()) return std::nullopt;
  return std::move(file->Content);
}

// Works on its own copy of the object, so the caller's stays whole; erasing a key that is absent
// does nothing.
Json withoutKeys(Json obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) obj.erase(std::string(k));
  return obj;
}

std::string stringOrEmpty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Archives what an upload may replace: the local file's bytes and each knowledge-base document of
// the same name. Raw stays "空" even when such documents exist; they are described in Body under
// "prior" and their bytes go into Files.
core::Result<priorState> fetchUploadBefore(Env* e, const core::Context& ctx, const std::vector<std::string>& args) {
  const std::string path = argUUID(args);
  const std::string name = core::path::base(path);
  priorState p;
  p.Raw = std::string(kEmpty);
  p.Action = "upload";
  p.Reversible = true;
  p.From = path;
  // A local file that cannot be read only leaves out before.file; it does not refuse the upload.
  if (auto bytes = readSiteFile(e, path)) p.Files["before.file"] = std::move(*bytes);
  auto listed = directRead(e, ctx, c::kListDocs, {name});
  if (!listed.ok()) return refuseArchive("查不到知识库同名文件：" + listed.error().message());
  Json prior = Json::array();
  int i = 0;
  for (const docRef& d : sameNameDocs(listDocs(*listed), name)) {
    auto bytes = directRead(e, ctx, c::kDownloadDoc, {d.UUID});
    // One failed download refuses the whole upload, since the archive would otherwise lack a
    // document listed as prior.
    if (!bytes.ok()) return refuseArchive("同名旧文件 " + d.UUID + " 下载失败：" + bytes.error().message());
    // The number ties the bytes to their entry in Body: two documents of the same name become
    // prior-0.file and prior-1.file, each named in its entry's "file".
    const std::string file = "prior-" + std::to_string(i++) + ".file";
    p.Files[file] = std::move(*bytes);
    prior.push_back(Json{{"uuid", d.UUID}, {"name", d.Name}, {"file", file}});
  }
  p.Body = writeJSON(Json{{"name", name}, {"path", path}, {"prior", prior}});
  return p;
}

// Archives a document before its deletion. The listing serves only to find the name, so when it
// fails or does not hold the id, the id stands in as the name. The download is essential, and its
// failure refuses the delete.
core::Result<priorState> fetchDocBefore(Env* e, const core::Context& ctx, const std::string& id) {
  std::string name = id;
  if (auto listed = directRead(e, ctx, c::kListDocs, {id}); listed.ok()) {
    for (const docRef& d : listDocs(*listed)) {
      if (d.UUID == id && !d.Name.empty()) {
        name = d.Name;
        break;
      }
    }
  }
  auto bytes = directRead(e, ctx, c::kDownloadDoc, {id});
  if (!bytes.ok()) return refuseArchive(bytes.error().message());
  priorState p;
  p.Raw = std::string(kEmpty);
  // The same "prior" entry shape as for uploads, here with the single file before.file.
  p.Body = writeJSON(Json{{"prior", Json::array({Json{{"uuid", id}, {"name", name}, {"file", "before.file"}}})}});
  p.Files["before.file"] = std::move(*bytes);
  p.Action = "delete";
  p.Reversible = true;
  return p;
}

// Decides between "delete" and "write" on the general path of fetchBefore. Document and batch
// deletes are absent because their own branches set the action.
bool isDeleteOf(std::string_view name) {
  for (std::string_view d : {c::kDeletePage, c::kDeleteRole, c::kDeleteUser, c::kDeleteAdapter, c::kDeleteQuotation,
                             c::kDeleteQuoteItem}) {
    if (name == d) return true;
  }
  return false;
}

}  // namespace

core::Error refuseArchive(std::string_view why) { return Error(std::string(kNoArchive) + std::string(why)); }

// The pointer leads into the static table, so it stays valid after the call and callers do not own
// it.
const writePlan* beforePlan(std::string_view name) {
  for (const planRow& r : plans()) {
    if (r.name == name) return &r.plan;
  }
  return nullptr;
}

core::Result<std::string> directRead(Env* e, const core::Context& ctx, std::string_view name,
                                     std::vector<std::string> args) {
  if (e == nullptr || !e->ServerExec) return Error("窗口未接上服务器");
  const apiFn* row = findAPI(name);
  if (row == nullptr) return Error("没有读接口 " + std::string(name));
  // Missing arguments are filled with "" and at least one is always passed; surplus ones are kept.
  // With a need of 3, {id} becomes {id, "", ""}; with a need of 0, an empty list becomes {""}.
  const size_t need = static_cast<size_t>(std::max(row->needArgs(), 1));
  if (args.size() < need) args.resize(need);
  auto req = request(*row, std::move(args));
  if (!req.ok()) return req.error();
  req->Download = name == c::kDownloadDoc;
  return e->ServerExec(ctx, *req);
}

// Each branch keeps the fields its write function takes. Functions not named here, such as the
// role and adapter writes and deleteuser, keep the whole object. An empty result is a signal to
// fetchBefore, which then tries a fall-back or refuses.
std::string clipBefore(std::string_view name, std::string_view reply) {
  auto obj = unwrapObject(reply);
  if (!obj) return "";
  if (name == c::kSaveNav) {
    auto items = findItems(reply);
    return items ? writeJSON(Json{{"items", *items}}) : "";
  }
  if (name == c::kSetSite) {
    // Blank settings are left out rather than archived as "". With site_name "A" and a blank theme
    // and locale the body is {"site_name":"A"}; with all three blank it is "", which leads to
    // emptyBefore.
    Json out = Json::object();
    for (const char* k : {"site_name", "theme", "portal_locale"}) {
      auto it = obj->find(k);
      if (it != obj->end() && it->is_string() && !core::text::trim(it->get_ref<const std::string&>()).empty()) {
        out[k] = *it;
      }
    }
    return out.empty() ? "" : writeJSON(out);
  }
  if (name == c::kSavePage || name == c::kDeletePage) {
    // Absent fields become "", so a page that reads as an object always gives a body, even when it
    // has no content.
    return writeJSON(Json{{"title", stringOrEmpty(*obj, "title")},
                          {"path", stringOrEmpty(*obj, "path")},
                          {"content", stringOrEmpty(*obj, "content")}});
  }
  if (name == c::kSetRemark) return pickJSON(*obj, {"remark"});
  if (name == c::kSetExpress) return pickJSON(*obj, {"express_no"});
  if (name == c::kSetDelivery) return pickJSON(*obj, {"delivery"});
  if (name == c::kSetUserRoles) return pickJSON(*obj, {"role_uuids", "roles"});
  if (name == c::kSetUserStatus) return pickJSON(*obj, {"status"});
  if (name == c::kUpdateUser) return pickKeys(*obj, {"name", "phone", "email", "nickname"});
  // The body is "{}" and not "", because fetchBefore takes "" as a failed cut and would go on to
  // the fall-back or the refusal.
  if (name == c::kResetPassword) return "{}";
  if (name == c::kUpdateQuotation || name == c::kDeleteQuotation || name == c::kBatchDeleteQuotations) {
    // Drops the record's identity and time stamps and keeps the other fields, so a field added to
    // quotations later is archived without a change here. Quote items work the other way, with a
    // fixed list of keys.
    return writeJSON(withoutKeys(*obj, {"visitor_id", "page_uuid", "uuid", "id", "created_at", "updated_at", "deleted_at"}));
  }
  if (name == c::kUpdateQuoteItem || name == c::kDeleteQuoteItem || name == c::kBatchDeleteQuoteItems) {
    return pickKeys(*obj, {"name", "price", "price_unit", "desc", "remark", "fulfillment_adapter_uuid",
                           "external_product_code"});
  }
  return writeJSON(*obj);
}

// Entries with an empty note can be restored by writing the empty value. A non-empty note ends up
// in Uncovered, and archiveBeforeWrite then records the step as not reversible.
std::optional<emptyFallback> emptyBefore(std::string_view name) {
  if (name == c::kSaveNav) return emptyFallback{R"({"items":[]})", ""};
  if (name == c::kSetSite) return emptyFallback{"{}", "改前名称、主题、语言都是空，接口不能写回空值"};
  if (name == c::kSetRemark) return emptyFallback{R"({"remark":""})", "改前没有备注，接口不能写回空值"};
  if (name == c::kSetExpress) return emptyFallback{R"({"express_no":""})", "改前没有快递单号，接口不能写回空值"};
  if (name == c::kSetDelivery) return emptyFallback{R"({"delivery":[]})", ""};
  if (name == c::kSetUserRoles) return emptyFallback{R"({"role_uuids":[]})", ""};
  if (name == c::kSetUserStatus) return emptyFallback{R"({"status":""})", "改前没有状态，接口不能写回空值"};
  return std::nullopt;
}

// The branches run from special to general, and the order matters: creations, uploads and page
// clearing have no plan.Read, so they must return before the general read. Reversible is false in
// a new priorState, so a branch that does not set it, such as the image upload or the refund,
// yields a step that cannot be undone.
core::Result<priorState> fetchBefore(Env* e, const core::Context& ctx, const std::vector<std::string>& args,
                                     const writePlan& plan, const apiFn& row) {
  const std::string& name = row.Name;
  const std::string id = argUUID(args);
  if (plan.Create) return emptyState();
  if (name == c::kUploadImage) {
    priorState p;
    p.Raw = std::string(kEmpty);
    p.Body = "{}";
    p.Action = "upload";
    p.From = id;
    p.Uncovered = "uploadimage " + id + "：新上传的物料不能自动删除，远端同名被盖掉的不能自动盖回";
    if (auto bytes = readSiteFile(e, id)) p.Files["before.file"] = std::move(*bytes);
    return p;
  }
  if (name == c::kUploadFile) return fetchUploadBefore(e, ctx, args);
  if (name == c::kDeleteDoc) return fetchDocBefore(e, ctx, id);
  if (name == c::kClearPages) {
    auto snap = fetchClearSnapshot(e, ctx);
    if (!snap.ok()) return refuseArchive(snap.error().message());
    priorState p;
    p.Raw = p.Body = std::move(*snap);
    p.Action = "clear";
    p.Reversible = true;
    return p;
  }
  if (plan.Batch) {
    auto snap = fetchBatchBefore(e, ctx, args, plan, row);
    // Passed on as it comes, without the kNoArchive prefix that the other branches add through
    // refuseArchive.
    if (!snap.ok()) return snap.error();
    priorState p;
    p.Raw = p.Body = std::move(*snap);
    p.Action = plan.Field.empty() ? "delete" : "price";
    p.Reversible = true;
    return p;
  }
  if (name == c::kRefundOrder) {
    auto order = directRead(e, ctx, c::kGetOrder, args);
    if (!order.ok()) return refuseArchive(order.error().message());
    // The refund list is a supplement: if it cannot be read, "[]" takes its place after the
    // order's text, whereas a failed order read refuses the refund.
    auto refunds = directRead(e, ctx, c::kListRefunds, args);
    priorState p;
    p.Raw = *order + "\n" + (refunds.ok() ? *refunds : std::string("[]"));
    p.Body = "{}";
    p.Action = "refund";
    p.Uncovered = "refundorder " + id + "：退款不能自动盖回";
    return p;
  }

  auto reply = directRead(e, ctx, plan.Read, args);
  if (!reply.ok()) {
    // An object made earlier in this turn may not be readable yet, so a failed read of it counts
    // as having no prior state.
    if (createdThisTurn(e, id)) return emptyState();
    return refuseArchive(reply.error().message());
  }
  priorState p;
  p.Raw = *reply;
  p.Action = isDeleteOf(name) ? "delete" : "write";
  p.Reversible = !plan.NoUndo;
  if (name == c::kDeleteUser) p.Uncovered = "deleteuser " + id + "：没有原密码，删后不能重建";
  if (name == c::kResetPassword) p.Uncovered = "resetpassword " + id + "：旧密码不能盖回";
  p.Body = clipBefore(name, *reply);
  // The read succeeded but gave no body. An object created this turn counts as empty; otherwise
  // emptyBefore supplies a body, provided the reply is an object; failing both, the write is
  // refused. For setsite with blank name, theme and locale the body becomes "{}" and the note goes
  // into Uncovered.
  if (p.Body.empty()) {
    if (createdThisTurn(e, id)) {
      p.Body = std::string(kEmpty);
      p.Action = "empty";
      p.Reversible = true;
    } else if (auto fallback = emptyBefore(name); fallback && unwrapObject(*reply)) {
      p.Body = std::string(fallback->body);
      if (!fallback->note.empty()) p.Uncovered = name + " " + id + "：" + std::string(fallback->note);
    } else {
      return refuseArchive("裁不出写请求体");
    }
  }
  return p;
}

core::Result<ops::Step> archiveBeforeWrite(Env* e, const core::Context& ctx, const std::vector<std::string>& args,
                                           const apiFn& row, const APIRequest& req) {
  if (e == nullptr || core::text::trim(e->Dir).empty()) return ops::Step{};
  const writePlan* plan = beforePlan(row.Name);
  if (plan == nullptr) return ops::Step{};

  auto prior = fetchBefore(e, ctx, args, *plan, row);
  if (!prior.ok()) return prior.error();

  ops::ArchiveFiles files;
  files["before.raw"] = prior->Raw;
  files["before.body"] = prior->Body;
  files["written.body"] = ops::Redact(requestText(req));
  for (auto& [fileName, bytes] : prior->Files) files[fileName] = bytes;
  // The HTML is taken from the reduced body, so before.html shows the same content that
  // before.body would restore.
  if (plan->HTML && !prior->Body.empty()) {
    if (std::string html = pageHTML(prior->Body); !html.empty()) files["before.html"] = std::move(html);
  }

  ops::Step step;
  if (e->State != nullptr) {
    step.SessionID = e->State->SessionID;
    step.WorkID = e->State->WorkID;
  }
  // A blank turn id is replaced with a new run id, because an empty RunID tells tagWrittenStep
  // that no step was recorded.
  step.RunID = core::text::trim(e->TurnID).empty() ? ops::NewRunID() : e->TurnID;
  // The item id is attached only while the work proof is armed; otherwise the step belongs to no
  // item.
  step.ItemID = e->WorkProof.armed ? e->WorkProof.ItemID : "";
  step.Kind = "api";
  step.Fn = row.Name;
  step.Resource = stepResource(args, row);
  step.Action = prior->Action;
  step.Method = row.Method;
  step.Path = req.Path;
  step.Uncovered = prior->Uncovered;
  // Either condition rules out undo. deleteuser, for one, comes from fetchBefore with Reversible
  // true, but its Uncovered text makes the recorded step irreversible.
  step.Reversible = prior->Reversible && prior->Uncovered.empty();
  if (row.Name == c::kSavePage) {
    // For savepage the source file is the fifth argument, or "" when fewer were given; fetchBefore
    // sets From only for uploads.
    step.From = args.size() > 4 ? trimmed(args[4]) : "";
  } else {
    step.From = prior->From;
  }
  auto recorded = ops::RecordStep(e->Dir, step.SessionID, step.RunID, step.WorkID, step.ItemID, step, files);
  if (!recorded.ok()) return refuseArchive(recorded.error().message());
  // Returns the step the ledger gave back, not the local one: tagWrittenStep needs its RunID and
  // Step to find the entry again.
  return std::move(*recorded);
}

void tagWrittenStep(Env* e, std::string_view name, std::string_view reply, const ops::Step& step) {
  if (e == nullptr || step.RunID.empty()) return;
  // Creating writes are recognised here by name, while noteCreated goes by the plan's Create flag.
  // A new creating function whose name does not begin with "create" has to be added to this test
  // as well as to the table.
  if (name.starts_with("create") || name == c::kBatchQuotations || name == c::kBatchQuoteItems) {
    auto made = createdUUIDs(name, reply);
    if (!made.empty()) {
      std::string joined;
      // A batch may create several objects, so the uuids are joined with commas: "a" and "b" give
      // "a,b".
      for (const std::string& u : made) joined += (joined.empty() ? "" : ",") + u;
      (void)ops::TagResource(e->Dir, step.RunID, step.Step, joined);
    } else {
      (void)ops::MarkIrreversible(e->Dir, step.RunID, step.Step,
                                  std::string(name) + "：返回里没有新建的 uuid（或全部复用已有对象），不能自动删除");
    }
    return;
  }
  if (name == c::kUploadFile) {
    // Only the first uuid in the reply is used as the document's; without one the step is marked
    // irreversible.
    auto all = uuidsIn(reply);
    if (!all.empty()) {
      (void)ops::TagResource(e->Dir, step.RunID, step.Step, all.front());
    } else {
      (void)ops::MarkIrreversible(e->Dir, step.RunID, step.Step,
                                  "uploadfile " + step.From + "：返回里没有文档 uuid，不能自动删除");
    }
  }
}

void noteCreated(Env* e, std::string_view name, std::string_view reply) {
  if (e == nullptr) return;
  const writePlan* plan = beforePlan(name);
  // Needs no recorded step, so uuids are noted even when the write went out without an archive, as
  // happens without a site folder.
  if (plan == nullptr || !plan->Create) return;
  for (std::string& u : uuidsIn(reply)) e->Created.insert(std::move(u));
}

}  // namespace tevako::kernel::tool::api
