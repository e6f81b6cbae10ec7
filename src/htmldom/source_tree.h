// The source tree of an HTML5 document, immutable, as a tree of nodes: element names, attributes in source
// order, children in order, text, and the raw source range of every node.
//
// The tree is built by an HTML5 parser, so it is the tree a browser builds
// from the same bytes (implied html/head/body, closed paragraphs, foster
// parenting, …). Nodes live in one array and are named by their index: the
// document is node 0 and ids grow in document order (a node's id is smaller
// than its children's and its later siblings'), so a walk in id order is a
// depth-first walk that visits an element before its children.
//
// Every node knows where it came from in the source. The spans are byte
// offsets into source(); a node the parser added (an implied <tbody>, a
// formatting element it reconstructed) has no start tag of its own and
// spans what its children span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "htmldom/span.h"

namespace tevako::htmldom {

using SourceId = uint32_t;
inline constexpr SourceId kNoSource = std::numeric_limits<SourceId>::max();

enum class SourceKind : uint8_t {
  kDocument,    // the root, node 0, and only there
  kElement,     // an element; a <template>'s content is its children
  kText,        // character data, entities decoded
  kWhitespace,  // character data that is only white space
  kCData,       // a CDATA section inside SVG or MathML
  kComment,     // a comment; its text is what lies between "<!--" and "-->"
};

// Texts of nodes and attributes are views into storage that the SourceTree
// owns: they live as long as the SourceTree (moving it keeps them valid).
struct SourceAttribute {
  std::string_view name;   // lower case (SVG and MathML names as HTML adjusts them)
  std::string_view value;  // character references decoded; "" for a bare attribute
  Span span;               // the attribute as written: its name through the end of its value
  Span valueSpan;          // the value as written, quotes included; empty for a bare one
};

struct SourceNode {
  SourceKind kind = SourceKind::kDocument;
  Namespace ns = Namespace::kHTML;
  // An element whose start tag is not in the source: inserted or cloned by
  // the parser. Its startTag is empty.
  bool implied = false;
  // Elements: the tag name in lower case (SVG's camel-case names such as
  // "foreignObject" as HTML gives them). Empty for other nodes.
  std::string_view name;
  // Text, white space, CDATA and comments: their data. Empty for others.
  std::string_view text;
  // Elements: where their attributes lie in SourceTree::attributes order.
  uint32_t firstAttribute = 0;
  uint32_t attributeCount = 0;
  // The node's source: an element from its start tag (or its first child)
  // through its end tag (or its last child); text and comments as written;
  // the document the whole source. An implied element without children has
  // an empty span where the parser made it.
  Span span;
  Span startTag;  // elements: the start tag as written; empty when implied
  Span endTag;    // elements: their own end tag as written; empty when none
  SourceId parent = kNoSource;
  SourceId firstChild = kNoSource;
  SourceId lastChild = kNoSource;
  SourceId prevSibling = kNoSource;
  SourceId nextSibling = kNoSource;

  bool isElement() const { return kind == SourceKind::kElement; }
  // Elements: the HTML element of that name (ASCII case-insensitively).
  bool is(std::string_view tag) const;
};

// The document type declaration, when the source has one.
struct Doctype {
  std::string name;
  std::string publicId;
  std::string systemId;
};

class SourceTree {
 public:
  // Parses `source` as a whole HTML document; the document keeps its own
  // copy. Never fails on malformed markup (HTML has none: every byte
  // sequence gives a tree). Fails only when the parser cannot run: a
  // source of 4 GiB or more, or the parser's memory running out.
  static core::Result<SourceTree> parse(std::string_view source);

  SourceTree(SourceTree&&) noexcept = default;
  SourceTree& operator=(SourceTree&&) noexcept = default;
  // Not copyable: the nodes' texts point into this document's storage.
  SourceTree(const SourceTree&) = delete;
  SourceTree& operator=(const SourceTree&) = delete;
  ~SourceTree();

  std::string_view source() const { return source_; }
  // Number of nodes, the document included.
  size_t size() const { return nodes_.size(); }
  // Precondition: id < size().
  const SourceNode& node(SourceId id) const { return nodes_[id]; }
  const SourceNode& operator[](SourceId id) const { return nodes_[id]; }
  // The source bytes of a span, of a node's span.
  std::string_view raw(Span span) const { return std::string_view(source_).substr(span.begin, span.size()); }
  std::string_view raw(SourceId id) const { return raw(nodes_[id].span); }
  const std::optional<Doctype>& doctype() const { return doctype_; }

  // The attributes of node `id` in source order (none for non-elements).
  // The parser keeps the first of two attributes of one name and drops the
  // other.
  std::span<const SourceAttribute> attributes(SourceId id) const {
    return std::span<const SourceAttribute>(attributes_).subspan(nodes_[id].firstAttribute, nodes_[id].attributeCount);
  }
  // The attribute `name` of node `id` (names compared ASCII
  // case-insensitively; the last of equal names wins); null when the node
  // has none of that name. The pointer lives as long as the document.
  const SourceAttribute* attribute(SourceId id, std::string_view name) const;
  // The value of that attribute, "" when missing.
  std::string_view attributeValue(SourceId id, std::string_view name) const;
  // The value of the last attribute `name` (compared ASCII
  // case-insensitively) that the start tag of element `id` writes, with its
  // character references decoded; "" when it writes none. The tree keeps
  // the first of two attributes of one name, as a browser does; this reads
  // the tag as written, for rules by which the last one counts. The view
  // points into the document or, for a repeated attribute, into `scratch`.
  std::string_view lastWrittenValue(SourceId id, std::string_view name, std::string& scratch) const;

  // The node after `id` in a depth-first walk in document order (an element
  // before its children), or kNoSource after the last. With `skipChildren` the
  // nodes inside `id` are passed over.
  SourceId next(SourceId id, bool skipChildren = false) const;

  // The children of a node, in order: `for (SourceId c : doc.children(id))`.
  class Children {
   public:
    class iterator {
     public:
      iterator(const SourceTree* d, SourceId id) : d_(d), id_(id) {}
      SourceId operator*() const { return id_; }
      iterator& operator++() {
        id_ = d_->nodes_[id_].nextSibling;
        return *this;
      }
      bool operator==(const iterator& o) const { return id_ == o.id_; }

     private:
      const SourceTree* d_;
      SourceId id_;
    };
    iterator begin() const { return {d_, first_}; }
    iterator end() const { return {d_, kNoSource}; }

   private:
    friend class SourceTree;
    Children(const SourceTree* d, SourceId first) : d_(d), first_(first) {}
    const SourceTree* d_;
    SourceId first_;
  };
  Children children(SourceId id) const { return Children(this, nodes_[id].firstChild); }

 private:
  SourceTree() = default;

  std::string source_;
  std::vector<SourceNode> nodes_;
  std::vector<SourceAttribute> attributes_;
  std::optional<Doctype> doctype_;
  // The bytes the texts and names point into: blocks that never move.
  std::vector<std::unique_ptr<char[]>> storage_;
};

}  // namespace tevako::htmldom
