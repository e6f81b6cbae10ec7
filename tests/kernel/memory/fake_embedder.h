// A deterministic embedder for memory tests: known texts get the vectors a
// test gives them, every other text a unit vector of its own (so two
// different unknown texts are orthogonal and a text is identical to
// itself). Counts its calls and the texts it was sent; can fail or answer
// with one vector too few.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernel/memory/memory.h"

namespace tevako::kernel::testing {

using namespace memory;

class FakeEmbedder : public Embedder {
 public:
  static constexpr size_t kDims = 64;

  explicit FakeEmbedder(std::string name = "bge-test") : name_(std::move(name)) {}

  // A vector at cosine `c` to axis 0 (the direction of `along()`).
  static text::Vector at(double c) {
    text::Vector v(kDims, 0.0f);
    v[0] = static_cast<float>(c);
    v[1] = static_cast<float>(std::sqrt(1 - c * c));
    return v;
  }
  static text::Vector along() { return at(1); }
  // (a, b, 0, …).
  static text::Vector raw(float a, float b) {
    text::Vector v(kDims, 0.0f);
    v[0] = a;
    v[1] = b;
    return v;
  }

  void set(const std::string& text, text::Vector v) { known_[text] = std::move(v); }

  core::Result<std::vector<text::Vector>> Embed(const core::Context&, const std::vector<std::string>& texts,
                                          bool query) override {
    ++calls;
    batches.push_back(texts);
    flags.push_back(query);
    if (fail) return core::Error("向量服务不可用");
    std::vector<text::Vector> out;
    for (const std::string& t : texts) out.push_back(vectorOf(t));
    if (shortAnswer && !out.empty()) out.pop_back();
    return out;
  }
  std::string Name() const override { return name_; }

  // Every text sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  int calls = 0;
  std::vector<std::vector<std::string>> batches;
  std::vector<bool> flags;
  bool fail = false;
  bool shortAnswer = false;

 private:
  text::Vector vectorOf(const std::string& text) {
    if (auto it = known_.find(text); it != known_.end()) return it->second;
    // Axes 0 and 1 belong to the vectors tests place; others from 2 up.
    size_t& axis = axes_[text];
    if (axis == 0) axis = 2 + (axes_.size() - 1) % (kDims - 2);
    text::Vector v(kDims, 0.0f);
    v[axis] = 1.0f;
    return v;
  }

  std::string name_;
  std::map<std::string, text::Vector> known_;
  std::map<std::string, size_t> axes_;
};

}  // namespace tevako::kernel::testing
