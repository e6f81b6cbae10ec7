// Moves, copies, renames, deletions and locks of the resource tree, with
// what they mean for the CMS pages and the knowledge base.
#include <filesystem>

#include "app/app.h"
#include "app/store_closer.h"
#include "core/text.h"
#include "localfs/site_records.h"

namespace tevako::app {

namespace {

}  // namespace

// The workspace's lines are the chat's run-log lines, with the runner's
// session, turn and work beside them, so one writer keeps them alike.
void App::workspaceLog(std::string_view text) { siteLog(text); }

// Works in two stages: inside the block the store is opened, the links are read and the move is
// made; after it the page is told and the knowledge base work is queued. An answer with
// needOverwrite set comes back before anything is moved or queued, so the same call can be
// repeated with overwrite true.
core::Result<DropToPagesResult> App::MoveResource(const std::string& sourceIn, const std::string& folderIn,
                                                  bool overwrite) {
  const std::string source = normPath(sourceIn);
  const std::string folder = normPath(folderIn);
  DropToPagesResult out;
  std::vector<localfs::DocLink> leaving;
  {
    core::Result<localfs::Store> opened = files();
    if (!opened.ok()) return opened.error();
    localfs::Store store = std::move(opened).value();
    StoreCloser closing{store};

    if (isDocsDir(source) && !isDocsDir(folder) && source != "文档") {
      // The links are looked up by the old path, so this must come before MoveInto. A failed
      // lookup ends the call with the tree unchanged.
      core::Result<std::vector<localfs::DocLink>> links = store.DocLinksUnder(source);
      if (!links.ok()) return links.error();
      leaving = std::move(links).value();
    }
    // A file of that name in the target is replaced only once the operator
    // agreed, as with a drop onto the pages.
    if (!overwrite) {
      const std::string base = baseOf(source);
      // With base "x.html", folder "b" gives "b/x.html" and the empty folder gives "x.html",
      // without a leading slash.
      const std::string target = folder.empty() ? base : folder + "/" + base;
      core::Result<localfs::SitePath> from = store.site(source);
      core::Result<localfs::SitePath> to = store.site(target);
      // Equal paths mean the file already lies there, which is no overwrite. If either path does
      // not resolve, no question is asked and MoveInto gives the verdict.
      if (from.ok() && to.ok() && from->rel() != to->rel()) {
        std::error_code ec;
        // Only a file landing on a file raises the question. With the error code passed in, a
        // failed check reads as false instead of throwing.
        if (std::filesystem::is_regular_file(to->abs(), ec) && std::filesystem::is_regular_file(from->abs(), ec)) {
          out.needOverwrite = true;
          out.name = base;
          return out;
        }
      }
    }
    core::Result<std::string> moved = store.MoveInto(source, folder);
    if (!moved.ok()) return moved.error();
    // The path that MoveInto reports is used from here on, not the target worked out above.
    out.resource = *moved;
  }
  emit("resources");
  // The list is empty unless the move left the documents folder, so other moves pass no links
  // here.
  queueDocDeleteLinks(leaving);
  if (isDocsDir(folder)) queueDocUploadPath(out.resource);
  if (isMaterialDir(folder)) queueMaterialUploadPath(out.resource);
  return out;
}

// The source stays where it was, so no document links are removed; only the new copy is queued,
// under the path the store returned. There is no overwrite question here, as the method has no
// such answer to give.
core::Result<std::string> App::CopyResource(const std::string& source, const std::string& folder) {
  std::string copied;
  {
    core::Result<localfs::Store> opened = files();
    if (!opened.ok()) return opened.error();
    localfs::Store store = std::move(opened).value();
    StoreCloser closing{store};
    core::Result<std::string> rel = store.CopyResource(source, folder);
    if (!rel.ok()) return rel.error();
    copied = *rel;
  }
  emit("resources");
  if (isMaterialDir(folder)) queueMaterialUploadPath(copied);
  if (isDocsDir(folder)) queueDocUploadPath(copied);
  return copied;
}

core::Status App::RenameResource(const std::string& path, const std::string& name) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  std::string uuid;
  // The UUID is read before Retitle, while the old path is still good. A failed read is accepted
  // only for a directory, which then has no UUID and skips the CMS step.
  if (core::Result<localfs::File> f = store.Read(path); f.ok()) {
    uuid = f->UUID;
  } else {
    core::Result<localfs::SitePath> where = store.site(path);
    std::error_code ec;
    if (!where.ok() || !std::filesystem::is_directory(where->abs(), ec)) return f.error();
  }
  std::string title(core::text::trim(name));
  // "about.html" has 10 characters and is cut to the 5 of "about". The test is case-sensitive and
  // removes one ending only.
  if (title.ends_with(".html")) title.resize(title.size() - 5);

  core::Result<std::string> renamed = store.Retitle(path, title);
  if (!renamed.ok()) return renamed.error();
  if (!uuid.empty()) {
    // The local name is the operator's; a failed CMS rename is reported
    // and leaves it.
    core::Result<cms::PageDetail> page = renamePage(uuid, title);
    if (!page.ok()) {
      workspaceLog("改名同步服务器失败 " + *renamed + " " + page.error().message());
      return page.error();
    }
  }
  if (isDocsFile(*renamed) || isDocsDir(path)) dropLinkedDocs({*renamed});
  return {};
}

// The order matters: the guard can refuse before the server is touched, and the CMS page goes
// before the local file. If the server refuses, the file is still there with its UUID and the
// deletion can be tried again.
core::Status App::DeleteResource(const std::string& path) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  if (core::Status g = store.GuardTree(path); !g.ok()) return g.error();
  // A failed read is no error here; it only means there is no page to delete, and Remove decides
  // about the path.
  if (core::Result<localfs::File> f = store.Read(path); f.ok() && !f->UUID.empty()) {
    if (core::Status gone = deletePage(f->UUID); !gone.ok()) return gone.error();
  }
  std::vector<localfs::DocLink> links;
  if (isDocsFile(path) || isDocsDir(path)) {
    core::Result<std::vector<localfs::DocLink>> under = store.DocLinksUnder(path);
    if (!under.ok()) return under.error();
    links = std::move(under).value();
  }
  if (core::Status r = store.Remove(path); !r.ok()) return r.error();
  // Queued only after Remove succeeded, so a failed removal leaves the linked documents alone.
  queueDocDeleteLinks(links);
  return {};
}

core::Status App::SetResourceLock(const std::string& path, bool locked) {
  {
    core::Result<localfs::Store> opened = files();
    if (!opened.ok()) return opened.error();
    localfs::Store store = std::move(opened).value();
    StoreCloser closing{store};
    if (core::Status s = store.SetLock(path, locked); !s.ok()) return s.error();
  }
  // Reached only when the lock was stored, and after the block has let go of the store.
  emit("resources");
  return {};
}

}  // namespace tevako::app
