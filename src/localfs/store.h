// The site store: the handle through which the program reads and changes one
// site's working folder and its database "site.db".
//
// A Store is a small value: copy it freely. Every successful open is matched
// by exactly one Close, which releases the open's hold on the site's pooled
// connection; the copies of an opened Store share that one hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "localfs/file.h"
#include "localfs/node.h"
#include "localfs/page_meta.h"
#include "localfs/rows.h"
#include "localfs/site_path.h"
#include "localfs/site_records.h"
#include "ops/step.h"

namespace tevako::localfs {

namespace internal {
struct Hold;
}

// The lock keys of a site, as read fresh from its database.
using LockSet = std::set<std::string>;

// What CommitVersion did: the latest version number after the call (0 when
// the file has no history) and whether this call added it.
struct VersionCommit {
  int64_t Version = 0;
  bool Added = false;
};

struct Store {
  std::string Root;  // path of the site folder, as the opener spelled it
  // The open's hold on the site's pooled "site.db" connection, shared by
  // every copy of this Store; null when this value holds nothing (never
  // opened, a failed open, or closed). Row operations never use it: they
  // ask the pool for the folder's connection.
  std::shared_ptr<internal::Hold> DB;
  std::string TurnID;     // chat turn acted for; empty outside a turn
  std::string SessionID;  // chat session tag
  std::string WorkID;     // work list tag
  std::string RunID;      // operation-ledger run tag
  std::string ItemID;     // work item tag

  // ---- Opening and closing -------------------------------------------------

  // Releases the open's hold on the folder's pooled connection and drops
  // this value's DB. A hold is released at most once: closing twice, or
  // closing a copy after another copy closed, gives back nothing more. When
  // no hold is left, the pool entry goes, the site's reception database is
  // closed (see reception_hook.h) and the connection is closed; the error is
  // that close's. A Store without Root, or whose folder has no pool entry,
  // closes without error.
  core::Status Close();

  // Makes sure the pool has a connection for Root, creating the folder,
  // "site.db", the schema, the migrations and the phrase seed when it has
  // none. Does nothing when DB is set or an entry exists. On failure no entry
  // is made and the next call tries again.
  core::Status openDB() const;

  // ======================================================================
  // Site files (files/)
  // The paths of the site, the path locks, the resource tree, reading and
  // every change of a file or folder, file versions and the undo of a run.
  // Every operation that takes a path reads the spelling once, at its entry,
  // into a SitePath (site()); every step after that works on that value.
  // ======================================================================

  // ---- Paths inside the site ----------------------------------------------

  // The absolute path of a site path (any spelling DecodeRel reads, or an
  // absolute path inside the site), with symbolic links resolved as far as
  // the path exists. Fails with kErrOutside for anything that is not inside
  // the site, including paths that lead out through a symbolic link.
  core::Result<std::string> abs(std::string_view path) const;
  core::Result<std::string> Abs(std::string_view path) const { return abs(path); }
  // The one reading of a path spelling that every public operation makes
  // at its entry: abs, and the site path the result lies at (links
  // followed). Fails with kErrOutside as abs does.
  core::Result<SitePath> site(std::string_view spelling) const;
  // abs succeeds and the file or folder exists.
  bool exists(std::string_view path) const;
  // For an image name that does not exist as given, the best file of that
  // base name in the site; else the decoded text. Never fails.
  std::string LocateImage(std::string_view text) const;
  // The one existing file a loosely named path means (missing folder part,
  // page title instead of file name, image by bare name, look-alike spaces);
  // the cleaned text when nothing or several qualify. Never fails.
  std::string Resolve(std::string_view text) const;

  // ---- Resource-tree lookups ----------------------------------------------

  // "网页", "物料", "文档", then the other visible top folders and files in
  // name order, then "草稿" when it exists. Fails when the site folder
  // cannot be listed.
  core::Result<std::vector<std::string>> visibleTops() const;
  // The best visible file of the text's base name ("" when none): an image
  // under a "图片" folder, then under "物料", then "文档", then any other;
  // among equals the first met. Never fails.
  std::string FindByBase(std::string_view text) const;

  // ---- Resource tree and reading ---------------------------------------------

  // The whole resource tree, one node per visible top entry in visibleTops
  // order, each folder's visible entries below it (folders first, then
  // files, each in name order), with page and lock marks. The lock set is
  // read once. All or nothing: the first error (a listing, a status, the
  // lock table, a top folder that has vanished) fails the tree; entries
  // that vanish while it is built are left out.
  core::Result<std::vector<Node>> Tree() const;
  // The node of one site path with everything below it, marked from
  // `locks`. Fails with kErrOutside or the status or listing error.
  core::Result<Node> walk(std::string_view path, const LockSet& locks) const;

  // The file at `path` with its page meta, image preview and read-only
  // mark. A missing file fails with "文件已经删除或不在原路径，站点里没有这份
  // 文件: " + the cause (still of kind core::kFileNotFound); other read,
  // confinement and lock-table errors come unchanged. On failure nothing
  // but the error is returned.
  core::Result<File> Read(std::string_view path) const;
  // Whether a file or folder is at `path`: false without error when it is
  // missing; kErrOutside or another status error otherwise.
  core::Result<bool> Exists(std::string_view path) const;
  // The files at or under `path` as site paths: the cleaned path itself for
  // a file; for a folder every file beneath it (hidden folders included,
  // hidden file names left out) in name order. `files` is cleared first; a
  // failure while walking is returned with the paths found before it left
  // in `files`.
  core::Status ListFiles(std::string_view path, std::vector<std::string>& files) const;

  // ---- Path locks -------------------------------------------------------------

  // Locks (on) or unlocks (off) a file or folder. Locking a missing path
  // fails with advice; unlocking one removes its stale row.
  core::Status SetLock(std::string_view rel, bool on) const;
  // Every check is made twice when the two differ: on the path as spelled
  // and on the site path it resolves to (an absolute spelling, "./", ".."
  // or a link inside the site), so a locked file is refused whatever it is
  // called. The refusal names the key that is covered.

  // Fails with lockedError(key, false) when the path or a folder above it is
  // locked; bad paths (also those that resolve outside the site) fail with
  // kErrOutside, database errors come wrapped with what was being done.
  core::Status GuardWrite(std::string_view rel) const;
  // GuardWrite, and fails with lockedError(key, true) when anything beneath
  // the path is locked (by whole path segment).
  core::Status GuardTree(std::string_view rel) const;
  // Whether the path is covered by a lock.
  core::Result<bool> readOnly(std::string_view rel) const;
  // The lock set, read fresh; every stored value re-cleaned.
  core::Result<LockSet> lockPaths() const;

  // ---- Writing, moving, copying and removing ----------------------------------
  //
  // Every change checks the path locks first and, inside a run (RunID, or
  // else TurnID, not blank), is recorded in the operation ledger before the
  // disk changes; a refusal or a failed capture changes nothing. A failure
  // after the disk changed leaves the steps before it done.

  // Writes `content` to the file at `path` (folders made as needed),
  // replacing it whole. Marks a bound page unpublished when its content
  // changed, refreshes the page index of an HTML page, and inside a turn
  // extends the file's version history when it has one (their results are
  // ignored). Fails with the lock refusal, the markup-on-binary advice,
  // kErrOutside, the capture's error, or the folder or write error.
  core::Status Write(std::string_view path, std::string_view content) const;
  // Write for the restore tool: the same checks, the page index and the
  // unpublished mark (whether or not the content changed), but no ledger
  // step and no version.
  core::Status RestoreWrite(std::string_view path, std::string_view content) const;
  // Makes the folder `name` in `parent` (either may be empty, not both) with
  // its missing parents; an existing folder is no error. Fails with
  // kErrInvalid for a ".." part or two empty parts.
  core::Status Mkdir(std::string_view parent, std::string_view name) const;
  // Moves a file or folder into the folder `target` and returns its new
  // path. A file is written at the destination (replacing a file of that
  // name), its rows and page meta follow it, and the source is removed; a
  // file already in `target` stays and its path is returned. A folder is
  // renamed into place with its rows (not recorded in the ledger). Fails
  // with kErrInvalid for the site root as source, kErrOutside for the site
  // root as target, core::kFileNotFound for a missing source, the lock
  // refusals, "系统目录不能移动", "不能把目录移到自己里面" or "目标里已有同名目录".
  core::Result<std::string> MoveInto(std::string_view path, std::string_view target) const;
  // Gives the file or folder at `path` the name `newName` (made safe) in
  // the same folder, with its page meta and rows, and returns the site path
  // it now has (the safe name, read as every path is). Fails with
  // kErrInvalid for a name that is empty once made safe, core::kFileNotFound
  // for a missing path and kErrExist when the new name is taken; nothing
  // changes then.
  core::Result<std::string> Rename(std::string_view path, std::string_view newName) const;
  // Removes the file or folder at `path` with its page meta, page-index rows
  // and bindings; its file versions stay. A missing path is no error. Fails
  // with kErrInvalid for a system folder and kErrOutside for the site root.
  core::Status Remove(std::string_view path) const;
  // Copies the file `machinePath` (anywhere on the machine) into the site
  // folder `target` under its safe name, numbered when taken, and returns
  // the new path. Fails with kErrInvalid for a folder, for anything else
  // that is not a regular file (a FIFO, a device: "不是普通文件，不能复制: "
  // + the path) and for an empty name; a failed copy leaves no partial file.
  // Not recorded, indexed or versioned.
  core::Result<std::string> CopyInto(std::string_view target, std::string_view machinePath) const;
  // Copies the file or folder at `path` into the folder `target` under a
  // free name ("a (1).pdf") and returns the new path. Hidden entries, page
  // meta included, are not copied. Fails with kErrInvalid for the site
  // root and for anything met that is neither a regular file nor a folder,
  // "系统目录不能复制", "不能把目录粘贴到自己里面"; a failure in the middle
  // leaves what was copied (never a partial file). Not recorded, indexed or
  // versioned.
  core::Result<std::string> CopyResource(std::string_view path, std::string_view target) const;

  // The first free path for `name` in `folder` ("" for the site root): the
  // name itself, then "stem (1).ext" up to "stem (999).ext". Fails with
  // kErrExist when all are taken, or kErrOutside.
  core::Result<std::string> uniqueRel(std::string_view folder, std::string_view name) const;

  // ---- File versions ----------------------------------------------------------
  //
  // Rows are keyed by the site path a spelling reads as, so every spelling
  // of one file extends one history.

  // Records `content` as the next version of `rel` unless it equals the
  // latest version (or, without a history, the file's present content,
  // empty when unreadable): then nothing is added and the latest number
  // comes back with Added false. Fails with the lock refusal or a database
  // error; nothing is recorded then.
  core::Result<VersionCommit> CommitVersion(std::string_view rel, std::string_view content) const;
  // The version numbers of `rel`, newest first; empty without a history.
  core::Result<std::vector<int64_t>> FileVersions(std::string_view rel) const;
  // The content of one version; kErrNoRows when there is no such version.
  core::Result<std::string> ReadVersion(std::string_view rel, int64_t version) const;
  // Deletes one version (a missing number is no error) and returns the
  // newest remaining number, 0 when none is left. When the deleted version
  // was the newest, the newest remaining one is written back into the file
  // with Write; deleting an older version, or the last one, leaves the file
  // alone. Fails with the lock refusal (nothing deleted), a database error,
  // or the write-back's error (the version is gone by then).
  core::Result<int64_t> DeleteVersion(std::string_view rel, int64_t version) const;

  // ---- Undo -------------------------------------------------------------------

  // Takes back the given local steps of the ledger (ops::RestoreStepsLocal,
  // same order, marking and `restored` report), then makes the page
  // bindings of every page meta file those steps name follow the meta files
  // as the undo left them: a meta file back in place binds its uuid to its
  // page again, a meta file gone takes its page's binding along. The
  // restore's error comes first; the bindings are put right also after it.
  core::Status UndoLocal(const std::vector<ops::Step>& steps,
                         std::vector<std::string>& restored) const;

  // ======================================================================
  // Pages (pages/)
  // Page meta files and their bindings, the local pages and their alignment
  // with the server's, the page index with the style summary and the check
  // of a page just written, materials and documents, Word documents.
  // ======================================================================

  // ---- Page meta ------------------------------------------------------------

  // The meta record of the page `rel`. A missing meta file (kind
  // core::kFileNotFound), a path outside the site (kErrOutside) or bad JSON
  // is an error.
  core::Result<pageMeta> readMeta(std::string_view rel) const;
  // Writes the meta record of the page `rel` (after the write guard on the
  // page's path) and, when its uuid is not empty, binds the uuid to the page
  // in page_links. Fails with the lock refusal, kErrOutside, the write error
  // or bindPage's error (the file is written by then).
  core::Status writeMeta(std::string_view rel, const pageMeta& m) const;

  // ---- Rows that follow resources -----------------------------------------

  // The resource bound to `uuid`, nullopt when none.
  core::Result<std::optional<std::string>> lookupPage(std::string_view uuid) const;
  // Binds `uuid` to `resource` with its title and URL path, replacing any
  // row of that uuid or that resource, in one transaction. Fails with
  // errMismatch("空标识") for an empty uuid or resource, and with
  // errMismatch(other + " 与 " + resource) when the uuid is bound to another
  // file that still exists; nothing changes then.
  core::Status bindPage(std::string_view uuid, std::string_view resource,
                        std::string_view title, std::string_view path) const;
  // Deletes the page and asset bindings of `resource` and everything under it.
  core::Status unbindResource(std::string_view resource) const;
  // Carries the versions, bindings and page-index rows of `from` (a file or
  // folder) to `to`, dropping rows `to` held before. All or nothing.
  core::Status follow(std::string_view from, std::string_view to) const;
  // The earliest non-empty pre_content of a legacy snapshot of `resource`;
  // nullopt when there is none.
  core::Result<std::optional<std::string>> EarliestPreContent(std::string_view resource) const;

  // ---- Local pages ------------------------------------------------------------
  //
  // A page bound to a server page has a meta file beside it (page_meta.h)
  // that says which one; page_links indexes the binding. Where the two
  // disagree (a row whose file has another uuid or no readable meta, a meta
  // file without a page or uuid, two meta files with one uuid) the
  // operations fail with the mismatch error (kErrMismatch) and repair
  // nothing. Writes go through Write, Remove and Rename, with their lock
  // checks and ledger steps.

  // Writes a server page into the working copy: over the file already bound
  // to `uuid` (lifted out of 网页/官网展示/ first, keeping its name), else as
  // a new "网页/<safe title>.html" (the safe uuid when the title gives no
  // name), "网页/<name>-<first six of the uuid>.html" when that is taken, and
  // a numbered free name when that is taken too. Then writes its meta: the
  // given uuid, title, URL path and meta list, the navigation flag kept from
  // the old meta, no server time, not unpublished. Returns the page's path.
  // Fails with the mismatch error, kErrInvalid when no name can be made,
  // the lock refusal, or a write or binding error (the page may be written
  // with its old meta then).
  core::Result<std::string> WritePage(std::string_view uuid, std::string_view title,
                                      std::string_view path, std::string_view content,
                                      const std::optional<std::vector<std::string>>& meta) const;
  // Makes the local pages match the server's list: a bound page the server
  // no longer lists is removed, one whose title or URL path changed gets
  // them in its meta, and a server page without a local one becomes an empty
  // page (TouchPage). Locked pages are passed over. `changed` says whether
  // anything changed, also when an error ends the call (changes made before
  // it stay). Fails before changing anything with "服务端页面缺少标识" for an
  // entry without uuid, "服务端页面标识重复: <uuid>" for a repeated one, or
  // the mismatch error of an inconsistent meta file.
  core::Status AlignPages(const std::vector<ServerPage>& server, bool& changed) const;
  // The page bound to `uuid`, made as an empty page (WritePage) when there
  // is none. Fails as WritePage.
  core::Result<std::string> TouchPage(std::string_view uuid, std::string_view title,
                                      std::string_view path) const;
  // Whether the local page of `uuid` carries exactly the server change time
  // `updated`. False for an empty uuid, an unset time, no local page or an
  // unreadable meta; fails with the mismatch error.
  core::Result<bool> PageFresh(std::string_view uuid, std::optional<core::SysTime> updated) const;
  // Lifts the page of `uuid` out of 网页/官网展示/ into 网页 unless a file of
  // its name is there; true when it moved.
  core::Result<bool> MoveIntoSite(std::string_view uuid) const;
  // Stores a page downloaded from the server (WritePage, then the server
  // time `updated` in its meta) and answers true. Writes nothing and answers
  // whether the page was lifted out of 网页/官网展示/ when content, title,
  // URL path and meta list are those of the local page and its meta carries
  // `updated` (or `updated` is unset). Before replacing a page whose meta
  // marks unpublished local changes, the local content is kept as the page's
  // next file version. A locked page is passed over: false, no error.
  core::Result<bool> SaveDownloaded(std::string_view uuid, std::string_view title,
                                    std::string_view path, std::string_view content,
                                    const std::optional<std::vector<std::string>>& meta,
                                    std::optional<core::SysTime> updated) const;
  // Writes HTML as a new draft "草稿/<safe title>.html" (one ".html" taken off
  // the title first; "未命名" when nothing is left), "草稿/<name>-新.html"
  // when that is taken, and a numbered free name when that is taken too.
  // Drafts have no meta. Returns the path; fails as Write.
  core::Result<std::string> WriteDraft(std::string_view title, std::string_view content) const;
  // Set the URL path (trimmed) or the navigation flag in a page's meta.
  // Fail with the meta's read error (kind core::kFileNotFound without one)
  // or writeMeta's error.
  core::Status SetPagePath(std::string_view rel, std::string_view urlPath) const;
  core::Status SetInNav(std::string_view rel, bool on) const;
  // Renames a page (or any file) after a title: the safe name of the
  // trimmed title less one ".html", with ".html" added in 网页 and to a name
  // that had it; the meta's title becomes the safe name. Returns the new
  // path. Fails with kErrInvalid when the title gives no name, or as Rename.
  core::Result<std::string> Retitle(std::string_view rel, std::string_view title) const;
  // Clears the unpublished mark of a page (nothing to do without a readable
  // meta or mark), or of the page bound to `uuid` (a blank uuid or one
  // without a page does nothing).
  core::Status ClearUnpublished(std::string_view rel) const;
  core::Status ClearUnpublishedUUID(std::string_view uuid) const;

  // ---- Page index -------------------------------------------------------------
  //
  // One page_index row per HTML page of 网页 and 草稿 (and any HTML file
  // written through the store): its style summary and content hash. Index
  // maintenance never blocks a write; readers see an empty index on any
  // database failure.

  // Refreshes the page index of the pages and drafts. Never fails an open.
  core::Status SyncPageIndex() const;

  // Indexes one HTML page's content (other paths are passed over). An
  // unchanged content hash leaves the row, and its time, alone.
  core::Status UpdatePageIndex(std::string_view rel, std::string_view content) const;
  // Deletes the index row of one page (the path cleaned lexically).
  core::Status DeletePageIndex(std::string_view rel) const;
  // Every row by site path; empty on any failure.
  std::map<std::string, PageIndexItem> GetAllPageIndex() const;
  // The site's style in one line: "配色 …；字体 …；CSS变量 …", each part only
  // when the index has such values; "" when none.
  std::string SiteStyleSummary() const;
  // The content blocks that more than one page has, "hero → 网页/a.html、网页/b.html；…";
  // "" when none.
  std::string SharedSkeletons() const;
  // The problems of an HTML page just written with `content`: local links
  // and images that lead nowhere ("链接不存在：…", "图片不存在：…"), then,
  // with `paletteCheck`, one line for colours no other page uses. At most
  // 8 lines, links first; none for other paths. Never fails.
  std::vector<std::string> CheckPageWrite(std::string_view rel, std::string_view content,
                                          bool paletteCheck) const;

  // ---- Materials and documents ------------------------------------------------
  //
  // asset_links rows tie a server object (link kind kKindMaterial or
  // kKindDocument, and its uuid) to its local copy and the server's change
  // time of that copy.

  // Whether the local copy of (kind, uuid) can be kept: false for an empty
  // uuid, no link or a missing copy; true for an unset server time; else
  // true unless the server time is more than one second after the stored
  // one. A link without a readable stored time adopts the server time
  // (the error of that write is returned).
  core::Result<bool> AssetFresh(std::string_view kind, std::string_view uuid,
                                std::optional<core::SysTime> serverTime) const;
  // The uuid linked to the local file `resource` (trimmed); "" for a blank
  // argument or no link.
  core::Result<std::string> AssetUUID(std::string_view kind, std::string_view resource) const;
  // The document links at or below `folder` (trimmed of blanks and
  // slashes); none for a blank folder.
  core::Result<std::vector<DocLink>> DocLinksUnder(std::string_view folder) const;
  // Deletes the link (kind, uuid); the file stays. Blank arguments do nothing.
  core::Status UnlinkAsset(std::string_view kind, std::string_view uuid) const;
  // Links (kind, uuid) to `resource` with the server time (UTC RFC 3339, ""
  // when unset), replacing an old link of the pair.
  core::Status LinkAsset(std::string_view kind, std::string_view uuid, std::string_view resource,
                         std::optional<core::SysTime> serverTime) const;
  // Writes a downloaded material into 物料/<folder of its server kind> and
  // links it; see WriteNamed. `serverKind` "image", "video", "section" and
  // "file" choose 图片, 视频, 区块 and 文件; anything else 其它.
  core::Result<std::string> WriteMaterial(std::string_view uuid, std::string_view serverKind,
                                          std::string_view name, std::string_view content,
                                          std::optional<core::SysTime> serverTime) const;
  // Writes a downloaded knowledge document into 文档 and links it. The
  // object's linked copy in the folder is replaced in place; else the file
  // gets the safe name (the uuid when none), "<uuid>-<name>" when that is
  // another file's, and a numbered free name when that is taken too. A copy
  // linked elsewhere is deleted once the new one is written, its rows
  // following to the new path. Returns the path written. Fails with the lock
  // refusal (of the target, or of the old copy, before anything is written)
  // or a write or database error; the link changes only after a write.
  core::Result<std::string> WriteNamed(std::string_view uuid, std::string_view name,
                                       std::string_view content,
                                       std::optional<core::SysTime> serverTime) const;
  // Removes the local copy and link of every object of `kind` whose uuid is
  // not in `kept`; locked copies keep theirs. `changed` says whether a link
  // went, also when an error ends the call.
  core::Status AlignNamed(std::string_view kind, const std::vector<std::string>& kept,
                          bool& changed) const;

  // ======================================================================
  // Rows (rows/)
  // The rows of site.db that belong to no file: chat history, dialogue
  // state and checkpoint, memory, route samples, time jobs.
  // ======================================================================

  // ---- Conversation and job rows ------------------------------------------
  //
  // Each opens the site database first; every failure, the open's included,
  // is returned as "<what was done> in <folder>/site.db: " + the cause, with
  // the cause's kind and payload kept. Nothing is retried. A listing that
  // fails gives no rows. An id that matches no row is no error for the
  // setters, updates and deletes: they change nothing.

  // Appends one chat row; the database gives it the next ID.
  core::Status AppendChat(std::string_view role, std::string_view at, std::string_view body) const;
  // Every chat row, ascending ID.
  core::Result<std::vector<ChatRow>> ListChat() const;
  // The highest chat ID; 0 for an empty history and for any failure.
  int64_t LastChatID() const;
  // The `n` newest chat rows, oldest first; empty for n <= 0, without
  // touching the database.
  core::Result<std::vector<ChatRow>> RecentChat(int64_t n) const;
  // Replaces the body of chat row `id`.
  core::Status UpdateChat(int64_t id, std::string_view body) const;

  // The dialogue state; the zero SessionState and no error when none was
  // ever saved. On failure the zero state goes with the error.
  core::Result<SessionState> LoadSessionState() const;
  // Overwrites the whole dialogue-state row with `s` (empty texts included),
  // creating it when missing, in one statement.
  core::Status SaveSessionState(const SessionState& s) const;
  // Replaces the checkpoint with (id, body) in one transaction: a failed
  // insert keeps the old checkpoint, and no reader finds none meanwhile.
  core::Status SaveCheckpoint(std::string_view id, std::string_view body) const;
  // The body of the checkpoint `id`; empty, without error, when the stored
  // checkpoint has another id or there is none.
  core::Result<std::string> LoadCheckpoint(std::string_view id) const;
  // Deletes the checkpoint.
  core::Status ClearCheckpoint() const;

  // The memories of `kind` (every row when empty), ascending ID.
  core::Result<std::vector<MemoryRow>> ListMemories(std::string_view kind) const;
  // Inserts every field but ID and returns the new row's ID.
  core::Result<int64_t> AddMemory(const MemoryRow& m) const;
  // Overwrites every column of the row m.ID but its id.
  core::Status UpdateMemory(const MemoryRow& m) const;
  core::Status DeleteMemory(int64_t id) const;
  // For each id in order: hits + 1 and used_at = at, one update each. The
  // first failing update is returned; those before it stay. An empty list
  // touches nothing, not even the database.
  core::Status TouchMemories(const std::vector<int64_t>& ids, std::string_view at) const;
  // Marks stale every fresh experience whose steps or basis mention the site
  // file `path` (trimmed, backslashes read as "/", outer slashes dropped;
  // "%" and "_" match only themselves; ASCII letters in any case) and
  // returns how many were marked. A path that is empty so reduced marks
  // nothing and touches no database.
  core::Result<int64_t> StaleMemories(std::string_view path) const;

  // The route samples in `state` (kRouteAwaiting, kRouteConfirmed or
  // kRouteRejected), ascending ID.
  core::Result<std::vector<RouteRow>> ListRoutes(int64_t state) const;
  // Inserts every field but ID and returns the new row's ID.
  core::Result<int64_t> AddRoute(const RouteRow& r) const;
  // Stores a computed vector and its model on route sample `id`.
  core::Status SetRouteVector(int64_t id, std::string_view vector, std::string_view model) const;
  // Gives every sample awaiting settlement `state`; returns how many.
  core::Result<int64_t> SettleRoutes(int64_t state) const;
  // Deletes samples until at most `keep` are left: rejected ones first, then
  // the oldest. One statement.
  core::Status PruneRoutes(int64_t keep) const;

  // Every time job, ascending ID.
  core::Result<std::vector<TimeJob>> ListTimeJobs() const;
  // Inserts every field of `j` but ID and returns the new ID; the resume
  // and close-hint columns start empty.
  core::Result<int64_t> AddTimeJob(const TimeJob& j) const;
  core::Status SetTimeJobEnabled(int64_t id, bool enabled) const;
  core::Status DeleteTimeJob(int64_t id) const;
  // The work identifiers carried from an unfinished run to the next.
  core::Status SetJobResume(int64_t id, std::string_view work, std::string_view pending) const;
  // Fails with kErrNoRows when there is no job `id`.
  core::Result<JobResumeIDs> JobResume(int64_t id) const;
  // The scheduler's note on the open work of the last run.
  core::Status SetJobCloseHint(int64_t id, std::string_view hint) const;
  // Fails with kErrNoRows when there is no job `id`.
  core::Result<std::string> JobCloseHint(int64_t id) const;
  // Records a run: last run time, outcome and next due time, in one statement.
  core::Status TouchTimeJob(int64_t id, std::string_view lastRunAt, std::string_view lastResult,
                            std::string_view nextRunAt) const;
};

// Opens the store of the site at `origin` under the run folder's "sites",
// creating what is missing, and takes one hold on its connection. With
// `index` set the page index is refreshed (its result ignored). On failure
// the Store is empty and no hold was taken.
core::Result<Store> openOrigin(std::string_view origin, bool index);

// Opens the store of a known site folder (creating what is missing), takes
// one hold and refreshes the page index. A blank folder is refused before
// anything is created. On failure no hold was taken.
core::Result<Store> OpenDir(std::string_view siteFolder);

// The folder name of a site: its origin's host and port with " ", "/", ":"
// and "\" replaced by "_"; "local" when the origin has no host. The scheme
// and path do not count, so http and https origins share a folder.
std::string siteKey(std::string_view origin);

// Whether `message` asks to go on with the open work: after trimming white
// space and then the sentence marks 。！？!?.～~… at both ends, it equals an
// exact "continue" phrase of the site's lexicon, or begins with a prefix
// phrase and is no longer (in characters) than that phrase's limit. Opens
// the site without refreshing the page index and closes it again. Never
// fails: a blank folder (nothing is opened then), a failed open or read is
// false.
bool MatchContinue(std::string_view siteFolder, std::string_view message);

}  // namespace tevako::localfs
