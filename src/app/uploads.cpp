// Local changes of 物料 and 文档 carried up to the CMS: uploads of new
// files and deletions of knowledge documents, each batch one job of the
// background worker that tells its outcome in one notice.
#include <algorithm>
#include <set>

#include "app/app.h"
#include "app/store_closer.h"
#include "cms/client.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "httpx/status_error.h"
#include "localfs/site_records.h"

namespace tevako::app {

namespace {

using core::text::trim;

// Order and repeats are kept; only a path that normalises to nothing is dropped. The queueing
// calls rely on that to tell an empty request from a real one.
std::vector<std::string> normalisedPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::string n = normPath(p);
    if (!n.empty()) out.push_back(std::move(n));
  }
  return out;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += "、";
    out += n;
  }
  return out;
}

// "a/b/c.pdf" gives "a/b"; a path with no slash has no folder and gives "".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// What differs between the two upload batches.
struct UploadKind {
  // Selects both the link looked up before an upload and the one recorded after it, so the two
  // must stay the same kind.
  std::string_view link;    // asset link kind
  std::string_view target;  // CMS path
  bool (*inFolder)(std::string_view);
  std::string_view uploading, uploaded, nameExists, mix, fail;
  bool knowledge;           // clashes found by listing first; no 409 case
};

// The fields are filled by position, and the five toast keys share one type, so a swapped pair
// would still compile and show the wrong notice. Their order is uploading, uploaded, nameExists,
// mix, fail.
constexpr UploadKind kMaterials{localfs::kKindMaterial, "/materials/upload", isMaterialDir,
                                "matUploading", "matUploaded", "matNameExists", "matUploadMix",
                                "matUploadFail", false};
constexpr UploadKind kKnowledge{localfs::kKindDocument, "/knowledge/documents", isDocsDir,
                                "kbUploading", "kbUploaded", "kbNameExists", "kbUploadMix",
                                "kbUploadFail", true};

}  // namespace

// An empty key sends nothing. An empty name is still sent, as "loginExpired" does, so the payload
// has both keys whatever the notice.
void App::noteToast(std::string_view key, std::string_view name) {
  if (key.empty()) return;
  core::json::OrderedJson j = core::json::OrderedJson::object();
  j["key"] = std::string(key);
  j["name"] = std::string(name);
  emit("toast", core::json::write(j));
}

// ---- queueing ----

void App::queueMaterialUpload(const std::vector<std::string>& paths) {
  std::vector<std::string> list = normalisedPaths(paths);
  if (list.empty()) return;
  // The list is captured by value because the job may run after the caller's vector is gone. An
  // empty list queues no job and so shows no notice.
  background().Go([this, list] { uploadMaterials(list); });
}

void App::queueDocUpload(const std::vector<std::string>& paths) {
  std::vector<std::string> list = normalisedPaths(paths);
  if (list.empty()) return;
  background().Go([this, list] { uploadKnowledge(list); });
}

// The path is listed inside the job, so the batch holds the files present when the job runs, not
// when it was queued. Until the listing succeeds there are no file names to show, so a failure
// names the path itself.
void App::queueMaterialUploadPath(std::string_view path) {
  std::string p = normPath(path);
  if (p.empty()) return;
  background().Go([this, p] {
    core::Result<localfs::Store> store = files();
    if (!store.ok()) {
      noteToast("matUploadFail", baseOf(p));
      return;
    }
    std::vector<std::string> list;
    core::Status listed = store->ListFiles(p, list);
    (void)store->Close();
    if (!listed.ok()) {
      noteToast("matUploadFail", baseOf(p));
      return;
    }
    // Runs within the same job instead of queueing another; the batch opens a store of its own,
    // after this one has been closed.
    uploadMaterials(list);
  });
}

void App::queueDocUploadPath(std::string_view path) {
  std::string p = normPath(path);
  if (p.empty()) return;
  background().Go([this, p] {
    core::Result<localfs::Store> store = files();
    if (!store.ok()) {
      noteToast("kbUploadFail", baseOf(p));
      return;
    }
    std::vector<std::string> list;
    core::Status listed = store->ListFiles(p, list);
    (void)store->Close();
    if (!listed.ok()) {
      noteToast("kbUploadFail", baseOf(p));
      return;
    }
    uploadKnowledge(list);
  });
}

void App::queueDocDelete(std::string_view uuid, std::string_view name) {
  std::string id(trim(uuid));
  if (id.empty()) return;
  queueDocDeleteLinks({localfs::DocLink{id, std::string(trim(name))}});
}

// Links with a blank UUID are dropped, since there is nothing to delete by. A blank name is
// replaced by the UUID, so the notices have something to show for each document.
void App::queueDocDeleteLinks(const std::vector<localfs::DocLink>& links) {
  std::vector<localfs::DocLink> kept;
  for (const localfs::DocLink& l : links) {
    std::string id(trim(l.UUID));
    if (id.empty()) continue;
    kept.push_back({id, trim(l.Name).empty() ? id : l.Name});
  }
  if (kept.empty()) return;
  background().Go([this, kept] { deleteKnowledgeLinks(kept); });
}

// Collects the links on the caller's thread and queues only the deletions. A path whose links
// cannot be read is passed over, and the others still count.
void App::dropLinkedDocs(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return;
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  std::vector<localfs::DocLink> links;
  std::set<std::string> seen;
  for (const std::string& p : paths) {
    core::Result<std::vector<localfs::DocLink>> under = store.DocLinksUnder(p);
    if (!under.ok()) continue;
    for (const localfs::DocLink& l : *under) {
      // Overlapping paths such as "docs" and "docs/a" can return the same link twice; the set lets
      // only the first through, so each document is deleted once.
      if (trim(l.UUID).empty() || !seen.insert(l.UUID).second) continue;
      links.push_back(l);
    }
  }
  queueDocDeleteLinks(links);
}

// ---- the batches ----

namespace {

// One upload batch of either kind.
void uploadBatch(App& app, const UploadKind& kind, const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  // Built index for index with paths; the loop below reads both with the same i.
  for (const std::string& p : paths) names.push_back(baseOf(p));
  const std::string all = joinNames(names);

  core::Result<cms::Client> client = app.client();
  if (!client.ok()) {
    app.noteToast(kind.fail, all);
    return;
  }
  core::Result<localfs::Store> opened = app.files();
  if (!opened.ok()) {
    app.noteToast(kind.fail, all);
    return;
  }
  localfs::Store store = std::move(opened).value();
  // Declared after the store, so it is destroyed first, while the store still exists, on every
  // return path.
  StoreCloser closing{store};

  std::vector<std::string> uploaded, clashes, failed;
  bool announced = false;
  // Unset means not fetched yet, which differs from a fetched list that is empty.
  std::optional<std::vector<cms::DocumentItem>> serverDocs;

  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::string& name = names[i];
    // A file outside the kind's folders is skipped without being reported.
    if (!kind.inFolder(folderOf(path))) continue;
    core::Result<std::string> linked = store.AssetUUID(kind.link, path);
    if (!linked.ok()) {
      failed.push_back(name);
      continue;
    }
    if (!linked->empty()) continue;  // already on the server
    core::Result<std::string> abs = store.Abs(path);
    if (!abs.ok()) {
      failed.push_back(name);
      continue;
    }
    core::Result<std::string> bytes = core::readFile(*abs);
    if (!bytes.ok()) {
      if (bytes.error().is(core::kFileNotFound)) continue;  // gone since it was queued
      failed.push_back(name);
      continue;
    }
    // The server's list is fetched once, and only when a file has passed the checks above, so a
    // batch with nothing to send makes no request. It comes before the first upload, so on failure
    // nothing has been sent and the notice can name the whole batch.
    if (kind.knowledge && !serverDocs) {
      core::Result<std::vector<cms::DocumentItem>> listed = client->ListAllDocuments(app.context());
      if (!listed.ok()) {
        if (app.siteLoginGone(listed.error())) {
          app.noteToast("loginExpired", "");
        } else {
          app.noteToast(kind.fail, all);
        }
        return;
      }
      serverDocs = std::move(listed).value();
    }
    if (kind.knowledge && docNameTaken(*serverDocs, name)) {
      clashes.push_back(name);
      continue;
    }
    // Held back until a file is really about to be sent, and shown once, with the names of the
    // whole batch.
    if (!announced) {
      app.noteToast(kind.uploading, all);
      announced = true;
    }
    core::Result<std::string> answer = client->Upload(app.context(), kind.target, name, *bytes);
    if (!answer.ok()) {
      // Without a login the remaining uploads cannot succeed, so the batch stops here and skips
      // the closing notice. Files already uploaded keep their recorded links.
      if (app.siteLoginGone(answer.error())) {
        app.noteToast("loginExpired", "");
        return;
      }
      const httpx::StatusError* se = answer.error().as<httpx::StatusError>();
      // For materials the server reports a taken name with status 409 (Conflict), which counts as
      // a clash. For documents, whose names were compared beforehand, the same status is an
      // ordinary failure.
      if (!kind.knowledge && se && se->Status == 409) {
        clashes.push_back(name);
      } else {
        failed.push_back(name);
      }
      continue;
    }
    std::string uuid;
    core::SysTime updated{};
    // An answer that cannot be parsed leaves uuid empty, and the check below then counts the file
    // as failed.
    if (auto j = core::json::parse(*answer); j.ok()) {
      if (kind.knowledge) {
        if (auto doc = cms::documentItemFromJson(*j); doc.ok()) {
          uuid = std::string(trim(doc->UUID));
          updated = doc->Updated;
        }
      } else if (auto item = cms::materialItemFromJson(*j, nullptr); item.ok()) {
        uuid = std::string(trim(item->UUID));
        updated = item->Updated;
      }
    }
    if (uuid.empty()) {
      failed.push_back(name);
      continue;
    }
    // A zero time means the answer gave no usable one, so the local clock stands in.
    if (updated == core::SysTime{}) updated = std::chrono::system_clock::now();
    if (!store.LinkAsset(kind.link, uuid, path, updated).ok()) {
      failed.push_back(name);
      continue;
    }
    uploaded.push_back(name);
    // Keeps the fetched list current: with "a/x.pdf" and "b/x.pdf" in one batch, the second is
    // compared against the first as well.
    if (kind.knowledge) serverDocs->push_back({uuid, name, updated});
  }

  // One notice is sent, and failures outrank the rest: with A uploaded, B clashing and C failed,
  // it names only C. If no list has an entry, nothing is shown.
  if (!failed.empty()) {
    app.noteToast(kind.fail, joinNames(failed));
  } else if (!clashes.empty() && !uploaded.empty()) {
    // This notice carries two name lists, "ok" and "skip", in place of "name", so it is built here
    // and not by noteToast.
    core::json::OrderedJson j = core::json::OrderedJson::object();
    j["key"] = std::string(kind.mix);
    j["ok"] = joinNames(uploaded);
    j["skip"] = joinNames(clashes);
    app.emit("toast", core::json::write(j));
  } else if (!clashes.empty()) {
    app.noteToast(kind.nameExists, joinNames(clashes));
  } else if (!uploaded.empty()) {
    app.noteToast(kind.uploaded, joinNames(uploaded));
  }
}

}  // namespace

void App::uploadMaterials(const std::vector<std::string>& paths) { uploadBatch(*this, kMaterials, paths); }

void App::uploadKnowledge(const std::vector<std::string>& paths) { uploadBatch(*this, kKnowledge, paths); }

// Announces the batch, then deletes one document after another. A failure is noted and the loop
// goes on, but a lost login ends it at once.
void App::deleteKnowledgeLinks(const std::vector<localfs::DocLink>& links) {
  std::vector<std::string> names;
  for (const localfs::DocLink& l : links) names.push_back(l.Name);
  const std::string all = joinNames(names);
  noteToast("kbDeleting", all);

  core::Result<cms::Client> c = client();
  if (!c.ok()) {
    noteToast("kbDeleteFail", all);
    return;
  }
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) {
    noteToast("kbDeleteFail", all);
    return;
  }
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  std::vector<std::string> failed;
  for (const localfs::DocLink& l : links) {
    core::Status gone = c->DeleteDocument(context(), l.UUID);
    if (!gone.ok()) {
      if (siteLoginGone(gone.error())) {
        noteToast("loginExpired", "");
        return;
      }
      failed.push_back(l.Name);
      continue;
    }
    // The local link goes only after the server has deleted the document; if that fails, the link
    // stays and still holds the UUID needed to try again. A link that cannot be removed counts as
    // a failure too.
    if (!store.UnlinkAsset(localfs::kKindDocument, l.UUID).ok()) failed.push_back(l.Name);
  }
  if (!failed.empty()) {
    noteToast("kbDeleteFail", joinNames(failed));
  } else {
    noteToast("kbDeleted", all);
  }
}

}  // namespace tevako::app
