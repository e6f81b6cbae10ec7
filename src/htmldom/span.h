// What both trees of a page share: byte ranges of the source and the
// namespaces an element can be in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevako::htmldom {

enum class Namespace : uint8_t { kHTML, kSVG, kMathML };

// The bytes [begin, end) of the source.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  bool empty() const { return begin == end; }
  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace tevako::htmldom
