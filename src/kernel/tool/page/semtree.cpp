/*
 * Infers an outline of roles and names from parsed HTML. sourceSemanticTree builds the line index,
 * starts semanticNodes at each root element and prints the collected forest. semanticNodes works
 * from the bottom up: it gathers the nodes of the children, asks sourceRole about the element
 * itself, and then either wraps the children in a new node or passes them up unchanged. Hiding is
 * judged by attributes alone, so an element hidden through CSS still shows up.
 */
#include "kernel/tool/page/semtree.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "kernel/tool/page/pagetree.h"

namespace tevako::kernel::tool::page {

namespace {

using core::text::trim;
using htmldom::Attr;

constexpr std::array<std::string_view, 8> kNoRole = {"script", "style", "html", "head",
                                                     "body",   "link",  "meta", "title"};

int headingLevel(std::string_view tag) {
  // "h3" gives '3' - '0' = 3, while "h7" and "hr" fall outside the digit range and give 0, which
  // sourceRole takes as "not a heading".
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return tag[1] - '0';
  return 0;
}

// The first of the texts that is not blank, trimmed; "" when all are.
std::string firstNotBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    // Returns a copy because inputRole passes a view of the temporary string from sourceName,
    // which is gone once the calling statement ends.
    if (!trim(t).empty()) return std::string(trim(t));
  }
  return "";
}

// Tests presence, not value, so a bare "hidden" counts. Only the element's key is lower-cased, so
// the name has to be passed in lower case.
bool hasAttr(const htmldom::Node* e, std::string_view name) {
  return std::any_of(e->attrs.begin(), e->attrs.end(),
                     [&](const htmldom::Attribute& a) { return core::text::lowerAscii(a.key) == name; });
}

}  // namespace

std::string landmarkName(const htmldom::Node* e) { return std::string(trim(Attr(e, "aria-label"))); }

std::string sourceName(const htmldom::Node* e) {
  std::string label = landmarkName(e);
  if (!label.empty()) return label;
  return core::text::prefix(foldSpace(htmldom::Text(e)), 80);
}

bool sourceHidden(const htmldom::Node* e) {
  if (hasAttr(e, "hidden")) return true;
  return core::text::lowerAscii(trim(Attr(e, "aria-hidden"))) == "true";
}

sourceRoleInfo inputRole(const htmldom::Node* e) {
  const std::string type = core::text::lowerAscii(trim(Attr(e, "type")));
  // Found stays false, so the field itself leaves no node in the outline.
  if (type == "hidden") return {};
  if (type == "button" || type == "submit" || type == "reset" || type == "image") {
    return {"button", 0, firstNotBlank({Attr(e, "aria-label"), Attr(e, "value"), sourceName(e)}), true};
  }
  if (type == "radio" || type == "checkbox") return {type, 0, sourceName(e), true};
  // A missing type lands here too, as do kinds such as "date" or "email". With neither aria-label
  // nor placeholder the name may end up empty, but the field is still listed.
  return {"textbox", 0, firstNotBlank({Attr(e, "aria-label"), Attr(e, "placeholder"), sourceName(e)}), true};
}

sourceRoleInfo sourceRole(const htmldom::Node* e) {
  if (!e || !e->isElement()) return {};
  const std::string tag = core::text::lowerAscii(e->data);
  // Checked before the role attribute, so <body role="main"> stays without a role and only its
  // children appear.
  if (std::find(kNoRole.begin(), kNoRole.end(), tag) != kNoRole.end()) return {};
  if (std::string_view role = trim(Attr(e, "role")); !role.empty()) {
    // An explicit role wins over the tag but keeps the heading level: <h2 role="tab"> becomes a
    // "tab" of level 2.
    return {std::string(role), headingLevel(tag), sourceName(e), true};
  }
  if (tag == "a") {
    if (trim(Attr(e, "href")).empty()) return {};
    return {"link", 0, sourceName(e), true};
  }
  if (const int level = headingLevel(tag)) return {"heading", level, sourceName(e), true};
  // An image with neither text is still reported, with an empty name, so that it can be found by
  // its number or line.
  if (tag == "img") return {"image", 0, firstNotBlank({Attr(e, "alt"), Attr(e, "data-image-prompt")}), true};
  if (tag == "input") return inputRole(e);
  if (tag == "section") {
    std::string name = landmarkName(e);
    if (name.empty()) return {};
    return {"region", 0, std::move(name), true};
  }
  struct roleOf {
    std::string_view tag, role;
    bool landmark;  // named by its aria-label only
  };
  static constexpr std::array<roleOf, 10> kRoles = {{{"nav", "navigation", true},
                                                      {"form", "form", true},
                                                      {"main", "main", true},
                                                      {"aside", "complementary", true},
                                                      {"header", "banner", true},
                                                      {"select", "combobox", false},
                                                      {"button", "button", false},
                                                      {"footer", "contentinfo", true},
                                                      {"article", "article", true},
                                                      {"textarea", "textbox", false}}};
  for (const roleOf& r : kRoles) {
    // Landmarks do not fall back to their text, because that would repeat the content of a whole
    // page region as its name.
    if (r.tag == tag) return {std::string(r.role), 0, r.landmark ? landmarkName(e) : sourceName(e), true};
  }
  return {};
}

std::vector<browser::SemanticNode> semanticNodes(const htmldom::Document& doc, const htmldom::Node* e,
                                                 const std::unordered_map<const htmldom::Node*, srcSpan>& lines) {
  // Returning before the recursion is what drops the whole subtree of a hidden element, even
  // children that carry roles of their own.
  if (!e || !e->isElement() || sourceHidden(e)) return {};
  std::vector<browser::SemanticNode> kids;
  const std::string tag = core::text::lowerAscii(e->data);
  if (tag != "script" && tag != "style") {
    for (const htmldom::Node* c = e->firstChild; c; c = c->nextSibling) {
      std::vector<browser::SemanticNode> sub = semanticNodes(doc, c, lines);
      std::move(sub.begin(), sub.end(), std::back_inserter(kids));
    }
  }
  sourceRoleInfo r = sourceRole(e);
  // <div><a href="/x">Go</a></div> therefore yields just the link, and the div leaves no trace.
  if (!r.found) return kids;

  browser::SemanticNode n;
  n.Role = std::move(r.role);
  n.Level = r.level;
  // sourceName keeps up to 80 characters, more than the 60 allowed here, so a longer text is still
  // seen as too long and gets its "…".
  n.Name = clipPreview(r.name, 60);
  n.Tag = std::string(e->data);
  n.Class = clipPreview(Attr(e, "class"), 40);
  n.Visible = true;
  n.Children = std::move(kids);
  if (auto num = doc.nodeID().find(e); num != doc.nodeID().end()) n.ID = num->second;
  if (auto span = lines.find(e); span != lines.end() && span->second.start > 0) {
    n.StartLine = span->second.start;
    n.EndLine = span->second.end;
    if (n.ID.empty()) n.ID = "L" + std::to_string(span->second.start);
  }
  if (n.ID.empty()) n.ID = "?";
  // Built with push_back because a braced return would copy the node, with its whole child tree,
  // out of the initializer list.
  std::vector<browser::SemanticNode> one;
  one.push_back(std::move(n));
  return one;
}

std::string sourceSemanticTree(const htmldom::Document* doc, std::string_view text) {
  if (!doc) return "# 页面无可见语义节点\n";
  const auto lines = sourceLineIndex(*doc, text);
  std::vector<browser::SemanticNode> forest;
  for (const htmldom::Node* e : doc->Elements()) {
    // The list also holds nested elements, which semanticNodes reaches through their parents.
    // Starting at them as well would print them again.
    if (e->parent && e->parent->isElement()) continue;
    std::vector<browser::SemanticNode> sub = semanticNodes(*doc, e, lines);
    std::move(sub.begin(), sub.end(), std::back_inserter(forest));
  }
  return browser::FormatSemanticTree(forest);
}

}  // namespace tevako::kernel::tool::page
