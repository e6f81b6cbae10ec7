// The write side of memory for facts: remembering, forgetting, correcting,
// stale marks and pruning.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/internal/scorer.h"
#include "kernel/memory/memory.h"
#include "kernel/memory/privacy.h"
#include "kernel/memory/scope.h"
#include "kernel/memory/site.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using internal::Scorer;
using localfs::MemoryRow;

// Applies to the trimmed fact, in characters rather than bytes.
constexpr size_t kMaxFact = 200;
// What a store error that reaches the caller says memory was doing.
constexpr std::string_view kRemembering = "remembering a fact";
constexpr std::string_view kForgetting = "forgetting a fact";
constexpr std::string_view kCorrecting = "correcting memories";
// Bounds what a single note can delete; hits ranked after the tenth stay stored.
constexpr size_t kMaxCorrections = 10;
// Corrections by characters ask for more than a recall does: a deleted
// row does not come back.
constexpr double kCharCorrectFloor = 0.35;

// The starting score of -1 lies below the scorer's range of 0 to 1, so the first row is always
// taken and found stays false only for an empty list. Whether the best row is close enough is left
// to the caller.
struct Nearest {
  bool found = false;
  double score = -1;
  size_t row = 0;
};

// The best-scoring row; the first of equal best rows wins.
Nearest nearest(const std::vector<MemoryRow>& rows, const Scorer& scorer) {
  Nearest n;
  for (size_t i = 0; i < rows.size(); ++i) {
    double s = scorer.score(rows[i]);
    if (s > n.score) n = {true, s, i};
  }
  return n;
}

// The line breaks keep a keyword from matching across two fields, since the tokens of
// correctTokens contain none.
std::string joinedText(const MemoryRow& row) { return row.Text + "\n" + row.Trigger + "\n" + row.Steps; }

// An experience is also compared by characters as a whole record, even in vector mode, because a
// correction may speak of a step or a result that the row's own vector does not cover. This second
// look can raise the score but not lower it.
double correctScore(const Scorer& scorer, const MemoryRow& row) {
  double best = scorer.score(row);
  if (row.Kind == "experience") {
    const std::string text = text::trimmed(row.Trigger + "\n" + row.Text + "\n" + row.Steps);
    if (!text.empty()) {
      const TextProfile profile = profileOf(text);
      for (const TextProfile& q : scorer.queryProfiles()) best = std::max(best, textSimilarity(q, profile));
    }
  }
  return best;
}

// One shared token is enough. Both sides must be lower-cased: the row is lowered here, the tokens
// in correctTokens.
bool correctKeywordHit(const std::vector<std::string>& tokens, const MemoryRow& row) {
  const std::string text = core::text::lower(joinedText(row));
  if (core::text::trim(text).empty()) return false;
  for (const std::string& t : tokens) {
    if (text.find(t) != std::string::npos) return true;
  }
  return false;
}

// One line of a correction's answer: line breaks made blanks, at most 80
// characters.
std::string correctionLine(const MemoryRow& row) {
  std::string text;
  std::string_view kind = "事实";
  if (row.Kind == "experience") {
    kind = "经验";
    text = text::trimmed(row.Trigger);
    if (text.empty()) text = row.Text;
  } else {
    text = row.Text;
  }
  // Working byte by byte is possible in UTF-8, where the bytes of a multi-byte character never
  // equal a line break.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return fmt::format("{}#{}：{}", kind, row.ID, core::text::cut(text, 80));
}

// Full-width punctuation such as "，" lies outside this range and therefore ends a run.
bool isChinese(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
// Upper-case letters are not matched, so the text has to be lower-cased first.
bool isWordChar(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

bool inPortrait(std::string_view fact, std::string_view portrait) {
  if (core::text::trim(portrait).empty()) return false;
  if (portrait.find(fact) != std::string_view::npos) return true;
  for (const std::string& line : text::split(portrait, "\n")) {
    std::string_view part = line;
    // Drops the label, so that "语言：中文" is compared as "中文" alone. The 3 is the length of "：" in
    // UTF-8 bytes.
    if (size_t colon = part.find("："); colon != std::string_view::npos) part.remove_prefix(colon + 3);
    if (core::text::trim(part).empty()) continue;
    if (textSimilarity(fact, part) >= 0.75) return true;
  }
  return false;
}

// For "use git_log 错误约定" the runs give "git_log" and "错误约定", while "use" is too short. The windows
// slide over "usegit_log错误约定", 14 characters and so 11 windows, and can span a gap or a change of
// script, as "useg" and "log错" do.
std::vector<std::string> correctTokens(std::string_view note) {
  const std::u32string chars = text::toChars(core::text::lower(core::text::trim(note)));
  std::vector<std::string> tokens;
  std::u32string word, run, kept;
  // Clears the run even when it is too short to keep, so its characters do not leak into the next
  // one.
  auto keep = [&tokens](std::u32string& s) {
    if (s.size() >= 4) tokens.push_back(text::toUtf8(s));
    s.clear();
  };
  for (char32_t c : chars) {
    if (isWordChar(c)) {
      keep(run);
      word += c;
      kept += c;
    } else if (isChinese(c)) {
      keep(word);
      run += c;
      kept += c;
    } else {
      keep(word);
      keep(run);
    }
  }
  keep(word);
  keep(run);
  // Written as i + 4 rather than size() - 4, which would wrap around for fewer than 4 characters.
  for (size_t i = 0; i + 4 <= kept.size(); ++i) tokens.push_back(text::toUtf8(kept.substr(i, 4)));
  return tokens;
}

// The checks that need only the text run first, so a refused fact neither opens the store nor
// reaches the embedding model. After that the nearest stored fact is found, and canMerge decides
// between overwriting that row and adding a new one.
core::Result<std::string> Memory::Remember(const core::Context& ctx, std::string_view fact, std::string_view source,
                                           std::string_view portrait) const {
  const std::string f = text::trimmed(fact);
  if (f.empty()) return core::Error("事实不能为空");
  if (core::text::count(f) > kMaxFact) return core::Error(fmt::format("一条事实不超过 {} 字，请拆短", kMaxFact));
  if (Private(f)) return core::Error("像凭证、密码、手机号或邮箱的内容不能记住");
  if (inPortrait(f, portrait)) return core::Error("画像里已有这一项，以画像为准；要改画像请用 writeportrait");
  // An unknown source is recorded as "user" instead of being refused.
  const std::string src = (source == "exec" || source == "user" || source == "answer") ? std::string(source) : "user";
  // A scope written in the text wins over an inferred one. Only the scope is taken: the fact is
  // stored with its full wording.
  std::string scope = extractScope(f).scope;
  if (scope.empty()) scope = inferScope(f);

  memory::HeldStore store(open(kRemembering));
  if (!store.ok()) return store.error();
  TEVAKO_ASSIGN_OR_RETURN(std::vector<MemoryRow> rows, doing(kRemembering, store->ListMemories("fact")));
  // The query flag is false because the new fact is compared as a document with other documents;
  // Forget and Correct search, and pass true.
  Scorer scorer(*this, ctx, *store, rows, {f}, false);
  const std::string at = now();

  Nearest n = nearest(rows, scorer);
  if (n.found && scorer.canMerge(f, n.score, rows[n.row])) {
    // Starts from a copy of the stored row, so its ID, creation time and other fields not set
    // below carry over into the update.
    MemoryRow row = rows[n.row];
    const std::string old = row.Text;
    row.Text = f;
    row.Source = src;
    row.Scope = scope;
    // Vector and tag are replaced together, since the tag tells which model the vector belongs to.
    std::tie(row.Vector, row.VecModel) = scorer.vectorFor(ctx, f);
    row.UsedAt = at;
    TEVAKO_RETURN_IF_ERROR(doing(kRemembering, store->UpdateMemory(row)));
    trace("记忆写入", fmt::format("覆盖 事实#{}：{} → {}", row.ID, old, f));
    return fmt::format("已更新记忆 事实#{}：{}", row.ID, f);
  }

  MemoryRow row;
  row.Kind = "fact";
  row.Text = f;
  row.Source = src;
  std::tie(row.Vector, row.VecModel) = scorer.vectorFor(ctx, f);
  row.UsedAt = at;
  row.CreatedAt = at;
  row.Scope = scope;
  TEVAKO_ASSIGN_OR_RETURN(int64_t id, doing(kRemembering, store->AddMemory(row)));
  trace("记忆写入", fmt::format("新增 事实#{}：{}", id, f));
  // Needed only on this path, because a merge does not add a row. The open store is passed on, so
  // no second one is opened.
  prune(*store);
  return fmt::format("已记住 事实#{}：{}", id, f);
}

core::Result<std::string> Memory::Forget(const core::Context& ctx, std::string_view text) const {
  const std::string t = text::trimmed(text);
  if (t.empty()) return core::Error("要忘掉的内容不能为空");
  memory::HeldStore store(open(kForgetting));
  if (!store.ok()) return store.error();
  TEVAKO_ASSIGN_OR_RETURN(std::vector<MemoryRow> rows, doing(kForgetting, store->ListMemories("fact")));
  Scorer scorer(*this, ctx, *store, rows, {t}, true);
  Nearest n = nearest(rows, scorer);
  // The nearest row always exists when there are facts, however unlike the text it is; the floor
  // keeps an unrelated one from being deleted.
  if (!n.found || n.score < scorer.floor()) return core::Error("没有对得上的记忆");
  const MemoryRow& row = rows[n.row];
  TEVAKO_RETURN_IF_ERROR(doing(kForgetting, store->DeleteMemory(row.ID)));
  trace("记忆删除", fmt::format("事实#{}：{}", row.ID, row.Text));
  return fmt::format("已忘掉 事实#{}：{}", row.ID, row.Text);
}

core::Result<std::string> Memory::Correct(const core::Context& ctx, std::string_view note) const {
  const std::string n = text::trimmed(note);
  if (n.empty()) return core::Error("纠正说明不能为空");
  memory::HeldStore store(open(kCorrecting));
  if (!store.ok()) return store.error();
  TEVAKO_ASSIGN_OR_RETURN(std::vector<MemoryRow> rows, doing(kCorrecting, store->ListMemories("")));
  if (rows.empty()) return core::Error("没有可清理的记忆");

  WrittenScope written = extractScope(n);
  // A scope written in the note is removed from the text to compare, so that it does not count as
  // content. When nothing else was written, the whole note is compared.
  const std::string queryScope = written.scope.empty() ? inferScope(n) : written.scope;
  const std::string queryText = written.rest.empty() ? n : written.rest;
  Scorer scorer(*this, ctx, *store, rows, {queryText}, true);
  const double threshold = scorer.charMode() ? kCharCorrectFloor : scorer.floor();
  const std::vector<std::string> tokens = correctTokens(queryText);

  struct Hit {
    size_t row;
    double score;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MemoryRow& row = rows[i];
    // A row stored without a scope gets one inferred from its texts, for this comparison only.
    const std::string rowScope = row.Scope.empty() ? inferScope(joinedText(row)) : row.Scope;
    if (!scopesCompatible(queryScope, rowScope)) continue;
    double s = correctScore(scorer, row);
    // Either test is enough: in character mode a row at 0.12 is kept on a keyword hit, but it
    // sorts behind the rows with better scores and is the first to fall to the limit of 10.
    if (s < threshold && !correctKeywordHit(tokens, row)) continue;
    hits.push_back({i, s});
  }
  if (hits.empty()) return core::Error("没有对得上的错误记忆可清理");
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  if (hits.size() > kMaxCorrections) hits.resize(kMaxCorrections);

  std::vector<std::string> lines;
  for (const Hit& h : hits) {
    const MemoryRow& row = rows[h.row];
    TEVAKO_RETURN_IF_ERROR(doing(kCorrecting, store->DeleteMemory(row.ID)));
    // The row is still readable after its deletion, because rows is a list held in memory.
    lines.push_back(correctionLine(row));
    trace("记忆纠正删除", lines.back());
  }
  return fmt::format("已清理 {} 条错误记忆：\n- {}\n请重写对话摘要，去掉已否定的错误约定（例如走错工具、绑错 uuid）。", lines.size(),
                     text::join(lines, "\n- "));
}

void Memory::MarkStale(std::string_view path) const {
  memory::HeldStore store(open());
  if (!store.ok()) return;
  // A store failure leaves the marks as they were and is not even traced.
  auto marked = store->StaleMemories(path);
  if (marked.ok() && *marked > 0) trace("记忆过期", fmt::format("{} 涉及 {} 条经验", path, *marked));
}

void Memory::Prune() const {
  memory::HeldStore store(open());
  if (!store.ok()) return;
  prune(*store);
}

// Handles each kind on its own, so a surplus of facts does not push out experiences.
void Memory::prune(const localfs::Store& store) const {
  for (const auto& [kind, limit] : {std::pair<std::string_view, size_t>{"fact", 200}, {"experience", 100}}) {
    auto listed = store.ListMemories(kind);
    // Also guards the unsigned subtraction in the delete loop, which would wrap around for a list
    // shorter than its limit.
    if (!listed.ok() || listed->size() <= limit) continue;
    std::vector<MemoryRow>& rows = *listed;
    // First to go: stale rows, then the least successful, the least
    // recalled, the longest unused; listing order (oldest id) among equals.
    auto lastUse = [](const MemoryRow& r) -> const std::string& { return r.UsedAt.empty() ? r.CreatedAt : r.UsedAt; };
    std::stable_sort(rows.begin(), rows.end(), [&](const MemoryRow& a, const MemoryRow& b) {
      if (a.Stale != b.Stale) return a.Stale;
      if (a.Success != b.Success) return a.Success < b.Success;
      if (a.Hits != b.Hits) return a.Hits < b.Hits;
      // Compared as text, which matches time order for RFC 3339 stamps as long as they carry the
      // same offset.
      return lastUse(a) < lastUse(b);
    });
    std::vector<std::string> deleted;
    // With 203 facts the first 3 in this order go. A delete that fails is passed over without a
    // substitute, so the table can stay above its limit until a later prune.
    for (size_t i = 0; i < rows.size() - limit; ++i) {
      if (store.DeleteMemory(rows[i].ID).ok()) deleted.push_back(std::to_string(rows[i].ID));
    }
    if (!deleted.empty()) trace("记忆修剪", std::string(kind) + " 删掉 " + text::join(deleted, "、"));
  }
}

}  // namespace tevako::kernel::memory
