#include "kernel/memory/internal/scorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/scope.h"
#include "kernel/text/intent.h"

namespace tevako::kernel::memory::internal {

using namespace text;

namespace {

constexpr std::string_view kAlert = "记忆向量失败，已改用字频";

double norm(const Vector& v) {
  double n = 0;
  for (float x : v) n += static_cast<double>(x) * static_cast<double>(x);
  return n;
}

// Embeds the texts, failing as a whole when the model answers with another
// number of vectors than texts were sent.
core::Result<std::vector<Vector>> embedAll(Embedder& e, const core::Context& ctx,
                                           const std::vector<std::string>& texts, bool query) {
  TEVAKO_ASSIGN_OR_RETURN(std::vector<Vector> out, e.Embed(ctx, texts, query));
  if (out.size() != texts.size()) return core::Error(std::string(kCountMismatch));
  return out;
}

}  // namespace

std::string docTag(std::string_view model) { return std::string(model) + "|doc2"; }
std::string queryTag(std::string_view model) { return std::string(model) + "|q1"; }

std::string rowText(const localfs::MemoryRow& row) {
  if (row.Kind != "fact") {
    std::string_view trigger = core::text::trim(row.Trigger);
    if (!trigger.empty()) return std::string(trigger);
  }
  return row.Text;
}

double bestCosine(std::string_view stored, const std::vector<Vector>& queries, const std::vector<double>& norms) {
  const Vector v = decodeVector(stored);
  if (v.empty()) return 0;
  const double nv = norm(v);
  double best = 0;
  for (size_t q = 0; q < queries.size(); ++q) {
    const Vector& a = queries[q];
    // The same sums, in the same order, as vectorCosine(a, v), with the
    // lengths computed once per query and once per row.
    if (a.empty() || a.size() != v.size() || norms[q] == 0 || nv == 0) continue;
    double dot = 0;
    for (size_t i = 0; i < a.size(); ++i) dot += static_cast<double>(a[i]) * static_cast<double>(v[i]);
    best = std::max(best, dot / (std::sqrt(norms[q]) * std::sqrt(nv)));
  }
  return best;
}

Scorer::Scorer(const Memory& m, const core::Context& ctx, const localfs::Store& store,
               std::vector<localfs::MemoryRow>& rows, std::vector<std::string> queries, bool query)
    : mem_(m), query_(query), queries_(std::move(queries)) {
  // Rows without a current vector are compared by characters in every
  // mode; a long message is read once, not once per row.
  for (const std::string& q : queries_) queryProfiles_.push_back(profileOf(q));
  if (!m.Embed) return;
  const std::string model = m.Embed->Name();
  const std::string tag = docTag(model);

  std::vector<size_t> stale;
  std::vector<std::string> staleTexts;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].VecModel != tag || decodeVector(rows[i].Vector).empty()) {
      stale.push_back(i);
      staleTexts.push_back(rowText(rows[i]));
    }
  }

  std::optional<core::Error> failed;
  std::vector<Vector> renewed;
  if (!stale.empty()) {
    std::function<void()> done = m.Busy ? m.Busy(static_cast<int>(stale.size())) : nullptr;
    auto got = embedAll(*m.Embed, ctx, staleTexts, false);
    if (got.ok()) {
      renewed = std::move(got).value();
    } else {
      failed = got.error();
    }
    if (!failed && !queries_.empty()) {
      auto q = embedAll(*m.Embed, ctx, queries_, query);
      if (q.ok()) queryVectors_ = std::move(q).value();
      else failed = q.error();
    }
    if (done) done();
  } else if (!queries_.empty()) {
    auto q = embedAll(*m.Embed, ctx, queries_, query);
    if (q.ok()) queryVectors_ = std::move(q).value();
    else failed = q.error();
  }
  if (failed) {
    queryVectors_.clear();
    m.trace("记忆向量失败", "退回字频：" + failed->message());
    if (m.Alert) m.Alert(kAlert);
    return;
  }

  int writeFailures = 0;
  std::string lastFailure;
  for (size_t k = 0; k < stale.size(); ++k) {
    localfs::MemoryRow& row = rows[stale[k]];
    row.Vector = encodeVector(renewed[k]);
    row.VecModel = tag;
    if (auto st = store.UpdateMemory(row); !st.ok()) {
      ++writeFailures;
      lastFailure = st.error().message();
    }
  }
  if (!stale.empty()) m.trace("记忆重算向量", fmt::format("{} 共 {} 条", tag, stale.size()));
  if (writeFailures > 0) m.trace("记忆向量写回失败", fmt::format("{} 条：{}", writeFailures, lastFailure));

  mode_ = tag;
  model_ = model;
  for (const Vector& v : queryVectors_) queryNorms_.push_back(norm(v));
}

double Scorer::floor() const { return charMode() ? kCharFloor : limitsFor(model_).floor; }

double Scorer::score(const localfs::MemoryRow& row) const {
  if (!charMode() && row.VecModel == mode_) return bestCosine(row.Vector, queryVectors_, queryNorms_);
  if (queries_.empty()) return 0;
  const TextProfile text = profileOf(rowText(row));
  double best = 0;
  for (const TextProfile& q : queryProfiles_) best = std::max(best, textSimilarity(q, text));
  return best;
}

bool Scorer::canMerge(std::string_view text, double score, const localfs::MemoryRow& row) const {
  const double merge = charMode() ? kCharMerge : limitsFor(model_).merge;
  if (score < merge) return false;
  const std::string stored = rowText(row);
  // Embeddings alone do not merge texts that share too few characters.
  if (!charMode() && textSimilarity(text, stored) < 0.3) return false;
  if (!row.Scope.empty() && !scopesCompatible(inferScope(text), row.Scope)) return false;
  return !targetConflict(text, stored);
}

std::pair<std::string, std::string> Scorer::vectorFor(const core::Context& ctx, std::string_view text) const {
  if (charMode() || !mem_.Embed) return {"", std::string(kCharFreq)};
  Vector v;
  if (!query_ && !queries_.empty() && text == queries_.front() && !queryVectors_.empty()) {
    v = queryVectors_.front();
  } else {
    auto got = mem_.Embed->Embed(ctx, {std::string(text)}, false);
    if (!got.ok() || got->size() != 1) return {"", std::string(kCharFreq)};
    v = std::move(got->front());
  }
  return {encodeVector(v), mode_};
}

}  // namespace tevako::kernel::memory::internal
