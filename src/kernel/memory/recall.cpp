// The read side of memory: recall by similarity, recall by capability and
// counting recalled rows as used.
#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/internal/scorer.h"
#include "kernel/memory/memory.h"
#include "kernel/memory/scope.h"
#include "kernel/memory/site.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using localfs::MemoryRow;

// A recall keeps rows within this distance of the best of their list.
constexpr double kRelativeCut = 0.15;
// An experience recalled by capability needs at least this score.
constexpr double kCapsFloor = 0.2;

// Caps, Steps and Conclusion exist only inside the steps JSON, so a row without it leaves them
// empty, and ExperienceText then treats an experience as positive.
Item itemOf(const MemoryRow& row, double score) {
  Item it;
  it.ID = row.ID;
  it.Kind = row.Kind;
  it.Text = row.Text;
  it.Trigger = row.Trigger;
  it.Stale = row.Stale;
  it.Score = score;
  it.Scope = row.Scope;
  if (!row.Steps.empty()) {
    Experience e = decodeSteps(row.Steps);
    it.Caps = std::move(e.Caps);
    it.Steps = std::move(e.Steps);
    it.Conclusion = std::move(e.Conclusion);
  }
  it.Basis = decodeBasis(row.Basis);
  return it;
}

// A row that passed the floor, by its index, until the lists are cut: only
// the survivors have their JSON decoded.
struct Candidate {
  size_t row;
  // Already weighted by scope and halved for a stale row, so it can be lower than what the scorer
  // returned.
  double score;
};

// Compares the scores after halving: beside a best of 0.80 the cut lies at 0.65, so a stale row
// that scored 0.90 and now carries 0.45 is dropped. An empty list stays empty.
void cutBelowBest(std::vector<Candidate>& list) {
  double best = 0;
  for (const Candidate& c : list) best = std::max(best, c.score);
  std::erase_if(list, [best](const Candidate& c) { return c.score < best - kRelativeCut; });
}

// A limit of 0 empties the list, which RecallByCaps uses to get facts alone; a negative limit only
// sorts.
void rankAndCut(std::vector<Candidate>& list, int limit) {
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (limit >= 0 && static_cast<size_t>(limit) < list.size()) list.resize(static_cast<size_t>(limit));
}

// The bare query must stay first, because Recall hands out the first query vector as the vector of
// the request. A row is scored by its best match, so adding the context can raise a score without
// diluting a match on the query itself.
std::vector<std::string> queryTexts(std::string_view query, std::string_view context) {
  std::vector<std::string> texts{std::string(query)};
  if (!core::text::trim(context).empty()) texts.push_back(std::string(query) + "\n" + std::string(context));
  return texts;
}

}  // namespace

Recalled Memory::Recall(const core::Context& ctx, std::string_view query, std::string_view context, int factLimit,
                        int expLimit) const {
  const std::string q = text::trimmed(query);
  const std::string c = text::trimmed(context);
  if (q.empty()) return {};
  memory::HeldStore store(open());
  if (!store.ok()) return {};
  auto listed = store->ListMemories("");
  if (!listed.ok() || listed->empty()) return {};
  std::vector<MemoryRow>& rows = *listed;

  // Comes before any scoring, since building the scorer may renew vectors inside rows. From here
  // on rows must keep their order: the candidates refer to them by index.
  internal::Scorer scorer(*this, ctx, *store, rows, queryTexts(q, c), true);
  const std::string queryScope = inferScope(q);
  const double floor = scorer.floor();
  std::vector<Candidate> facts, experiences;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MemoryRow& row = rows[i];
    double s = scorer.score(row);
    // The weight applies only when both scopes are known; otherwise the plain similarity goes to
    // the floor.
    if (!queryScope.empty() && !row.Scope.empty()) s = applyScopeWeight(queryScope, row.Scope, s);
    // The floor judges the row itself; a stale row is halved after it.
    if (s < floor) continue;
    // With the character floor of 0.2, a stale row at 0.3 passes and is ranked at 0.15.
    if (row.Stale) s *= 0.5;
    (row.Kind == "fact" ? facts : experiences).push_back({i, s});
  }
  if (!scorer.charMode()) {
    cutBelowBest(facts);
    cutBelowBest(experiences);
  }
  rankAndCut(facts, factLimit);
  rankAndCut(experiences, expLimit);

  Recalled r;
  for (const Candidate& cand : facts) r.Facts.push_back(itemOf(rows[cand.row], cand.score));
  for (const Candidate& cand : experiences) r.Experiences.push_back(itemOf(rows[cand.row], cand.score));
  // Vector and tag are set together, so a later PredictRoute can check the tag and reuse the
  // vector instead of embedding the request again.
  if (!scorer.charMode() && !scorer.queryVectors().empty()) {
    r.Query = scorer.queryVectors().front();
    r.QueryTag = internal::queryTag(scorer.model());
  }
  fitRunes(r, kRecallBudget);
  if (!r.Empty()) trace("记忆召回", r.FactText() + "\n" + r.ExperienceText());
  return r;
}

Recalled Memory::RecallByCaps(const core::Context& ctx, std::string_view query, std::string_view context,
                              int factLimit, int expLimit, const std::vector<std::string>& caps) const {
  const std::vector<std::string> asked = NormalizeCaps(caps);
  // Recall opens and closes a store of its own before this method opens another.
  Recalled r = factLimit > 0 ? Recall(ctx, query, context, factLimit, 0) : Recalled{};
  // Here a negative limit also means no experiences, unlike in Recall, where it lifts the limit.
  if (expLimit <= 0 || asked.empty()) return r;
  memory::HeldStore store(open());
  if (!store.ok()) return r;
  auto listed = store->ListMemories("experience");
  if (!listed.ok() || listed->empty()) return r;
  std::vector<MemoryRow>& rows = *listed;

  internal::Scorer scorer(*this, ctx, *store, rows, queryTexts(query, context), true);
  std::vector<Item> scored, warnings;
  for (const MemoryRow& row : rows) {
    // Each row is decoded before any cut, because the capabilities to filter by are in its JSON.
    Item it = itemOf(row, 0);
    if (!CapsOverlap(asked, it.Caps)) continue;
    if (it.Conclusion == "fail" || it.Conclusion == "reverted") {
      // A failure that was only a time-out teaches nothing about the way.
      if (!skipRecallText(it.Text)) warnings.push_back(std::move(it));
      continue;
    }
    // A capability Jaccard of 0.5 and a similarity of 0.4 give 0.35 + 0.12 = 0.47, or 0.235 for a
    // stale row. The floor is tested before the halving.
    double s = 0.7 * CapsJaccard(asked, it.Caps) + 0.3 * scorer.score(row);
    if (s < kCapsFloor) continue;
    it.Score = row.Stale ? s * 0.5 : s;
    scored.push_back(std::move(it));
  }
  topItems(scored, expLimit);
  r.Experiences = std::move(scored);
  // Appended after the limit was applied and with their score still 0, so fitRunes gives them up
  // before the facts.
  for (Item& w : warnings) r.Experiences.push_back(std::move(w));
  // The facts were fitted on their own inside Recall; with experiences added, the total has to be
  // checked again.
  fitRunes(r, kRecallBudget);
  if (!r.Experiences.empty()) {
    trace("记忆召回", "按能力 " + text::join(asked, ",") + "\n" + r.ExperienceText());
  }
  return r;
}

void Memory::Touch(const std::vector<int64_t>& ids) const {
  // Returns before opening, so a recall that found nothing costs no store access.
  if (ids.empty()) return;
  memory::HeldStore store(open());
  if (!store.ok()) {
    trace("记忆命中计数失败", store.error().message());
    return;
  }
  if (auto st = store->TouchMemories(ids, now()); !st.ok()) trace("记忆命中计数失败", st.error().message());
}

}  // namespace tevako::kernel::memory
