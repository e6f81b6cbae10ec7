// The DOM tools: readdom (every element with its source lines), readnode
// (one numbered element as rendered HTML) and findnode (a query on one
// page). Each body takes the path and text the dispatcher loaded (findnode
// reads the page itself) and returns the reply the model reads, or an
// error whose text it reads instead. Nothing here writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "htmldom/document.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::page {

// One element of the readdom listing.
struct domElem {
  std::string tag;
  std::string id;     // the id attribute
  std::string klass;  // the class attribute
  int depth = 0;      // element ancestors (html has 0)
  int start = 0;      // line of its start tag; 0 when none was aligned
  int end = 0;        // line of its end tag; start when not closed
  std::string text;   // its direct text; empty for style and script
  size_t textRunes = 0;  // characters of all the text in its subtree
};

// Every element of `doc` in document order with its source lines (as
// alignSpans matches them against `text`). The browser check uses this to
// put source lines on a live page's outline.
std::vector<domElem> alignDOM(const htmldom::Document& doc, std::string_view text);

// The data of the element's own text children (not of deeper elements),
// white space folded and trimmed.
std::string directText(const htmldom::Node* e);

// The readdom reply: one line per element, indented two blanks per level
// (at most 40 levels), with "L<start>[-L<end>] " or "L? " for an element the
// parser supplied. A page that does not parse is answered with the parse
// error's text.
std::string fullDOMText(std::string_view path, std::string_view text);

// The readnode reply for element `number` ("N3" and " n3 " find n3): its
// rendered outer HTML (not the source bytes) under a header, with a warning
// for the html, head and body skeleton. Errors: the parse error; "没有节点
// %s。先 pagetree %s 看编号" with the number as written and the path.
core::Result<std::string> readPageNode(std::string_view path, std::string_view text, std::string_view number);

// One findnode hit line: path, number, tag, id, class, the owner's number
// for an inner element, and its text.
std::string formatFindHit(std::string_view path, const htmldom::Hit& hit);

// The findnode reply for `query` on the one page `path` (as the dispatcher
// resolved it), read through `store`. Errors: a blank query; a blank or "*"
// path; the store's error of Exists; "找不到文件 %s，无法查找". A file that
// is not a page, cannot be read or does not parse finds nothing, which is a
// reply, not an error.
core::Result<std::string> findPageNodes(std::string_view query, std::string_view path, const localfs::Store& store);

}  // namespace tevako::kernel::tool::page
