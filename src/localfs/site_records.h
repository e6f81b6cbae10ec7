// The records of the site's pages, page index, materials and documents as
// the store hands them over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tevako::localfs {

// One page of the server's page list, as the pull sync hands it over.
struct ServerPage {
  std::string UUID;
  std::string Title;
  std::string Path;  // the page's URL path on the site
};

// One row of the page index: a page's style summary (see page_extract.h)
// and the hash of the content it was taken from.
struct PageIndexItem {
  std::string Resource;     // the page's site path
  std::string ContentHash;  // ComputeContentHash of the content indexed
  std::string Title;
  std::string Skeleton;
  std::string Colors;
  std::string QuotationUUIDs;
  std::string Fonts;
  std::string CSSVars;
  std::string Links;
  std::string Images;
  // When the content last changed in the index; nullopt when the stored
  // time does not read.
  std::optional<core::SysTime> UpdatedAt;
};

// The link kinds of materials and knowledge documents, which are also the
// top folders their local copies live in.
inline constexpr std::string_view kKindMaterial = "物料";
inline constexpr std::string_view kKindDocument = "文档";

// A knowledge document's link as the tree operations need it.
struct DocLink {
  std::string UUID;
  std::string Name;  // the last element of the linked file's path
};

// The SHA-256 digest of `content` as 64 lower-case hexadecimal digits.
std::string ComputeContentHash(std::string_view content);

}  // namespace tevako::localfs
