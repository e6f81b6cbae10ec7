// The mutable HTML5 node tree of the page model: document, element, text,
// comment and doctype nodes linked to their parent, first and last child and
// siblings, with the operations an edit needs (insert before, remove,
// append).
//
// Every node and every text of a tree lives in the tree's own storage and
// stays valid as long as the tree, also after the node is removed from its
// parent: a removed node is merely unlinked. A tree is neither copied nor
// moved; it is handed around by unique_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "htmldom/span.h"

namespace tevako::htmldom {

enum class NodeType : uint8_t { kDocument, kElement, kText, kComment, kDoctype };

// One attribute as the parser gives it: the key in lower case (SVG names as
// HTML adjusts them, e.g. "viewBox"; foreign-namespace attributes with their
// prefix, e.g. "xlink:href"), the value with character references decoded.
struct Attribute {
  std::string_view key;
  std::string_view val;
};

struct Node {
  NodeType type = NodeType::kDocument;
  Namespace ns = Namespace::kHTML;
  // Element: the tag name (lower case for HTML elements). Text and comment:
  // their text. Doctype: its name.
  std::string_view data;
  // Doctype only: the public and system identifiers, empty when absent.
  std::string_view publicId;
  std::string_view systemId;
  // Element: its attributes in source order.
  std::span<Attribute> attrs;
  // Elements of a parsed page whose start and end tags are both the
  // element's own and written in the source (or a start tag alone for an
  // element that has no end tag and no children, such as a void element):
  // the bytes from the start tag through the end tag. Empty for every other
  // node, and for nodes made by a fragment parse.
  Span source;
  bool hasSource = false;

  Node* parent = nullptr;
  Node* firstChild = nullptr;
  Node* lastChild = nullptr;
  Node* prevSibling = nullptr;
  Node* nextSibling = nullptr;

  bool isElement() const { return type == NodeType::kElement; }
  // An HTML element named `tag` (exact name).
  bool isHTML(std::string_view tag) const { return type == NodeType::kElement && ns == Namespace::kHTML && data == tag; }
};

class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree();

  // The document node, made with the tree.
  Node* root() const { return root_; }

  // A new node without links, owned by the tree.
  Node* make(NodeType type);
  // A copy of `s` in the tree's storage.
  std::string_view keep(std::string_view s);
  // `n` attributes (empty keys and values) in the tree's storage.
  std::span<Attribute> makeAttributes(size_t n);

 private:
  class Storage;
  std::deque<Node> nodes_;
  std::unique_ptr<Storage> storage_;
  Node* root_ = nullptr;
};

// Inserts `node` (which has no parent) as a child of `parent` before `ref`;
// a null `ref` appends.
void insertBefore(Node* parent, Node* node, Node* ref);
void appendChild(Node* parent, Node* node);
// Unlinks the child `node` from `parent`; the node and its subtree stay
// valid and keep their own links.
void removeChild(Node* parent, Node* node);

}  // namespace tevako::htmldom
