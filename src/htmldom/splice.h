// Replacing or deleting one numbered element of a page's text while every
// other byte stays as it was.
//
// The edit is made on the parsed tree first, where every check of
// Document::Replace and Document::Delete applies; then the element's own
// bytes in the text are cut out (and the fragment put in their place). The
// splice is kept only when it parses to the same document as the changed
// tree, white space between words aside; otherwise the whole page comes
// back re-rendered from the tree, with spliced false.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::htmldom {

struct SourceEdit {
  std::string text;      // the new page text
  bool spliced = false;  // true: `text` is the old text with [start, end) new
  size_t start = 0;      // byte offsets into `text`; for a deletion start == end,
  size_t end = 0;        // where the element was. Both 0 when not spliced.
};

// Replaces the element numbered `number` by `fragment`. Errors: the
// page's parse error, or a refusal of Document::Replace (advice text);
// the caller then writes nothing.
core::Result<SourceEdit> ReplaceInSource(std::string_view page, std::string_view number, std::string_view fragment);

// Deletes the element numbered `number`; when the element stands on lines
// of its own, those lines go with it, line break included. Errors as for
// ReplaceInSource.
core::Result<SourceEdit> DeleteInSource(std::string_view page, std::string_view number);

}  // namespace tevako::htmldom
