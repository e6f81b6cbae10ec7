/*
 * Adds to a request the context it travels with: the user's text, attachments, cited paths and the
 * result of the layer before. EnsureCarry appends it as headed plain text; DispatchJSON packs it
 * into a JSON record, which AttachTask can later give another task and InjectDispatch wraps into
 * tool arguments. Files named in the texts are looked up through one LivePaths per call, so those
 * that are gone from the site drop out, while snippets and DOM nodes are not looked up.
 */
#include "kernel/dialogue/dispatch.h"

#include <optional>

#include "core/json.h"
#include "core/text.h"
#include "kernel/llm/refs.h"
#include "kernel/memory/site.h"
#include "kernel/text/strings.h"
#include "localfs/paths.h"

namespace tevako::kernel::dialogue {

using namespace text;
using namespace memory;

namespace {


// Stands for "no entries" in the carries. It is also compared with what llm::AttachmentNote
// returns, so the two texts must stay the same.
constexpr std::string_view kNothing = "无";

struct Dispatch {
  std::optional<std::string> task;  // compact JSON
  std::string user, paths, attachments, previous, note;
};

std::string encode(const Dispatch& d) {
  core::json::Writer w;
  w.beginObject();
  // Goes in unescaped, so it must already be valid JSON; taskRaw sees to that. Without a task the
  // key is left out.
  if (d.task) w.key("task").raw(*d.task);
  w.key("user").string(d.user);
  w.key("paths").string(d.paths);
  w.key("attachments").string(d.attachments);
  w.key("previous").string(d.previous);
  w.key("note").string(d.note);
  w.endObject();
  return w.take();
}

// A dispatch record read back (its task is about to be replaced, so it is
// not kept); nullopt for text that is not one.
std::optional<Dispatch> decode(std::string_view text) {
  auto j = core::json::parse(text);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  auto r = core::json::ObjectReader::of(*j);
  if (!r.ok()) return std::nullopt;
  Dispatch d;
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"user", &d.user},
                            {"paths", &d.paths},
                            {"attachments", &d.attachments},
                            {"previous", &d.previous},
                            {"note", &d.note}}) {
    // One member of the wrong type rejects the whole record, and AttachTask then treats the text
    // as a plain request.
    if (!r->read(key, *field).ok()) return std::nullopt;
  }
  return d;
}

// Matches the marker as the whole text; a longer text that merely contains it is kept.
std::string orEmpty(std::string text) { return text == kNothing ? std::string() : text; }

// The references of the user's text, then those of the previous user text.
std::vector<llm::Attach> refsOfBoth(std::string_view user, std::string_view previousUser) {
  std::vector<llm::Attach> refs = llm::InputRefs(user);
  for (llm::Attach& a : llm::InputRefs(previousUser)) refs.push_back(std::move(a));
  return refs;
}

// The live paths of one carry: the site is opened once, on the first path
// that needs checking, and every path goes through that open. Opening a
// site refreshes its page index, so an open per cited path cost a refresh
// per path.
class LivePaths {
 public:
  explicit LivePaths(std::string_view siteFolder) : folder_(siteFolder) {}

  // The site path that exists for `path` (an image found by its base name
  // first), "" when nothing does; the decoded path unchecked when there is
  // no site folder or the site cannot be opened.
  std::string operator()(std::string_view path) {
    const std::string r = localfs::DecodeRel(path);
    if (r.empty() || blank(folder_)) return r;
    // A failed open is kept as well, so a site that cannot be opened is tried once per carry and
    // not again for each path.
    if (!store_) store_.emplace(localfs::OpenDir(folder_));
    if (!store_->ok()) return r;
    const localfs::Store& st = **store_;
    // The located image is tried before the path as written, so an image cited by its base name or
    // an outdated folder can still be found.
    const std::string image = st.LocateImage(r);
    if (auto there = st.Exists(image); there.ok() && *there) return image;
    if (auto there = st.Exists(r); there.ok() && *there) return r;
    return "";
  }

 private:
  // A view: the folder's text must outlive this object.
  std::string_view folder_;
  std::optional<HeldStore> store_;
};

std::string joinedOrNothing(const std::vector<std::string>& lines) {
  const std::vector<std::string> kept = unique(lines);
  return kept.empty() ? std::string(kNothing) : join(kept, "\n");
}

}  // namespace

// Keeps the first of equal entries in its place, comparing after trimming: " a ", "b", "a", ""
// gives "a", "b". Each entry is compared with all those kept, which suits short lists.
std::vector<std::string> unique(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& raw : list) {
    std::string s = trimmed(raw);
    if (s.empty()) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == s;
    if (!seen) out.push_back(std::move(s));
  }
  return out;
}

bool carryMissing(std::string_view request, std::string_view carry) {
  const std::string_view c = core::text::trim(carry);
  // A carry that the request already holds word for word is not added again, so running
  // EnsureCarry on its own output with the same inputs and files adds nothing.
  return !c.empty() && c != kNothing && !contains(request, c);
}

// The result can be placed in a record as it stands: {"id": 7} becomes {"id":7}, while plain words
// that do not parse become a quoted JSON string. Blank text gives nullopt, so the record has no
// task key.
std::optional<std::string> taskRaw(std::string_view task) {
  const std::string_view t = core::text::trim(task);
  if (t.empty()) return std::nullopt;
  // Written again compactly, keys and number literals as they came.
  if (auto v = core::json::parseValue(t); v.ok()) return core::json::write(*v);
  return core::json::quote(t);
}

std::string liveRel(std::string_view siteFolder, std::string_view path) { return LivePaths(siteFolder)(path); }

namespace {

std::string attachmentCarry(LivePaths& live, std::string_view siteFolder, std::string_view user,
                            std::string_view previousUser) {
  std::string note = llm::AttachmentNote(user);
  if (note == kNothing) note = llm::AttachmentNote(previousUser);
  // With a site folder the note merely tells that there is something to list; the lines are then
  // rebuilt from the references of both texts, checked against the site. Without one the note is
  // returned unchecked.
  if (note == kNothing || blank(siteFolder)) return note;
  std::vector<std::string> lines;
  for (const llm::Attach& ref : refsOfBoth(user, previousUser)) {
    // Snippets and nodes are sorted out first because their paths are not site files and a lookup
    // could drop them.
    if (llm::SnippetPath(ref.Path)) {
      lines.push_back("引用片段 " + ref.Name);
    } else if (llm::NodePath(ref.Path)) {
      lines.push_back("用户指定的 DOM 节点 " + ref.Name + " 页面 " + llm::NodePage(ref.Path));
    } else if (std::string c = live(ref.Path); !c.empty()) {
      // Either the found path or the reference's name can mark an image. A reference named
      // "logo.png" found at "img/logo.png" gives "图片 logo.png 本地路径 img/logo.png".
      const bool image = llm::ImagePath(c) || llm::ImagePath(ref.Name);
      lines.push_back(std::string(image ? "图片" : "文件") + " " + (ref.Name.empty() ? c : ref.Name) + " 本地路径 " + c);
    }
  }
  return joinedOrNothing(lines);
}

std::string citedCarry(LivePaths& live, std::string_view user, std::string_view previousUser) {
  std::vector<std::string> paths;
  // An image can turn up here and again among the references below; joinedOrNothing drops the
  // second when both lead to the same path.
  for (const std::string& image : llm::CollectImageRels({std::string(user), std::string(previousUser)})) {
    if (std::string c = live(image); !c.empty()) paths.push_back(std::move(c));
  }
  for (const llm::Attach& ref : refsOfBoth(user, previousUser)) {
    if (llm::VirtualRef(ref.Path)) continue;
    if (std::string c = live(ref.Path); !c.empty()) paths.push_back(std::move(c));
  }
  return joinedOrNothing(paths);
}

}  // namespace

std::string AttachmentCarry(std::string_view siteFolder, std::string_view user, std::string_view previousUser) {
  LivePaths live(siteFolder);
  return attachmentCarry(live, siteFolder, user, previousUser);
}

std::string CitedCarry(std::string_view siteFolder, std::string_view user, std::string_view previousUser) {
  LivePaths live(siteFolder);
  return citedCarry(live, user, previousUser);
}

std::string EnsureCarry(std::string_view request, std::string_view user, std::string_view previousUser,
                        std::string_view previous, std::string_view siteFolder) {
  const std::string req = trimmed(request);
  // Shared by both carries, so the site is opened at most once.
  LivePaths live(siteFolder);
  const std::string a = attachmentCarry(live, siteFolder, user, previousUser);
  const std::string c = citedCarry(live, user, previousUser);
  const std::string u = trimmed(llm::ClarifyRefs(user));
  const std::string p = trimmed(previous);
  std::vector<std::string> parts;
  // The pairs hold pointers to the four strings above, which outlive the loop; the order here is
  // the order of the sections.
  for (auto [heading, text] : {std::pair<std::string_view, const std::string*>{"# 附件", &a},
                               {"# 引用路径", &c},
                               {"# 用户输入", &u},
                               {"# 上一层结果", &p}}) {
    if (carryMissing(req, *text)) parts.push_back(std::string(heading) + "\n" + *text);
  }
  if (parts.empty()) return req;
  const std::string block = std::string(kCarryHeading) + "\n" + join(parts, "\n");
  return req.empty() ? block : req + "\n" + block;
}

std::string DispatchJSON(std::string_view note, std::string_view user, std::string_view previousUser,
                         std::string_view previous, std::string_view siteFolder, std::string_view task) {
  Dispatch d;
  d.task = taskRaw(task);
  d.user = trimmed(llm::ClarifyRefs(user));
  LivePaths live(siteFolder);
  // The record shows an absent carry as "", not as the marker used in the plain-text form.
  d.paths = orEmpty(citedCarry(live, user, previousUser));
  d.attachments = orEmpty(attachmentCarry(live, siteFolder, user, previousUser));
  d.previous = trimmed(previous);
  d.note = trimmed(note);
  return encode(d);
}

// A blank task returns the request untouched. A request that is already a record keeps its other
// fields and gets the new task; other text becomes the note of a fresh record, whose empty folder
// means that no site is opened.
std::string AttachTask(std::string_view request, std::string_view task) {
  if (blank(task)) return std::string(request);
  const std::string_view r = core::text::trim(request);
  if (r.starts_with("{")) {
    if (std::optional<Dispatch> d = decode(r)) {
      d->task = taskRaw(task);
      return encode(*d);
    }
  }
  return DispatchJSON(request, "", "", "", "", task);
}

// Arguments that are not a JSON object are taken whole as the request text. From an object,
// "request" counts if it is a string and "task" is the fallback for a blank `task`; other members
// are not carried over.
std::string InjectDispatch(std::string_view arguments, std::string_view user, std::string_view previousUser,
                           std::string_view previous, std::string_view siteFolder, std::string_view task) {
  const std::string_view args = core::text::trim(arguments);
  std::string request(args);
  std::string argTask;
  if (!args.empty()) {
    if (auto v = core::json::parseValue(args); v.ok() && v->isObject()) {
      const core::json::Value* req = v->find("request");
      request = req && req->isString() ? req->asString() : "";
      // Written back as JSON so that taskRaw can parse it again: a string task stays one string
      // and is not quoted twice.
      if (const core::json::Value* t = v->find("task")) argTask = core::json::write(*t);
    }
  }
  const std::string d =
      DispatchJSON(request, user, previousUser, previous, siteFolder, blank(task) ? std::string_view(argTask) : task);
  // The record goes in as a string value, so a reader parses twice: first the arguments, then the
  // text of "request".
  core::json::Writer w;
  w.beginObject().key("request").string(d).endObject();
  return w.take();
}

}  // namespace tevako::kernel::dialogue
