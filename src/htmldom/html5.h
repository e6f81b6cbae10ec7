// HTML5 parsing into the mutable node tree, and serialisation back to text.
//
// Parsing follows the HTML5 tree-construction rules (the parser supplies
// missing html, head and body elements, closes paragraphs, fosters table
// content …), so any byte string gives a tree. Serialising follows the HTML5
// fragment serialisation rules, so that parsing the text again gives the
// same tree: raw-text element content is written as it is, text escapes
// "&", "<", ">" and the no-break space, attribute values "&", '"' and the
// no-break space, void elements have no end tag, and a pre, textarea or
// listing whose text begins with a line break gets one more (the parser
// drops the first).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "htmldom/node.h"

namespace tevako::htmldom {

// Parses `text` as a whole document. Elements whose tags are their own and
// in the source get their source range (Node::source). Fails only when the
// parser cannot run (a text of 4 GiB or more, memory running out).
core::Result<std::unique_ptr<Tree>> parseDocument(std::string_view text);

// Parses `text` as a fragment in the context of the element `context` (its
// tag name and namespace), the nodes made in `tree` and returned in order,
// without a parent. Fails like parseDocument.
core::Result<std::vector<Node*>> parseFragment(Tree& tree, std::string_view text, const Node& context);

// The text of `node` with its subtree (the document node: its children).
std::string render(const Node& node);
void renderTo(std::string& out, const Node& node);

// True for the elements the serialiser writes without an end tag (the HTML5
// list, larger than the page model's void set).
bool serialiserVoid(const Node& node);

}  // namespace tevako::htmldom
