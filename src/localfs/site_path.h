// A path of the site as one public operation read it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs {

struct Store;

// One reading of a path spelling ("./网页/a.html", an absolute path inside
// the site, "a%2Fb", a link inside the site): decoded as every path is
// read, confined to the site with links followed (NUL refused), and kept
// with both its lexical site path and the site path it resolves to. Only
// Store::site makes one, so a step that takes a SitePath never reads the
// spelling again in a way of its own. A plain value; it borrows nothing.
class SitePath {
 public:
  // The site path the spelling resolves to, links followed as far as the
  // path exists: what every key (versions, bindings, the ledger, the page
  // index, lock rows) is stored under.
  const std::string& rel() const { return rel_; }
  // The absolute path of the file acted on (links resolved as far as it
  // exists).
  const std::string& abs() const { return abs_; }
  // The site path as spelled, cleaned, before any link is followed; differs
  // from rel() only through a link inside the site.
  const std::string& spelled() const { return spelled_; }

 private:
  friend struct Store;
  SitePath(std::string spelled, std::string rel, std::string abs)
      : spelled_(std::move(spelled)), rel_(std::move(rel)), abs_(std::move(abs)) {}

  std::string spelled_;
  std::string rel_;
  std::string abs_;
};

}  // namespace tevako::localfs
