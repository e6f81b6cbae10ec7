// A site's long-term memory: facts (short statements kept for good) and
// experiences (how a kind of task was once done), rows of the `memories`
// table of its site.db; and the route samples from which the agent for a
// new message is predicted.
//
// Memory is a plain value, built anew by each user and copied freely; it
// holds no open resource. Every operation opens the site store for its own
// duration (localfs::OpenDir) and closes it on every way out. Nothing here
// takes a lock or starts a thread: the site database serialises the
// statements, and the hooks are called on the caller's thread.
//
// Texts are compared by embedding vectors when an embedding model answers,
// and by their characters otherwise (see similarity.h); a failing embedding
// model never fails an operation, it only switches it to characters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/llm/embed.h"
#include "kernel/memory/experience.h"
#include "kernel/text/similarity.h"
#include "localfs/store.h"

namespace tevako::kernel::memory {

// The source of embedding vectors.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // One vector per text, in order. `query` is true for search queries and
  // false for documents to be stored.
  virtual core::Result<std::vector<text::Vector>> Embed(const core::Context& ctx, const std::vector<std::string>& texts,
                                                  bool query) = 0;
  // The embedding model's name; it enters the tags of stored vectors.
  virtual std::string Name() const = 0;
};

// The model client's embedding endpoint as an Embedder. Holds its own copy
// of the endpoint record.
class ModelEmbedder final : public Embedder {
 public:
  explicit ModelEmbedder(llm::Embedder client) : client_(std::move(client)) {}
  core::Result<std::vector<text::Vector>> Embed(const core::Context& ctx, const std::vector<std::string>& texts,
                                          bool query) override {
    return client_.Embed(ctx, texts, query);
  }
  std::string Name() const override { return client_.Name(); }

 private:
  llm::Embedder client_;
};

// One recalled row.
struct Item {
  int64_t ID = 0;
  std::string Kind;                // "fact" or "experience"
  std::string Text;                // the fact; an experience's result
  std::string Trigger;             // an experience's request
  std::vector<std::string> Caps;   // from the steps JSON
  std::vector<Step> Steps;
  std::vector<std::string> Basis;  // paths and ids the experience relied on
  bool Stale = false;
  double Score = 0;                // halved for a stale row
  std::string Scope;
  std::string Conclusion;

  bool operator==(const Item&) const = default;
};

// What a recall found.
struct Recalled {
  std::vector<Item> Facts;        // best first
  std::vector<Item> Experiences;  // best first (by capability: warning examples last)
  text::Vector Query;                   // the query's vector; empty in character mode
  std::string QueryTag;           // "<model>|q1"; empty in character mode

  bool Empty() const { return Facts.empty() && Experiences.empty(); }
  std::vector<int64_t> FactIDs() const;
  std::vector<int64_t> ExperienceIDs() const;
  // "- 事实#<id>：<text>" per fact, joined by line breaks.
  std::string FactText() const;
  // The first three facts for the requirements-analysis agent: "事实##<n>",
  // a line break and the trimmed text, n the fact's position (a blank fact
  // keeps its number but gives no block); blocks joined by line breaks.
  std::string GuideFacts() const;
  // The experience block for prompts: up to three positive lines
  // ("- 经验#<id>：能力 …；步骤：…；结果：…", with "；依据：…" and "（可能过期）"
  // when they apply), then up to two warning lines ("- 反面教材#<id>：<func>：
  // <text>") for failed, reverted or cancelled work that did not fail for a
  // time-out or a broken connection; at most 600 characters in all, though
  // the first line is always taken.
  std::string ExperienceText() const;
};

// Recall results fitted to a budget of characters, counted over FactText
// followed by ExperienceText: while over it, the lower-scored of the last
// fact and the last experience is dropped (the experience on equal scores).
inline constexpr size_t kRecallBudget = 1500;
void fitRunes(Recalled& r, size_t budget);
// Sorts by score, highest first, keeping the earlier item first among
// equals, and keeps the first `limit` (all for a negative limit).
void topItems(std::vector<Item>& items, int limit);

// True when a failure text tells of a time-out or a broken connection
// ("超时", "连接中断", "无法存档", "context canceled", "timeout", "Timeout"):
// not a wrong way of working, so never recalled or shown as a warning.
bool skipRecallText(std::string_view text);

// Whether the portrait already says the fact: it holds the fact literally,
// or some non-blank line (taken after its first "：") is at least 0.75
// similar to it. A blank portrait says nothing.
bool inPortrait(std::string_view fact, std::string_view portrait);
// The keywords of a correction note (lower-cased): its runs of at least 4
// word characters (a-z, 0-9, "_", "-") and of at least 4 Chinese
// characters, in order, then every window of 4 consecutive such characters.
std::vector<std::string> correctTokens(std::string_view note);

// A predicted route for a user message.
struct Route {
  std::string Agent;  // "" when no prediction was made
  double Score = 0;   // best similarity to a confirmed sample of the top agent
  double Margin = 0;  // Score minus the runner-up's best (Score alone without one)
  int64_t Samples = 0;  // confirmed samples compared

  bool operator==(const Route&) const = default;
  // One line for the logs: "<agent>（分 0.62，差距 0.10，认可样本 12 条）" or
  // "无预测（认可样本 12 条，最高分 0.62，差距 0.03）".
  std::string Text() const;
};

// A prediction with the request's vector and tag to hand to KeepRoute.
struct Prediction {
  memory::Route Route;
  text::Vector Query;
  std::string QueryTag;
};

struct Memory {
  std::string Dir;  // the site folder
  // Borrowed, may be null (character mode); must outlive every call.
  Embedder* Embed = nullptr;
  // One line per notable step, for the run log. May be absent.
  std::function<void(std::string_view title, std::string_view text)> Trace;
  // Called before stored rows are re-embedded, with their count; the
  // function it returns is called when that work ends. May be absent.
  std::function<std::function<void()>(int count)> Busy;
  // Called when embedding fails and character mode takes over. May be absent.
  std::function<void(std::string_view message)> Alert;
  // Borrowed, may be null (the system clock).
  const core::Clock* Now = nullptr;

  // ---- reading ----

  // Facts and experiences most like the query (and the query followed by
  // the context text), best first, at most `factLimit` and `expLimit`
  // (negative: no limit), fitted to kRecallBudget characters. Rows below
  // the floor are dropped (the floor comes before a stale row's score is
  // halved); with vectors, so are rows more than 0.15 below the best of
  // their list. Never fails: a blank query, a store that cannot be opened
  // or an empty memory give an empty result.
  Recalled Recall(const core::Context& ctx, std::string_view query, std::string_view context, int factLimit,
                  int expLimit) const;
  // The facts of Recall (when factLimit > 0) and the experiences sharing a
  // capability with `caps`, scored 0.7 × capability Jaccard + 0.3 ×
  // similarity (below 0.2 dropped), then the failed or reverted ones as
  // warning examples, unscored and not counted against the limit.
  Recalled RecallByCaps(const core::Context& ctx, std::string_view query, std::string_view context, int factLimit,
                        int expLimit, const std::vector<std::string>& caps) const;
  // Counts the rows as used (hits + 1, last use now). Nothing for no ids;
  // failures are traced, not returned.
  void Touch(const std::vector<int64_t>& ids) const;

  // ---- writing ----

  // Keeps a fact, or merges it into the nearest stored fact when that is
  // close enough; the answer names the row ("已记住 事实#3：…" or "已更新记忆
  // 事实#3：…"). Refused: a blank fact, one over 200 characters, one that
  // looks private, one the portrait already says. Store failures are
  // returned unchanged.
  core::Result<std::string> Remember(const core::Context& ctx, std::string_view fact, std::string_view source,
                                     std::string_view portrait) const;
  // Deletes the fact nearest to the text ("已忘掉 事实#3：…"); "没有对得上的记忆"
  // when none is close enough.
  core::Result<std::string> Forget(const core::Context& ctx, std::string_view text) const;
  // Deletes up to 10 facts and experiences that a user's correction points
  // at (by similarity or keyword, within a compatible scope), best first;
  // the answer lists them. Rows deleted before a failing delete stay
  // deleted.
  core::Result<std::string> Correct(const core::Context& ctx, std::string_view note) const;
  // Marks stale the experiences that mention the site file; reports nothing.
  void MarkStale(std::string_view path) const;
  // Keeps the table within 200 facts and 100 experiences; reports nothing.
  void Prune() const;
  // Stores the experience (prepared on a copy), or strengthens the stored
  // one with the same fingerprint and capabilities (success + 1, fresh
  // again, the new trigger, steps and result). An experience without steps
  // is no failure and opens nothing. Store failures are returned.
  core::Status KeepExperience(const core::Context& ctx, Experience e) const;

  // ---- routes ----

  // The agent most like the request among the confirmed samples: the top
  // agent when its best similarity reaches the floor and beats the
  // runner-up by 0.05; equal bests are ordered by agent name. A caller's
  // vector is used when its tag is this model's query tag. Never fails.
  Prediction PredictRoute(const core::Context& ctx, std::string_view request, const text::Vector& queryVector,
                          std::string_view queryTag) const;
  // Records a sample awaiting settlement (masked, at most 200 characters),
  // then keeps at most 500. Nothing for a text that masks to nothing or a
  // blank agent; failures are traced.
  void KeepRoute(std::string_view request, std::string_view agent, const Route& route, const text::Vector& queryVector,
                 std::string_view queryTag) const;
  // Confirms (or rejects) every sample awaiting settlement; returns how
  // many, 0 on failure.
  int64_t SettleRoute(bool approved) const;

  // ---- shared by the operations ----

  // Now as RFC 3339 local time with seconds.
  std::string now() const;
  // The site store; "没有站点目录" for a blank Dir. The caller closes it.
  // A store that fails to open says what memory was doing (`what`), when given.
  core::Result<localfs::Store> open(std::string_view what = {}) const;
  void trace(std::string_view title, std::string_view text) const;
  // Deletes the oldest, least used rows of a kind beyond its limit.
  void prune(const localfs::Store& store) const;
};

}  // namespace tevako::kernel::memory
