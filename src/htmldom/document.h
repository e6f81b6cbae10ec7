// The page model: one site page parsed into an HTML5 tree whose elements
// that matter for editing carry short numbers ("n1", "n2", … in document
// order), with the lookups and text helpers that the page tools build on.
//
// A Document is built from a page's current text for one call and dropped
// after it. Numbers are valid only for the text they were computed from:
// an edit renumbers the page (index), and every number held before is void.
// Accessors accept a missing node and then give empty text or nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "htmldom/node.h"

namespace tevako::htmldom {

// The elements that never hold content and are never counted open by the
// page checks (13 names; param is not among them).
bool isVoid(std::string_view tag);

// One numbered element.
struct Item {
  std::string ID;   // "n%d" of its ordinal, from 1
  std::string Tag;  // the tag name as the parser gives it
  Node* node = nullptr;
};

// One result of a page query.
struct Hit {
  std::string ID;     // own number, else the nearest numbered ancestor's; empty when neither
  std::string Owner;  // nearest numbered among the element and its ancestors
  std::string Tag;
  std::string HTMLID;  // the id attribute as written
  std::string Class;   // class attribute, white space folded, cut to 60 characters with "…"
  bool Inner = false;  // no number of its own, but an ancestor has one
  std::string Text;    // visible text (else the outer HTML), folded, cut to 80 characters with "…"
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The result of Find.
struct Found {
  std::string id;  // the normalised number
  std::string tag;
  Node* node = nullptr;
  bool found = false;
};

class Document {
 public:
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  // The parsed document node.
  Node* root() const { return tree_->root(); }
  const std::unordered_map<std::string, Node*>& byID() const { return byID_; }
  const std::unordered_map<const Node*, std::string>& nodeID() const { return nodeID_; }
  const std::vector<Item>& list() const { return list_; }

  // The element numbered `number`, trimmed of white space and lower-cased
  // first ("  N3" finds n3). Not found: empty values and found false.
  Found Find(std::string_view number) const;
  // Every element of the tree in document pre-order, numbered or not.
  std::vector<Node*> Elements() const;
  // The first element whose tag name equals `tag` lower-cased; null when
  // there is none.
  Node* Element(std::string_view tag) const;
  // The whole tree rendered back to text.
  std::string HTML() const;

  // The elements that a query selects (a tag name, a small selector, or
  // text to search for), in document order. Empty for a blank query.
  std::vector<Hit> Query(std::string_view query) const;

  // Replaces the element numbered `number` by the nodes of `fragment`
  // parsed in its parent's context, with every check; renumbers on
  // success. A refusal is an advice text and leaves the tree as it was.
  core::Status Replace(std::string_view number, std::string_view fragment);
  // Removes the element numbered `number`; the same for refusals.
  core::Status Delete(std::string_view number);

  // (Re)builds the numbers from the current tree.
  void index();

  // The tree's storage, for nodes made from fragments.
  Tree& tree() { return *tree_; }

 private:
  friend core::Result<Document> Parse(std::string_view text);
  explicit Document(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}

  std::unique_ptr<Tree> tree_;
  std::unordered_map<std::string, Node*> byID_;
  std::unordered_map<const Node*, std::string> nodeID_;
  std::vector<Item> list_;
};

// Parses `text` as a whole page and numbers it. Error: "HTML 解析失败：%v"
// with the parser's error.
core::Result<Document> Parse(std::string_view text);

// Whether an element receives a number.
bool interesting(const Node* element);

// The rendered text of the node with its subtree; "" for no node.
std::string OuterHTML(const Node* node);
// The value of the first attribute whose key equals `name` (both compared
// lower-cased); "" when the node or the attribute is missing.
std::string_view Attr(const Node* node, std::string_view name);
// The data of every text node under `node` in document order, unfolded,
// style and script contents included; "" for no node.
std::string Text(const Node* node);
// Calls `visit` on every node under `node` (not the node itself) in
// pre-order. The visitor must not unlink the node it is given; it may
// replace that node's children.
void walk(const Node* node, const std::function<void(Node*)>& visit);
// The first element under `node` whose id attribute equals `value` exactly;
// null when there is none.
Node* findByID(const Node* node, std::string_view value);

// True when the trimmed query is a selector of one step that names a tag
// and nothing else.
bool TagQuery(std::string_view query);

}  // namespace tevako::htmldom
