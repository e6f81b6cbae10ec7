// The CMS page calls that the workspace operations make, each judged by
// the site-login check.
#include "app/app.h"
#include "cms/client.h"
#include "core/text.h"

namespace tevako::app {

using core::text::trim;

// The free helper below goes through this member. Asking is not a mere test: loginGone may reopen
// the site session or drop the stored login.
std::optional<core::Error> App::siteLoginGone(const core::Error& err) { return loginGone(err); }

namespace {

// Success passes through. An error that loginGone recognises as a refused login is replaced by its
// text for the operator; any other error comes back as it was.
template <class T>
core::Result<T> judged(App& app, core::Result<T> r) {
  if (r.ok()) return r;
  if (std::optional<core::Error> gone = app.siteLoginGone(r.error())) return *gone;
  return r;
}

}  // namespace

core::Result<cms::PageDetail> App::createPage(std::string_view title, std::string_view path) {
  // Without a login, client() fails here and no request is made.
  core::Result<cms::Client> c = client();
  if (!c.ok()) return c.error();
  return judged(*this, c->CreatePage(context(), trim(title), trim(path)));
}

core::Result<cms::PageDetail> App::savePage(std::string_view uuid, std::string_view title,
                                            std::string_view path, std::string_view content,
                                            std::string_view metaLine) {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return c.error();
  // The content goes out exactly as given, while the uuid, title and path lose their outer blanks.
  return judged(*this, c->SavePage(context(), trim(uuid), trim(title), trim(path), content, splitMeta(metaLine)));
}

core::Result<cms::PageDetail> App::renamePage(std::string_view uuid, std::string_view title) {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return c.error();
  return judged(*this, c->RenamePage(context(), trim(uuid), trim(title)));
}

core::Status App::deletePage(std::string_view uuid) {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return c.error();
  // The same judging serves a call whose result is only a status.
  return judged(*this, c->DeletePage(context(), trim(uuid)));
}

core::Result<std::vector<cms::PageItem>> App::listPages() {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return c.error();
  return judged(*this, c->ListAllPages(context()));
}

}  // namespace tevako::app
