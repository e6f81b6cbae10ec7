// Every spelling of a path reaches the same file, the same keys and the
// same ledger steps, and an undo of a run brings the site back as it was.
#include <filesystem>
#include <map>
#include <random>

#include "file_ops_fixture.h"
#include "localfs/errors.h"

namespace tevako::localfs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

// The snapshot and the bindings together are the state an undo has to restore: the first covers
// the disk, the second the page_links table, which the snapshot leaves out along with the
// database.
class LocalfsOneReadingTest : public FileOpsTest {
 protected:
  // Every file below the site (hidden ones included) with its bytes, and
  // every folder as "<dir>", leaving out the program's own entries.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    const fs::path root = site();
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).string();
      // For an entry directly in the site find gives npos, and substr then returns the whole name.
      const std::string top = rel.substr(0, rel.find('/'));
      // The prefix test also covers the files SQLite keeps beside the database, such as
      // site.db-wal.
      if (top == "ops" || top == "logo" || top == "cache" || top.starts_with("site.db")) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      // Links are tested first because is_directory follows them, and a link to a folder would
      // otherwise be listed as "<dir>". The entry shows that a link is there, not where it leads.
      if (it->is_symlink()) {
        out[rel] = "<link>";
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        out[rel] = "<dir>";
      } else {
        out[rel] = read(rel);
      }
    }
    return out;
  }
  std::string bindings() const {
    return rows("SELECT uuid, resource FROM page_links ORDER BY uuid");
  }
  // Reads the steps of the current run_ from the ledger and hands them to UndoLocal. A failed read
  // is reported and continues with an empty list. The restored paths are not looked at, since
  // tests compare the whole state.
  core::Status undo() {
    auto list = ops::ListRunSteps(site(), run_);
    EXPECT_THAT(list, IsOk());
    std::vector<std::string> restored;
    return s_.UndoLocal(list.valueOr({}), restored);
  }
};

TEST_F(LocalfsOneReadingTest, VersionsOfEverySpellingExtendOneHistory) {
  put("网页/v.html", "v0");
  ASSERT_THAT(s_.CommitVersion("网页/v.html", "v1"), IsOk());
  // The three writes below belong to a turn, and each is expected to add a version to the one
  // committed by hand, giving versions 2 to 4.
  s_.TurnID = "turn-1";
  ASSERT_THAT(s_.Write("./网页/v.html", "v2"), IsOk());
  ASSERT_THAT(s_.Write(site() + "/网页/v.html", "v3"), IsOk());
  // "%76" reads as "v", so this is the same file again. All four versions must share one resource
  // key; a key taken from the typed path would start a second history.
  ASSERT_THAT(s_.Write("网页/%76.html", "v4"), IsOk());
  EXPECT_EQ(rows("SELECT resource, version, content FROM file_versions ORDER BY version"),
            "网页/v.html|1|v1;网页/v.html|2|v2;网页/v.html|3|v3;网页/v.html|4|v4");
  auto listed = s_.FileVersions("./网页/v.html");
  ASSERT_THAT(listed, IsOk());
  // Versions are listed newest first.
  EXPECT_THAT(*listed, ElementsAre(4, 3, 2, 1));
  EXPECT_EQ(s_.ReadVersion(site() + "/网页/v.html", 2).valueOr("?"), "v2");
}

TEST_F(LocalfsOneReadingTest, ALockTakenThroughALinkLocksTheFolderItLeadsTo) {
  put("物料/real/a.txt", "a");
  // A relative link target is resolved from the folder holding the link, so "../物料/real" seen from
  // 网页 leads to 物料/real in the site.
  fs::create_directory_symlink("../物料/real", fs::path(site()) / "网页/alias");
  ASSERT_THAT(s_.SetLock("网页/alias", true), IsOk());
  EXPECT_EQ(one("SELECT group_concat(resource) FROM file_locks"), "物料/real");
  // The lock must hold for the real path and for the way through the link, since both reach the
  // same bytes.
  EXPECT_THAT(s_.Write("物料/real/a.txt", "b"), ErrorIs(kErrLocked));
  EXPECT_THAT(s_.Write("网页/alias/a.txt", "b"), ErrorIs(kErrLocked));
  EXPECT_EQ(read("物料/real/a.txt"), "a");
  ASSERT_THAT(s_.SetLock("网页/alias", false), IsOk());
  EXPECT_EQ(one("SELECT count(*) FROM file_locks"), "0");

  // A row stored as spelled before keys were resolved keeps locking what it
  // names, and unlocking through the link takes it off.
  exec("INSERT INTO file_locks(resource) VALUES('网页/alias')");
  EXPECT_THAT(s_.Write("网页/alias/a.txt", "b"), ErrorIs(kErrLocked));
  ASSERT_THAT(s_.SetLock("网页/alias", false), IsOk());
  EXPECT_EQ(one("SELECT count(*) FROM file_locks"), "0");
  EXPECT_THAT(s_.Write("网页/alias/a.txt", "b"), IsOk());
}

TEST_F(LocalfsOneReadingTest, PageSettersAndMetaGoByTheResolvedPath) {
  page("网页/a.html", "u1");
  // The blanks around the path are dropped, and "/新" is what gets stored.
  ASSERT_THAT(s_.SetPagePath("./网页/a.html", " /新 "), IsOk());
  ASSERT_THAT(s_.SetInNav(site() + "/网页/a.html", true), IsOk());
  // "%61" reads as "a", so this finds the meta written through the two other spellings.
  auto m = s_.readMeta("网页/%61.html");
  ASSERT_THAT(m, IsOk());
  EXPECT_EQ(m->path, "/新");
  EXPECT_TRUE(m->inNav);
  EXPECT_EQ(bindings(), "u1|网页/a.html");
  // A meta file under the escaped name would mean that the path was used as typed.
  EXPECT_FALSE(has("网页/.%61.html.page.json"));
}

TEST_F(LocalfsOneReadingTest, UndoBringsPagesMetaAndBindingsBack) {
  page("网页/p.html", "u-p", "<p>p</p>");
  const auto before = snapshot();
  const std::string boundBefore = bindings();

  // The run makes a page, renames it and removes it, then renames, moves and removes one that was
  // there before. The undo has to walk p.html back from 草稿/p2.html through 网页/p2.html, and must
  // not leave the new page behind.
  auto q = s_.WritePage("u-q", "Q", "/q", "<p>q</p>", std::nullopt);
  ASSERT_THAT(q, IsOk());
  ASSERT_THAT(s_.Rename(*q, "Q2.html"), IsOk());
  ASSERT_THAT(s_.Remove("网页/Q2.html"), IsOk());
  ASSERT_THAT(s_.Rename("网页/p.html", "p2.html"), IsOk());
  ASSERT_THAT(s_.MoveInto("网页/p2.html", "草稿"), IsOk());
  ASSERT_THAT(s_.Remove("草稿/p2.html"), IsOk());
  // Both pages are unbound at this point, so the binding found after the undo must have been put
  // back by it.
  EXPECT_EQ(bindings(), "");

  ASSERT_THAT(undo(), IsOk());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(bindings(), boundBefore);
  EXPECT_EQ(s_.lookupPage("u-p").valueOr(std::nullopt), std::optional<std::string>("网页/p.html"));
  EXPECT_EQ(s_.lookupPage("u-q").valueOr(std::nullopt), std::nullopt);
}

// Random runs of writes, folders, moves, renames, removals and versions,
// each path typed in one of the spellings a model uses, undone through the
// ledger: the site must be as it was before every run.
TEST_F(LocalfsOneReadingTest, SeededRunsThroughEverySpellingUndoCompletely) {
  put("网页/a.html", "<p>a</p>");
  put("网页/sub/b.html", "<p>b</p>");
  put("文档/c.txt", "c");
  put("文档/d/e.txt", "e");
  put("草稿/f.html", "f");
  page("网页/p.html", "u-p", "<p>p</p>");
  fs::create_directory_symlink("文档", fs::path(site()) / "lnk");
  ASSERT_THAT(s_.CommitVersion("文档/c.txt", "c1"), IsOk());

  // Some of these files and folders do not exist at the start, so the runs also meet missing
  // sources and create new folders.
  const std::vector<std::string> files = {"网页/a.html", "网页/sub/b.html", "文档/c.txt",
                                          "文档/d/e.txt", "草稿/f.html", "网页/p.html",
                                          "网页/new.html", "文档/d/new.txt", "文档/x/y/z.txt"};
  const std::vector<std::string> folders = {"网页", "网页/sub", "文档", "文档/d", "草稿",
                                            "文档/x", "网页/new"};
  const std::vector<std::string> names = {"n1.html", "n2.txt", "%41.txt", "b.html", "e.txt"};

  // The generator is seeded with the loop number, and the trace names it, so a failing run can be
  // repeated by itself.
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto before = snapshot();
    const std::string boundBefore = bindings();
    // A fresh run id for each seed keeps the ledger steps apart, so the undo reads just the steps
    // of this round.
    run_ = ops::NewRunID();
    s_.RunID = run_;
    // Odd seeds run inside a turn and even ones without, so both ways of writing are undone.
    s_.TurnID = seed % 2 ? "turn" : "";
    std::mt19937 rng(seed);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    // One of the spellings of a site path.
    auto spell = [&](const std::string& rel) -> std::string {
      switch (rng() % 6) {
        case 0: return "./" + rel;
        case 1: return site() + "/" + rel;
        case 2: return "网页/../" + rel;
        case 3: {
          // The last byte of an ASCII name escaped ("%41" style).
          const size_t at = rel.find_last_of("abcdefghijklmnopqrstuvwxyz");
          if (at == std::string::npos) return rel;
          char buf[4];
          std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(rel[at]));
          return rel.substr(0, at) + buf + rel.substr(at + 1);
        }
        // 文档/ is 7 bytes in UTF-8, two characters of 3 bytes and the slash, so 文档/c.txt becomes
        // lnk/c.txt. The bare folder 文档 has no slash and keeps its spelling.
        case 4: return rel.starts_with("文档/") ? "lnk/" + rel.substr(7) : rel;
        default: return rel;
      }
    };
    // The results are ignored on purpose: many random operations are refused, and what counts is
    // that the undo restores the state whatever mix succeeded.
    for (int op = 0; op < 8; ++op) {
      switch (rng() % 7) {
        case 0:
        case 1:
          (void)s_.Write(spell(pick(files)), "w" + std::to_string(rng() % 3));
          break;
        case 2:
          (void)s_.Mkdir(spell(pick(folders)), "m" + std::to_string(rng() % 2));
          break;
        case 3: {
          const std::string f = pick(files);
          // A folder move records no steps, so an undo could not reverse it; just regular files
          // are moved here. symlink_status does not follow a link in the last place.
          if (fs::is_regular_file(fs::symlink_status(fs::path(site()) / f))) {
            (void)s_.MoveInto(spell(f), spell(pick(folders)));
          }
          break;
        }
        case 4:
          (void)s_.Rename(spell(rng() % 2 ? pick(files) : pick(folders)), pick(names));
          break;
        case 5:
          (void)s_.Remove(spell(rng() % 3 ? pick(files) : pick(folders)));
          break;
        default: {
          const std::string f = pick(files);
          auto v = s_.CommitVersion(spell(f), "v" + std::to_string(seed));
          // Deletes only a version that this operation added, about half the time. Versions
          // themselves are not compared afterwards, because the snapshot skips the database.
          if (v.ok() && v->Added && rng() % 2) (void)s_.DeleteVersion(spell(f), v->Version);
          break;
        }
      }
    }
    // The next seed starts from what this undo leaves, so the test stops at the first difference
    // and does not build on a damaged site.
    ASSERT_THAT(undo(), IsOk());
    ASSERT_EQ(snapshot(), before);
    ASSERT_EQ(bindings(), boundBefore);
  }
}

}  // namespace
}  // namespace tevako::localfs
