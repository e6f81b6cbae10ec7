#include "localfs/page_meta.h"

#include "core/files.h"
#include "core/json.h"
#include "core/path.h"
#include "core/confine.h"
#include "core/text.h"
#include "localfs/internal/at.h"
#include "localfs/internal/file_ops.h"
#include "localfs/internal/names.h"
#include "localfs/paths.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// The zero instant that an unset time is written as. It lies outside the
// range of SysTime, so it is recognised by its text.
bool isZeroInstant(std::string_view t) {
  return t.rfind("0001-01-01T00:00:00", 0) == 0 &&
         (t.substr(19) == "Z" || t.substr(19) == "z" || t.substr(19) == "+00:00");
}

}  // namespace

std::string metaRel(std::string_view rel) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about
  // "." + std::string&& here.
  std::string name = ".";
  name += core::path::base(rel);
  name += ".page.json";
  return core::path::join(core::path::dir(rel), name);
}

core::Status decodeMeta(std::string_view text, pageMeta& out) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json j, core::json::parse(text));
  if (!j.is_object()) return core::Error("page meta is not a JSON object");
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  TEVAKO_RETURN_IF_ERROR(r.read("uuid", out.uuid));
  TEVAKO_RETURN_IF_ERROR(r.read("title", out.title));
  TEVAKO_RETURN_IF_ERROR(r.read("path", out.path));
  if (const auto* m = r.find("meta"); m && !m->is_null()) {
    std::vector<std::string> list;
    TEVAKO_RETURN_IF_ERROR(r.read("meta", list));
    out.meta = std::move(list);
  }
  TEVAKO_RETURN_IF_ERROR(r.read("inNav", out.inNav));
  std::string updated;
  TEVAKO_RETURN_IF_ERROR(r.read("updated", updated));
  if (!updated.empty() && !isZeroInstant(updated)) {
    TEVAKO_ASSIGN_OR_RETURN(core::SysTime t, core::parseRFC3339(updated));
    out.updated = t;
  }
  return r.read("unpublished", out.unpublished);
}

std::string encodeMeta(const pageMeta& m) {
  core::json::Writer w;
  w.beginObject();
  w.key("uuid").string(m.uuid);
  w.key("title").string(m.title);
  w.key("path").string(m.path);
  w.key("meta");
  if (m.meta) {
    w.beginArray();
    for (const std::string& e : *m.meta) w.string(e);
    w.endArray();
  } else {
    w.null();
  }
  if (m.inNav) w.key("inNav").boolean(true);
  w.key("updated").string(m.updated ? core::formatRFC3339UTC(*m.updated, /*fraction=*/true)
                                    : "0001-01-01T00:00:00Z");
  if (m.unpublished) w.key("unpublished").boolean(true);
  w.endObject();
  return w.take();
}

namespace internal {

namespace {

// The meta file of the page `p` itself: beside the page's resolved file,
// its own name kept. A link in its place is what a write replaces, never
// the file it leads to, which the page's lock does not cover.
std::string metaFileOf(const SitePath& p) {
  return core::path::join(core::path::dir(p.abs()), core::path::base(metaRel(p.rel())));
}

}  // namespace

core::Result<pageMeta> readMetaAt(const Store& s, const SitePath& p) {
  // Read through a link only where it stays inside the site.
  TEVAKO_ASSIGN_OR_RETURN(std::string path, core::confine(core::path::clean(s.Root), metaRel(p.rel())));
  TEVAKO_ASSIGN_OR_RETURN(std::string text, core::readFile(path));
  pageMeta m;
  TEVAKO_RETURN_IF_ERROR(decodeMeta(text, m));
  return m;
}

core::Status writeMetaAt(const Store& s, const SitePath& p, const pageMeta& m, bool record) {
  const std::string encoded = encodeMeta(m);
  // The meta file says which server page the file is; an undo that brings
  // the page back must bring back what it claimed to be as well.
  if (record) TEVAKO_RETURN_IF_ERROR(captureLocal(s, metaRel(p.rel()), encoded, ""));
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(metaFileOf(p), encoded));
  if (m.uuid.empty()) return {};
  return s.bindPage(m.uuid, p.rel(), m.title, m.path);
}

void markUnpublishedAt(const Store& s, const SitePath& p, bool record) {
  if (IsDraft(p.rel())) return;
  auto m = readMetaAt(s, p);
  if (!m.ok() || core::text::trim(m->uuid).empty() || m->unpublished) return;
  m->unpublished = true;
  (void)writeMetaAt(s, p, *m, record);
}

}  // namespace internal

core::Result<pageMeta> Store::readMeta(std::string_view rel) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(rel));
  return internal::readMetaAt(*this, p);
}

core::Status Store::writeMeta(std::string_view spelling, const pageMeta& m) const {
  // The meta file and the binding go by the site path the spelling reads
  // as: bound as typed ("./网页/a.html", an absolute path, an escaped name)
  // the page would be claimed twice, and a later move would not carry it.
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(spelling));
  // The lock covers the page; its meta file is part of it.
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  return internal::writeMetaAt(*this, p, m);
}

}  // namespace tevako::localfs
