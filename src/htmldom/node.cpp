#include "htmldom/node.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tevako::htmldom {

// Bump allocation over blocks that never move: a tree's texts and attribute
// arrays are written once and dropped all together with the tree, so there
// is nothing to free one by one.
class Tree::Storage {
 public:
  void* take(size_t n, size_t align) {
    size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    if (n + pad > left_) {
      const size_t size = std::max(n + align, blockSize_);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
      // Pages are large or small; blocks grow with the tree so that a big
      // page needs few of them.
      blockSize_ = std::min<size_t>(blockSize_ * 2, 1 << 22);
      pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    }
    char* at = next_ + pad;
    next_ += pad + n;
    left_ -= pad + n;
    return at;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockSize_ = 16 * 1024;
  char* next_ = nullptr;
  size_t left_ = 0;
};

Tree::Tree() : storage_(std::make_unique<Storage>()) { root_ = make(NodeType::kDocument); }

Tree::~Tree() = default;

Node* Tree::make(NodeType type) {
  Node& n = nodes_.emplace_back();
  n.type = type;
  return &n;
}

std::string_view Tree::keep(std::string_view s) {
  if (s.empty()) return {};
  char* at = static_cast<char*>(storage_->take(s.size(), 1));
  std::memcpy(at, s.data(), s.size());
  return {at, s.size()};
}

std::span<Attribute> Tree::makeAttributes(size_t n) {
  if (n == 0) return {};
  auto* at = static_cast<Attribute*>(storage_->take(n * sizeof(Attribute), alignof(Attribute)));
  for (size_t i = 0; i < n; ++i) new (at + i) Attribute();
  return {at, n};
}

void insertBefore(Node* parent, Node* node, Node* ref) {
  node->parent = parent;
  node->nextSibling = ref;
  node->prevSibling = ref ? ref->prevSibling : parent->lastChild;
  if (node->prevSibling) {
    node->prevSibling->nextSibling = node;
  } else {
    parent->firstChild = node;
  }
  if (ref) {
    ref->prevSibling = node;
  } else {
    parent->lastChild = node;
  }
}

void appendChild(Node* parent, Node* node) { insertBefore(parent, node, nullptr); }

void removeChild(Node* parent, Node* node) {
  if (node->prevSibling) {
    node->prevSibling->nextSibling = node->nextSibling;
  } else {
    parent->firstChild = node->nextSibling;
  }
  if (node->nextSibling) {
    node->nextSibling->prevSibling = node->prevSibling;
  } else {
    parent->lastChild = node->prevSibling;
  }
  node->parent = node->prevSibling = node->nextSibling = nullptr;
}

}  // namespace tevako::htmldom
