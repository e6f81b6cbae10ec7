/*
 * Checks the database rows that tie pages, assets and file versions to paths in the site. bindPage
 * links a uuid to a page file, follow carries rows to a new path, and unbindResource drops the
 * links of a path. The tests plant rows with SQL, make one call and compare the tables as text.
 * Failures are forced with triggers, to show that a call which fails halfway leaves the tables as
 * they were.
 */
#include "localfs/errors.h"
#include "localfs/internal/tables.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

using LocalfsBindingsTest = OpenSiteTest;

TEST_F(LocalfsBindingsTest, BindPageRefusesAndMoves) {
  // The files must really exist, because a second binding is refused just as long as the first
  // file is still on disk.
  put("网页/a.html");
  put("网页/b.html");
  ASSERT_THAT(s_.bindPage(" u1 ", "网页/a.html", "A", "/a"), IsOk());
  // The fallback "?" keeps a failed lookup apart from a real answer; in the next line it would
  // make the result non-empty and fail the check.
  EXPECT_EQ(s_.lookupPage("u1").valueOr(std::nullopt).value_or("?"), "网页/a.html");
  EXPECT_FALSE(s_.lookupPage("nope").valueOr(std::string("?")).has_value());

  EXPECT_THAT(s_.bindPage(" ", "网页/a.html", "", ""), HasMessage("本地页面标识对不上: 空标识"));
  EXPECT_THAT(s_.bindPage("u1", "", "", ""), ErrorIs(kErrMismatch));
  // Bound to a file that still exists: refused, nothing changes.
  EXPECT_THAT(s_.bindPage("u1", "网页/b.html", "B", "/b"),
              HasMessage("本地页面标识对不上: 网页/a.html 与 网页/b.html"));
  // The refused call brought a new title and path as well; none of it may reach the row.
  EXPECT_EQ(rows("SELECT uuid, resource, title, path FROM page_links"), "u1|网页/a.html|A|/a");

  // Rebinding the same file updates it; once the file is gone the binding moves.
  ASSERT_THAT(s_.bindPage("u1", "网页/a.html", "A2", "/a2"), IsOk());
  EXPECT_EQ(rows("SELECT uuid, resource, title, path FROM page_links"), "u1|网页/a.html|A2|/a2");
  // Removing the file frees the uuid, so the same call that was refused above now moves the
  // binding.
  std::filesystem::remove(tmp_ / "site/网页/a.html");
  ASSERT_THAT(s_.bindPage("u1", "网页/b.html", "B", "/b"), IsOk());
  EXPECT_EQ(rows("SELECT uuid, resource, title, path FROM page_links"), "u1|网页/b.html|B|/b");

  // Another uuid taking the resource replaces the old row of that resource.
  ASSERT_THAT(s_.bindPage("u2", "网页/b.html", "B", "/b"), IsOk());
  EXPECT_EQ(rows("SELECT uuid, resource FROM page_links"), "u2|网页/b.html");
}

TEST_F(LocalfsBindingsTest, BindPageIsOneTransaction) {
  ASSERT_THAT(s_.bindPage("u1", "网页/a.html", "A", "/a"), IsOk());
  // Aborts an insert with this title. Rebinding u1 to its own file is not refused, so the call
  // gets as far as the database and fails there.
  exec("CREATE TRIGGER no_boom BEFORE INSERT ON page_links WHEN NEW.title = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  // The database's error says what was being done, and in which file.
  EXPECT_THAT(s_.bindPage("u1", "网页/a.html", "boom", "/a"),
              HasMessage("binding page u1 to 网页/a.html in " + site() + "/site.db: boom refused"));
  // The delete before the failed insert is undone with it.
  EXPECT_EQ(rows("SELECT uuid, resource, title FROM page_links"), "u1|网页/a.html|A");
}

TEST_F(LocalfsBindingsTest, FollowCarriesRowsAlong) {
  // The page index table has to be created before rows can be planted in it.
  ASSERT_THAT(internal::ensurePageIndexTable(s_), IsOk());
  // The rows include neighbours that a careless match would catch: img2 shares the prefix of img,
  // and IMG differs in case, which SQLite's LIKE ignores for ASCII letters. Rows already at the
  // destination 草稿/a.html stand for an older file there.
  exec(R"sql(
    INSERT INTO file_versions VALUES ('网页/a.html', 1, 'a1'), ('网页/a.html', 2, 'a2'),
      ('草稿/a.html', 1, 'old draft'), ('网页/img/x.png', 1, 'x'), ('网页/img2/x.png', 1, 'y'),
      ('网页/IMG/x.png', 1, 'z');
    INSERT INTO page_links VALUES ('u1', '网页/a.html', 'A', '/a'), ('u9', '草稿/a.html', '', '');
    INSERT INTO asset_links VALUES ('image', 'i1', '网页/img/x.png', ''),
      ('image', 'i2', '网页/img2/x.png', '');
    INSERT INTO page_index(resource, content_hash) VALUES ('网页/a.html', 'h1'), ('草稿/a.html', 'h0');
  )sql");

  // The target is normalised to 草稿/a.html. Its old rows give way to the moved ones: versions a1
  // and a2 replace "old draft", u1 replaces u9, and h1 replaces h0.
  ASSERT_THAT(s_.follow("网页/a.html", "./草稿//a.html"), IsOk());
  EXPECT_EQ(rows("SELECT resource, version, content FROM file_versions WHERE resource LIKE '%a.html' "
                 "ORDER BY resource, version"),
            "草稿/a.html|1|a1;草稿/a.html|2|a2");
  EXPECT_EQ(rows("SELECT uuid, resource FROM page_links"), "u1|草稿/a.html");
  EXPECT_EQ(rows("SELECT resource, content_hash FROM page_index"), "草稿/a.html|h1");

  // For a folder the leading part of each path below it is exchanged, so 网页/img/x.png becomes
  // 物料/图片/x.png.
  ASSERT_THAT(s_.follow("网页/img", "物料/图片"), IsOk());
  EXPECT_EQ(rows("SELECT resource FROM file_versions WHERE content IN ('x', 'y', 'z') ORDER BY content"),
            "物料/图片/x.png;网页/img2/x.png;网页/IMG/x.png");
  EXPECT_EQ(rows("SELECT uuid, resource FROM asset_links ORDER BY uuid"),
            "i1|物料/图片/x.png;i2|网页/img2/x.png");

  // The paths are equal once the trailing slash is gone. Treating this as a move would mean
  // clearing the destination, and with it the very rows to be kept.
  EXPECT_THAT(s_.follow("草稿/a.html", "草稿/a.html/"), IsOk());  // same path: nothing to do
  EXPECT_EQ(rows("SELECT uuid, resource FROM page_links"), "u1|草稿/a.html");
}

TEST_F(LocalfsBindingsTest, FollowIsAllOrNothing) {
  // The trigger blocks the update of asset_links, one of several tables a move touches. The row
  // under 草稿/a is at the destination, so the comparison also covers the clearing done there.
  exec(R"sql(
    INSERT INTO file_versions VALUES ('网页/a/b.html', 1, 'b'), ('草稿/a/c.html', 1, 'c');
    INSERT INTO page_links VALUES ('u1', '网页/a/b.html', '', '');
    INSERT INTO asset_links VALUES ('doc', 'd1', '网页/a/f.pdf', '');
    CREATE TRIGGER no_move BEFORE UPDATE ON asset_links BEGIN SELECT RAISE(ABORT, 'stuck'); END;
  )sql");
  // Both tables are joined into one text, so a change in either shows up in a single comparison.
  const std::string before =
      rows("SELECT resource FROM file_versions ORDER BY 1") + "#" + rows("SELECT resource FROM page_links");
  EXPECT_THAT(s_.follow("网页/a", "草稿/a"),
              HasMessage("moving the rows of 网页/a to 草稿/a in " + site() + "/site.db: stuck"));
  EXPECT_EQ(rows("SELECT resource FROM file_versions ORDER BY 1") + "#" +
                rows("SELECT resource FROM page_links"),
            before);
}

TEST_F(LocalfsBindingsTest, UnbindTakesThePathAndWhatIsUnder) {
  // u1 is the path itself and u2 lies below it; both must go. u3 shares the leading characters
  // without the slash, and i2 differs in case, so both must stay.
  exec(R"sql(
    INSERT INTO page_links VALUES ('u1', '网页/a', '', ''), ('u2', '网页/a/b.html', '', ''),
      ('u3', '网页/ab.html', '', '');
    INSERT INTO asset_links VALUES ('image', 'i1', '网页/a/x.png', ''), ('image', 'i2', '网页/A/x.png', '');
    INSERT INTO file_versions VALUES ('网页/a/b.html', 1, 'kept');
  )sql");
  ASSERT_THAT(s_.unbindResource("网页/a"), IsOk());
  EXPECT_EQ(rows("SELECT uuid FROM page_links"), "u3");
  EXPECT_EQ(rows("SELECT uuid FROM asset_links"), "i2");
  // Versions are history, not links, and outlive the unbinding.
  EXPECT_EQ(one("SELECT count(*) FROM file_versions"), "1");
}

TEST_F(LocalfsBindingsTest, EarliestPreContentOfLegacySnapshots) {
  // Asked before any snapshot exists, the call succeeds with no content. The table and its two
  // indexes are there afterwards, and the insert below relies on that.
  auto none = s_.EarliestPreContent("网页/a.html");
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_master WHERE name LIKE 'idx_turn_snapshots_%'"), "2");

  // The earliest row has an empty pre_content and is passed over, so the answer is "first" from t2
  // and neither "" nor "second".
  exec(R"sql(
    INSERT INTO turn_snapshots(turn_id, resource, action, pre_content, post_content)
    VALUES ('t1', '网页/a.html', 'write', '', 'x'), ('t2', '网页/a.html', 'write', 'first', 'y'),
           ('t3', '网页/a.html', 'write', 'second', 'z');
  )sql");
  // The path is normalised before the lookup; the rows hold the clean form.
  auto got = s_.EarliestPreContent("./网页//a.html");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->value_or("?"), "first");
}

}  // namespace
}  // namespace tevako::localfs
