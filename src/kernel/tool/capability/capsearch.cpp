/*
 * Turns free text into a ranked list of capabilities, and into a decision on whether the best one
 * is clear enough to act on. Text goes through rankCaps, which scores a fixed set of documents and
 * folds them to one score per capability, then through semanticPick, which applies the floor and
 * the margin. The loading, filling and rescue functions differ only in the text they build, the
 * filter they pass and what they do with an accepted pick. Two process-wide states lie beneath:
 * the document list, built once, and the vector cache, guarded by its own mutex.
 */
#include "kernel/tool/capability/capsearch.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/text/similarity.h"
#include "kernel/text/strings.h"
#include "kernel/tool/capability/aliases.h"
#include "kernel/tool/capability/infer.h"
#include "kernel/tool/capability/load.h"
#include "kernel/tool/work.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::capability {

namespace {

// The two vectors run in parallel: profiles[i] describes docs[i]. rankCaps maps scores back to
// capabilities by that index, so neither may be reordered or filtered alone.
struct Docs {
  std::vector<capDoc> docs;
  std::vector<text::TextProfile> profiles;  // one per document, for the character measure
};

// The function-local static is initialised once even when several threads arrive together, and is
// only read afterwards, so callers need no lock.
const Docs& docs() {
  static const Docs d = [] {
    Docs out;
    const std::vector<llm::ToolSpec> specs = ExecBoundSpecs();
    // A tool without a spec gets an empty description. Its document still carries the tool name
    // and the capability's label, so it stays searchable.
    auto descOf = [&](const std::string& tool) {
      auto it = std::find_if(specs.begin(), specs.end(), [&](const llm::ToolSpec& s) { return s.Name == tool; });
      return it == specs.end() ? std::string() : it->Desc;
    };
    // A capability with three tools yields four documents, all bearing its name. That lets a query
    // match one tool closely without being diluted by the text of the others.
    for (const Capability& c : Capabilities()) {
      out.docs.push_back({c.Name, c.Label + " " + kernel::text::join(c.Aliases, " ") + " " + c.Prompt});
      for (const std::string& tool : c.Tools) out.docs.push_back({c.Name, tool + " " + descOf(tool) + " " + c.Label});
    }
    for (const capDoc& doc : out.docs) out.profiles.push_back(text::profileOf(doc.text));
    return out;
  }();
  return d;
}

// The embedding vectors of the documents, for one model at a time.
struct VectorCache {
  // Guards both fields below. They must change together, since the vectors mean nothing without
  // the model that made them.
  std::mutex mu;
  std::optional<std::string> model;  // none until the first search
  std::unordered_map<std::string, text::Vector> vectors;
};

VectorCache& vectorCache() {
  static VectorCache* c = new VectorCache;  // never destroyed: searches may run while the process ends
  return *c;
}

// The cut comes before the trim, so blank text gives an empty string, which rankCaps treats as
// nothing to search for.
std::string queryOf(std::string_view text) {
  return std::string(core::text::trim(core::text::cut(text, kQueryMax)));
}

bool acceptsAny(const Capability& c, std::initializer_list<std::string_view> execs) {
  return std::find(execs.begin(), execs.end(), c.Exec) != execs.end();
}

}  // namespace

const std::vector<capDoc>& capDocs() { return docs().docs; }

std::string scoreText(double score) { return fmt::format("{:.2f}", score); }

// Works in three steps: embed the documents the cache lacks, embed the query, then take one cosine
// per document. The result has the order and length of `docs`, which rankCaps needs to index it.
// An error in either request returns early, but document vectors stored before a failed query
// request stay cached for the next search.
core::Result<std::vector<double>> vectorScores(const core::Context& ctx, memory::Embedder& embedder,
                                               std::string_view text, const std::vector<capDoc>& docs) {
  VectorCache& cache = vectorCache();
  // Held across both requests: two searches of one model would otherwise
  // embed the same documents twice, and a search of another model could
  // empty the cache under this one.
  std::lock_guard lock(cache.mu);
  const std::string model = embedder.Name();
  // Vectors of different models are not comparable, so a change of name drops the old ones before
  // any lookup.
  if (!cache.model || *cache.model != model) {
    cache.model = model;
    cache.vectors.clear();
  }

  std::vector<std::string> missing;
  for (const capDoc& d : docs) {
    // The cache is keyed by text, not by position, so two documents with the same text are sent
    // once and share a vector.
    if (!cache.vectors.contains(d.text) && std::find(missing.begin(), missing.end(), d.text) == missing.end()) {
      missing.push_back(d.text);
    }
  }
  if (!missing.empty()) {
    auto got = embedder.Embed(ctx, missing, false);
    if (!got.ok()) return got.error();
    // Vectors are paired with texts by position alone. A short or long answer is refused before
    // anything is stored, otherwise a text could keep a wrong vector for as long as the model
    // stays.
    if (got->size() != missing.size()) {
      return core::Error(fmt::format("向量条数对不上：{} / {}", got->size(), missing.size()));
    }
    for (size_t i = 0; i < missing.size(); ++i) cache.vectors[missing[i]] = std::move((*got)[i]);
  }

  // The last argument tells the embedder that this text is a query; the documents above were sent
  // with false.
  auto query = embedder.Embed(ctx, {std::string(text)}, true);
  if (!query.ok()) return query.error();
  if (query->size() != 1) return core::Error(fmt::format("查询向量条数对不上：{}", query->size()));

  std::vector<double> scores;
  scores.reserve(docs.size());
  // Each lookup finds an entry, because every document was either cached already or stored by the
  // step above.
  for (const capDoc& d : docs) scores.push_back(text::vectorCosine((*query)[0], cache.vectors[d.text]));
  return scores;
}

CapRanking rankCaps(const Env* e, std::string_view text, const CapFilter& filter) {
  CapRanking out;
  const std::string query = queryOf(text);
  if (query.empty()) return out;

  const Docs& d = docs();
  std::vector<double> scores;
  // out.Model is set only after the vector scores arrived. A failed embedder leaves it empty, and
  // that is what sends control to the character measure below.
  if (e && e->Memory.Embed) {
    auto got = vectorScores(ctx(e), *e->Memory.Embed, query, d.docs);
    if (got.ok()) {
      scores = std::move(*got);
      out.Model = e->Memory.Embed->Name();
    } else {
      trace(e, "能力检索向量失败", "退回字频：" + got.error().message());
    }
  }
  if (out.Model.empty()) {
    out.Model = std::string(kCharFreqModel);
    const text::TextProfile q = text::profileOf(query);
    for (const text::TextProfile& p : d.profiles) scores.push_back(text::textSimilarity(q, p));
  }

  // Takes the maximum per capability, not the sum, so having many tools brings no advantage by
  // itself: document scores of 0.12, 0.42 and 0.31 give 0.42. Scores of zero or less create no
  // entry, and a capability without an entry is left out.
  std::unordered_map<std::string, double> best;
  for (size_t i = 0; i < d.docs.size(); ++i) {
    if (scores[i] <= 0) continue;
    double& b = best[d.docs[i].cap];
    b = std::max(b, scores[i]);
  }
  for (const Capability& c : Capabilities()) {
    auto it = best.find(c.Name);
    if (it == best.end() || it->second <= 0) continue;
    // Filtering happens before the sort, so a capability the caller cannot use neither becomes the
    // top candidate nor narrows its lead in semanticPick.
    if (filter && !filter(c)) continue;
    out.Caps.push_back({c, it->second});
  }
  // The list was filled in catalogue order, and a stable sort keeps that order among equal scores,
  // so the same scores give the same top each time.
  std::stable_sort(out.Caps.begin(), out.Caps.end(),
                   [](const capScore& a, const capScore& b) { return a.Score > b.Score; });
  return out;
}

CapPick semanticPick(const Env* e, std::string_view text, const CapFilter& filter) {
  CapRanking r = rankCaps(e, text, filter);
  CapPick pick{.Candidates = std::move(r.Caps), .Model = std::move(r.Model)};
  if (pick.Candidates.empty()) return pick;
  pick.Top = pick.Candidates.front();
  // The two measures have different scales, so the floor follows the model that really produced
  // the scores, including after a fallback from a failed embedder.
  const double floor =
      pick.Model.empty() || pick.Model == kCharFreqModel ? kCharFreqFloor : text::limitsFor(pick.Model).floor;
  // Scores of 0.46 and 0.43 lead by only 0.03 and are not accepted, although both may clear the
  // floor. A lone candidate at 0.30 counts as leading by 0.30.
  const double margin = pick.Candidates.size() > 1 ? pick.Top.Score - pick.Candidates[1].Score : pick.Top.Score;
  // A hair of tolerance, so that a lead of exactly 0.05 (0.30 over 0.25)
  // is not lost to the rounding of single-precision vectors and of the
  // subtraction; scores are only ever shown to two decimals.
  constexpr double kEps = 1e-6;
  pick.Accepted = pick.Top.Score + kEps >= floor && margin + kEps >= kPickMargin;
  return pick;
}

std::string semanticLoad(Env& e, std::string_view role, std::string_view text) {
  const std::string query = queryOf(text);
  const CapPick pick = semanticPick(&e, query);
  if (pick.Candidates.empty()) return "";

  const Capability& top = pick.Top.Cap;
  const std::string score = scoreText(pick.Top.Score);
  // Text shaped like a tool name is answered with suggestions even when the pick was accepted, so
  // a mistyped or invented name does not load a whole capability by resemblance.
  if (looksToolIdent(query) || !pick.Accepted) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < pick.Candidates.size() && i < kShownCandidates; ++i) {
      const capScore& c = pick.Candidates[i];
      std::string line = "- " + c.Cap.Name + "（" + c.Cap.Label + "）相似度 " + scoreText(c.Score);
      if (!c.Cap.Tools.empty()) {
        const size_t n = std::min(c.Cap.Tools.size(), kShownCandidateTools);
        line += "，工具：" + kernel::text::join(std::vector<std::string>(c.Cap.Tools.begin(), c.Cap.Tools.begin() + n), "、");
      }
      lines.push_back(std::move(line));
    }
    trace(&e, "能力检索未过线", query + " → " + kernel::text::join(lines, " "));
    return "没有按名字对上「" + query + "」的能力，语义最接近的是：\n" + kernel::text::join(lines, "\n") +
           "\n不确定就不要猜工具名；确认是其中一组时用 listtools 的 group 填它的能力名。";
  }

  trace(&e, "能力加载(语义)", top.Name + " ← " + query + " " + score + " " + pick.Model);
  // Called before loadCap, so the phrase is noted whether or not the load is then refused.
  noteSemanticHit(&e, query, pick.Model, pick.Top);
  std::string reply = loadCap(e, role, top);
  // An answer that begins with a brace is passed on as it is; a heading in front would stop it
  // from being parsed as JSON.
  if (reply.starts_with("{")) return reply;
  return "按语义匹配到 " + top.Name + "（" + top.Label + "），相似度 " + score + "；不对请用 group 指定。\n" + reply;
}

std::vector<std::string> semanticFill(const Env* e, work::WorkList& list) {
  std::vector<std::string> notes;
  for (work::WorkItem& item : list.Items) {
    // Declared needs and those InferCaps finds by keyword take precedence; the semantic guess
    // serves only items that have neither.
    if (!item.Needs.empty() || !InferCaps(item).empty()) continue;
    CapFilter filter;
    if (item.Who == work::kWhoAPI) {
      filter = [](const Capability& c) { return c.Exec == work::kWhoAPI; };
    } else if (item.Who == work::kWhoLocal) {
      filter = [](const Capability& c) { return c.Exec == work::kWhoLocal; };
    } else if (item.Who == work::kWhoExec) {
      // An exec item may use both local and api capabilities, while the two branches above keep to
      // the item's own executor. Items with any other executor are skipped.
      filter = [](const Capability& c) { return acceptsAny(c, {work::kWhoLocal, work::kWhoAPI}); };
    } else {
      continue;
    }
    const CapPick pick = semanticPick(e, item.Goal + " " + item.What + " " + item.DoneWhen, filter);
    if (!pick.Accepted) continue;

    const Capability& top = pick.Top.Cap;
    // With page-edit on top, Needs becomes page-read and page-edit; with another local capability
    // it becomes those two plus that one. The name check prevents a duplicate entry. An api item
    // gets just the picked name.
    if (top.Exec == work::kWhoLocal) {
      item.Needs = {std::string(kCapPageRead), std::string(kCapPageEdit)};
      if (top.Name != kCapPageRead && top.Name != kCapPageEdit) item.Needs.push_back(top.Name);
    } else {
      item.Needs = {top.Name};
    }
    trace(e, "能力推断(语义)", item.ID + " " + top.Name + " " + scoreText(pick.Top.Score) + " " + pick.Model);
    notes.push_back(item.ID + " 按语义补能力 " + top.Name + "（" + top.Label + "）");
  }
  return notes;
}

// The cheap refusals come first, so no embedding request is made when the load limit is reached or
// the item's executor cannot use a capability.
std::vector<std::string> RescueNoCapability(const Env* e, std::string_view say) {
  if (!e || !e->State || capLoadCount(e) >= kLoadLimit) return {};
  const work::WorkItem item = CurrentWork(e);
  if (item.Who != work::kWhoAPI && item.Who != work::kWhoLocal && item.Who != work::kWhoExec) return {};
  const CapPick pick = semanticPick(e, item.Goal + " " + item.What + " " + std::string(say), [](const Capability& c) {
    return acceptsAny(c, {work::kWhoLocal, work::kWhoAPI});
  });
  if (!pick.Accepted) return {};
  // Compares with everything the item already has, inferred and loaded names included. Asking for
  // a held capability again would change nothing for the child that failed.
  const std::vector<std::string> held = ItemCaps(&e->CapLoaded, item);
  if (std::find(held.begin(), held.end(), pick.Top.Cap.Name) != held.end()) return {};
  trace(e, "缺能力语义补救",
        item.ID + " " + pick.Top.Cap.Name + " " + scoreText(pick.Top.Score) + " " + pick.Model);
  return {pick.Top.Cap.Name};
}

}  // namespace tevako::kernel::tool::capability
