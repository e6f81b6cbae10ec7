// A Word document as simple HTML, for the preview of a .docx file.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::localfs {

// The paragraphs of the .docx file `bytes` as "<p>…</p>" elements, their
// text HTML-escaped, without any other markup: only the text of w:t runs is
// taken (field codes and the like are not), a break becomes a line feed and
// a tab a blank; blank paragraphs are left out. A document without text
// gives "<p></p>". Fails when the bytes are no zip archive, with
// "unexpected EOF" when it has no "word/document.xml", when that entry
// inflates to more than 64 MiB, or with the XML error of a malformed entry.
core::Result<std::string> DocxHTML(std::string_view bytes);

}  // namespace tevako::localfs
