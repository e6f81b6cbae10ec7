// The scorer of one memory operation: it brings the stored vectors of the
// rows it is given up to date (re-embedding rows made by another model or
// without a vector, and writing the new vectors back), embeds the query
// texts, and scores rows against them. When there is no embedder, or
// embedding fails, it works by characters instead ("charfreq" mode).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "kernel/memory/memory.h"
#include "kernel/text/similarity.h"
#include "localfs/rows.h"
#include "localfs/store.h"

namespace tevako::kernel::memory::internal {

inline constexpr std::string_view kCharFreq = "charfreq";
inline constexpr std::string_view kCountMismatch = "向量条数对不上";

// "<model>|doc2" and "<model>|q1".
std::string docTag(std::string_view model);
std::string queryTag(std::string_view model);

class Scorer {
 public:
  // Builds the scorer over `rows` (updated in place when re-embedded) and
  // the query texts, embedded with `query` as the query flag. `store` is
  // the operation's open store, for writing renewed vectors back.
  Scorer(const Memory& m, const core::Context& ctx, const localfs::Store& store,
         std::vector<localfs::MemoryRow>& rows, std::vector<std::string> queries, bool query);

  bool charMode() const { return mode_ == kCharFreq; }
  const std::string& model() const { return model_; }
  // The query texts read for textSimilarity, in order.
  const std::vector<text::TextProfile>& queryProfiles() const { return queryProfiles_; }
  const std::vector<text::Vector>& queryVectors() const { return queryVectors_; }
  // The floor of the mode: 0.2 by characters, else the model's.
  double floor() const;

  // From 0 to 1: the best similarity of a query to the row (by vector when
  // the row carries one of this model, else by characters).
  double score(const localfs::MemoryRow& row) const;
  // Whether a new fact may be folded into the stored row at this score.
  bool canMerge(std::string_view text, double score, const localfs::MemoryRow& row) const;
  // The document vector of a text about to be stored, in stored form, and
  // its tag; no bytes and "charfreq" without a vector.
  std::pair<std::string, std::string> vectorFor(const core::Context& ctx, std::string_view text) const;

 private:
  const Memory& mem_;
  std::string mode_{kCharFreq};
  std::string model_;
  bool query_ = false;
  std::vector<std::string> queries_;
  std::vector<text::TextProfile> queryProfiles_;
  std::vector<text::Vector> queryVectors_;
  std::vector<double> queryNorms_;
};

// The text that stands for a row: an experience's trimmed trigger when not
// empty, else the row's text.
std::string rowText(const localfs::MemoryRow& row);

// The cosine of a stored vector with each query vector, the largest, never
// below 0; 0 without a vector or queries. `norms` are the queries' lengths.
double bestCosine(std::string_view stored, const std::vector<text::Vector>& queries, const std::vector<double>& norms);

}  // namespace tevako::kernel::memory::internal
