// The pagetree tool: a page as an outline instead of its text. First the
// semantic tree of its source, then a directory of every numbered element
// with a one-line summary (tag, id, class, size, image data, colours, a
// text preview), so that the model can pick a number for readnode,
// replacenode and deletenode or a line for the line tools.
#pragma once

#include <string>
#include <string_view>

#include "htmldom/node.h"

namespace tevako::kernel::tool::page {

// Every run of Unicode white space folded to one blank, the ends trimmed.
std::string foldSpace(std::string_view text);

// foldSpace, then cut to `limit` characters with "…" appended when cut.
std::string clipPreview(std::string_view text, size_t limit);

// The distinct colour tokens of `text` ("#abc", "rgb(…)", "rgba(…)"), left
// to right, compared without case but each kept as first written, at most
// `limit`, joined by ",".
std::string uniqColors(std::string_view text, size_t limit);

// One directory line (without line break) for the element `e` numbered
// `number` with tag `tag`: "n3 <style id=… class=…> 约C字" and, by tag,
// the image's alt, prompt and source (inline Base64 by its size and first
// 48 characters), a style's colours and preview, a script's preview, or a
// short text. C counts the rendered outer HTML.
std::string formatTreeLine(std::string_view number, std::string_view tag, const htmldom::Node* e);

// The pagetree reply for the page `path` with text `text`: the header, the
// semantic tree and the directory. A page that does not parse is answered
// with the parse error's text.
std::string pageTreeText(std::string_view path, std::string_view text);

}  // namespace tevako::kernel::tool::page
