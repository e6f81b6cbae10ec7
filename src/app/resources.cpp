// The resource tree, opening and saving files with their versions, new
// files and folders and the import from the desktop.
#include "app/app.h"
#include "app/store_closer.h"
#include "app/preview.h"
#include "core/text.h"
#include "localfs/site_records.h"

namespace tevako::app {

namespace {

}  // namespace

core::Result<std::vector<localfs::Node>> App::LocalResources() {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  // The return value is built before local objects are destroyed, so the tree is complete when the
  // store is closed.
  StoreCloser closing{store};
  return store.Tree();
}

core::Result<std::vector<localfs::Node>> App::ResourceTree() { return LocalResources(); }

core::Result<localfs::File> App::OpenResource(const std::string& resource) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  core::Result<localfs::File> f = store.Read(resource);
  if (!f.ok()) return f.error();
  core::Result<std::vector<int64_t>> versions = store.FileVersions(resource);
  if (!versions.ok()) return versions.error();
  f->Versions = *versions;
  // The front of the list is taken as the current version; 0 stands for a file without versions.
  f->Version = versions->empty() ? 0 : versions->front();
  return stripBinary(previewURL(resource), std::move(f).value());
}

// Records the text as a version first and then saves the file through SaveResource, which handles
// linked pages and documents. If the save fails, the error is returned and the recorded version
// remains.
core::Result<localfs::File> App::CommitEdit(const std::string& resource, const std::string& content,
                                            const std::string& title, const std::string& path,
                                            const std::string& metaLine) {
  localfs::VersionCommit commit;
  {
    // The inner block closes this store before SaveResource opens one of its own.
    core::Result<localfs::Store> opened = files();
    if (!opened.ok()) return opened.error();
    localfs::Store store = std::move(opened).value();
    StoreCloser closing{store};
    core::Result<localfs::File> f = store.Read(resource);
    if (!f.ok()) return f.error();
    core::Result<localfs::VersionCommit> c = store.CommitVersion(resource, content);
    if (!c.ok()) return c.error();
    commit = *c;
    // No version was added, so there is nothing to save: the file as read above is returned with
    // its version numbers filled in, and neither the CMS nor the knowledge base is touched.
    if (!commit.Added) {
      core::Result<std::vector<int64_t>> versions = store.FileVersions(resource);
      if (!versions.ok()) return versions.error();
      f->Version = commit.Version;
      f->Versions = *versions;
      return f;
    }
  }
  core::Result<localfs::File> saved = SaveResource(resource, content, title, path, metaLine);
  if (!saved.ok()) return saved.error();
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  // Asked for under the saved file's own name, because saving a linked page may return it under
  // another path than `resource`.
  core::Result<std::vector<int64_t>> versions = store.FileVersions(saved->Resource);
  if (!versions.ok()) return versions.error();
  saved->Version = commit.Version;
  saved->Versions = *versions;
  return saved;
}

// Takes one of three ways: a new file is simply written, a file with a UUID goes through the CMS,
// and any other is overwritten locally. Title, path and metaLine matter only for the CMS way.
core::Result<localfs::File> App::SaveResource(const std::string& resource, const std::string& content,
                                              const std::string& title, const std::string& path,
                                              const std::string& metaLine) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  // Comes before anything is written or sent to the CMS, so a refused resource changes nothing on
  // either side.
  if (core::Status guard = store.GuardWrite(resource); !guard.ok()) return guard.error();
  core::Result<bool> there = store.Exists(resource);
  if (!there.ok()) return there.error();
  if (!*there) {
    if (core::Status w = store.Write(resource, content); !w.ok()) return w.error();
    return store.Read(resource);
  }
  core::Result<localfs::File> old = store.Read(resource);
  if (!old.ok()) return old.error();
  if (!old->UUID.empty()) {
    // A linked page: the CMS first, then the local copy as the CMS keeps it.
    core::Result<cms::PageDetail> page = savePage(old->UUID, title, path, content, metaLine);
    if (!page.ok()) return page.error();
    core::Result<std::string> rel = store.WritePage(page->UUID, page->Title, page->Path, page->Content, page->Meta);
    if (!rel.ok()) return rel.error();
    // Read under the name WritePage returned, since the title and path the CMS sent back may have
    // moved the local copy.
    return store.Read(*rel);
  }
  if (core::Status w = store.Write(resource, content); !w.ok()) return w.error();
  // Compared with the content read before the write; saving a document unchanged leaves its
  // knowledge base copy alone.
  if (old->Content != content && isDocsFile(resource)) {
    // The knowledge base's copy no longer matches the local document.
    core::Result<std::string> uuid = store.AssetUUID(localfs::kKindDocument, normPath(resource));
    // The file is already written at this point, so a failed lookup does not fail the save; the
    // deletion is just not queued.
    if (uuid.ok() && !uuid->empty()) queueDocDelete(*uuid, baseOf(resource));
  }
  return store.Read(resource);
}

core::Result<localfs::File> App::OpenVersion(const std::string& resource, int64_t version) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  // The current file supplies the fields around the text; its content and preview are then
  // replaced by those of the version asked for. Nothing is written, so the file itself stays as it
  // is.
  core::Result<localfs::File> f = store.Read(resource);
  if (!f.ok()) return f.error();
  core::Result<std::string> text = store.ReadVersion(resource, version);
  if (!text.ok()) return text.error();
  f->Content = *text;
  f->Preview = localfs::ImageDataURL(resource, *text);
  localfs::File out = stripBinary(previewURL(resource), std::move(f).value());
  // Set on `out`, because `f` has been moved from.
  out.Version = version;
  core::Result<std::vector<int64_t>> versions = store.FileVersions(resource);
  if (!versions.ok()) return versions.error();
  out.Versions = *versions;
  return out;
}

core::Result<localfs::File> App::DeleteVersion(const std::string& resource, int64_t version) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  core::Result<int64_t> newest = store.DeleteVersion(resource, version);
  if (!newest.ok()) return newest.error();
  core::Result<localfs::File> f = store.Read(resource);
  if (!f.ok()) return f.error();
  core::Result<std::vector<int64_t>> versions = store.FileVersions(resource);
  if (!versions.ok()) return versions.error();
  f->Versions = *versions;
  f->Version = 0;
  if (!versions->empty()) {
    // After the deletion the file is shown at the front version that remains, with that version's
    // text. If the text cannot be read, the content from Read stays; with no version left, the
    // number is 0.
    f->Version = versions->front();
    if (core::Result<std::string> text = store.ReadVersion(resource, f->Version); text.ok()) f->Content = *text;
  }
  return f;
}

core::Result<localfs::File> App::CreateResourceFile(const std::string& folder, const std::string& name) {
  const std::string dir = normPath(folder);
  // The first folder decides what is created: "文档/a/b" gives "文档". Without a slash find() returns
  // npos and substr takes the whole name.
  const std::string first = dir.substr(0, dir.find('/'));
  std::string file(core::text::trim(name));
  if (file.empty()) file = "未命名";

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  if (first == "网页") {
    // A page is born as a draft; the store picks a free draft name.
    core::Result<std::string> rel = store.WriteDraft(file, "");
    if (!rel.ok()) return rel.error();
    return store.Read(*rel);
  }
  // Only a name without a dot gets an ending: "笔记" becomes "笔记.md" under "文档" and "笔记.txt"
  // elsewhere, while "a.csv" stays as it is.
  if (file.find('.') == std::string::npos) file += first == "文档" ? ".md" : ".txt";
  std::string rel = dir.empty() ? file : dir + "/" + file;
  core::Result<bool> there = store.Exists(rel);
  if (!there.ok()) return there.error();
  if (*there) {
    // Saving empty content over a taken name would empty that file (and
    // drop a linked document's server copy): take the next free name.
    core::Result<std::string> free = store.uniqueRel(dir, file);
    if (!free.ok()) return free.error();
    rel = *free;
  }
  (void)store.Close();
  // SaveResource opens its own store, so this one was closed first. The path is free by now, so
  // the call takes the way of a new file and the empty title, path and meta line go unused.
  return SaveResource(rel, "", "", "", "");
}

core::Status App::MakeResourceDir(const std::string& parent, const std::string& name) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  return store.Mkdir(parent, name);
}

core::Status App::ImportResourceFiles(const std::string& folder) {
  std::shared_ptr<deskshell::Shell> sh = shell();
  if (!sh) return errString("窗口还没准备好");
  deskshell::OpenFilesOptions opts;
  opts.title = "导入文件";
  core::Result<std::vector<std::string>> chosen = sh->openFiles(opts);
  if (!chosen.ok()) return chosen.error();
  // Choosing nothing is not an error; it returns before the store is opened.
  if (chosen->empty()) return {};

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  const std::string dir = normPath(folder);
  std::vector<std::string> docs, materials;
  for (const std::string& machinePath : *chosen) {
    core::Result<std::string> rel = store.CopyInto(dir, machinePath);
    if (!rel.ok()) return rel.error();
    // The folder part of the copied file: "a/b/c.png" gives "a/b", and a name without a slash
    // gives the empty string. It is taken from the path CopyInto returned, so the checks below
    // judge where the file really landed.
    std::string parent = rel->substr(0, rel->rfind('/') == std::string::npos ? 0 : rel->rfind('/'));
    if (isDocsDir(parent)) docs.push_back(*rel);
    if (isMaterialDir(parent)) materials.push_back(*rel);
  }
  // Sent once after all the copies, so the page reloads its tree a single time, and before the
  // uploads are queued.
  emit("resources");
  queueDocUpload(docs);
  queueMaterialUpload(materials);
  return {};
}

}  // namespace tevako::app
