// The pieces of the page style summary that the page index and its check
// share, and the colour arithmetic, for tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localfs/page_extract.h"

namespace tevako::localfs::internal {

// Every link and image reference that ExtractPageMeta lists, without its
// limits of count and bytes: distinct, sorted by bytes.
struct PageRefs {
  std::vector<std::string> links;
  std::vector<std::string> images;
};
// ExtractPageMeta, also filling `refs` when it is not null.
PageExtract extractPage(std::string_view html, PageRefs* refs);

// `s` cut to at most `maxBytes` bytes, moved back so that no UTF-8 sequence
// is split (an invalid byte counts as one character).
std::string_view cutBytes(std::string_view s, size_t maxBytes);

// The texts sorted by their bytes, the first `maxItems` joined by ", "; when
// that is longer than `maxBytes`, its first maxBytes − 3 bytes (back to a
// whole character) followed by "...".
std::string joinSorted(std::vector<std::string> items, size_t maxItems, size_t maxBytes);

// A list text back into items: split at ",", each trimmed, empty ones
// dropped. A blank text gives none.
std::vector<std::string> splitList(std::string_view text);

// Whether a page reference is worth listing: not empty, not a fragment
// ("#…"), not a data:, javascript:, mailto:, tel: or about: URL, and not a
// placeholder.
bool keepRef(std::string_view ref);

// A colour text as "#rrggbb" in lower case ("#abc" doubled to "#aabbcc");
// nullopt for anything else and for pure white and pure black.
std::optional<std::string> normalizeHex(std::string_view text);
// "#rrggbb" of three channels through normalizeHex; nullopt when a channel
// is outside 0–255.
std::optional<std::string> rgbToHex(long r, long g, long b);
struct RGB {
  long r, g, b;
};
// The CSS conversion of hue (degrees, any value), saturation and lightness
// (percent, clamped to 0–100) to channels rounded half away from zero.
RGB hslToRGB(double h, double s, double l);

}  // namespace tevako::localfs::internal
