// The compensations of writes that writing the archived body again cannot
// take back: created objects are deleted, deleted ones created anew (with a
// new uuid, which the partial notes name), uploads removed and the
// documents they replaced uploaded again, batch changes undone object by
// object.
#include <cmath>
#include <filesystem>
#include <set>

#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/archive.h"
#include "kernel/tool/api/cover.h"
#include "kernel/tool/api/internal/cover_send.h"
#include "kernel/tool/api/request.h"
#include "kernel/tool/api/snapshot.h"
#include "ops/archive.h"
#include "ops/record_step.h"
#include "ops/update_step.h"

namespace tevako::kernel::tool::api {

namespace c = catalog;
using core::Error;
using core::text::trim;

namespace internal {

// Looks up the write named `name`, builds its request from `values` and returns what the server
// answers. The lookup and the building come before the send, so an unknown name or values that
// make no request fail without anything reaching the server.
core::Result<std::string> sendFn(Env* e, const core::Context& ctx, std::string_view name,
                                 std::vector<std::string> values) {
  if (e == nullptr || !e->ServerExec) return Error("窗口未接上服务器");
  const apiFn* row = findAPI(name);
  if (row == nullptr) return Error("没有写接口 " + std::string(name));
  TEVAKO_ASSIGN_OR_RETURN(APIRequest req, request(*row, std::move(values)));
  return e->ServerExec(ctx, req);
}

// Sets the covered flag and the reason on the ledger entry found by run and step. The result is
// dropped, so the outcome of a compensation does not depend on this write.
void markStep(Env* e, const ops::Step& step, std::string_view reason, bool covered) {
  if (e == nullptr) return;
  (void)ops::MarkCovered(e->Dir, step.RunID, step.Step, reason, covered);
}

}  // namespace internal

namespace {

using internal::markStep;
using internal::sendFn;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? std::string(sep) : "") + parts[i];
  return out;
}

// The first uuid in the order of uuidsIn, "" when the reply has none or is not JSON. Callers treat
// "" after a create as a failure, since without the new uuid they can neither fill the object nor
// name it.
std::string firstUUID(std::string_view reply) {
  auto all = uuidsIn(reply);
  return all.empty() ? "" : all.front();
}

std::string stringOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// A read that answers with anything but a blank text: the object is there.
bool stillThere(Env* e, const core::Context& ctx, std::string_view read, std::string_view id) {
  auto got = directRead(e, ctx, read, {std::string(id)});
  // A failed read counts as absent, and so does the literal answer 空.
  return got.ok() && !trim(*got).empty() && trim(*got) != "空";
}

// For a compensation that stops because the object was changed again online: the step stays
// uncovered, and the ledger and the caller get the same text.
core::Error changedOnline(Env* e, const ops::Step& step) {
  markStep(e, step, kChangedOnline, false);
  return Error(std::string(kChangedOnline));
}

// Fails the step with `text`, kept in the ledger as the reason.
core::Error failWith(Env* e, const ops::Step& step, const std::string& text, bool covered = false) {
  markStep(e, step, text, covered);
  return Error(text);
}

// Reads the documents kept in the snapshot, shaped {"prior":[{"uuid":…,"name":…,"file":…}]}. Any
// other shape gives an empty list, entries that are not objects are skipped, and a missing field
// becomes "".
std::vector<docRef> priorDocs(std::string_view before) {
  std::vector<docRef> out;
  auto v = parseReply(before);
  if (!v || !v->is_object()) return out;
  auto it = v->find("prior");
  if (it == v->end() || !it->is_array()) return out;
  for (const Json& d : *it) {
    if (!d.is_object()) continue;
    out.push_back(docRef{stringOf(d, "uuid"), stringOf(d, "name"), stringOf(d, "file")});
  }
  return out;
}

// What the snapshot of a batch write keeps for one object. Undoing a batch delete uses Body and
// Empty; undoing a batch price uses Amount (the value to put back), Expected (the value that
// should be online if nobody changed it since) and Field (the member that holds the price).
struct batchSnap {
  std::string UUID;
  std::optional<Json> Body;
  double Amount = 0;
  double Expected = 0;
  std::string Field;
  bool Empty = false;
};

// Stricter than jsonFloat: the snapshot has to hold a real JSON number, and a string such as "12"
// gives none.
std::optional<double> numberOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Reads the "items" array of a batch snapshot. Entries that are not objects are skipped, while
// missing members keep the defaults of batchSnap, so the caller still sees an incomplete entry and
// can report its uuid.
std::vector<batchSnap> parseBatchSnaps(std::string_view before) {
  std::vector<batchSnap> out;
  auto v = parseReply(before);
  if (!v || !v->is_object()) return out;
  auto it = v->find("items");
  if (it == v->end() || !it->is_array()) return out;
  for (const Json& s : *it) {
    if (!s.is_object()) continue;
    batchSnap b;
    b.UUID = stringOf(s, "uuid");
    // A null body is left unset, which coverBatchDelete reports as having nothing to restore.
    if (auto body = s.find("body"); body != s.end() && !body->is_null()) b.Body = *body;
    b.Amount = numberOf(s, "amount").value_or(0);
    b.Expected = numberOf(s, "expected").value_or(0);
    b.Field = stringOf(s, "field");
    if (auto empty = s.find("empty"); empty != s.end() && empty->is_boolean()) b.Empty = empty->get<bool>();
    out.push_back(std::move(b));
  }
  return out;
}

// One object of a batch written back through `row` as its own step would
// replay it.
core::Result<std::string> writeOne(Env* e, const core::Context& ctx, const apiFn& row, const std::string& uuid,
                                   std::string_view body) {
  // replayRequest takes the target from a step, so a bare step carrying only the uuid stands for
  // this one object. The resource of the batch step itself covers the whole batch.
  ops::Step one;
  one.Resource = uuid;
  TEVAKO_ASSIGN_OR_RETURN(APIRequest req, replayRequest(body, row, one));
  return e->ServerExec(ctx, req);
}

// A safe file name for a restored document: the base name of what the CMS
// called it, never a name that climbs or is empty.
std::string restoreName(std::string_view name, std::string_view uuid) {
  // A blank name falls back to the uuid. Taking the base name keeps the directories out of the
  // result: "a/b.pdf" becomes "b.pdf".
  std::string base = core::path::base(trim(name).empty() ? trim(uuid) : trim(name));
  if (base.empty() || base == "." || base == ".." || base == "/") base = "document";
  return base;
}

}  // namespace

// Splits a comma-separated resource into trimmed ids and drops blank parts: "a, b," gives "a" and
// "b".
std::vector<std::string> splitIDs(std::string_view resource) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes size() so that the part after the last comma is looked at too. With "a, b,"
  // (size 5) start runs 0, 2, 5; the part at 5 is empty and dropped, and start 6 ends the loop.
  while (start <= resource.size()) {
    size_t comma = resource.find(',', start);
    if (comma == std::string_view::npos) comma = resource.size();
    std::string_view part = trim(resource.substr(start, comma - start));
    if (!part.empty()) out.emplace_back(part);
    start = comma + 1;
  }
  return out;
}

// Adds a step of its own to the same run to document a compensation, with Resource naming the step
// that was covered. The two bodies are seen from the cover: before.body is what the covered step
// had written, covered.body is what stood there earlier and was put back. Nothing is recorded
// without an Env.
void recordCover(Env* e, std::string_view written, std::string_view before, const ops::Step& step) {
  if (e == nullptr) return;
  ops::Step cover;
  cover.SessionID = step.SessionID;
  cover.RunID = step.RunID;
  cover.WorkID = step.WorkID;
  cover.ItemID = step.ItemID;
  cover.Kind = "cover";
  cover.Action = "cover";
  cover.Fn = "cover:" + step.Fn;
  cover.Resource = step.Step;
  // A cover is not itself offered for undo.
  cover.Reversible = false;
  ops::ArchiveFiles files;
  files["before.body"] = std::string(written);
  files["covered.body"] = std::string(before);
  (void)ops::RecordStep(e->Dir, step.SessionID, step.RunID, step.WorkID, step.ItemID, cover, files);
}

// Undoes a create by deleting what it made, including several objects for the batch creates. The
// step is marked and the cover recorded only after each delete has succeeded; the first failing
// delete returns its error and leaves the ledger mark as it was.
core::Result<coverOutcome> coverCreated(Env* e, const core::Context& ctx, std::string_view before,
                                        std::string_view written, const ops::Step& step) {
  static const std::pair<std::string_view, std::string_view> kDeleteOf[] = {
      {c::kCreatePage, c::kDeletePage},           {c::kCreateRole, c::kDeleteRole},
      {c::kCreateUser, c::kDeleteUser},           {c::kCreateAdapter, c::kDeleteAdapter},
      {c::kCreateQuotation, c::kDeleteQuotation}, {c::kCreateQuoteItem, c::kDeleteQuoteItem},
      {c::kBatchQuotations, c::kDeleteQuotation}, {c::kBatchQuoteItems, c::kDeleteQuoteItem},
  };
  std::string_view del;
  for (const auto& [made, gone] : kDeleteOf) {
    if (step.Fn == made) del = gone;
  }
  // A write missing from the table has no matching delete and is refused before anything is sent.
  if (del.empty()) return Error("不能盖回");
  const std::vector<std::string> ids = splitIDs(step.Resource);
  // The uuids come only from the step's resource. If none was recorded there is nothing to
  // identify the object by, and deleting on a guess could hit something else.
  if (ids.empty()) return Error("没有记下新建的 uuid，不能自动删除");
  for (const std::string& id : ids) {
    auto gone = sendFn(e, ctx, del, {id});
    if (!gone.ok()) return gone.error();
  }
  markStep(e, step, "", true);
  recordCover(e, written, before, step);
  return coverOutcome{std::string(del) + " " + join(ids, ","), ""};
}

// Tells whether the live navigation still mentions a page. It searches the raw reply text, so the
// uuid counts in whatever member it appears. A navigation that cannot be read gives false.
bool navPoints(Env* e, const core::Context& ctx, std::string_view pageUUID) {
  // Searching for an empty string would match at position 0, so a blank uuid has to be answered
  // first.
  if (trim(pageUUID).empty()) return false;
  auto nav = directRead(e, ctx, c::kListNav, {});
  return nav.ok() && nav->find(pageUUID) != std::string::npos;
}

// Takes two writes: the create accepts only title and path and yields the new uuid, and the save
// that follows puts the content under that uuid. Returns the new uuid, which differs from the
// archived one.
core::Result<std::string> recreatePage(Env* e, const core::Context& ctx, std::string_view title,
                                       std::string_view path, std::string_view content) {
  TEVAKO_ASSIGN_OR_RETURN(const std::string made,
                          sendFn(e, ctx, c::kCreatePage, {std::string(title), std::string(path)}));
  const std::string id = firstUUID(made);
  if (id.empty()) return Error("重建页面没有返回 uuid");
  auto saved = sendFn(e, ctx, c::kSavePage, {id, std::string(title), std::string(path), std::string(content)});
  if (!saved.ok()) return saved.error();
  return id;
}

core::Result<coverOutcome> coverDeletedPage(Env* e, const core::Context& ctx, std::string_view before,
                                            std::string_view written, const ops::Step& step) {
  const std::string old(trim(step.Resource));
  // Asked before any write: if the old page answers again, creating another would duplicate it.
  if (stillThere(e, ctx, c::kGetPage, old)) return changedOnline(e, step);
  auto page = parseReply(before);
  bool strings = page && page->is_object();
  if (strings) {
    // The page archive must be an object of strings. One value of another type makes the whole
    // archive unreadable, and nothing is created from it.
    for (const auto& [k, v] : page->items()) strings = strings && v.is_string();
  }
  if (!strings) return Error("页面存档无法读取");
  TEVAKO_ASSIGN_OR_RETURN(const std::string id,
                          recreatePage(e, ctx, stringOf(*page, "title"), stringOf(*page, "path"),
                                       stringOf(*page, "content")));
  std::string note;
  // The new page has a new uuid, so menu entries naming the old one lead nowhere. The step still
  // counts as covered, with this note telling what is left.
  if (navPoints(e, ctx, old)) note = "导航仍指向旧页面 " + old + "，未完全盖回";
  markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{"deletepage 盖回新页面 " + id, note};
}

// Replaces the old uuid in each "page_uuid" found at any depth, using the old-to-new map built
// while pages were recreated. Uuids without an entry in the map stay as they are, and other
// members, such as an item's own "uuid", are not touched.
Json swapPageUUIDs(Json v, const std::map<std::string, std::string>& swap) {
  if (v.is_object()) {
    for (auto& [k, inner] : v.items()) {
      if (k == "page_uuid" && inner.is_string()) {
        if (auto it = swap.find(inner.get<std::string>()); it != swap.end()) {
          inner = it->second;
          continue;
        }
      }
      inner = swapPageUUIDs(std::move(inner), swap);
    }
  } else if (v.is_array()) {
    for (auto& inner : v) inner = swapPageUUIDs(std::move(inner), swap);
  }
  return v;
}

// Adapts an archived menu to what is online now and returns the body to save together with a note,
// which is "" when no item lost its parent.
std::pair<std::string, std::string> navRestoreBody(Env* e, const core::Context& ctx, std::string_view archived) {
  auto items = findItems(archived);
  // Without a non-empty item list there is nothing to adapt, and the archived text goes back
  // unchanged.
  if (!items || !items->is_array() || items->empty()) return {std::string(archived), ""};
  // Uuids of the menu items online at this moment, the only ones an archived item may still refer
  // to.
  std::set<std::string> present;
  if (auto nav = directRead(e, ctx, c::kListNav, {}); nav.ok()) {
    if (auto now = findItems(*nav); now && now->is_array()) {
      for (const Json& it : *now) {
        if (!it.is_object()) continue;
        std::string id = stringOf(it, "uuid");
        if (!id.empty()) present.insert(std::move(id));
      }
    }
  }
  int promoted = 0;
  for (Json& it : *items) {
    if (!it.is_object()) continue;
    // An item deleted meanwhile goes in without its old uuid. Example: with only A online, an
    // archived A keeps its uuid, while an archived B whose parent was C loses both uuid and
    // parent_uuid, and promoted becomes 1.
    if (!present.contains(stringOf(it, "uuid"))) it.erase("uuid");
    // A parent that is blank marks a top-level item already; only a parent
    // named and gone online promotes its child.
    const std::string parent = stringOf(it, "parent_uuid");
    if (it.contains("parent_uuid") && !trim(parent).empty() && !present.contains(parent)) {
      it.erase("parent_uuid");
      ++promoted;
    }
  }
  std::string note;
  if (promoted > 0) {
    note = "savenav 有 " + std::to_string(promoted) + " 个子菜单的父项已被删掉，盖回后升为顶级，层级未完全盖回";
  }
  return {writeJSON(Json{{"items", *items}}), note};
}

// Undoes the clearing of all pages from a snapshot holding "pages" and "nav". Pages come first,
// because the menu must name their new uuids, which exist only after the recreation. The step is
// marked covered after both parts are done.
core::Result<coverOutcome> coverClearPages(Env* e, const core::Context& ctx, std::string_view before,
                                           std::string_view written, const ops::Step& step) {
  auto snap = parseReply(before);
  if (!snap || !snap->is_object()) return Error("清空前的存档无法读取");
  TEVAKO_ASSIGN_OR_RETURN(APIRequest one, pageListRequest(1, 1));
  TEVAKO_ASSIGN_OR_RETURN(const std::string listed, e->ServerExec(ctx, one));
  // Any page online now means someone has built on the cleared site, and restoring would mix old
  // pages with new ones. The check comes before the first write.
  if (!unwrapList(listed).empty()) {
    markStep(e, step, kChangedOnline, false);
    return Error("清空之后线上又有了页面，线上已变，未盖");
  }

  std::vector<Json> pages;
  if (auto it = snap->find("pages"); it != snap->end() && it->is_array()) pages = it->get<std::vector<Json>>();
  std::map<std::string, std::string> swapped;
  int made = 0;
  for (const Json& p : pages) {
    const std::string old = p.is_object() ? stringOf(p, "uuid") : "";
    Json page = Json::object();
    if (p.is_object()) {
      // The archived page may still be wrapped in "data", so asObject unwraps it. An entry without
      // a readable page gives empty strings for all three fields.
      if (auto it = p.find("page"); it != p.end()) page = asObject(*it).value_or(Json::object());
    }
    auto id = recreatePage(e, ctx, stringOf(page, "title"), stringOf(page, "path"), stringOf(page, "content"));
    if (!id.ok()) {
      // The first page that fails ends the run and leaves the step uncovered. The reason keeps the
      // progress: failing on the third of five pages reads 2/5.
      return failWith(e, step,
                      "已盖回 " + std::to_string(made) + "/" + std::to_string(pages.size()) + " 页，" + old +
                          " 写回失败：" + id.error().message());
    }
    ++made;
    // Remembered for the menu, whose page_uuid members still hold the old values.
    if (!old.empty()) swapped[old] = *id;
  }

  if (auto it = snap->find("nav"); it != snap->end()) {
    if (auto items = walkItems(*it); items && items->is_array()) {
      // Page uuids are exchanged first, then navRestoreBody deals with the uuids of the menu items
      // themselves. The two sets are separate and both may be out of date.
      const std::string menu = writeJSON(Json{{"items", swapPageUUIDs(*items, swapped)}});
      auto [body, unusedNote] = navRestoreBody(e, ctx, menu);
      auto saved = sendFn(e, ctx, c::kSaveNav, {body});
      if (!saved.ok()) {
        return failWith(e, step,
                        "已盖回 " + std::to_string(made) + " 页，导航写回失败：" + saved.error().message());
      }
    }
  }
  std::string note;
  if (made > 0) {
    note = "clearpages 盖回 " + std::to_string(made) + " 页，页面 uuid 全部换新，站外引用旧 uuid 的不会跟着改";
  }
  markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{"clearpages 盖回 " + std::to_string(made) + " 页和导航", note};
}

// Makes a create body from an archived object by removing the identity and the timestamps, which
// belong to the deleted object. Returns "" when the archive is no object or nothing is left, and
// coverRecreate refuses that.
std::string recreateBody(std::string_view fn, std::string_view archived) {
  auto obj = unwrapObject(archived);
  if (!obj) return "";
  for (const char* k : {"uuid", "id", "created_at", "updated_at", "deleted_at"}) obj->erase(k);
  if (fn == c::kDeleteRole) {
    // An archived role may list whole permission objects where the create body takes their ids.
    // Permissions with ids 3 and 7 are collected as those two ids in that order, and entries
    // without an id are skipped. An existing permission_ids is kept.
    if (!obj->contains("permission_ids")) {
      Json ids = Json::array();
      if (auto perms = obj->find("permissions"); perms != obj->end() && perms->is_array()) {
        for (const Json& p : *perms) {
          // For an entry that is not an object, `id` gets p.end() only to have a value; the
          // condition then fails before it is read.
          if (auto id = p.is_object() ? p.find("id") : p.end(); p.is_object() && id != p.end() && !id->is_null()) {
            ids.push_back(*id);
          }
        }
      }
      (*obj)["permission_ids"] = ids;
    }
    obj->erase("permissions");
  }
  // A role carries permission_ids by now, so only other objects can end up empty.
  if (obj->empty()) return "";
  return writeJSON(*obj);
}

// Undoes the deletion of a role or, for any other Fn, of an adapter, by creating it anew from the
// archived body. Objects that referred to the old uuid are not updated, so success still leaves a
// note naming both uuids.
core::Result<coverOutcome> coverRecreate(Env* e, const core::Context& ctx, std::string_view before,
                                         std::string_view written, const ops::Step& step) {
  const bool role = step.Fn == c::kDeleteRole;
  const std::string_view read = role ? c::kGetRole : c::kGetAdapter;
  const std::string_view create = role ? c::kCreateRole : c::kCreateAdapter;
  const std::string_view refers = role ? "用户的角色" : "报价项上的 fulfillment_adapter_uuid";
  const std::string old(trim(step.Resource));
  // An object that still answers was not deleted or is back already, and creating it would make a
  // second one.
  if (stillThere(e, ctx, read, old)) return changedOnline(e, step);
  const std::string body = recreateBody(step.Fn, before);
  if (body.empty()) return Error("改前正文无法读取");
  TEVAKO_ASSIGN_OR_RETURN(const std::string made, sendFn(e, ctx, create, {body}));
  const std::string id = firstUUID(made);
  if (id.empty()) return Error("重建没有返回 uuid");
  const std::string note =
      step.Fn + " 盖回得到新 uuid " + id + "，" + std::string(refers) + "仍指向旧号 " + old + "，未完全盖回";
  markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{std::string(create) + " " + id, note};
}

// Recognises three signs of soft deletion: a non-blank "deleted_at" string, or "deleted" or
// "is_deleted" being true or a non-zero number. A string such as "true" in the last two does not
// count, and a reply without an object gives false.
bool softDeleted(std::string_view reply) {
  auto obj = unwrapObject(reply);
  if (!obj) return false;
  if (!trim(stringOf(*obj, "deleted_at")).empty()) return true;
  for (const char* k : {"deleted", "is_deleted"}) {
    auto it = obj->find(k);
    if (it == obj->end()) continue;
    if (it->is_boolean() && it->get<bool>()) return true;
    if (it->is_number() && it->get<double>() != 0) return true;
  }
  return false;
}

// Undoes the deletion of a quotation or quote item by writing the archived body to the same uuid,
// so references to it stay valid. An accepted write does not prove that the object is visible
// again, so it is read back before the step counts as covered.
core::Result<coverOutcome> coverSoftDelete(Env* e, const core::Context& ctx, std::string_view before,
                                           std::string_view written, const ops::Step& step) {
  const bool item = step.Fn == c::kDeleteQuoteItem;
  const std::string_view update = item ? c::kUpdateQuoteItem : c::kUpdateQuotation;
  const std::string_view read = item ? c::kGetQuoteItem : c::kGetQuotation;
  const std::string id(trim(step.Resource));
  const apiFn* row = findAPI(update);
  if (row == nullptr) return Error("没有写接口 " + std::string(update));
  if (auto put = writeOne(e, ctx, *row, id, before); !put.ok()) {
    return failWith(e, step, "软删写不回，未覆盖：" + put.error().message());
  }
  // The body is back online whatever the check below finds.
  recordCover(e, written, before, step);
  auto now = directRead(e, ctx, read, {id});
  // A failed read is treated like an object still deleted, since the restoration could not be
  // confirmed.
  if (!now.ok() || softDeleted(*now)) {
    return failWith(e, step, "正文已写回，但仍是软删，回不到默认列表，未覆盖");
  }
  markStep(e, step, "", true);
  return coverOutcome{std::string(update) + " " + id, ""};
}

// Puts an archived file back into the knowledge base: its bytes are copied into a "restore"
// directory beside the archive under the document's own name, then uploaded from there. The
// archive file name need not be the document's name, hence the copy. Returns the new uuid.
core::Result<std::string> reuploadDoc(Env* e, const core::Context& ctx, std::string_view uuid, std::string_view name,
                                      std::string_view file, const ops::Step& step) {
  auto bytes = ops::ReadArchive(e->Dir, step.ArchiveDir, file);
  if (!bytes.ok()) return Error("原文件存档不在了：" + bytes.error().message());
  const std::string rel = core::path::join(core::path::join(step.ArchiveDir, "restore"), restoreName(name, uuid));
  // The joined path must stay inside e->Dir. The resolved path is used for writing, while the
  // upload gets the relative one.
  auto abs = core::confine(e->Dir, rel);
  if (!abs.ok()) return abs.error();
  const std::filesystem::path target(*abs);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(target.parent_path(), 0755));
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(target, *bytes, 0644));
  TEVAKO_ASSIGN_OR_RETURN(const std::string reply, sendFn(e, ctx, c::kUploadFile, {rel}));
  const std::string id = firstUUID(reply);
  if (id.empty()) return Error("重新上传没有返回 uuid");
  return id;
}

// Uploads each archived file again. The documents get new uuids, so the note pairs old with new
// for whoever must correct references by hand.
core::Result<coverOutcome> coverDeletedDoc(Env* e, const core::Context& ctx, std::string_view before,
                                           std::string_view written, const ops::Step& step) {
  const std::vector<docRef> docs = priorDocs(before);
  if (docs.empty()) return Error("没有留下原文件");
  std::vector<std::string> notes, names;
  for (const docRef& d : docs) {
    TEVAKO_ASSIGN_OR_RETURN(const std::string id, reuploadDoc(e, ctx, d.UUID, d.Name, d.File, step));
    notes.push_back("知识库文档 " + d.Name + " 重新上传得到新 uuid " + id + "，引用旧号 " + d.UUID + " 的不会跟着改");
    names.push_back(d.Name);
  }
  const std::string note = join(notes, "；");
  markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{"deletedoc 重新上传 " + join(names, "、"), note};
}

// Undoes an upload in two stages: the new document is deleted, then documents of the same name
// that the upload had displaced are uploaded again. Only a failure of the first stage fails the
// step.
core::Result<coverOutcome> coverUploadedDoc(Env* e, const core::Context& ctx, std::string_view before,
                                            std::string_view written, const ops::Step& step) {
  const std::string id(trim(step.Resource));
  if (id.empty()) return Error("没有记下新文档的 uuid，不能自动删除");
  auto gone = sendFn(e, ctx, c::kDeleteDoc, {id});
  if (!gone.ok()) return gone.error();
  std::vector<std::string> notes;
  for (const docRef& d : priorDocs(before)) {
    bool listed = false;
    if (auto found = directRead(e, ctx, c::kListDocs, {d.UUID}); found.ok()) {
      // A prior document still listed under its own uuid was not displaced, and uploading it again
      // would duplicate it.
      for (const docRef& l : listDocs(*found)) listed = listed || l.UUID == d.UUID;
    }
    if (listed) continue;
    auto again = reuploadDoc(e, ctx, d.UUID, d.Name, d.File, step);
    // By now the new document is gone, so a failed re-upload becomes part of the note and the loop
    // goes on with the next document.
    notes.push_back(again.ok() ? "同名旧文件 " + d.Name + " 重新上传得到新 uuid " + *again
                               : "同名旧文件 " + d.Name + " 重新上传失败：" + again.error().message());
  }
  const std::string note = join(notes, "；");
  markStep(e, step, note, true);
  recordCover(e, written, before, step);
  return coverOutcome{"deletedoc " + id, note};
}

namespace {

// The end of a batch compensation: with failures the step keeps them as
// its reason (covered when anything came back) and the error is `lead` and
// the failures; else the step is covered. The cover step is recorded in
// either case, as some objects may have been written back.
core::Result<coverOutcome> settleBatch(Env* e, const ops::Step& step, std::string_view written,
                                       std::string_view before, const std::vector<std::string>& restored,
                                       const std::vector<std::string>& failures, std::string_view lead) {
  if (!failures.empty()) {
    const std::string why = join(failures, "；");
    // With one object restored and another failed, the step is marked covered with the failures as
    // reason, yet the caller still gets an error.
    markStep(e, step, why, !restored.empty());
    recordCover(e, written, before, step);
    return Error(std::string(lead) + why);
  }
  markStep(e, step, "", true);
  recordCover(e, written, before, step);
  return coverOutcome{step.Fn + " " + join(restored, ","), ""};
}

}  // namespace

// Writes each archived body back through the single-object update. Objects are independent: one
// that fails is noted with its uuid and the loop goes on, leaving settleBatch to decide the
// outcome.
core::Result<coverOutcome> coverBatchDelete(Env* e, const core::Context& ctx, std::string_view before,
                                            std::string_view written, const ops::Step& step) {
  const std::string_view update = step.Fn == c::kBatchDeleteQuoteItems ? c::kUpdateQuoteItem : c::kUpdateQuotation;
  const apiFn* row = findAPI(update);
  if (row == nullptr) return Error("没有写接口 " + std::string(update));
  std::vector<std::string> restored, failures;
  for (const batchSnap& s : parseBatchSnaps(before)) {
    // The snapshot has no earlier body for this object, so there is nothing to write back.
    if (s.Empty || !s.Body) {
      failures.push_back(s.UUID + "：无改前正文");
      continue;
    }
    auto put = writeOne(e, ctx, *row, s.UUID, writeJSON(*s.Body));
    if (!put.ok()) {
      failures.push_back(s.UUID + "：" + put.error().message());
      continue;
    }
    restored.push_back(s.UUID);
  }
  return settleBatch(e, step, written, before, restored, failures, "未覆盖 ");
}

// Puts each old price back through the same batch write that changed it, after comparing the price
// online with the one the batch had left. As in coverBatchDelete, failures are gathered per object
// and do not stop the others.
core::Result<coverOutcome> coverBatchPrice(Env* e, const core::Context& ctx, std::string_view before,
                                           std::string_view written, const ops::Step& step) {
  const bool items = step.Fn == c::kBatchPriceQuoteItems;
  const std::string_view read = items ? c::kGetQuoteItem : c::kGetQuotation;
  const apiFn* row = findAPI(step.Fn);
  if (row == nullptr) return Error("没有写接口 " + step.Fn);
  std::vector<std::string> restored, failures;
  for (const batchSnap& s : parseBatchSnaps(before)) {
    auto now = directRead(e, ctx, read, {s.UUID});
    if (!now.ok()) {
      failures.push_back(s.UUID + "：" + now.error().message());
      continue;
    }
    // The snapshot names the price member; without a name the default depends on the kind of
    // object.
    const std::string field = !s.Field.empty() ? s.Field : items ? "price" : "total_amount";
    std::optional<double> price;
    if (auto obj = unwrapObject(*now)) {
      // jsonFloat also takes prices sent as text, so "12.50" compares equal to 12.5.
      if (auto f = obj->find(field); f != obj->end()) price = jsonFloat(*f);
    }
    // A price that moved away from what the batch set was changed again
    // online; a price that cannot be read as a number does not stop the
    // write.
    if (price && std::fabs(*price - s.Expected) > 0.009) {
      failures.push_back(s.UUID + "：" + std::string(kChangedOnline));
      continue;
    }
    // Mode "set" writes the old amount directly, with no need to reverse the batch's own
    // calculation. Each body names a single uuid, so success or failure belongs to exactly one
    // object.
    const std::string body = writeJSON(Json{{"mode", "set"}, {"uuids", Json::array({s.UUID})}, {"value", s.Amount}});
    auto put = writeOne(e, ctx, *row, s.UUID, body);
    if (!put.ok()) {
      failures.push_back(s.UUID + "：" + put.error().message());
      continue;
    }
    restored.push_back(s.UUID);
  }
  return settleBatch(e, step, written, before, restored, failures, "");
}

}  // namespace tevako::kernel::tool::api
