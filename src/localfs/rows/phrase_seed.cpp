/*
 * Creates the phrase_lexicon table and fills it with the built-in phrases that MatchContinue later
 * compares a message with. The phrases are compiled in as JSON and parsed on each call; every
 * entry is trimmed, given its defaults and put in through one prepared insert. Seeding can be
 * repeated: an entry already present is skipped, while one deleted from the table comes back. The
 * table has to exist before the insert is prepared, since SQLite resolves table names at that
 * point.
 */
#include <cstdint>

#include "core/json.h"
#include "core/text.h"
#include "localfs/internal/schema.h"

namespace tevako::localfs::internal {

namespace {

// The phrases by which a user asks to go on with the open work. Kept as JSON
// so the list reads like the data it is; rows a user added stay untouched.
constexpr std::string_view kPhraseSeed = R"json([
  {"kind": "continue", "phrase": "继续", "match": "exact"},
  {"kind": "continue", "phrase": "接着", "match": "exact"},
  {"kind": "continue", "phrase": "接着做", "match": "exact"},
  {"kind": "continue", "phrase": "继续做", "match": "exact"},
  {"kind": "continue", "phrase": "继续推进", "match": "exact"},
  {"kind": "continue", "phrase": "请继续", "match": "exact"},
  {"kind": "continue", "phrase": "往下做", "match": "exact"},
  {"kind": "continue", "phrase": "继续执行", "match": "exact"},
  {"kind": "continue", "phrase": "继续表明", "match": "exact"},
  {"kind": "continue", "phrase": "继续吧", "match": "exact"},
  {"kind": "continue", "phrase": "继续呀", "match": "exact"},
  {"kind": "continue", "phrase": "继续啊", "match": "exact"},
  {"kind": "continue", "phrase": "继续哈", "match": "exact"},
  {"kind": "continue", "phrase": "那就继续", "match": "exact"},
  {"kind": "continue", "phrase": "好继续", "match": "exact"},
  {"kind": "continue", "phrase": "好的继续", "match": "exact"},
  {"kind": "continue", "phrase": "可以继续", "match": "exact"},
  {"kind": "continue", "phrase": "你继续", "match": "exact"},
  {"kind": "continue", "phrase": "再继续", "match": "exact"},
  {"kind": "continue", "phrase": "还继续", "match": "exact"},
  {"kind": "continue", "phrase": "接着来", "match": "exact"},
  {"kind": "continue", "phrase": "接着干", "match": "exact"},
  {"kind": "continue", "phrase": "接着改", "match": "exact"},
  {"kind": "continue", "phrase": "接着做吧", "match": "exact"},
  {"kind": "continue", "phrase": "那就接着", "match": "exact"},
  {"kind": "continue", "phrase": "你接着", "match": "exact"},
  {"kind": "continue", "phrase": "请接着", "match": "exact"},
  {"kind": "continue", "phrase": "请接着做", "match": "exact"},
  {"kind": "continue", "phrase": "往下", "match": "exact"},
  {"kind": "continue", "phrase": "往下走", "match": "exact"},
  {"kind": "continue", "phrase": "往下改", "match": "exact"},
  {"kind": "continue", "phrase": "请往下", "match": "exact"},
  {"kind": "continue", "phrase": "请往下做", "match": "exact"},
  {"kind": "continue", "phrase": "做下去", "match": "exact"},
  {"kind": "continue", "phrase": "改下去", "match": "exact"},
  {"kind": "continue", "phrase": "继续改", "match": "exact"},
  {"kind": "continue", "phrase": "继续干", "match": "exact"},
  {"kind": "continue", "phrase": "继续查", "match": "exact"},
  {"kind": "continue", "phrase": "继续检查", "match": "exact"},
  {"kind": "continue", "phrase": "继续看", "match": "exact"},
  {"kind": "continue", "phrase": "开始执行", "match": "exact"},
  {"kind": "continue", "phrase": "请执行", "match": "exact"},
  {"kind": "continue", "phrase": "执行吧", "match": "exact"},
  {"kind": "continue", "phrase": "去执行", "match": "exact"},
  {"kind": "continue", "phrase": "继续执行吧", "match": "exact"},
  {"kind": "continue", "phrase": "按刚才的做", "match": "exact"},
  {"kind": "continue", "phrase": "按刚才说的", "match": "exact"},
  {"kind": "continue", "phrase": "按这个继续", "match": "exact"},
  {"kind": "continue", "phrase": "就这样继续", "match": "exact"},
  {"kind": "continue", "phrase": "别停", "match": "exact"},
  {"kind": "continue", "phrase": "别停下", "match": "exact"},
  {"kind": "continue", "phrase": "接着搞", "match": "exact"},
  {"kind": "continue", "phrase": "搞下去", "match": "exact"},
  {"kind": "continue", "phrase": "继续", "match": "prefix", "max_runes": 5},
  {"kind": "continue", "phrase": "接着", "match": "prefix", "max_runes": 5},
  {"kind": "continue", "phrase": "往下", "match": "prefix", "max_runes": 5},
  {"kind": "continue", "phrase": "请继续", "match": "prefix", "max_runes": 5},
  {"kind": "continue", "phrase": "请接着", "match": "prefix", "max_runes": 5}
])json";

// The UNIQUE columns must stay the same as those in the ON CONFLICT clause of the insert, or
// SQLite rejects that statement. match_type is part of the key, so "继续" can be stored both as an
// exact phrase and as a prefix. MatchContinue reads a max_runes of 0 as no limit; with 5, the
// prefix "继续" accepts "继续改一下" but not "继续改这个文件". IF NOT EXISTS leaves an existing table alone, so
// a column added here does not reach older databases.
constexpr std::string_view kCreateLexicon = R"sql(
CREATE TABLE IF NOT EXISTS phrase_lexicon (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  phrase TEXT NOT NULL,
  match_type TEXT NOT NULL DEFAULT 'exact',
  max_runes INTEGER NOT NULL DEFAULT 0,
  UNIQUE(kind, phrase, match_type)
);
)sql";

}  // namespace

// Stops at the first error and returns it. It begins no transaction itself, so whether the rows
// inserted before a failure stay depends on the caller.
core::Status seedPhraseLexicon(core::sqlite::Db& db) {
  TEVAKO_RETURN_IF_ERROR(db.exec(kCreateLexicon));
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json seed, core::json::parse(kPhraseSeed));
  // The conflict clause makes "insert unless present" one step, so two
  // connections seeding the same new database cannot trip over each other.
  TEVAKO_ASSIGN_OR_RETURN(
      auto insert,
      db.prepare("INSERT INTO phrase_lexicon(kind, phrase, match_type, max_runes) VALUES(?, ?, ?, ?) "
                 "ON CONFLICT(kind, phrase, match_type) DO NOTHING"));
  for (const auto& element : seed) {
    std::string kind, phrase, match;
    int64_t maxRunes = 0;
    // value() covers a missing key with the default but throws when the stored type does not fit.
    // The catch turns that into an Error, so callers have only the Status to check.
    try {
      kind = element.value("kind", "");
      phrase = element.value("phrase", "");
      match = element.value("match", "");
      // The type of the default decides the type read, hence int64_t and not a plain 0. Exact
      // entries carry no max_runes and get 0.
      maxRunes = element.value("max_runes", int64_t{0});
    } catch (const core::json::Json::exception& e) {
      return core::Error(std::string("phrase seed: ") + e.what());
    }
    // The UNIQUE constraint compares the text as it is, so a stray blank would make a second row
    // of the same phrase. MatchContinue trims the phrase it reads but not kind or match_type:
    // "prefix " with a blank would be handled as exact.
    kind = std::string(core::text::trim(kind));
    phrase = std::string(core::text::trim(phrase));
    match = std::string(core::text::trim(match));
    if (kind.empty() || phrase.empty()) continue;
    // The column's own DEFAULT applies only when an insert leaves the column out. This one always
    // names match_type, so an empty string would be stored as such.
    if (match.empty()) match = "exact";
    // The statement is shared by all entries and must be reset before it takes the next values.
    TEVAKO_RETURN_IF_ERROR(insert.reset());
    TEVAKO_RETURN_IF_ERROR(insert.bindAll(kind, phrase, match, maxRunes));
    // A conflict counts as success and leaves the stored row as it is, max_runes included. Raising
    // a limit in the seed from 5 to 8 would therefore not change a database that already has the
    // phrase.
    TEVAKO_RETURN_IF_ERROR(insert.run());
  }
  return {};
}

}  // namespace tevako::localfs::internal
