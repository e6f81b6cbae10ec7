#include "htmldom/html5.h"

#include <gumbo.h>

#include <initializer_list>
#include <limits>
#include <string>

#include "htmldom/internal/gumbo.h"

namespace tevako::htmldom {

namespace {

Namespace namespaceOf(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::kSVG;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::kMathML;
    default:
      return Namespace::kHTML;
  }
}

// Copies the parser's tree into a Tree. With a source (a whole-document
// parse) elements that own both of their tags get their byte range.
class Converter {
 public:
  Converter(Tree& tree, std::string_view source, bool withSource)
      : tree_(tree), source_(source), withSource_(withSource) {}

  // Converts `g` and its subtree; the copy is appended to `parent` when
  // there is one. Returns the copy.
  Node* run(const GumboNode& g, Node* parent) {
    // An explicit stack: a page may nest deeper than the thread's stack.
    struct Pending {
      const GumboNode* node;
      Node* parent;
    };
    Node* top = nullptr;
    std::vector<Pending> stack{{&g, parent}};
    while (!stack.empty()) {
      const Pending p = stack.back();
      stack.pop_back();
      Node* n = make(*p.node);
      if (p.parent) appendChild(p.parent, n);
      if (!top) top = n;
      const GumboVector* kids = internal::childrenOf(*p.node);
      if (!kids) continue;
      // Pushed last to first, so that the first child comes off next and
      // every parent gets its children in order.
      for (unsigned i = kids->length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(kids->data[i]), n});
    }
    return top;
  }

 private:

  Node* make(const GumboNode& g) {
    switch (g.type) {
      case GUMBO_NODE_DOCUMENT:
        return tree_.root();
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        return element(g);
      case GUMBO_NODE_COMMENT: {
        Node* n = tree_.make(NodeType::kComment);
        n->data = tree_.keep(g.v.text.text ? g.v.text.text : "");
        return n;
      }
      default: {  // text, white space, CDATA
        Node* n = tree_.make(NodeType::kText);
        n->data = tree_.keep(g.v.text.text ? g.v.text.text : "");
        return n;
      }
    }
  }

  Node* element(const GumboNode& g) {
    const GumboElement& e = g.v.element;
    Node* n = tree_.make(NodeType::kElement);
    n->ns = namespaceOf(e.tag_namespace);
    const std::string_view name = internal::elementName(e, scratch_);
    n->data = name.data() == scratch_.data() ? tree_.keep(name) : name;
    n->attrs = tree_.makeAttributes(e.attributes.length);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      std::string_view key = a->name ? a->name : "";
      switch (a->attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK:
          scratch_ = "xlink:";
          break;
        case GUMBO_ATTR_NAMESPACE_XML:
          scratch_ = "xml:";
          break;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
          scratch_ = key == "xmlns" ? "" : "xmlns:";
          break;
        default:
          scratch_.clear();
          break;
      }
      if (!scratch_.empty()) {
        scratch_ += key;
        key = scratch_;
      }
      n->attrs[i].key = tree_.keep(key);
      n->attrs[i].val = tree_.keep(a->value ? a->value : "");
    }
    if (withSource_) sourceOf(g, *n);
    return n;
  }

  Span spanOf(const GumboStringPiece& piece) const {
    size_t at = 0;
    if (piece.length == 0 || !internal::offsetIn(source_, piece.data, at) || piece.length > source_.size() - at) {
      return {};
    }
    return {at, at + piece.length};
  }

  // The element's own bytes: its start tag through its own end tag. An
  // element without an end tag owns only its start tag, and only when it
  // has no children (a void element, an empty element closed by the next
  // tag); one with children and no end tag of its own has no range, since
  // where it ends in the source is the parser's guess.
  void sourceOf(const GumboNode& g, Node& n) const {
    const GumboElement& e = g.v.element;
    if ((g.parse_flags & internal::kNotFromSource) != 0) return;
    const Span start = spanOf(e.original_tag);
    if (start.empty()) return;
    const Span end = spanOf(e.original_end_tag);
    if (!end.empty() && end.begin >= start.end &&
        internal::endTagNames(source_.substr(end.begin, end.size()), n.data)) {
      n.source = {start.begin, end.end};
      n.hasSource = true;
    } else if (e.children.length == 0) {
      n.source = start;
      n.hasSource = true;
    }
  }

  Tree& tree_;
  std::string_view source_;
  bool withSource_;
  std::string scratch_;
};

// Runs the parser over `text` with the pooled allocator; the output lives as
// long as `pool`.
const GumboOutput* runParser(internal::ParserPool& pool, GumboOptions options, std::string_view text) {
  options.allocator = &internal::ParserPool::allocate;
  options.deallocator = &internal::ParserPool::deallocate;
  options.userdata = &pool;
  // The parse errors are never read; recording them costs time and memory.
  options.max_errors = 0;
  return gumbo_parse_with_options(&options, text.data(), text.size());
}

core::Status checkSize(std::string_view text) {
  // The parser counts offsets in unsigned int.
  if (text.size() >= std::numeric_limits<unsigned int>::max()) {
    return core::Error("HTML text too large to parse (4 GiB or more)");
  }
  return core::okStatus();
}

}  // namespace

core::Result<std::unique_ptr<Tree>> parseDocument(std::string_view text) {
  TEVAKO_RETURN_IF_ERROR(checkSize(text));
  internal::ParserPool pool;
  const GumboOutput* out = runParser(pool, kGumboDefaultOptions, text);
  if (!out || !out->document) return core::Error("HTML parser failed");
  auto tree = std::make_unique<Tree>();
  const GumboDocument& d = out->document->v.document;
  if (d.has_doctype) {
    Node* doctype = tree->make(NodeType::kDoctype);
    doctype->data = tree->keep(d.name ? d.name : "");
    doctype->publicId = tree->keep(d.public_identifier ? d.public_identifier : "");
    doctype->systemId = tree->keep(d.system_identifier ? d.system_identifier : "");
    appendChild(tree->root(), doctype);
  }
  Converter(*tree, text, /*withSource=*/true).run(*out->document, nullptr);
  return tree;
}

core::Result<std::vector<Node*>> parseFragment(Tree& tree, std::string_view text, const Node& context) {
  TEVAKO_RETURN_IF_ERROR(checkSize(text));
  GumboOptions options = kGumboDefaultOptions;
  std::string name(context.data);
  for (char& c : name) c = internal::lowerAscii(c);
  options.fragment_context = gumbo_tag_enum(name.c_str());
  options.fragment_namespace = context.ns == Namespace::kSVG      ? GUMBO_NAMESPACE_SVG
                               : context.ns == Namespace::kMathML ? GUMBO_NAMESPACE_MATHML
                                                                  : GUMBO_NAMESPACE_HTML;
  internal::ParserPool pool;
  const GumboOutput* out = runParser(pool, options, text);
  if (!out || !out->root) return core::Error("HTML parser failed");
  // The fragment's nodes are the children of the html element that the
  // parser puts in the context element's place.
  std::vector<Node*> nodes;
  Converter convert(tree, text, /*withSource=*/false);
  const GumboVector& kids = out->root->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) {
    nodes.push_back(convert.run(*static_cast<const GumboNode*>(kids.data[i]), nullptr));
  }
  return nodes;
}

namespace {

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Text in these elements is written as it is. noscript is not among them:
// the parser reads its content as markup (scripting off).
bool rawTextParent(const Node* parent) {
  return parent && parent->type == NodeType::kElement && parent->ns == Namespace::kHTML &&
         oneOf(parent->data, {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

void escapeText(std::string& out, std::string_view s, bool attribute) {
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* rep = nullptr;
    size_t len = 1;
    if (c == '&') {
      rep = "&amp;";
    } else if (c == '\xc2' && i + 1 < s.size() && s[i + 1] == '\xa0') {
      rep = "&nbsp;";
      len = 2;
    } else if (attribute ? c == '"' : c == '<') {
      rep = attribute ? "&quot;" : "&lt;";
    } else if (!attribute && c == '>') {
      rep = "&gt;";
    }
    if (!rep) continue;
    out.append(s, from, i - from);
    out += rep;
    i += len - 1;
    from = i + 1;
  }
  out.append(s, from, s.size() - from);
}

// Writes what comes before the node's children; false when the children
// are not written (a void element).
bool open(std::string& out, const Node& n) {
  switch (n.type) {
    case NodeType::kDocument:
      return true;
    case NodeType::kText:
      if (rawTextParent(n.parent)) {
        out += n.data;
      } else {
        escapeText(out, n.data, false);
      }
      return false;
    case NodeType::kComment:
      out += "<!--";
      out += n.data;
      out += "-->";
      return false;
    case NodeType::kDoctype:
      out += "<!DOCTYPE ";
      out += n.data;
      if (!n.publicId.empty()) {
        out += " PUBLIC \"";
        out += n.publicId;
        out += '"';
        if (!n.systemId.empty()) {
          out += " \"";
          out += n.systemId;
          out += '"';
        }
      } else if (!n.systemId.empty()) {
        out += " SYSTEM \"";
        out += n.systemId;
        out += '"';
      }
      out += '>';
      return false;
    case NodeType::kElement:
      break;
  }
  out += '<';
  out += n.data;
  for (const Attribute& a : n.attrs) {
    out += ' ';
    out += a.key;
    out += "=\"";
    escapeText(out, a.val, true);
    out += '"';
  }
  out += '>';
  if (serialiserVoid(n)) return false;
  if (n.ns == Namespace::kHTML && oneOf(n.data, {"pre", "textarea", "listing"}) && n.firstChild &&
      n.firstChild->type == NodeType::kText && n.firstChild->data.starts_with('\n')) {
    out += '\n';
  }
  return true;
}

void close(std::string& out, const Node& n) {
  if (n.type != NodeType::kElement || serialiserVoid(n)) return;
  out += "</";
  out += n.data;
  out += '>';
}

}  // namespace

bool serialiserVoid(const Node& n) {
  return n.type == NodeType::kElement && n.ns == Namespace::kHTML &&
         oneOf(n.data, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
                        "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

void renderTo(std::string& out, const Node& node) {
  // A walk over the links rather than recursion: pages nest deeply.
  const Node* cur = &node;
  for (;;) {
    if (open(out, *cur) && cur->firstChild) {
      cur = cur->firstChild;
      continue;
    }
    close(out, *cur);
    while (cur != &node && !cur->nextSibling) {
      cur = cur->parent;
      close(out, *cur);
    }
    if (cur == &node) return;
    cur = cur->nextSibling;
  }
}

std::string render(const Node& node) {
  std::string out;
  renderTo(out, node);
  return out;
}

}  // namespace tevako::htmldom
