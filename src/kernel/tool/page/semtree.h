// The semantic tree of a page's source: the landmarks, headings, links,
// images and form controls that a browser would expose, inferred from the
// tags and attributes alone (nothing is rendered), each with its element
// number or its source line. Printed with the browser's outline printer so
// that both outlines read alike.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "browser/semantic.h"
#include "htmldom/document.h"
#include "kernel/tool/page/source_lines.h"

namespace tevako::kernel::tool::page {

// The role an element plays in the outline; found false when it has none
// (it is then transparent: its children take its place).
struct sourceRoleInfo {
  std::string role;
  int level = 0;  // 1 to 6 for h1 to h6
  std::string name;
  bool found = false;
};

// The role of an element by its role attribute, else by its tag (links
// need an href, a section needs an aria-label); script, style, html, head,
// body, link, meta and title have none.
sourceRoleInfo sourceRole(const htmldom::Node* e);
// The role of an input by its type: hidden ones have none; button types
// are buttons, radio and checkbox are themselves, anything else a textbox.
sourceRoleInfo inputRole(const htmldom::Node* e);
// The trimmed aria-label.
std::string landmarkName(const htmldom::Node* e);
// The trimmed aria-label, else the element's whole text (style and script
// contents included) with white space folded, its first 80 characters.
std::string sourceName(const htmldom::Node* e);
// Whether the element carries a hidden attribute (any value) or
// aria-hidden="true" (any case, trimmed).
bool sourceHidden(const htmldom::Node* e);

// The outline nodes of element `e`: none for a hidden element (with its
// whole subtree); its children's nodes when it has no role; else one node
// with its number (or "L" and its start line, or "?"), role, tag, class
// (cut to 40), name (cut to 60), lines and child nodes. The children of
// script and style are never looked at.
std::vector<browser::SemanticNode> semanticNodes(const htmldom::Document& doc, const htmldom::Node* e,
                                                 const std::unordered_map<const htmldom::Node*, srcSpan>& lines);

// The printed outline of the whole page (FormatSemanticTree, within its
// size budget); "# 页面无可见语义节点\n" for no document or no node.
std::string sourceSemanticTree(const htmldom::Document* doc, std::string_view text);

}  // namespace tevako::kernel::tool::page
