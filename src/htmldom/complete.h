// Guards against damaging a page on write: a whole page whose skeleton is
// incomplete (a truncated page), a piece of markup that leaves an element
// open, and a reading copy of a page mistaken for the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::htmldom {

// Nothing when the page text may be written; else the advice why not. A
// text with none of html, a doctype, head and body (a fragment or plain
// text) passes.
core::Status CheckWrite(std::string_view page);

// Nothing when the text leaves no element open; else the advice naming an
// open element. Void elements and surplus end tags do not count.
core::Status CheckFragment(std::string_view text);

struct ReadingCopy {
  std::string text;
  bool changed = false;
};

// A copy of the page for reading: inline base64 images in text and
// attribute values, and style or script bodies of at least `limit`
// characters, replaced by markers that say "阅读稿勿写回". changed false
// and the input itself when nothing was replaced. Never fails.
ReadingCopy SlimForRead(std::string_view page, size_t limit);

}  // namespace tevako::htmldom
