// Route prediction: the agent for a new message, from the confirmed route
// samples of earlier messages.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/internal/scorer.h"
#include "kernel/memory/memory.h"
#include "kernel/memory/privacy.h"
#include "kernel/memory/site.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using localfs::RouteRow;

// The best agent must lead the runner-up by at least this much. Scores of 0.62 and 0.58 differ by
// 0.04, so no agent is predicted even when 0.62 passes the floor.
constexpr double kMinMargin = 0.05;
constexpr size_t kMaxSampleText = 200;
constexpr int64_t kKeepSamples = 500;

}  // namespace

// Score and margin are printed without an agent too, so a near miss can be told from having no
// samples.
std::string Route::Text() const {
  if (!Agent.empty()) return fmt::format("{}（分 {:.2f}，差距 {:.2f}，认可样本 {} 条）", Agent, Score, Margin, Samples);
  return fmt::format("无预测（认可样本 {} 条，最高分 {:.2f}，差距 {:.2f}）", Samples, Score, Margin);
}

// Scores the request against each confirmed sample, keeps the best score per agent, and names the
// top agent only when it passes both a floor and a margin. An empty request, or a store that can't
// be opened or listed, gives an empty Prediction.
Prediction Memory::PredictRoute(const core::Context& ctx, std::string_view request, const Vector& queryVector,
                                std::string_view callerTag) const {
  const std::string req = text::trimmed(request);
  if (req.empty()) return {};
  // Stays open across the embedding call, because fresh sample vectors are written back through
  // it.
  memory::HeldStore store(open());
  if (!store.ok()) return {};
  auto listed = store->ListRoutes(localfs::kRouteConfirmed);
  if (!listed.ok()) return {};
  const std::vector<RouteRow>& samples = *listed;

  bool vectors = Embed != nullptr;
  const std::string tag = vectors ? internal::queryTag(Embed->Name()) : "";
  Vector reqVector;
  // The caller's vector is reused only under the current model's tag; vectors of different models
  // can't be compared by cosine.
  if (vectors && callerTag == tag && !queryVector.empty()) reqVector = queryVector;
  // Without samples there is nothing to compare, so nothing is embedded; only a vector the caller
  // already had is handed back.
  if (samples.empty()) {
    Prediction p;
    if (!reqVector.empty()) {
      p.Query = std::move(reqVector);
      p.QueryTag = tag;
    }
    return p;
  }

  // Per sample its vector: stored ones of this model as they are, the
  // others embedded together with the request when it has none yet.
  std::vector<Vector> sampleVectors(samples.size());
  if (vectors) {
    std::vector<size_t> stale;
    std::vector<std::string> texts;
    for (size_t i = 0; i < samples.size(); ++i) {
      Vector v = samples[i].VecModel == tag ? decodeVector(samples[i].Vector) : Vector{};
      if (v.empty()) {
        stale.push_back(i);
        texts.push_back(samples[i].Text);
      } else {
        sampleVectors[i] = std::move(v);
      }
    }
    // The request goes in last, so the first results line up with `stale` by index and out.back()
    // belongs to the request.
    const bool embedRequest = reqVector.empty();
    if (embedRequest) texts.push_back(req);
    if (!texts.empty()) {
      auto got = Embed->Embed(ctx, texts, true);
      // A wrong count is turned into an error, since the indexing below relies on one vector per
      // text.
      if (got.ok() && got->size() != texts.size()) got = core::Error(std::string(internal::kCountMismatch));
      if (!got.ok()) {
        trace("分派向量失败", "退回字频：" + got.error().message());
        if (Alert) Alert("记忆向量失败，已改用字频");
        // The whole call changes to character similarity, stored vectors included: the two kinds
        // of score must not be mixed in one ranking.
        vectors = false;
        reqVector.clear();
      } else {
        std::vector<Vector>& out = *got;
        for (size_t k = 0; k < stale.size(); ++k) {
          sampleVectors[stale[k]] = out[k];
          // A failed write-back is only traced. This call uses the vector in memory, and a later
          // one embeds the sample again.
          if (auto st = store->SetRouteVector(samples[stale[k]].ID, encodeVector(out[k]), tag); !st.ok()) {
            trace("分派向量写回失败", st.error().message());
          }
        }
        if (embedRequest) reqVector = std::move(out.back());
      }
    }
  }

  // An agent's best similarity; one whose samples all score 0 or less is
  // no candidate.
  std::map<std::string, double> best;
  const TextProfile reqProfile = vectors ? TextProfile{} : profileOf(req);
  for (size_t i = 0; i < samples.size(); ++i) {
    double s = vectors ? vectorCosine(reqVector, sampleVectors[i])
                       : textSimilarity(reqProfile, profileOf(samples[i].Text));
    // A new entry starts at 0, so an agent with only zero or negative scores stays at 0 and is
    // filtered out below.
    double& b = best[samples[i].Agent];
    if (s > b) b = s;
  }
  std::vector<std::pair<std::string, double>> candidates;
  for (const auto& [agent, s] : best) {
    if (s > 0) candidates.emplace_back(agent, s);
  }
  // The map gave them in name order; a stable sort keeps it among equals.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  Prediction p;
  p.Route.Samples = static_cast<int64_t>(samples.size());
  if (!candidates.empty()) {
    p.Route.Score = candidates[0].second;
    // A lone candidate's margin is its own score. With A at 0.80 and 0.70 and B at 0.72, the bests
    // are 0.80 and 0.72 and the margin is 0.08.
    p.Route.Margin = candidates.size() > 1 ? candidates[0].second - candidates[1].second : candidates[0].second;
    // Cosines and character similarities have different scales, so each has its own floor.
    const double floor = vectors ? limitsFor(Embed->Name()).floor : kCharFloor;
    if (p.Route.Score >= floor && p.Route.Margin >= kMinMargin) p.Route.Agent = candidates[0].first;
  }
  if (vectors) {
    p.Query = std::move(reqVector);
    p.QueryTag = tag;
  }
  return p;
}

// Stores the request as a sample awaiting a verdict. PredictRoute lists only confirmed rows, so it
// has no influence before it is confirmed. Failures are traced and not reported to the caller.
void Memory::KeepRoute(std::string_view request, std::string_view agent, const Route& route,
                       const Vector& queryVector, std::string_view queryTag) const {
  const std::string masked = Mask(core::text::trim(request));
  if (masked.empty() || core::text::trim(agent).empty()) return;
  memory::HeldStore store(open());
  if (!store.ok()) return;
  RouteRow row;
  // Cut after masking, so that Mask sees the full text and not a fragment it might fail to
  // recognise.
  row.Text = core::text::cut(masked, kMaxSampleText);
  row.Agent = agent;
  row.Predicted = route.Agent;
  row.Score = route.Score;
  row.State = localfs::kRouteAwaiting;
  row.CreatedAt = now();
  // Vector and model tag are stored together or not at all; PredictRoute embeds a row without a
  // usable vector itself.
  if (!queryVector.empty() && !queryTag.empty()) {
    row.Vector = encodeVector(queryVector);
    row.VecModel = queryTag;
  }
  if (auto added = store->AddRoute(row); !added.ok()) {
    trace("分派样本写入失败", added.error().message());
    return;
  }
  if (auto st = store->PruneRoutes(kKeepSamples); !st.ok()) trace("分派样本修剪失败", st.error().message());
}

// Returns the count the store reports. 0 also stands for a store failure, so callers can't tell
// that from nothing to settle.
int64_t Memory::SettleRoute(bool approved) const {
  memory::HeldStore store(open());
  if (!store.ok()) return 0;
  auto settled = store->SettleRoutes(approved ? localfs::kRouteConfirmed : localfs::kRouteRejected);
  if (!settled.ok()) {
    trace("分派样本确认失败", settled.error().message());
    return 0;
  }
  return *settled;
}

}  // namespace tevako::kernel::memory
