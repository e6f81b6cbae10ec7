// What both trees built from the parser share: the parser's memory pool,
// the arena their texts live in, and element names as HTML spells them.
// Private to htmldom: no public header includes the parser.
#pragma once

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmldom/internal/ascii.h"

namespace tevako::htmldom::internal {

// Copies texts into blocks that never move, so that a node's texts stay
// where they are while the tree grows and after the document moves. One
// block of about the source's size holds the texts of most pages.
class Arena {
 public:
  Arena(std::vector<std::unique_ptr<char[]>>& blocks, size_t blockSize)
      : blocks_(blocks), blockSize_(std::max<size_t>(blockSize, 4096)) {}

  std::string_view copy(const char* data, size_t n) {
    if (n == 0) return {};
    if (n > left_) {
      const size_t size = std::max(n, blockSize_);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* at = next_;
    std::memcpy(at, data, n);
    next_ += n;
    left_ -= n;
    return {at, n};
  }
  std::string_view copy(std::string_view s) { return copy(s.data(), s.size()); }
  std::string_view copy(const char* s) { return s ? copy(s, std::strlen(s)) : std::string_view(); }

 private:
  std::vector<std::unique_ptr<char[]>>& blocks_;
  size_t blockSize_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// The parser's memory for one parse. The parser makes and frees many small
// blocks; taking them from size-class free lists over large chunks, and
// dropping everything at once instead of freeing the tree node by node,
// makes a parse about a sixth faster than with malloc. Freed blocks are
// reused, so a parse holds little more than the parser's live memory.
class ParserPool {
 public:
  ParserPool() = default;
  ParserPool(const ParserPool&) = delete;
  ParserPool& operator=(const ParserPool&) = delete;
  ~ParserPool() {
    for (void* p : large_) std::free(p);
  }

  static void* allocate(void* pool, size_t n) { return static_cast<ParserPool*>(pool)->take(n); }
  static void deallocate(void* pool, void* p) { static_cast<ParserPool*>(pool)->give(p); }

 private:
  // Each block starts with a header: its size class, and for a large block
  // (kClasses) its place in large_. 16 bytes keep the payload aligned.
  static constexpr size_t kHeader = 16;
  static constexpr size_t kClasses = 9;  // 16, 32, … 4096 bytes
  static constexpr size_t kChunk = 64 * 1024;

  void* take(size_t n) {
    size_t cls = 0;
    size_t size = 16;
    while (size < n && cls < kClasses) {
      size <<= 1;
      ++cls;
    }
    if (cls == kClasses) {
      auto* p = static_cast<size_t*>(std::malloc(n + kHeader));
      if (!p) return nullptr;
      p[0] = kClasses;
      p[1] = large_.size();
      large_.push_back(p);
      return reinterpret_cast<char*>(p) + kHeader;
    }
    if (void* f = free_[cls]) {
      free_[cls] = *static_cast<void**>(f);
      return f;
    }
    const size_t need = size + kHeader;
    if (need > left_) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      next_ = chunks_.back().get();
      left_ = kChunk;
    }
    char* p = next_;
    next_ += need;
    left_ -= need;
    reinterpret_cast<size_t*>(p)[0] = cls;
    return p + kHeader;
  }

  void give(void* q) {
    if (!q) return;
    auto* header = reinterpret_cast<size_t*>(static_cast<char*>(q) - kHeader);
    if (header[0] == kClasses) {
      large_[header[1]] = nullptr;
      std::free(header);
      return;
    }
    *static_cast<void**>(q) = free_[header[0]];
    free_[header[0]] = q;
  }

  void* free_[kClasses] = {};
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<void*> large_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// The element's name: known names are the parser's own static texts (SVG's
// camel-case names as HTML adjusts them); others are the tag as written,
// lower-cased into `scratch`, and the view then points there.
inline std::string_view elementName(const GumboElement& e, std::string& scratch) {
  GumboStringPiece tag = e.original_tag;
  if (tag.length > 0) gumbo_tag_from_original_text(&tag);
  // SVG's camel-case names ("linearGradient", "foreignObject"), most of
  // which the parser's own list of tags does not know.
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG && tag.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&tag)) return svg;
  }
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  scratch.assign(tag.data ? tag.data : "", tag.length);
  for (char& c : scratch) c = lowerAscii(c);
  return scratch;
}

// The offset of `p` in `source`, when it points into it.
inline bool offsetIn(std::string_view source, const char* p, size_t& at) {
  if (!p || p < source.data() || p > source.data() + source.size()) return false;
  at = static_cast<size_t>(p - source.data());
  return true;
}

// True when the end tag text "</name …>" names the element `name`. The
// parser records the token that closed an element as its end tag even when
// that was another element's end tag ("</div>" closing a <p>).
inline bool endTagNames(std::string_view endTag, std::string_view name) {
  if (endTag.size() < 2 || endTag[0] != '<' || endTag[1] != '/') return false;
  endTag.remove_prefix(2);
  const size_t stop = endTag.find_first_of(" \t\n\f\r/>");
  return equalAsciiFold(endTag.substr(0, stop), name);
}

// The children of a document, element or template node; null for others.
inline const GumboVector* childrenOf(const GumboNode& n) {
  switch (n.type) {
    case GUMBO_NODE_DOCUMENT:
      return &n.v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &n.v.element.children;
    default:
      return nullptr;
  }
}

// Parse flags of an element that the parser made or cloned: the start tag
// it points at is not its own.
inline constexpr int kNotFromSource = GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                      GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

}  // namespace tevako::htmldom::internal
