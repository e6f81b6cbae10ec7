// Drafts and pages on the CMS: dropping a file onto 网页, confirming a
// draft, and the page's site path and navigation flag. The CMS is called
// before anything local changes.
#include "app/app.h"
#include "app/store_closer.h"
#include "core/text.h"
#include "localfs/paths.h"
#include "localfs/site_records.h"

namespace tevako::app {

namespace {

// The CMS page a drop writes over.
struct PageTarget {
  // Title and path go back to the CMS with the save, so an overwritten page keeps its own site
  // path and, unless blank, its own title.
  std::string uuid, title, path;
};

}  // namespace

// A conflict writes nothing: it comes back as needOverwrite with the title, and the caller repeats
// the call with `overwrite` set once that is agreed.
core::Result<DropToPagesResult> App::DropToPages(const std::string& sourceIn, const std::string& folderIn,
                                                 bool overwrite) {
  const std::string source = normPath(sourceIn);
  const std::string folder = normPath(folderIn);
  if (!isPagesDropDir(folder)) return errString("只能拖到网页目录");

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  core::Result<localfs::File> src = store.Read(source);
  if (!src.ok()) return src.error();
  const std::string title = pageFileTitle(source);
  const std::string base = baseOf(source);
  const std::string target = folder + "/" + base;

  DropToPagesResult out;
  // A page already in this folder has nothing to do. A file there without a UUID goes on, and gets
  // its CMS page below.
  if (target == source && !src->UUID.empty()) {
    out.resource = source;
    return out;
  }
  // The guards run before any CMS request, so a refused move leaves no page created or changed
  // there. The target is guarded only when it differs from the source.
  if (core::Status g = store.GuardTree(source); !g.ok()) return g.error();
  if (target != source) {
    if (core::Status g = store.GuardWrite(target); !g.ok()) return g.error();
  }
  // A target that cannot be read counts as absent.
  std::optional<localfs::File> other;
  if (target != source) {
    if (core::Result<localfs::File> t = store.Read(target); t.ok()) other = std::move(t).value();
  }

  core::Result<std::vector<cms::PageItem>> pages = listPages();
  if (!pages.ok()) return pages.error();
  std::optional<PageTarget> over;
  // A CMS page matched by title takes precedence; failing that, the page whose local file sits at
  // the target, provided it is a different page from the source.
  if (std::optional<cms::PageItem> match = matchPageByTitle(*pages, title, src->UUID)) {
    over = PageTarget{match->UUID, match->Title, match->Path};
  } else if (other && !other->UUID.empty() && other->UUID != src->UUID) {
    over = PageTarget{other->UUID, other->Title.empty() ? title : other->Title, other->Path};
  }
  // A local file without a UUID also asks for consent, although it names no CMS page and `over`
  // stays empty.
  if ((over || other) && !overwrite) {
    out.needOverwrite = true;
    out.name = title;
    return out;
  }

  // A knowledge document that becomes a page leaves the knowledge base.
  std::string kbUUID;
  // The UUID is looked up by the source path, so it has to be read before MoveInto takes the file
  // away from there.
  if (isDocsFile(source)) {
    core::Result<std::string> id = store.AssetUUID(localfs::kKindDocument, source);
    if (!id.ok()) return id.error();
    kbUUID = *id;
  }

  // A source that is already a page and meets no other page skips this block: it is only moved,
  // and its content is not sent to the CMS.
  if (src->UUID.empty() || over) {
    // The starting error is only a filler; both branches assign `page` before it is tested.
    core::Result<cms::PageDetail> page = errString("");
    if (over) {
      page = savePage(over->uuid, over->title.empty() ? title : over->title, over->path, src->Content, "");
      if (!page.ok()) return page.error();
    } else {
      page = createPage(title, "/");
      if (!page.ok()) return page.error();
      // Creating takes no content, so a second request saves it under the UUID, title and path the
      // CMS just returned. An empty file needs only the first.
      if (!src->Content.empty()) {
        page = savePage(page->UUID, page->Title, page->Path, src->Content, "");
        if (!page.ok()) return page.error();
      }
    }
    core::Result<std::string> moved = store.MoveInto(source, folder);
    if (!moved.ok()) return moved.error();
    localfs::pageMeta meta;
    meta.uuid = page->UUID;
    meta.title = page->Title;
    meta.path = page->Path;
    meta.meta = page->Meta;
    // The meta goes to the path MoveInto returned, which need not be `target`, and holds what the
    // CMS answered rather than what was sent.
    if (core::Status w = store.writeMeta(*moved, meta); !w.ok()) return w.error();
    out.resource = *moved;
  } else {
    core::Result<std::string> moved = store.MoveInto(source, folder);
    if (!moved.ok()) return moved.error();
    out.resource = *moved;
  }
  // Reached only after the move succeeded, so a drop that failed earlier queues no deletion. For a
  // source outside the knowledge base kbUUID is still empty here.
  queueDocDelete(kbUUID, base);
  emit("resources");
  return out;
}

// Turns one draft into a CMS page, writes the local page from the CMS's answer, and removes the
// draft as the last change. The drafts folder itself is refused.
core::Result<localfs::File> App::ConfirmDraft(const std::string& pathIn) {
  const std::string path = normPath(pathIn);
  if (!localfs::IsDraft(path) || path == "草稿") return errString("只有草稿里的页面可以确认");

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};

  core::Result<localfs::File> draft = store.Read(path);
  if (!draft.ok()) return draft.error();
  // The draft is guarded because it will be removed, the pages folder because it will be written;
  // both come before createPage, so a refusal creates nothing on the CMS.
  if (core::Status g = store.GuardTree(path); !g.ok()) return g.error();
  if (core::Status g = store.GuardWrite("网页"); !g.ok()) return g.error();

  std::string title = baseOf(path);
  // Drops the 5 bytes of ".html": "about.html" has 10 bytes and leaves "about". The match is
  // case-sensitive.
  if (title.ends_with(".html")) title.resize(title.size() - 5);

  core::Result<cms::PageDetail> page = createPage(title, "/");
  if (!page.ok()) return page.error();
  if (!draft->Content.empty()) {
    page = savePage(page->UUID, page->Title, page->Path, draft->Content, "");
    if (!page.ok()) return page.error();
  }
  core::Result<std::string> rel = store.WritePage(page->UUID, page->Title, page->Path, page->Content, page->Meta);
  if (!rel.ok()) return rel.error();
  // Removed only once the local page is written, so a failure in any earlier step leaves the draft
  // in place.
  if (core::Status r = store.Remove(path); !r.ok()) return r.error();
  return store.Read(*rel);
}

// A file without a UUID is changed only locally. For a page, a failed CMS save returns before the
// store is touched.
core::Status App::SetPagePath(const std::string& path, const std::string& sitePath) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  core::Result<localfs::File> f = store.Read(path);
  if (!f.ok()) return f.error();
  const std::string newPath(core::text::trim(sitePath));
  if (!f->UUID.empty()) {
    // The CMS keeps the path first; its answer is not written back.
    core::Result<cms::Client> c = client();
    if (!c.ok()) return c.error();
    // SavePage takes the whole page, so the local title, content and meta go along with the new
    // path.
    core::Result<cms::PageDetail> saved = c->SavePage(context(), f->UUID, f->Title, newPath, f->Content, f->Meta);
    if (!saved.ok()) {
      if (std::optional<core::Error> gone = siteLoginGone(saved.error())) return *gone;
      return saved.error();
    }
  }
  return store.SetPagePath(path, newPath);
}

// Goes through the store alone; unlike SetPagePath, this method makes no CMS request.
core::Status App::SetInNav(const std::string& path, bool on) {
  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(opened).value();
  StoreCloser closing{store};
  return store.SetInNav(path, on);
}

}  // namespace tevako::app
