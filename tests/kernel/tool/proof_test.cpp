/*
 * Checks the gate that decides whether a work item may be marked done. ArmWorkProof opens a record
 * for one item, the note functions add changed paths and hits to it while the work runs, and
 * requireWorkProof weighs that record, or files on disk, against the item's executor and targets.
 * Its refusals carry a reason and a next step. The tests share an Env whose site is a folder
 * inside the temporary directory, so files can also be placed just outside the site.
 */
#include "kernel/tool/proof.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/policy/reject.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Builds the full refusal text from its two variable parts, so the cases below state only the
// reason and the hint.
std::string refusal(const std::string& reason, const std::string& hint) {
  return "被拒（work_proof）：" + reason + "。可以怎么做：" + hint;
}
const std::string kNoRecordApi = refusal("还没有这项的执行记录，不能勾完成", "先派 api 做完，再 donework");
const std::string kEmptyTarget =
    refusal("这项指向的目标文件不存在或为空，不能勾完成", "先把 targets/refs 指向的文件写出非空结果，再 donework");
const std::string kStillThere =
    refusal("这项要删掉或确认不存在的目标文件还在，不能勾完成", "先 deletefile，确认路径已不在后再 donework");

class ProofTest : public tevako::testing::TempDirTest {
 protected:
  // The site is a subfolder, not the temporary root, so that ../ paths and links have a real file
  // outside to lead to.
  ProofTest() { env_.Dir = (tmp_.path() / "site").string(); }

  void write(const std::string& rel, const std::string& data) { tmp_.write("site/" + rel, data); }
  // The ID is fixed at t1, so a record counts for these items only when it was armed with t1.
  static work::WorkItem item(std::string who, std::string what = "做事", std::vector<std::string> targets = {}) {
    work::WorkItem it;
    it.ID = "t1";
    it.Who = std::move(who);
    it.What = std::move(what);
    it.Targets = std::move(targets);
    return it;
  }

  Env env_;
};

TEST_F(ProofTest, ArmFeedAndTake) {
  env_.QuotationIDs = {"q1"};
  env_.pendingPaths = {"old"};
  env_.FailRouted = true;
  env_.APILoaded = {"listpages"};
  env_.CapLoaded = {"page"};
  env_.NeedCaps = {"nav"};
  // Arming trims the id, copies the quotations seen so far into quoteAt and drops what an earlier
  // item left behind: pending paths, the failure flag and the loaded sets.
  ArmWorkProof(&env_, " t1 ");
  EXPECT_EQ(env_.WorkProof.ItemID, "t1");
  EXPECT_TRUE(env_.WorkProof.armed);
  EXPECT_THAT(env_.WorkProof.quoteAt, ElementsAre("q1"));
  EXPECT_THAT(env_.pendingPaths, IsEmpty());
  EXPECT_FALSE(env_.FailRouted);
  EXPECT_TRUE(env_.APILoaded.empty() && env_.CapLoaded.empty() && env_.NeedCaps.empty());

  // Backslashes become slashes, blanks are trimmed and empty entries dropped, so the first and
  // third paths count as one.
  noteWorkPaths(&env_, {"网页\\a.html", "  ", " 网页/a.html ", "草稿/b.html"});
  noteWorkVerify(&env_);
  NoteWorkExt(&env_);
  EXPECT_THAT(env_.WorkProof.Changed, ElementsAre("网页/a.html", "草稿/b.html"));
  EXPECT_THAT(TakePendingPaths(&env_), ElementsAre("网页/a.html", "草稿/b.html"));
  // Taking empties the list, so the second call returns nothing.
  EXPECT_THAT(TakePendingPaths(&env_), IsEmpty());
  noteWorkPaths(&env_, {"网页/a.html"});  // taken before, pending again
  EXPECT_THAT(env_.pendingPaths, ElementsAre("网页/a.html"));
  // Changed covers the whole item and still holds the path, so it isn't added twice. Only the
  // pending list gets it again.
  EXPECT_EQ(env_.WorkProof.Changed.size(), 2u);
  EXPECT_EQ(env_.WorkProof.VerifyHits, 1);
  EXPECT_EQ(env_.WorkProof.ExtHits, 1);

  // A second dispatch of the same item starts over.
  ArmWorkProof(&env_, "t1");
  EXPECT_THAT(env_.WorkProof.Changed, IsEmpty());
  EXPECT_EQ(env_.WorkProof.VerifyHits + env_.WorkProof.ExtHits + env_.WorkProof.APIHits, 0);
  EXPECT_THAT(env_.pendingPaths, IsEmpty());

  // Disarmed: paths still wait for the guard, nothing is counted.
  clearWorkProof(&env_);
  noteWorkPaths(&env_, {"a.txt"});
  noteWorkVerify(&env_);
  NoteWorkExt(&env_);
  // The calls after clearing must leave the record equal to a new one, with no path or hit in it.
  EXPECT_EQ(env_.WorkProof, WorkProof{});
  EXPECT_THAT(env_.pendingPaths, ElementsAre("a.txt"));

  // A null Env must be tolerated here: the first two calls do nothing, and taking returns an empty
  // list.
  ArmWorkProof(nullptr, "t1");
  noteWorkPaths(nullptr, {"a"});
  EXPECT_THAT(TakePendingPaths(nullptr), IsEmpty());
}

TEST(ProofFileRef, ReadsTargetsAsFiles) {
  struct Row {
    std::string text;
    std::string rel;  // "" = no file
  };
  // The file: prefix makes even a bare name a file. Without it the text needs a slash or an
  // extension, so an id or a single word is not taken for a path. If trimming slashes and blanks
  // leaves nothing, it is no file either.
  const std::vector<Row> rows = {
      {"file:报告", "报告"},
      {"  网页\\a.html ", "网页/a.html"},
      {"/网页/a.html/", "网页/a.html"},
      {"工件/chat/w-1/t1", "工件/chat/w-1/t1"},
      {"a.json", "a.json"},
      {"01HZY3K2M4N5P6Q7R8S9T0V1WX", ""},
      {"readme", ""},
      {"file: / ", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    ProofFileRef ref = workProofFileRef(r.text);
    EXPECT_EQ(ref.isFile, !r.rel.empty());
    EXPECT_EQ(ref.rel, r.rel);
  }
}

TEST_F(ProofTest, ProofPathStaysInTheSite) {
  write("网页/a.html", "x");
  EXPECT_TRUE(workProofPath(env_.Dir, "网页/a.html"));
  EXPECT_FALSE(workProofPath(env_.Dir, ""));
  EXPECT_FALSE(workProofPath(env_.Dir, "/etc/passwd"));
  EXPECT_FALSE(workProofPath(env_.Dir, "../outside.html"));
  EXPECT_FALSE(workProofPath(env_.Dir, "网页/../../outside.html"));
  EXPECT_FALSE(workProofPath("", "网页/a.html"));
  // A link inside the site that leads out is outside too.
  tmp_.write("outside.html", "secret");
  // The path reads as if it were inside the site, so this case passes only if links are resolved
  // before the check.
  std::filesystem::create_symlink(tmp_.path() / "outside.html", tmp_.path() / "site/网页/link.html");
  EXPECT_FALSE(workProofPath(env_.Dir, "网页/link.html"));
}

TEST_F(ProofTest, ExecutorsWithoutProof) {
  // These pass with no record at all. Executor names are case-sensitive: API is not the api
  // executor and so needs no proof.
  for (std::string who : {"paint", "schedule", "", "API"}) {
    EXPECT_THAT(requireWorkProof(&env_, item(who)), IsOk()) << who;
  }
}

TEST_F(ProofTest, ArmedRecordByExecutor) {
  struct Row {
    std::string name;
    std::string who;
    int api, verify, ext;
    bool changed;
    std::string refusal;  // "" = passes
  };
  const std::string noLocal =
      refusal("这项既没有成功写入文件，也没有核查命中（findtext/findnode），不能勾完成",
              "要改就改到目标再 donework；只是确认现状请带 path 用 findtext 查到证据，或改用 failwork");
  // Each executor accepts its own evidence: api a call, local a write or a findtext hit, exttool
  // an external call, and exec a write, a call or a hit but no external call. The rows also set
  // counters that must not help, such as api with hits and a write but no call.
  const std::vector<Row> rows = {
      {"api without a call", "api", 0, 1, 1, true, refusal("这项没有成功的后台调用，不能勾完成", "先调接口再 donework，或改用 failwork")},
      {"api with a call", "api", 1, 0, 0, false, ""},
      {"local that only read", "local", 1, 0, 1, false, noLocal},
      {"local with a findtext", "local", 0, 1, 0, false, ""},
      {"local with a write", "local", 0, 0, 0, true, ""},
      {"exttool without a call", "exttool", 1, 1, 0, true,
       refusal("这项没有成功的外部工具调用，不能勾完成", "先派 exttool 做完再 donework，或改用 failwork")},
      {"exttool with a call", "exttool", 0, 0, 1, false, ""},
      {"exec with nothing", "exec", 0, 0, 1, false,
       refusal("这项没有成功写入、后台调用或核查命中，不能勾完成", "先做完再 donework，或改用 failwork")},
      {"exec with a call", "exec", 1, 0, 0, false, ""},
      {"exec with a hit", "exec", 0, 1, 0, false, ""},
      {"exec with a write", "exec", 0, 0, 0, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Arming afresh for each row resets the counters and paths, so no row can pass on the evidence
    // of the one before.
    ArmWorkProof(&env_, "t1");
    env_.WorkProof.APIHits = r.api;
    env_.WorkProof.VerifyHits = r.verify;
    env_.WorkProof.ExtHits = r.ext;
    // This file is not created on disk: the recorded path alone is the evidence.
    if (r.changed) noteWorkPaths(&env_, {"草稿/x.html"});
    core::Status s = requireWorkProof(&env_, item(r.who));
    if (r.refusal.empty()) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, HasMessage(r.refusal));
      EXPECT_EQ(policy::RuleOf(s.error()), "work_proof");
    }
  }
}

TEST_F(ProofTest, NoRecordForThisItem) {
  EXPECT_THAT(requireWorkProof(&env_, item("api")), HasMessage(kNoRecordApi));
  ArmWorkProof(&env_, "t2");  // armed for another item
  // Three calls would be enough for api, but they belong to t2, so t1 still counts as having no
  // record.
  env_.WorkProof.APIHits = 3;
  EXPECT_THAT(requireWorkProof(&env_, item("api")), HasMessage(kNoRecordApi));
  EXPECT_THAT(requireWorkProof(nullptr, item("api")), HasMessage(kNoRecordApi));
}

TEST_F(ProofTest, ResultOnDiskPassesInALaterTurn) {
  work::WorkItem it = item("local", "改首页标题", {"网页/index.html"});
  write("网页/index.html", "<h1>新</h1>");
  // Nothing is armed here, so the non-empty target file is the only evidence. This lets an item be
  // closed in a later turn, when its record is gone.
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());

  write("网页/index.html", "");  // empty: no result
  EXPECT_THAT(requireWorkProof(&env_, it), HasMessage(kEmptyTarget));
  ArmWorkProof(&env_, "t1");
  env_.WorkProof.APIHits = 1;  // a call is no evidence for a named file
  EXPECT_THAT(requireWorkProof(&env_, it), HasMessage(kEmptyTarget));
  // A hit counts for local even though the target is still empty, so the record is enough without
  // a result on disk.
  noteWorkVerify(&env_);
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());
}

TEST_F(ProofTest, ResultFoundThroughTargetFileAndReferences) {
  work::WorkItem it = item("api");
  it.TargetFile = "草稿/价目.md";
  write("草稿/价目.md", "| a |");
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());

  it.TargetFile.clear();
  // The first reference is a bare id and is skipped. The second names a file, and while that is
  // missing the refusal speaks of an empty target instead of a missing record.
  it.Refs = {"01HZY3K2M4N5P6Q7R8S9T0V1WX", "file:工件/chat/w-1/t1/ids.txt"};
  EXPECT_THAT(requireWorkProof(&env_, it), HasMessage(kEmptyTarget));
  write("工件/chat/w-1/t1/ids.txt", "1");
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());

  // The proof's own references count too.
  it.Refs.clear();
  EXPECT_THAT(requireWorkProof(&env_, it), HasMessage(kNoRecordApi));
  // The record was not armed in this test, yet its references are still looked up on disk.
  env_.WorkProof.Refs = {"file:工件/chat/w-1/t1/ids.txt"};
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());
}

TEST_F(ProofTest, FolderOrOutsidePathIsNoResult) {
  write("网页/sub/a.html", "x");
  // The folder exists and has a file in it, but only a non-empty file counts as a result.
  EXPECT_THAT(requireWorkProof(&env_, item("local", "整理", {"网页/sub"})), HasMessage(kEmptyTarget));
  tmp_.write("outside.html", "x");
  EXPECT_THAT(requireWorkProof(&env_, item("local", "整理", {"../outside.html"})), HasMessage(kEmptyTarget));
  // Without a site folder there is nowhere to look for the target, so the refusal falls back to
  // the missing record.
  Env noSite;
  noSite.Dir = "";
  EXPECT_THAT(requireWorkProof(&noSite, item("local", "整理", {"网页/sub/a.html"})),
              HasMessage(refusal("还没有这项的执行记录，不能勾完成", "先派 local 做完，再 donework")));
}

TEST_F(ProofTest, DeletionItemWantsItsTargetsGone) {
  // The item says 删除, which turns the check round: the target must now be absent, where it
  // otherwise has to exist with content.
  work::WorkItem it = item("local", "删除 网页/old.html", {"网页/old.html"});
  write("网页/old.html", "x");
  ArmWorkProof(&env_, "t1");
  // A hit would let a local item pass, but for a deletion it doesn't outweigh a target that still
  // exists.
  noteWorkVerify(&env_);
  EXPECT_THAT(requireWorkProof(&env_, it), HasMessage(kStillThere));

  std::filesystem::remove(tmp_.path() / "site/网页/old.html");
  clearWorkProof(&env_);
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());  // no counters at all

  // A target that leads out of the site counts as gone.
  tmp_.write("old.html", "x");
  EXPECT_THAT(requireWorkProof(&env_, item("local", "删除 ../old.html", {"网页/../../old.html"})), IsOk());
}

TEST_F(ProofTest, FileCardHandoffPasses) {
  work::WorkItem it = item("exec");
  // The note that the data went into a file card stands in for a record. The repeat-result part
  // alone, as in the second case, is not enough.
  it.Constraints = {"上一步 t0：相同结果熔断，数据已转文件卡"};
  EXPECT_THAT(requireWorkProof(&env_, it), IsOk());
  it.Constraints = {"相同结果熔断"};
  EXPECT_THAT(requireWorkProof(&env_, it),
              HasMessage(refusal("还没有这项的执行记录，不能勾完成", "先派 exec 做完，再 donework")));
}

}  // namespace
}  // namespace tevako::kernel::tool
