/*
 * Builds the numbered page model and supplies the lookups that other page code shares. Parse makes
 * the tree and then calls index, which walks it once and fills two maps and a list from the same
 * counter. Tree searches go through internal::walkUntil, whose callback returns true to stop; walk
 * is the form that never stops early. The numbers and node pointers describe the tree as it was at
 * the last index call, so a change of structure calls for another.
 */
#include "htmldom/document.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/text.h"
#include "htmldom/html5.h"
#include "htmldom/internal/page.h"

namespace tevako::htmldom {

namespace {

// Tags whose elements are always numbered: the page's skeleton and the
// blocks an edit usually aims at.
constexpr std::array<std::string_view, 25> kNumberedTags = {
    "h1",     "h2",    "h3",     "h4",     "h5",     "h6",     "img",    "nav",     "svg",
    "link",   "main",  "body",   "head",   "html",   "aside",  "style",  "video",   "header",
    "script", "source", "canvas", "footer", "article", "picture", "section"};

constexpr std::array<std::string_view, 13> kVoid = {"area", "base",  "br",   "col",    "embed", "hr",  "img",
                                                    "input", "link", "meta", "source", "track", "wbr"};

}  // namespace

// The comparison is exact, so the name must come in lower case.
bool isVoid(std::string_view tag) { return std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end(); }

// A number goes to the listed tags and to elements whose attributes mark them: an id, an image
// prompt, a key starting with "data-quarn" (10 characters), a class containing "quarn", or a src
// or href containing "base64".
bool interesting(const Node* e) {
  if (!e || !e->isElement()) return false;
  if (std::find(kNumberedTags.begin(), kNumberedTags.end(), e->data) != kNumberedTags.end()) return true;
  for (const Attribute& a : e->attrs) {
    // Keys and values compared lower-cased; the words sought are ASCII.
    using internal::equalAsciiFold;
    const std::string_view key = a.key;
    if (equalAsciiFold(key, "id") || equalAsciiFold(key, "data-image-prompt") ||
        (key.size() >= 10 && equalAsciiFold(key.substr(0, 10), "data-quarn"))) {
      return true;
    }
    if (equalAsciiFold(key, "class") && internal::containsFolded(a.val, "quarn")) return true;
    if ((equalAsciiFold(key, "src") || equalAsciiFold(key, "href")) && internal::containsFolded(a.val, "base64")) {
      return true;
    }
  }
  return false;
}

core::Result<Document> Parse(std::string_view text) {
  auto tree = parseDocument(text);
  if (!tree.ok()) return core::Error("HTML 解析失败：" + tree.error().message());
  Document doc(std::move(tree).value());
  // Must run before the document is handed out, as Find reads the maps it fills. Moving the
  // document afterwards keeps their node pointers good, because the tree stays where it is behind
  // its unique_ptr.
  doc.index();
  return doc;
}

void Document::index() {
  byID_.clear();
  nodeID_.clear();
  list_.clear();
  int counter = 0;
  walk(root(), [&](Node* n) {
    if (!interesting(n)) return;
    // The counter rises only for elements that get a number, so the numbers have no gaps: n1, n2,
    // n3.
    Item item{"n" + std::to_string(++counter), std::string(n->data), n};
    byID_.emplace(item.ID, n);
    nodeID_.emplace(n, item.ID);
    // Comes last because it moves the item away, after both maps have copied its ID.
    list_.push_back(std::move(item));
  });
}

Found Document::Find(std::string_view number) const {
  const std::string id = core::text::lowerAscii(core::text::trim(number));
  auto it = byID_.find(id);
  // The key must match in full, so "3" or "n03" does not find n3.
  if (it == byID_.end()) return {};
  return {id, std::string(it->second->data), it->second, true};
}

std::vector<Node*> Document::Elements() const {
  std::vector<Node*> out;
  walk(root(), [&](Node* n) {
    if (n->isElement()) out.push_back(n);
  });
  return out;
}

Node* Document::Element(std::string_view tag) const {
  const std::string want = core::text::lower(tag);
  Node* found = nullptr;
  internal::walkUntil(root(), [&](Node* n) {
    if (n->isElement() && n->data == want) found = n;
    return found != nullptr;
  });
  return found;
}

std::string Document::HTML() const { return render(*root()); }

std::string OuterHTML(const Node* node) { return node ? render(*node) : std::string(); }

std::string_view Attr(const Node* node, std::string_view name) {
  if (!node) return {};
  for (const Attribute& a : node->attrs) {
    if (internal::equalAsciiFold(a.key, name)) return a.val;
  }
  // A missing attribute and an empty one look the same to the caller.
  return {};
}

std::string Text(const Node* node) {
  std::string out;
  if (!node) return out;
  // walk leaves out the node it starts from, so a text node passed in is added here.
  if (node->type == NodeType::kText) out += node->data;
  walk(node, [&](Node* n) {
    if (n->type == NodeType::kText) out += n->data;
  });
  return out;
}

void walk(const Node* node, const std::function<void(Node*)>& visit) {
  if (!node) return;
  internal::walkUntil(node, [&](Node* n) {
    visit(n);
    return false;
  });
}

Node* findByID(const Node* node, std::string_view value) {
  Node* found = nullptr;
  internal::walkUntil(node, [&](Node* n) {
    if (n->isElement()) {
      for (const Attribute& a : n->attrs) {
        if (a.key == "id") {
          if (a.val == value) found = n;
          // Only the first id attribute of an element counts, whether or not it matches.
          break;
        }
      }
    }
    return found != nullptr;
  });
  return found;
}

}  // namespace tevako::htmldom
