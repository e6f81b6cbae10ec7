/*
 * Exercises the version history that a site store keeps for a file: committing content, listing
 * and reading versions, and deleting them. The fixture helpers turn each commit into a short
 * string and each listing into a plain vector, newest first, so a test reads as a series of
 * expected states. Versions and the file on disk are checked side by side, because deleting a
 * version may rewrite the file.
 */
#include <thread>
#include <vector>

#include "file_ops_fixture.h"
#include "localfs/errors.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

class LocalfsVersionsTest : public FileOpsTest {
 protected:
  // Folds the number and the outcome into one string: "1 kept" means the history stands at version
  // 1 and nothing was added. A failed commit also returns "error", so the caller's comparison
  // fails as well.
  std::string commit(std::string_view rel, std::string_view content) {
    auto c = s_.CommitVersion(rel, content);
    EXPECT_THAT(c, IsOk());
    if (!c.ok()) return "error";
    return std::to_string(c->Version) + (c->Added ? " added" : " kept");
  }
  std::vector<int64_t> versions(std::string_view rel) {
    auto v = s_.FileVersions(rel);
    EXPECT_THAT(v, IsOk());
    return v.valueOr({});
  }
  // A file whose versions 1..n hold "v1".."vn" and which itself holds `now`.
  void history(std::string_view rel, int n, std::string_view now) {
    // The first commit has to differ from what the file holds; with "v1" already there it would
    // return "0 kept" and start no history.
    put(rel, "v0");
    for (int i = 1; i <= n; ++i) ASSERT_EQ(commit(rel, "v" + std::to_string(i)), std::to_string(i) + " added");
    put(rel, now);
  }
};

TEST_F(LocalfsVersionsTest, CommitStartsOnlyWithChangedContent) {
  put("网页/a.html", "same");
  EXPECT_EQ(commit("网页/a.html", "same"), "0 kept");
  EXPECT_THAT(versions("网页/a.html"), IsEmpty());
  // A missing file compares like an empty one, so empty content is no change, while "x" becomes
  // version 1.
  EXPECT_EQ(commit("网页/missing.html", ""), "0 kept");
  EXPECT_EQ(commit("网页/missing.html", "x"), "1 added");
  EXPECT_EQ(commit("网页/a.html", "next"), "1 added");
  EXPECT_EQ(commit("网页/a.html", "next"), "1 kept");
  EXPECT_EQ(commit("网页/a.html", "again"), "2 added");
  EXPECT_THAT(versions("网页/a.html"), ElementsAre(2, 1));
  EXPECT_EQ(s_.ReadVersion("网页/a.html", 1).valueOr("?"), "next");
  EXPECT_THAT(s_.ReadVersion("网页/a.html", 7), ErrorIs(kErrNoRows));
  // Keys are the site path the spelling reads as: every spelling of the
  // file shares its one history.
  EXPECT_THAT(versions("网页//a.html"), ElementsAre(2, 1));
}

TEST_F(LocalfsVersionsTest, ConcurrentCommitsOfOneFileAllLand) {
  put("网页/a.html", "v0");
  constexpr int kEach = 40;
  std::vector<std::string> failures[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The text is unique per thread and round, so no commit may come back as kept.
        auto c = s_.CommitVersion("网页/a.html", "thread " + std::to_string(t) + " " + std::to_string(i));
        // Each thread appends to its own vector, which needs no lock; the vectors are read after
        // the joins.
        if (!c.ok()) failures[t].push_back(c.error().message());
        else if (!c->Added) failures[t].push_back("not added");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(failures[0], IsEmpty());
  EXPECT_THAT(failures[1], IsEmpty());
  EXPECT_EQ(versions("网页/a.html").size(), 2u * kEach);
  EXPECT_EQ(one("SELECT max(version) FROM file_versions"), std::to_string(2 * kEach));
}

TEST_F(LocalfsVersionsTest, LockedPathsRefuse) {
  history("网页/a.html", 2, "now");
  // The lock comes after history(), whose commits it would refuse. Locking the folder covers the
  // file inside it.
  ASSERT_THAT(s_.SetLock("网页", true), IsOk());
  EXPECT_THAT(s_.CommitVersion("网页/a.html", "x"), ErrorIs(kErrLocked));
  EXPECT_THAT(s_.DeleteVersion("网页/a.html", 2), ErrorIs(kErrLocked));
  EXPECT_THAT(versions("网页/a.html"), ElementsAre(2, 1));
}

TEST_F(LocalfsVersionsTest, DeletingTheNewestWritesTheNextBack) {
  history("网页/a.html", 3, "v3");
  // The result is the newest version left, here 2.
  EXPECT_EQ(s_.DeleteVersion("网页/a.html", 3).valueOr(-1), 2);
  EXPECT_EQ(read("网页/a.html"), "v2");
  EXPECT_THAT(steps(), ElementsAre("modify 网页/a.html"));
  // The freed number is taken again.
  EXPECT_EQ(commit("网页/a.html", "w"), "3 added");
}

// Deleting an older version leaves the file alone: the file holds the
// newest content (or the user's later edits), which must not be replaced.
TEST_F(LocalfsVersionsTest, DeletingAnOlderVersionLeavesTheFileAlone) {
  history("网页/a.html", 3, "edited after v3");
  EXPECT_EQ(s_.DeleteVersion("网页/a.html", 2).valueOr(-1), 3);
  EXPECT_EQ(read("网页/a.html"), "edited after v3");
  EXPECT_THAT(versions("网页/a.html"), ElementsAre(3, 1));
  EXPECT_EQ(s_.DeleteVersion("网页/a.html", 9).valueOr(-1), 3);  // no such version
  EXPECT_EQ(read("网页/a.html"), "edited after v3");
  EXPECT_THAT(steps(), IsEmpty());
}

TEST_F(LocalfsVersionsTest, DeletingTheOnlyVersion) {
  history("网页/a.html", 1, "now");
  // With no version left the result is 0, and there is nothing to write back.
  EXPECT_EQ(s_.DeleteVersion("网页/a.html", 1).valueOr(-1), 0);
  EXPECT_EQ(read("网页/a.html"), "now");
  EXPECT_THAT(versions("网页/a.html"), IsEmpty());
}

TEST_F(LocalfsVersionsTest, BinaryContentSurvives) {
  // The explicit length keeps the bytes after the NUL; without it the string would end after four.
  const std::string bytes("\x89PNG\0\xff\x01", 7);
  put("物料/a.png", "old");
  EXPECT_EQ(commit("物料/a.png", bytes), "1 added");
  EXPECT_EQ(s_.ReadVersion("物料/a.png", 1).valueOr("?"), bytes);
}

}  // namespace
}  // namespace tevako::localfs
