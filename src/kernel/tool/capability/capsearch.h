// Semantic capability search: ranking the capability catalogue against a
// phrase in the model's or the planner's own words, by the cosine of text
// embeddings when the site's memory has an embedding model, otherwise by
// character similarity, and accepting the top capability only when it
// clears a floor and leads the runner-up by a margin.
//
// It serves listtools after every name lookup failed (semanticLoad), the
// work-list tool for items that declare and imply no capability
// (semanticFill), the turn kernel when a child fails for want of a
// capability (RescueNoCapability), and remembers the phrases that loaded a
// capability as alias candidates (capability/aliases.h).
//
// Thread-safety: the document list is built once per process and read-only
// afterwards. The embedding vectors of the documents are cached for the
// process under one lock, held for the whole of vectorScores — the network
// requests included, so concurrent searches wait for each other and each
// document is embedded once per model. The cache belongs to one model name
// and is emptied when a search runs with another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/memory/memory.h"
#include "kernel/tool/capability/capability.h"
#include "kernel/tool/env.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::tool::capability {

// A query longer than this many characters is cut (with "…") before ranking.
inline constexpr size_t kQueryMax = 900;
// The top score needed under the character measure.
inline constexpr double kCharFreqFloor = 0.2;
// The lead the top score needs over the second (or over zero, alone).
inline constexpr double kPickMargin = 0.05;
// Candidates listed when the pick is not taken, and tools shown for each.
inline constexpr size_t kShownCandidates = 3;
inline constexpr size_t kShownCandidateTools = 4;
// The model name of the character measure.
inline constexpr std::string_view kCharFreqModel = "charfreq";

// One searchable text of a capability.
struct capDoc {
  std::string cap;   // the capability's Name
  std::string text;
};

// One ranked capability.
struct capScore {
  Capability Cap;
  double Score = 0;
};

// Which capabilities may be picked; an empty function accepts every one.
using CapFilter = std::function<bool(const Capability&)>;

// The documents, in catalogue order: for each capability one text of its
// label, aliases and advice, then one per tool (name, description from
// ExecBoundSpecs, label). 129 with the present catalogues. Built once.
const std::vector<capDoc>& capDocs();

struct CapRanking {
  std::vector<capScore> Caps;  // score above 0, highest first, catalogue order among equals
  std::string Model;           // the embedder's name, "charfreq", or "" for a blank text
};

// Ranks the capabilities the filter accepts against the text (cut to 900
// characters, then trimmed). With the Env's embedder the scores are
// vectorScores; when that fails the failure is traced ("能力检索向量失败",
// "退回字频：" + the error) and the character measure serves instead. A
// capability scores the best of its documents. `e` may be null (character
// measure, no trace).
CapRanking rankCaps(const Env* e, std::string_view text, const CapFilter& filter = {});

// One cosine per document against the text's query vector, through the
// process-wide vector cache (documents not yet cached are embedded in one
// request, the query in another). Errors: the embedder's own, unchanged;
// "向量条数对不上：%d / %d" (vectors received, texts sent) for the
// documents; "查询向量条数对不上：%d" for the query. Nothing is cached from
// a failed request.
core::Result<std::vector<double>> vectorScores(const core::Context& ctx, memory::Embedder& embedder,
                                               std::string_view text, const std::vector<capDoc>& docs);

struct CapPick {
  std::vector<capScore> Candidates;
  std::string Model;
  bool Accepted = false;
  capScore Top;  // the first candidate; zero without one
};

// rankCaps, and whether the top candidate is taken: its score reaches the
// floor (0.2 under the character measure, else the model's first
// threshold) and its lead over the second (or its own score, alone)
// reaches 0.05.
CapPick semanticPick(const Env* e, std::string_view text, const CapFilter& filter = {});

// The score as every text writes it: two decimals.
std::string scoreText(double score);

// listtools' last resort for `role`: "" when nothing scores at all. When
// the text looks like a tool name or the pick is not taken, the three best
// candidates are suggested and nothing loads; otherwise the hit is traced,
// remembered (noteSemanticHit) and loaded with loadCap — a refusal comes
// back unchanged, a load under "按语义匹配到 …" with the score.
std::string semanticLoad(Env& e, std::string_view role, std::string_view text);

// Gives each api, local or exec item that declares no needs and implies
// none (InferCaps) the capability its goal, task and done-when pick among
// those its executor runs; a local item gets page-read and page-edit too.
// Changes the items in place and returns one note line per filled item.
std::vector<std::string> semanticFill(const Env* e, kernel::work::WorkList& list);

// The one capability to ask for when a child failed for want of one: picked
// from the current item's goal and task and the child's words, among local
// and api capabilities, and not already among the item's capabilities.
// Empty without an Env or State, with three capabilities loaded, for an
// item of another executor, or when the pick is not taken.
std::vector<std::string> RescueNoCapability(const Env* e, std::string_view say);

}  // namespace tevako::kernel::tool::capability
