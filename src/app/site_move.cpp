// The site move: the CMS's crawl import of an outside website, started
// and polled from the page, which asks for a new pull when it is done.
#include <string>

#include "app/app.h"
#include "app/sync.h"
#include "core/text.h"

namespace tevako::app {

core::Result<std::string> App::StartSiteMove(const std::string& urlIn, int64_t depth, bool images, bool videos,
                                             bool files, bool copy) {
  const std::string url(core::text::trim(urlIn));
  if (!url.starts_with("http://") && !url.starts_with("https://")) return errString(kMoveNeedWebURL);
  if (copy) {
    // Copying the source's structure means the whole site with everything
    // on it.
    depth = 3;
    images = videos = files = true;
  }
  if (depth < 1 || depth > 3) return errString(kMoveBadDepth);
  core::Result<cms::Client> c = client();
  if (!c.ok()) return std::move(c).error();
  cms::SiteMoveOptions options;
  options.FetchImages = images;
  options.FetchVideos = videos;
  options.FetchFiles = files;
  options.CopyDirectoryStructure = copy;
  options.CrawlDepth = depth;
  core::Result<std::string> id = c->StartSiteMove(context(), url, options);
  if (!id.ok()) {
    if (std::optional<core::Error> gone = loginGone(id.error())) return *gone;
  }
  return id;
}

core::Result<cms::SiteMoveView> App::SiteMoveStatus(const std::string& id) {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return std::move(c).error();
  core::Result<cms::SiteMoveView> view = c->SiteMoveStatus(context(), core::text::trim(id));
  if (!view.ok()) {
    if (std::optional<core::Error> gone = loginGone(view.error())) return *gone;
  }
  return view;
}

}  // namespace tevako::app
