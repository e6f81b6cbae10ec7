// An embedder whose cosines the test decides: every document of a
// capability gets that capability's own axis, and the query gets the
// weights the test sets per capability (the rest of its length on an axis
// no document has), so the cosine of a capability's documents with the
// query is exactly its weight. It counts what it was asked, can fail, and
// can return one vector too few.
#pragma once

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "kernel/memory/memory.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/capability/capsearch.h"

namespace tevako::kernel::tool::capability {

class FakeEmbedder : public memory::Embedder {
 public:
  enum class Mode { kRight, kOneShort, kFail, kNoQuery };

  explicit FakeEmbedder(std::string name) : name_(std::move(name)) {}

  core::Result<std::vector<text::Vector>> Embed(const core::Context&, const std::vector<std::string>& texts,
                                                bool query) override {
    std::unique_lock lock(mu_);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    cv_.notify_all();
    // Gives a second caller the chance to come in while documents are
    // embedded: it does unless something outside keeps it waiting.
    if (!query && holdDocs) cv_.wait_for(lock, std::chrono::milliseconds(300), [&] { return inFlight_ > 1; });
    struct leave {
      int& n;
      ~leave() { --n; }
    } left{inFlight_};
    if (query) {
      queries.push_back(texts.at(0));
    } else {
      docTexts += static_cast<int>(texts.size());
    }
    if (mode == Mode::kFail) return core::Error("嵌入服务不可用");
    std::vector<text::Vector> out;
    if (query) {
      if (mode == Mode::kNoQuery) return out;
      out.push_back(queryVector());
      return out;
    }
    for (const std::string& t : texts) out.push_back(docVector(t));
    if (mode == Mode::kOneShort) out.pop_back();
    return out;
  }
  std::string Name() const override { return name_; }

  Mode mode = Mode::kRight;
  std::map<std::string, double> weights;  // capability → cosine with the query
  std::vector<std::string> queries;
  int docTexts = 0;
  bool holdDocs = false;
  int maxInFlight() const { return maxInFlight_; }

 private:
  static size_t axisOf(const std::string& cap) {
    const auto& caps = Capabilities();
    for (size_t i = 0; i < caps.size(); ++i) {
      if (caps[i].Name == cap) return i;
    }
    return caps.size();
  }
  text::Vector docVector(const std::string& t) const {
    text::Vector v(Capabilities().size() + 1, 0.0f);
    for (const capDoc& d : capDocs()) {
      if (d.text == t) {
        v[axisOf(d.cap)] = 1.0f;
        break;
      }
    }
    return v;
  }
  text::Vector queryVector() const {
    text::Vector v(Capabilities().size() + 1, 0.0f);
    double rest = 1.0;
    for (const auto& [cap, w] : weights) {
      v[axisOf(cap)] = static_cast<float>(w);
      rest -= w * w;
    }
    v.back() = static_cast<float>(std::sqrt(std::max(rest, 0.0)));
    return v;
  }

  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

}  // namespace tevako::kernel::tool::capability
