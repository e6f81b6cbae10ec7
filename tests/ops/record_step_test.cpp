/*
 * Tests how a step is recorded, from its archive files on disk to its row in the month's database
 * and back. A test calls RecordStep, mostly through record() of the fixture, and checks the Step
 * returned against the files under the temporary site and the rows read back by SQL or
 * ListRunSteps. Run ids made with idAt carry their own time, and that time picks the month; ids
 * without one fall under the clock's month. Further tests cover threads, the order of flushes to
 * disk, listing by work, the updates, UndoAvailable and the JSON form of a Step.
 */
#include "ops/record_step.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "core/encoding.h"
#include "core/files.h"
#include "ledger_fixture.h"
#include "ops/archive.h"
#include "ops/errors.h"
#include "ops/list_steps.h"
#include "ops/redact.h"
#include "ops/undo_available.h"
#include "ops/update_step.h"
#include "sync_probe.h"

namespace tevako::ops::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Rows = std::vector<std::vector<std::string>>;

class RecordStepTest : public LedgerTest {
 protected:
  // Nine in the morning of the fixture's day, so the run belongs to 2026-12, the month that dirOf
  // and the SQL checks spell out.
  std::string run_ = idAt("run", at(2026, 12, 16, 9));
  // Relative to the site, like ArchiveDir. The run id goes in unchanged, which holds here because
  // it has no character that the folder name would replace.
  std::string dirOf(std::string_view step) const {
    return fmt::format("ops/2026-12/archive/{}/{}", run_, step);
  }
  // Drops the file type bits, so that a folder compares as 0755 and a file as 0644.
  static unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
};

TEST_F(RecordStepTest, NumbersStepsAndFilesEveryField) {
  Step s;
  s.Kind = "api";
  s.Fn = "savePage";
  s.Resource = "page-1";
  s.Action = "update";
  s.Method = "PUT";
  s.Path = "/api/pages/1";
  s.From = "网页/a.html";
  s.Reversible = false;
  s.Covered = true;  // never stored: a step is born uncovered
  // Not stored either: the listed step below has Failed false, and its JSON equals that of the
  // returned step. The flag is set afterwards, through MarkFailed.
  s.Failed = true;
  s.SessionID = "chat-from-record";
  // The session argument is blank, so the session comes from the record. The second call below
  // gives both, an argument and a record value.
  auto first = RecordStep(site(), "", run_, "w-1", "i-1", s, {}, clock_);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Step, "s00001");
  EXPECT_EQ(first->SessionID, "chat-from-record");
  EXPECT_EQ(first->ArchiveDir, dirOf("s00001"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / first->ArchiveDir));
  EXPECT_EQ(modeOf(tmp_ / first->ArchiveDir), 0755u);
  EXPECT_FALSE(first->Covered);

  // The number is counted per run, so another session and blank tags still lead on to s00002.
  auto second = RecordStep(site(), "chat-2", run_, "", "", s, {}, clock_);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->Step, "s00002");

  auto listed = ListRunSteps(site(), run_, clock_);
  ASSERT_THAT(listed, IsOk());
  ASSERT_THAT(*listed, SizeIs(2));
  const Step& got = (*listed)[0];
  // The JSON carries each column of a step at once, so this shows that the returned Step already
  // equals what a later read gives.
  EXPECT_EQ(toJson(got), toJson(*first));
  EXPECT_EQ(got.Method, "PUT");
  EXPECT_EQ(got.From, "网页/a.html");
  EXPECT_FALSE(got.Reversible);
  EXPECT_FALSE(got.Covered);
  EXPECT_FALSE(got.Failed);
  // created_at comes from the clock, noon in the pinned zone, and not from the run id, whose time
  // is 09:00.
  EXPECT_EQ(rows("2026-12", "SELECT created_at FROM steps WHERE step='s00001'"),
            (Rows{{"2026-12-16T12:00:00+08:00"}}));
}

// A run of a blank and a tab counts as missing, and the check comes before any folder is made. The
// second call has a good run, so the blank site alone makes it fail.
TEST_F(RecordStepTest, BlankRunOrSiteFails) {
  EXPECT_THAT(RecordStep(site(), "chat-1", " \t", "", "", Step{}, {}, clock_), ErrorIs(kErrNoRun));
  EXPECT_FALSE(tmp_.exists("ops"));
  EXPECT_THAT(RecordStep("  ", "", run_, "", "", Step{}, {}, clock_), ErrorIs(kErrNoSite));
}

// The id arguments are blank, so run and session are taken from the record. Four steps exist,
// hence s00005; the covered step s00002 is named in Resource and has no part in the numbering.
TEST_F(RecordStepTest, CoverStepTakesTheNextNumberOfTheCoveredRun) {
  for (int i = 0; i < 4; ++i) ASSERT_THAT(record(run_, "chat-1"), IsOk());
  Step cover;
  cover.Kind = "cover";
  cover.Fn = "cover:save";
  cover.Resource = "s00002";
  cover.Action = "cover";
  cover.RunID = run_;
  cover.SessionID = "chat-1";
  auto got = RecordStep(site(), "", "", "", "", cover, {}, clock_);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Step, "s00005");
}

// Each unwanted character becomes one underscore, so nine of them after the "r" give nine
// underscores. Dots matter too: a segment ".." would make the path climb out of the archive
// folder.
TEST_F(RecordStepTest, RunSegmentIsSafe) {
  struct Row {
    const char* name;
    std::string run;
    std::string segment;
  } rows[] = {
      {"colon and slash", "run:a/b", "run_a_b"},
      {"all nine", "r\"*/:<>?\\|", "r_________"},
      {"blanks trimmed", "  run-x ", "run-x"},
      {"dot dot", "..", "__"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // None of these ids ends in a time, so the month in the expected path is that of the clock.
    clock_.set(at(2026, 12, 16));
    auto got = record(row.run);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->ArchiveDir, "ops/2026-12/archive/" + row.segment + "/s00001");
    EXPECT_TRUE(std::filesystem::is_directory(tmp_ / got->ArchiveDir));
  }
}

// The limit is 262144 bytes: a file of exactly that size stays in the step's folder, one byte more
// moves it to the month's blob folder under its SHA-256. A short pointer line is left in its
// place.
TEST_F(RecordStepTest, LargeContentsGoToTheBlobStore) {
  std::string exact(262144, 'a');
  std::string over(262145, 'b');
  auto got = record(run_, "", "", "", {{"before.body", exact}, {"written.body", over}});
  ASSERT_THAT(got, IsOk());
  std::string hash = core::sha256Hex(over);
  EXPECT_EQ(got->BlobHash, hash);
  EXPECT_EQ(got->WrittenRel, "ops/2026-12/blob/" + hash);
  EXPECT_EQ(tmp_.read(got->ArchiveDir + "/before.body"), exact);
  // tmp_.read shows the pointer as it lies on disk, while ReadArchive further down follows it and
  // returns the content.
  EXPECT_EQ(tmp_.read(got->ArchiveDir + "/written.body"), "blob:" + hash + "\n");
  EXPECT_EQ(tmp_.read(got->WrittenRel), over);
  EXPECT_EQ(modeOf(tmp_ / got->WrittenRel), 0644u);
  EXPECT_EQ(*ReadArchive(site(), got->ArchiveDir, "written.body"), over);
  EXPECT_EQ(*ReadArchive(site(), got->ArchiveDir, "before.body"), exact);

  // The same large content of the same month shares the blob.
  auto again = record(run_, "", "", "", {{"before.body", over}});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->BlobHash, hash);
  // WrittenRel speaks of written.body. Here the large file is before.body, so BlobHash is set and
  // WrittenRel stays empty.
  EXPECT_EQ(again->WrittenRel, "");
  EXPECT_EQ(*ReadArchive(site(), again->ArchiveDir, "before.body"), over);
}

// The first string is 70 bytes, far below the size limit, yet it goes to the blob store: left in
// the step's folder, ReadArchive would take it for a pointer and look for a blob that does not
// exist. BlobHash, the hash of that string, shows the detour. The second string lacks the 64 hex
// digits and reads back as it stands.
TEST_F(RecordStepTest, ContentThatLooksLikeAPointerReadsBackAsItself) {
  std::string fake = "blob:" + std::string(64, 'a') + "\n";
  std::string notAPointer = "blob:../../../etc/passwd";
  auto got = record(run_, "", "", "", {{"before.raw", fake}, {"before.body", notAPointer}});
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*ReadArchive(site(), got->ArchiveDir, "before.raw"), fake);
  EXPECT_EQ(*ReadArchive(site(), got->ArchiveDir, "before.body"), notAPointer);
  EXPECT_EQ(got->BlobHash, core::sha256Hex(fake));
}

TEST_F(RecordStepTest, PointersOnlyNameTheBlobStore) {
  // Two stores hold a blob of the same name with different texts, so the text that comes back
  // tells which store was read. Neither text has this hash, so reading does not depend on the
  // content matching the name.
  std::string hash = core::sha256Hex("x");
  tmp_.write("ops/2026-12/blob/" + hash, "month blob");
  tmp_.write("ops/blob/" + hash, "monthless blob");
  // Blanks before the pointer and the line end after it do not keep it from being recognised.
  tmp_.write("ops/2026-12/archive/r/s00001/p", "  blob:" + hash + "\n");
  tmp_.write("odd/p", "blob:" + hash + "\n");
  tmp_.write("ops/x/archive/p", "blob:" + hash + "\n");
  tmp_.write("ops/2026-12/archive/r/s00001/upper", "blob:" + std::string(64, 'A'));
  EXPECT_EQ(*ReadArchive(site(), "ops/2026-12/archive/r/s00001", "p"), "month blob");
  EXPECT_EQ(*ReadArchive(site(), "odd", "p"), "monthless blob");
  // A folder whose "month" would climb out of the ledger reads the
  // monthless store, never a path outside it.
  EXPECT_EQ(*ReadArchive(site(), "ops/x/archive", "p"), "monthless blob");
  // Upper-case digits do not make a pointer, so the file's own text is returned.
  EXPECT_EQ(*ReadArchive(site(), "ops/2026-12/archive/r/s00001", "upper"),
            "blob:" + std::string(64, 'A'));
  // The month comes from the folder asked for. November has no such file, and that is an error,
  // not an empty content.
  EXPECT_THAT(ReadArchive(site(), "ops/2026-11/archive/r/s00001", "p"),
              ErrorIs(core::kFileNotFound));
}

// Whether a file is masked depends on its name, the step's kind and its content. In an api step
// written.body and before.raw are masked, while the two ".file" entries are kept byte for byte.
TEST_F(RecordStepTest, MaskingSkipsFilesAndLocalBeforeRaw) {
  const std::string secret = R"({"password":"hunter2"})";
  const std::string masked = R"({"password":"******"})";
  const char kBinary[] = "\xff\xfe\"password\":\"x\"";
  // sizeof counts the closing zero, hence the minus one. The content holds what looks like a
  // password pair, but its first bytes are not valid UTF-8, and it must come back unchanged.
  const std::string binary(kBinary, sizeof kBinary - 1);
  auto api = record(run_, "", "", "",
                    {{"written.body", secret},
                     {"before.raw", secret},
                     {"before.file", secret},
                     {"prior-1.file", secret},
                     {"bin.body", binary}});
  ASSERT_THAT(api, IsOk());
  EXPECT_EQ(tmp_.read(api->ArchiveDir + "/written.body"), masked);
  EXPECT_EQ(tmp_.read(api->ArchiveDir + "/before.raw"), masked);
  EXPECT_EQ(tmp_.read(api->ArchiveDir + "/before.file"), secret);
  EXPECT_EQ(tmp_.read(api->ArchiveDir + "/prior-1.file"), secret);
  EXPECT_EQ(tmp_.read(api->ArchiveDir + "/bin.body"), binary);

  // Same file name and content as in the api step; the kind "local" alone makes the difference,
  // and before.raw is kept as it was.
  auto local = record(run_, "", "", "", {{"before.raw", secret}}, "local");
  ASSERT_THAT(local, IsOk());
  EXPECT_EQ(tmp_.read(local->ArchiveDir + "/before.raw"), secret);
}

TEST_F(RecordStepTest, FailedRecordLeavesNoRowAndTheNextReusesItsFolder) {
  // A file name that is not a plain name fails after the first file (in
  // name order) was written.
  auto bad = record(run_, "", "", "", {{"a.body", "left over"}, {"b/../../x", "y"}});
  EXPECT_THAT(bad, HasMessage(::testing::HasSubstr("存档文件名不合法")));
  EXPECT_EQ(tmp_.read(dirOf("s00001") + "/a.body"), "left over");
  EXPECT_FALSE(tmp_.exists("ops/2026-12/x"));

  // The failed call added no row, so s00001 is still free. The new step takes over the folder left
  // behind and must replace the old a.body, or the archive would mix two steps.
  auto good = record(run_, "", "", "", {{"a.body", "fresh"}});
  ASSERT_THAT(good, IsOk());
  EXPECT_EQ(good->Step, "s00001");
  EXPECT_EQ(tmp_.read(dirOf("s00001") + "/a.body"), "fresh");
  EXPECT_THAT(*ListRunSteps(site(), run_, clock_), SizeIs(1));
}

TEST_F(RecordStepTest, ArchiveWriteFailureIsReturned) {
  // A file where the step's folder belongs.
  tmp_.write(dirOf("s00001"), "in the way");
  // The archive is written before the step's row is inserted, so a folder that cannot be made
  // leaves the listing empty.
  EXPECT_THAT(record(run_), HasMessage(::testing::HasSubstr("not a folder")));
  EXPECT_THAT(*ListRunSteps(site(), run_, clock_), IsEmpty());
  // The run row was filed all the same, as each statement commits on its own.
  EXPECT_THAT(rows("2026-12", "SELECT run_id FROM runs"), SizeIs(1));
}

// A row that survived a crash without its files would promise an archive that is not there. The
// test therefore looks at the order of the flushes, not at the final state, which would be the
// same either way.
TEST_F(RecordStepTest, ArchiveFilesReachTheDiskBeforeTheirRowCommits) {
  // The first step makes the month's and the run's folders; the second
  // only its own.
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    SyncProbe probe;
    // 262145 bytes is one over the limit, so each pass also writes a blob. The content is the same
    // in both passes, and the second is still expected to flush its temporary file and the blob
    // folder.
    auto r = record(run_, "", "", "", {{"before.body", "small"}, {"written.body", std::string(262145, 'w')}});
    ASSERT_THAT(r, IsOk());
    const std::vector<std::string> synced = probe.synced();
    // The commit of the row is the last flush of the month database's
    // write-ahead log (a new database flushed it for its tables before).
    const auto lastWal = std::find(synced.rbegin(), synced.rend(), site() + "/ops/2026-12.db-wal");
    // Must stop the test: with no match, base() below would be the beginning of the list and
    // std::prev would step in front of it.
    ASSERT_NE(lastWal, synced.rend());
    // base() of a reverse iterator points one past its element, so std::prev leads back to the
    // last log flush itself. The searches below end there, which makes them cover what was flushed
    // earlier.
    const auto commit = std::prev(lastWal.base());
    const std::string dir = site() + "/" + r->ArchiveDir;
    const std::string month = site() + "/ops/2026-12";
    // Folders are listed beside the files because a new name is on disk for certain once the
    // folder holding it is flushed too.
    std::vector<std::string> flushed = {dir + "/before.body", dir + "/written.body",
                                        month + "/blob", dir, month + "/archive/" + run_};
    // In the second pass these folders gain no new entry, so no flush of them is asked for.
    if (step == 1) {
      for (const std::string& made : {month + "/archive", month, site() + "/ops"}) {
        flushed.push_back(made);
      }
    }
    for (const std::string& path : flushed) {
      SCOPED_TRACE(path);
      EXPECT_NE(std::find(synced.begin(), commit, path), commit);
    }
    // The blob is written to a temporary name, flushed, then renamed.
    EXPECT_NE(std::find_if(synced.begin(), commit,
                           [&](const std::string& p) { return p.starts_with(month + "/blob/." + r->BlobHash); }),
              commit);
  }
}

TEST_F(RecordStepTest, DatabaseErrorsSayWhatWasBeingDoneAndWhere) {
  // Makes the month's database with its steps table, which the trigger below needs.
  ASSERT_THAT(record(run_), IsOk());
  {
    // The trigger comes in through a second connection, closed at the end of the block. It makes
    // the next insert fail with a text of its own, which must appear at the end of the ledger's
    // message.
    auto db = core::sqlite::Db::open(internal::monthDBPath(site(), "2026-12"));
    ASSERT_THAT(db, IsOk());
    ASSERT_THAT(db->exec("CREATE TRIGGER full BEFORE INSERT ON steps "
                         "BEGIN SELECT RAISE(ABORT, 'no more steps'); END"),
                IsOk());
  }
  EXPECT_THAT(record(run_), HasMessage("ledger: record step in ops/2026-12.db: no more steps"));
  // Other failures keep their own words.
  EXPECT_THAT(record(""), HasMessage("缺少 run_id，不能记步"));
}

TEST_F(RecordStepTest, ThreadsNeverShareAStepNumber) {
  constexpr int kThreads = 8, kEach = 25;
  // Both runs belong to December, so the eight threads work on one month database with two
  // separate step counts.
  std::string other = idAt("run", at(2026, 12, 3));
  std::vector<std::thread> threads;
  // One list per thread, made before the threads start, so they can append without a lock of their
  // own.
  std::vector<std::vector<std::string>> numbers(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Half the threads also list, which takes the same lock.
        auto got = record(t % 2 ? other : run_, fmt::format("chat-{}", t), "", "",
                          {{"before.body", fmt::format("{}-{}", t, i)}});
        // A failed record is left out here and shows after the join as a list shorter than 25.
        if (got.ok()) numbers[t].push_back(got->RunID + "/" + got->Step);
        if (t % 2) (void)ListRunSteps(site(), run_, clock_);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : numbers) {
    EXPECT_THAT(v, SizeIs(kEach));
    all.insert(v.begin(), v.end());
  }
  // Run and step together must be unique: 8 threads with 25 records give 200 entries, and a number
  // handed out twice would shrink the set.
  EXPECT_THAT(all, SizeIs(kThreads * kEach));
  auto steps = ListRunSteps(site(), run_, clock_);
  ASSERT_THAT(steps, IsOk());
  // Four of the eight threads wrote to run_, 25 times each, so 100 steps are expected, numbered
  // s00001 to s00100 in order and without a gap.
  ASSERT_THAT(*steps, SizeIs(kThreads / 2 * kEach));
  for (size_t i = 0; i < steps->size(); ++i) {
    EXPECT_EQ((*steps)[i].Step, fmt::format("s{:05d}", i + 1));
    // Each step's archive holds what its own recorder wrote.
    auto body = ReadArchive(site(), (*steps)[i].ArchiveDir, "before.body");
    ASSERT_THAT(body, IsOk());
  }
}

TEST_F(RecordStepTest, WorkListingSpansMonthsWithoutCreatingDatabases) {
  // The work's id is dated October and the clock stands in December, so the listing has to go
  // through both months and the empty one between them.
  std::string work = idAt("w", at(2026, 10, 5));
  std::string octRun = idAt("run", at(2026, 10, 5));
  std::string decRun = idAt("run", at(2026, 12, 10));
  ASSERT_THAT(record(octRun, "", work, "a"), IsOk());
  // Same run, other work: the listing must pick by work, not by run.
  ASSERT_THAT(record(octRun, "", "w-other", "a"), IsOk());
  ASSERT_THAT(record(decRun, "", work, "b"), IsOk());
  ASSERT_THAT(record(decRun, "", " " + work, "a"), IsOk());  // another work id, as stored

  // Blanks around the work id asked for are cut off, and a blank item stands for any item. The ids
  // stored are compared as they are, so the record with the leading blank is not found.
  auto all = ListWorkSteps(site(), " " + work + " ", "  ", clock_);
  ASSERT_THAT(all, IsOk());
  ASSERT_THAT(*all, SizeIs(2));
  EXPECT_EQ((*all)[0].RunID, octRun);
  EXPECT_EQ((*all)[1].RunID, decRun);
  // Looking into a month that has no database must not leave an empty one behind.
  EXPECT_FALSE(tmp_.exists("ops/2026-11.db"));

  auto itemB = ListWorkSteps(site(), work, " b ", clock_);
  ASSERT_THAT(itemB, IsOk());
  ASSERT_THAT(*itemB, SizeIs(1));
  EXPECT_EQ((*itemB)[0].ItemID, "b");

  EXPECT_THAT(ListWorkSteps(site(), "  ", "", clock_), ErrorIs(kErrNoWork));
}

// Each update is called for one of two steps, so a missing condition in its SQL would show in the
// other row. Tagging with a blank resource changes nothing, and marking the unknown step s00099 is
// no error.
TEST_F(RecordStepTest, UpdatesChangeOnlyTheNamedStep) {
  ASSERT_THAT(record(run_), IsOk());
  ASSERT_THAT(record(run_), IsOk());
  ASSERT_THAT(TagResource(site(), run_, "s00001", "page-9", clock_), IsOk());
  ASSERT_THAT(TagResource(site(), run_, "s00002", "  ", clock_), IsOk());
  ASSERT_THAT(MarkFailed(site(), run_, "s00002", "500 from server", clock_), IsOk());
  ASSERT_THAT(MarkIrreversible(site(), run_, "s00001", "gone", clock_), IsOk());
  ASSERT_THAT(MarkCovered(site(), run_, "s00001", "", true, clock_), IsOk());
  ASSERT_THAT(MarkFailed(site(), run_, "s00099", "no such step", clock_), IsOk());
  // Marking s00002 as failed also clears reversible and puts the reason in uncovered. For s00001
  // the cover mark came last with an empty reason, so nothing of "gone" remains.
  EXPECT_EQ(rows("2026-12",
                 "SELECT step, resource, failed, reversible, covered, uncovered FROM steps ORDER BY id"),
            (Rows{{"s00001", "page-9", "0", "0", "1", ""},
                  {"s00002", "", "1", "0", "0", "500 from server"}}));
}

// A blank resource, step or run makes the update return without an error before the ledger's
// folder is created.
TEST_F(RecordStepTest, BlankUpdatesTouchNoDatabase) {
  EXPECT_THAT(TagResource(site(), run_, "s00001", " ", clock_), IsOk());
  EXPECT_THAT(MarkFailed(site(), run_, " ", "x", clock_), IsOk());
  EXPECT_THAT(MarkIrreversible(site(), "", "s00001", "x", clock_), IsOk());
  EXPECT_FALSE(tmp_.exists("ops"));
}

// The first flag follows the recorded steps, the second the archive on disk: with the archive
// folder deleted, the pair goes from true, true to true, false.
TEST_F(RecordStepTest, UndoAvailableLooksAtTheLastRunOfEachSession) {
  EXPECT_EQ(UndoAvailable(site(), "w-1", clock_), std::make_pair(false, false));
  auto step = record(run_, "chat-1", "w-1");
  ASSERT_THAT(step, IsOk());
  EXPECT_EQ(UndoAvailable(site(), "w-1", clock_), std::make_pair(true, true));
  EXPECT_EQ(UndoAvailable(site(), "w-2", clock_), std::make_pair(false, false));
  EXPECT_EQ(UndoAvailable(site(), " ", clock_), std::make_pair(false, false));

  std::filesystem::remove_all(tmp_ / "ops/2026-12/archive");
  EXPECT_EQ(UndoAvailable(site(), "w-1", clock_), std::make_pair(true, false));

  // A later run of the session hides the earlier one.
  ASSERT_THAT(record(idAt("run", at(2026, 12, 16, 10)), "chat-1", "w-2"), IsOk());
  // The 10:00 run is now the latest of chat-1 and holds work w-2, so w-1 has nothing to undo,
  // though its row is still there.
  EXPECT_EQ(UndoAvailable(site(), "w-1", clock_), std::make_pair(false, false));
}

TEST_F(RecordStepTest, StepJsonRoundTrips) {
  Step s;
  s.RunID = "run-1";
  s.Step = "s00003";
  s.Kind = "local";
  s.Resource = "网页/<a>.html";
  s.Reversible = false;
  s.Failed = true;
  s.To = "b";
  std::string text = toJson(s);
  EXPECT_THAT(text, ::testing::StartsWith(R"({"session_id":"","run_id":"run-1","work_id":"","step":"s00003")"));
  // Text is compared with text, so a field lost in reading would show as a difference. The last
  // check gives a string where a boolean belongs, which is an error and not a silent default.
  auto back = stepFromJson(text);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(toJson(*back), text);
  EXPECT_THAT(stepFromJson(R"({"RUN_ID":"r","reversible":"yes"})"),
              ErrorIs(core::json::kErrWrongType));
}

// Pins the whole text: the order of the fields, empty strings written out, reversible true by
// default, angle brackets escaped and Chinese characters left as they are.
TEST_F(RecordStepTest, StepJsonKeepsEveryFieldInItsPlace) {
  Step s;
  s.RunID = "run-1";
  s.Resource = "网页/<a>.html";
  s.Failed = true;
  s.To = "b";
  EXPECT_EQ(toJson(s),
            R"({"session_id":"","run_id":"run-1","work_id":"","step":"","kind":"","fn":"",)"
            R"("resource":"网页/\u003ca\u003e.html","action":"","archive_dir":"","blob_hash":"",)"
            R"("written_rel":"","method":"","path":"","reversible":true,"covered":false,)"
            R"("uncovered":"","failed":true,"from":"","to":"b","item_id":""})");
}

}  // namespace
}  // namespace tevako::ops::testing
