/*
 * Pins the tables, seed rows and upgrades that opening a site applies to its site.db. The tests
 * act through a Store or the internal ensure functions, then read the result back over separate
 * side connections, so they check what has reached the database file. Upgrade and reopen tests
 * prepare or edit the file with plain SQL first and open the site afterwards.
 */
#include "localfs/internal/schema.h"

#include "localfs/internal/tables.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using tevako::testing::IsOk;

class LocalfsSchemaTest : public SiteTest {
 protected:
  // "name type notnull default pk" per column, joined by ";".
  std::string columns(const std::string& table) const {
    // The word notnull is quoted because it is an SQLite keyword. coalesce is needed since joining
    // a NULL default with || would make the whole text NULL. The last number is the column's place
    // in the primary key, with 0 for none: "version INTEGER 1 - 2" is a required column, has no
    // default and comes second in the key.
    return rows("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                "coalesce(dflt_value, '-') || ' ' || pk FROM pragma_table_info('" + table + "')");
  }
};

TEST_F(LocalfsSchemaTest, NewDatabaseHasTheExactSchema) {
  // The database alone: opening a site would also index its pages.
  Store s = bare();
  ASSERT_THAT(s.openDB(), IsOk());
  struct Row {
    const char* table;
    const char* want;
  } rows_[] = {
      {"page_links", "uuid TEXT 0 - 1;resource TEXT 1 - 0;title TEXT 1 '' 0;path TEXT 1 '' 0"},
      {"file_versions", "resource TEXT 1 - 1;version INTEGER 1 - 2;content TEXT 1 - 0"},
      {"asset_links", "kind TEXT 1 - 1;uuid TEXT 1 - 2;resource TEXT 1 - 0;updated TEXT 1 '' 0"},
      {"chat_messages", "id INTEGER 0 - 1;role TEXT 1 - 0;at TEXT 1 - 0;body TEXT 1 - 0"},
      {"session_state",
       "id INTEGER 0 - 1;summary TEXT 1 '' 0;last_user TEXT 1 '' 0;last_reply TEXT 1 '' 0;"
       "last_agent TEXT 1 '' 0;pending_question TEXT 1 '' 0;guide_on INTEGER 1 0 0;"
       "checkpoint_id TEXT 1 '' 0;interrupt_id TEXT 1 '' 0;pending_experience TEXT 1 '' 0;"
       "ask_calls TEXT 1 '' 0;pending_plan TEXT 1 '' 0;pending_work TEXT 1 '' 0;"
       "constraints TEXT 1 '' 0;topic_cut INTEGER 1 0 0;session_id TEXT 1 '' 0;"
       "work_id TEXT 1 '' 0;resume_work TEXT 1 '' 0;resume_inject INTEGER 1 0 0"},
      {"session_checkpoint", "id TEXT 0 - 1;body BLOB 1 - 0"},
      {"memories",
       "id INTEGER 0 - 1;kind TEXT 1 - 0;text TEXT 1 - 0;trigger_text TEXT 1 '' 0;"
       "steps TEXT 1 '' 0;basis TEXT 1 '' 0;source TEXT 1 '' 0;vector BLOB 0 - 0;"
       "vec_model TEXT 1 '' 0;hits INTEGER 1 0 0;success INTEGER 1 0 0;used_at TEXT 1 '' 0;"
       "created_at TEXT 1 '' 0;stale INTEGER 1 0 0;scope TEXT 1 '' 0"},
      {"route_samples",
       "id INTEGER 0 - 1;text TEXT 1 - 0;agent TEXT 1 - 0;predicted TEXT 1 '' 0;"
       "score REAL 1 0 0;vector BLOB 0 - 0;vec_model TEXT 1 '' 0;state INTEGER 1 0 0;"
       "created_at TEXT 1 '' 0"},
      {"time_jobs",
       "id INTEGER 0 - 1;name TEXT 1 - 0;instruction TEXT 1 - 0;schedule_type TEXT 1 - 0;"
       "interval_min INTEGER 1 0 0;at_time TEXT 1 '' 0;weekdays TEXT 1 '' 0;"
       "month_day INTEGER 1 0 0;enabled INTEGER 1 1 0;next_run_at TEXT 1 '' 0;"
       "last_run_at TEXT 1 '' 0;last_result TEXT 1 '' 0;created_at TEXT 1 '' 0;"
       "resume_work TEXT 1 '' 0;resume_pending TEXT 1 '' 0;close_hint TEXT 1 '' 0"},
      {"file_locks", "resource TEXT 0 - 1"},
      {"phrase_lexicon",
       "id INTEGER 0 - 1;kind TEXT 1 - 0;phrase TEXT 1 - 0;match_type TEXT 1 'exact' 0;"
       "max_runes INTEGER 1 0 0"},
  };
  // The comparison covers column order as well as types and defaults, so a new column needs its
  // entry at the right place. CHECK constraints and AUTOINCREMENT do not show up in this text.
  for (const auto& row : rows_) {
    SCOPED_TRACE(row.table);
    EXPECT_EQ(columns(row.table), row.want);
  }
  // page_index is not among the tables openDB creates. The count must be taken before
  // ensurePageIndexTable runs, or it would no longer show that.
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'page_index'"), "0");
  EXPECT_THAT(internal::ensurePageIndexTable(s), IsOk());
  EXPECT_EQ(columns("page_index"),
            "resource TEXT 0 - 1;content_hash TEXT 1 - 0;title TEXT 1 '' 0;skeleton TEXT 1 '' 0;"
            "colors TEXT 1 '' 0;quotation_uuids TEXT 1 '' 0;fonts TEXT 1 '' 0;"
            "css_vars TEXT 1 '' 0;links TEXT 1 '' 0;images TEXT 1 '' 0;"
            "updated_at TIMESTAMP 0 CURRENT_TIMESTAMP 0");
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name = 'idx_page_index_hash'"), "1");
  EXPECT_THAT(s.Close(), IsOk());
}

// Each old table holds one row, which shows both that existing data survives the upgrade and which
// values the added columns take in it.
TEST_F(LocalfsSchemaTest, AnOldDatabaseGainsTheAddedColumns) {
  // Writing any file creates the site folder. SQLite creates a missing database file but not the
  // folder above it, so this has to come before exec.
  put("网页/.keep");
  exec(R"sql(
    CREATE TABLE asset_links (kind TEXT NOT NULL, uuid TEXT NOT NULL, resource TEXT NOT NULL,
      PRIMARY KEY (kind, uuid));
    CREATE TABLE session_state (id INTEGER PRIMARY KEY CHECK (id = 1),
      summary TEXT NOT NULL DEFAULT '', last_user TEXT NOT NULL DEFAULT '',
      last_reply TEXT NOT NULL DEFAULT '', last_agent TEXT NOT NULL DEFAULT '',
      pending_question TEXT NOT NULL DEFAULT '', guide_on INTEGER NOT NULL DEFAULT 0,
      checkpoint_id TEXT NOT NULL DEFAULT '');
    CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL,
      text TEXT NOT NULL);
    CREATE TABLE time_jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
      instruction TEXT NOT NULL, schedule_type TEXT NOT NULL);
    INSERT INTO asset_links VALUES ('image', 'u1', '物料/a.png');
    INSERT INTO session_state(id, summary) VALUES (1, 'kept');
    INSERT INTO memories(kind, text) VALUES ('fact', 'f');
    INSERT INTO time_jobs(name, instruction, schedule_type) VALUES ('j', 'i', 'daily');
  )sql");
  // Opening the site is what upgrades the tables. The queries below name the added columns and
  // would fail to prepare without it.
  Store s = open();
  EXPECT_EQ(rows("SELECT kind, uuid, resource, updated FROM asset_links"), "image|u1|物料/a.png|");
  // Twelve columns give eleven separators. The two zeros are topic_cut and resume_inject, the
  // integer columns; the added text columns read as empty.
  EXPECT_EQ(rows("SELECT summary, interrupt_id, pending_experience, ask_calls, pending_plan, "
                 "pending_work, constraints, topic_cut, session_id, work_id, resume_work, "
                 "resume_inject FROM session_state"),
            "kept|||||||0||||0");
  EXPECT_EQ(rows("SELECT text, scope FROM memories"), "f|");
  EXPECT_EQ(rows("SELECT name, resume_work, resume_pending, close_hint FROM time_jobs"), "j|||");
  // The old database had no phrase_lexicon at all, so the full seed is written: 53 exact phrases
  // and 5 prefix ones.
  EXPECT_EQ(one("SELECT count(*) FROM phrase_lexicon"), "58");
  EXPECT_THAT(s.Close(), IsOk());
}

// The seed order shows in the ids: 1 to 53 are the exact phrases and 54 to 58 the prefix ones. A
// phrase may occur once per match type, as 继续 does with max_runes 0 for exact and 5 for prefix.
// Inserting a phrase in the middle shifts the ids these queries rely on.
TEST_F(LocalfsSchemaTest, ThePhraseSeedInOrder) {
  Store s = open();
  EXPECT_EQ(one("SELECT count(*) FROM phrase_lexicon WHERE kind = 'continue' AND "
                "match_type = 'exact' AND max_runes = 0"),
            "53");
  EXPECT_EQ(rows("SELECT phrase, match_type, max_runes FROM phrase_lexicon ORDER BY id LIMIT 2"),
            "继续|exact|0;接着|exact|0");
  EXPECT_EQ(rows("SELECT phrase FROM phrase_lexicon WHERE id BETWEEN 50 AND 53 ORDER BY id"),
            "别停;别停下;接着搞;搞下去");
  EXPECT_EQ(rows("SELECT phrase, match_type, max_runes FROM phrase_lexicon WHERE id > 53 "
                 "ORDER BY id"),
            "继续|prefix|5;接着|prefix|5;往下|prefix|5;请继续|prefix|5;请接着|prefix|5");
  EXPECT_THAT(s.Close(), IsOk());
}

TEST_F(LocalfsSchemaTest, ReopeningChangesNoRowAndRestoresDeletedSeeds) {
  Store s = open();
  // No file 网页/a.html is written in this test, so the last check also shows that reopening keeps a
  // link whose page is not on disk.
  ASSERT_THAT(s.bindPage("u1", "网页/a.html", "A", "/a"), IsOk());
  ASSERT_THAT(s.Close(), IsOk());
  // Three kinds of edit are made between the two opens: a seed row deleted, a seed row changed and
  // a row of the user's own added. Only the first may be undone by the next open.
  exec("DELETE FROM phrase_lexicon WHERE phrase = '别停' AND match_type = 'exact';"
       "UPDATE phrase_lexicon SET max_runes = 9 WHERE phrase = '继续' AND match_type = 'prefix';"
       "INSERT INTO phrase_lexicon(kind, phrase, match_type) VALUES ('continue', '冲', 'exact');");
  // 别停 is left out because its row returns during the next open. The ids are part of SELECT *, so
  // the other rows must keep theirs as well; 别停下 is a different phrase and stays in the
  // comparison.
  const std::string before = rows("SELECT * FROM phrase_lexicon WHERE phrase != '别停' ORDER BY id");

  Store again = open();
  EXPECT_EQ(rows("SELECT * FROM phrase_lexicon WHERE phrase != '别停' ORDER BY id"), before);
  // A count of 1 means the deleted seed came back and was not inserted twice.
  EXPECT_EQ(one("SELECT count(*) FROM phrase_lexicon WHERE phrase = '别停'"), "1");
  // The seed value is 5. Reading 9 shows that seeding leaves an existing row alone instead of
  // resetting it.
  EXPECT_EQ(one("SELECT max_runes FROM phrase_lexicon WHERE phrase = '继续' AND match_type = 'prefix'"),
            "9");
  EXPECT_EQ(rows("SELECT uuid, resource, title, path FROM page_links"), "u1|网页/a.html|A|/a");
  EXPECT_THAT(again.Close(), IsOk());
}

TEST_F(LocalfsSchemaTest, EnsureColumnAddsOnlyWhatIsMissing) {
  put(".keep");
  auto db = side();
  ASSERT_THAT(db.exec("CREATE TABLE t (a TEXT, Bb TEXT)"), IsOk());
  // Column a exists without NOT NULL or a default. The call succeeds and leaves it so, as "a TEXT
  // 0 - 0" below shows: only the name is looked at, and a differing declaration is not applied.
  EXPECT_THAT(internal::ensureColumn(db, "t", "a", "TEXT NOT NULL DEFAULT ''"), IsOk());
  // Names compare exactly; SQLite itself refuses "bb" beside "Bb".
  EXPECT_THAT(internal::ensureColumn(db, "t", "c", "INTEGER NOT NULL DEFAULT 7"), IsOk());
  EXPECT_EQ(columns("t"), "a TEXT 0 - 0;Bb TEXT 0 - 0;c INTEGER 1 7 0");
  EXPECT_THAT(internal::ensureColumn(db, "t", "bb", "TEXT"),
              tevako::testing::HasMessage(::testing::HasSubstr("duplicate column")));
}

}  // namespace
}  // namespace tevako::localfs
