// A page's style summary: eight short texts taken from its HTML source,
// which the page index stores and the page check compares.
#pragma once

#include <string>
#include <string_view>

namespace tevako::localfs {

// The eight texts of one page. The list texts are joined by ", ", sorted by
// bytes (colours by frequency), and cut at a byte limit with "..." (never
// inside a character).
struct PageExtract {
  std::string Title;           // the page's title, trimmed; "" when none
  std::string Skeleton;        // content blocks joined by " > ", runs as name(n); ≤ 120 bytes
  std::string Colors;          // up to 5 colours "#rrggbb", most frequent first
  std::string QuotationUUIDs;  // quotation uuids placed in the page; ≤ 20 items, 200 bytes
  std::string Fonts;           // font families named; ≤ 8 items, 120 bytes
  std::string CSSVars;         // CSS custom property names, lower case; ≤ 16 items, 180 bytes
  std::string Links;           // link targets (a href); ≤ 12 items, 240 bytes
  std::string Images;          // image and media sources (img, source, video src); ≤ 12 items, 240 bytes
};

// The summary of an HTML page. Colours, quotation uuids, fonts and custom
// properties are scanned from the raw text (so they also come from scripts,
// comments, attributes and the navigation); title, blocks, links and images
// from the document tree, passing over everything inside nav, header and
// footer elements. Pure white and pure black never count as colours. Never
// fails: a source the parser cannot take gives eight empty texts.
PageExtract ExtractPageMeta(std::string_view html);

}  // namespace tevako::localfs
