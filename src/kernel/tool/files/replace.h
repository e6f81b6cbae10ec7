// The text-replacement tools: replacetext changes a named passage in one
// file, replaceall the same passage in every page and draft.
//
// Both insist on an exact, byte-for-byte match; a miss or an ambiguous hit
// is answered with line numbers or a hint about the likely difference. A
// site-wide replacement is computed for every page before the first one is
// written: when any page would come out incomplete, none is written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// replacetext on a path the dispatcher normalised ("*" passes unchanged and
// means every page). `all` is read as an overwrite word.
core::Result<std::string> replaceText(Env* e, std::string_view path, std::string_view oldText,
                                      std::string_view next, std::string_view all,
                                      const localfs::Store& store);

// replaceall: the passage replaced in every page under "网页/" and "草稿".
core::Result<std::string> replaceAll(Env* e, std::string_view oldText, std::string_view next,
                                     const localfs::Store& store);

// The result of a replacement: the text for the model and the paths written.
struct Replaced {
  std::string text;
  std::vector<std::string> paths;
};

// The replacement in one file, or the site-wide one for the path "*".
core::Result<Replaced> replaceLocalText(std::string_view path, std::string_view oldText, std::string_view next,
                                        bool all, const localfs::Store& store);
core::Result<Replaced> replaceSiteText(std::string_view oldText, std::string_view next,
                                       const localfs::Store& store);

// One page changed by a site-wide replacement.
struct SiteChange {
  std::string Path;
  int Count = 0;

  friend bool operator==(const SiteChange&, const SiteChange&) = default;
};

// A page's new text and its count of replacements.
struct PageEdit {
  std::string text;
  int count = 0;
};
using Replacer = std::function<core::Result<PageEdit>(std::string_view path, std::string_view text)>;

// What ApplySite did: the pages written, in walk order, and the error that
// stopped it (none on success). An error before the first write leaves
// every page as it was.
struct SiteApply {
  std::vector<SiteChange> changes;
  std::optional<core::Error> err;
};
// Applies `replace` to every page and draft of the site (".html"/".htm"),
// depth first in the resource tree's order; writes, reads back and commits a
// version of each changed page only after every page was computed.
SiteApply ApplySite(const Replacer& replace, const localfs::Store& store);

// For a page: a balanced old fragment may not become an unbalanced one. An
// old text that is already unbalanced, and files that are not pages, pass.
core::Status checkReplaceFragment(std::string_view path, std::string_view oldText, std::string_view next);

// The hint for an old text that was not found, naming the likely difference
// (non-breaking space, entity, quote style) before the general sentence.
std::string missOldHint(std::string_view fileText, std::string_view oldText);

// The line numbers of the first 10 occurrences, joined by "、", with "……"
// when there are more.
std::string hitLines(std::string_view fileText, std::string_view oldText);

}  // namespace tevako::kernel::tool::files
