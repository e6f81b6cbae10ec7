// The site workspace on a real store against a fake CMS: the resource tree,
// saves with versions, drafts and pages, moves and the other tree
// operations, and the upload and deletion batches they queue.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/workspace.h"
#include "fake_cms.h"
#include "fake_shell.h"
#include "core/files.h"
#include "localfs/errors.h"
#include "localfs/site_records.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Runs an App signed in to the fake CMS, with a fake shell that records events and hands out
// chosen files. Tests act through app_ and then look at three places: the disk under store_.Root,
// the links and page records in store_, and the calls that cms_ received. Uploads and document
// deletions run in the background, so a test must wait for their closing toast before it checks
// them.
class WorkspaceTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    app_ = std::make_unique<App>();
    app_->startup(shell_);
    // The origin points at the fake server and the token is non-empty, so the App acts as signed
    // in. Tests for a lost login check that this token becomes empty.
    session::State st;
    st.Origin = cms_.origin();
    st.Token = "tok";
    app_->installState(st);
    auto s = app_->files();
    ASSERT_THAT(s, IsOk());
    store_ = *s;
  }
  void TearDown() override {
    // Batches still queued finish before the fixture goes.
    (void)app_->background().Do([] {});
    (void)app_->background().Do([] {});
    (void)store_.Close();
  }

  // Writes directly to disk without going through the App, creating parent folders and replacing
  // an existing file. The stream is a temporary, so the bytes are flushed and the file is closed
  // before the next statement runs.
  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(store_.Root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so use exists() where the difference matters.
  std::string read(const std::string& rel) {
    std::ifstream in(std::filesystem::path(store_.Root) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) { return std::filesystem::exists(std::filesystem::path(store_.Root) / rel); }
  // A local page linked to the CMS page `uuid`.
  std::string page(const std::string& uuid, const std::string& title, const std::string& content) {
    // Both sides start with the same uuid, title, path and content. The path comes from the uuid:
    // "p-1" gets "/p-1", which the page path test relies on.
    cms_.addPage(uuid, title, "/" + uuid, content);
    auto rel = store_.WritePage(uuid, title, "/" + uuid, content, std::vector<std::string>{});
    EXPECT_THAT(rel, IsOk());
    return rel.ok() ? *rel : "";
  }
  // The file's text is "doc " plus the uuid, for example "doc d-9"; a test that wants an unchanged
  // save must pass exactly that. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void linkDoc(const std::string& rel, const std::string& uuid) {
    put(rel, "doc " + uuid);
    cms_.addDoc(uuid, baseOf(rel));
    ASSERT_THAT(store_.LinkAsset(localfs::kKindDocument, uuid, rel, std::nullopt), IsOk());
  }

  // The toast payloads so far.
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& e : shell_->events()) {
      if (e.name == "toast") out.push_back(e.payload);
    }
    return out;
  }
  // Waits for a toast whose payload holds `key` (as "key":"<key>").
  bool waitToast(const std::string& key) {
    // The closing quote is part of the search text, so "matUpload" would not match "matUploadMix".
    // Events from the start of the test are searched, so an earlier toast with the same key
    // satisfies the wait at once; a second batch with the same outcome needs another condition.
    std::string want = "\"key\":\"" + key + "\"";
    return shell_->waitFor([&](const std::vector<testing::FakeShell::Event>& events) {
      for (const auto& e : events) {
        if (e.name == "toast" && e.payload.find(want) != std::string::npos) return true;
      }
      return false;
    });
  }
  int resourceEvents() {
    int n = 0;
    // Each comparison adds 1 or 0, which counts the "resources" events since the test began.
    for (const auto& e : shell_->events()) n += e.name == "resources";
    return n;
  }

  // Members are destroyed in reverse order, so the App goes before the shell and the server it
  // talks to. Keep cms_ and shell_ declared above app_.
  testing::FakeCms cms_;
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::unique_ptr<App> app_;
  localfs::Store store_;
};

TEST(WorkspaceRules, PathTestsTitlesAndMeta) {
  EXPECT_EQ(normPath("\\文档\\a\\"), "文档/a");
  EXPECT_TRUE(isDocsFile("文档/a.md"));
  EXPECT_TRUE(isDocsFile("/文档/sub/a.md"));
  // The folder itself is not a file in it, and a longer name with the same beginning does not
  // count either: the prefix has to end at a path separator.
  EXPECT_FALSE(isDocsFile("文档"));
  EXPECT_FALSE(isDocsFile("文档集/a.md"));
  EXPECT_TRUE(isPagesDropDir("网页/产品"));
  EXPECT_FALSE(isMaterialDir("物料集"));
  EXPECT_THAT(splitMeta(" a, ,b ,"), ElementsAre("a", "b"));
  EXPECT_THAT(splitMeta(""), IsEmpty());
  // The folder and an .html or .htm ending are removed, whatever the ending's case. Other endings
  // stay, so a .md file keeps its full name.
  EXPECT_EQ(pageFileTitle("草稿\\关于我们.HTML"), "关于我们");
  EXPECT_EQ(pageFileTitle("a.htm"), "a");
  EXPECT_EQ(pageFileTitle("文档/报告.md"), "报告.md");
  std::vector<cms::PageItem> pages = {{"p-1", "About", "/a", {}}, {"p-2", " 关于 ", "/b", {}}};
  // Titles are compared after trimming but with case kept: "about" misses "About", while "关于"
  // finds " 关于 ". The last argument names a page to leave out, and a blank title matches nothing.
  EXPECT_FALSE(matchPageByTitle(pages, "about", "").has_value());
  EXPECT_EQ(matchPageByTitle(pages, "关于", "")->UUID, "p-2");
  EXPECT_FALSE(matchPageByTitle(pages, "关于", "p-2").has_value());
  EXPECT_FALSE(matchPageByTitle(pages, " ", "").has_value());
  // Document names follow the same rule: blanks around them are ignored, case is not.
  EXPECT_TRUE(docNameTaken({{"d", " a.md ", {}}}, "a.md"));
  EXPECT_FALSE(docNameTaken({{"d", "A.md", {}}}, "a.md"));
}

// ---- tree, open, save, versions ----

TEST_F(WorkspaceTest, CommitEditRecordsAVersionOnlyForChangedText) {
  put("物料/a.txt", "one");
  // Text equal to the file's makes no version, so the number stays 0 and the list empty.
  auto same = app_->CommitEdit("物料/a.txt", "one", "", "", "");
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(same->Version, 0);
  EXPECT_THAT(same->Versions, IsEmpty());

  auto changed = app_->CommitEdit("物料/a.txt", "two", "", "", "");
  ASSERT_THAT(changed, IsOk());
  EXPECT_EQ(changed->Version, 1);
  EXPECT_THAT(changed->Versions, ElementsAre(1));
  EXPECT_EQ(read("物料/a.txt"), "two");

  // Committing "two" a second time returns the existing version 1 instead of adding version 2.
  auto again = app_->CommitEdit("物料/a.txt", "two", "", "", "");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->Version, 1);
  EXPECT_THAT(again->Versions, ElementsAre(1));

  EXPECT_THAT(app_->OpenVersion("物料/a.txt", 7), ErrorIs(localfs::kErrNoRows));
  // Deleting the last version resets the number to 0 but leaves the working file's text alone.
  auto only = app_->DeleteVersion("物料/a.txt", 1);
  ASSERT_THAT(only, IsOk());
  EXPECT_EQ(only->Version, 0);
  EXPECT_THAT(only->Versions, IsEmpty());
  EXPECT_EQ(read("物料/a.txt"), "two");
}

TEST_F(WorkspaceTest, ALinkedPageIsSavedOnTheCmsFirstAndRewrittenFromItsAnswer) {
  std::string rel = page("p-1", "关于", "<p>old</p>");
  auto saved = app_->SaveResource(rel, "<p>new</p>", "", "", "");
  ASSERT_THAT(saved, IsOk());
  // Empty title and path arguments are left out of the request altogether, whereas an empty meta
  // is sent as an empty array.
  nlohmann::json body = cms_.lastBody("PUT /api/pages/p-1");
  EXPECT_FALSE(body.contains("title"));
  EXPECT_FALSE(body.contains("path"));
  EXPECT_EQ(body["meta"], nlohmann::json::array());
  EXPECT_EQ(body["content"], "<p>new</p>");
  // The marker is absent from the text that was sent, so finding it on disk proves that the file
  // was written from the server's answer.
  EXPECT_EQ(read(rel), "<!-- saved --><p>new</p>");
  EXPECT_EQ(saved->Content, "<!-- saved --><p>new</p>");

  // The CMS refuses: nothing local changes.
  cms_.failNext("PUT /api/pages/p-1", 500);
  EXPECT_THAT(app_->SaveResource(rel, "<p>lost</p>", "", "", "a, b"), Not(IsOk()));
  EXPECT_EQ(read(rel), "<!-- saved --><p>new</p>");

  // A locked page is refused before the CMS is asked.
  ASSERT_THAT(store_.SetLock(rel, true), IsOk());
  // Comparing the number of calls before and after shows that the refusal came without any
  // request.
  size_t before = cms_.calls().size();
  EXPECT_THAT(app_->SaveResource(rel, "<p>x</p>", "", "", ""), ErrorIs(localfs::kErrLocked));
  EXPECT_EQ(cms_.calls().size(), before);
}

TEST_F(WorkspaceTest, ALostLoginStopsTheSaveAndSignsTheSiteOut) {
  std::string rel = page("p-1", "关于", "<p>old</p>");
  // A 401 is handled differently from the 500 above: besides failing the save, it clears the token
  // and emits auth-back. The local file keeps its old text in both cases.
  cms_.failNext("PUT /api/pages/p-1", 401);
  EXPECT_THAT(app_->SaveResource(rel, "<p>new</p>", "", "", ""), HasMessage("登录已失效"));
  EXPECT_EQ(app_->snapshot().Token, "");
  EXPECT_THAT(shell_->eventNames(), Contains("auth-back"));
  EXPECT_EQ(read(rel), "<p>old</p>");
}

TEST_F(WorkspaceTest, ChangedTextOfALinkedDocumentDropsItsServerCopy) {
  linkDoc("文档/手册.md", "d-9");
  ASSERT_THAT(app_->SaveResource("文档/手册.md", "doc d-9", "", "", ""), IsOk());  // unchanged
  ASSERT_THAT(app_->SaveResource("文档/手册.md", "new text", "", "", ""), IsOk());
  ASSERT_TRUE(waitToast("kbDeleted"));
  EXPECT_THAT(cms_.calls(), Contains("DELETE /api/knowledge/documents/d-9"));
  // Exactly one pair of toasts for two saves: the first save, with unchanged text, must not have
  // queued a deletion.
  EXPECT_THAT(toasts(), ElementsAre(R"({"key":"kbDeleting","name":"手册.md"})",
                                    R"({"key":"kbDeleted","name":"手册.md"})"));
  EXPECT_EQ(*store_.AssetUUID(localfs::kKindDocument, "文档/手册.md"), "");
}

TEST_F(WorkspaceTest, NewFilesAndFoldersNeverEmptyAnExistingFile) {
  // A name without an extension gets one from its folder: .md under 文档, .txt under 物料. A name that
  // already has one, such as a.csv, keeps it. Slashes around the folder and blanks around the name
  // are trimmed.
  auto report = app_->CreateResourceFile("文档", "报告");
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->Resource, "文档/报告.md");
  auto material = app_->CreateResourceFile("/物料/", " 报告 ");
  ASSERT_THAT(material, IsOk());
  EXPECT_EQ(material->Resource, "物料/报告.txt");
  auto dotted = app_->CreateResourceFile("物料", "a.csv");
  ASSERT_THAT(dotted, IsOk());
  EXPECT_EQ(dotted->Resource, "物料/a.csv");

  put("文档/报告.md", "keep me");
  auto second = app_->CreateResourceFile("文档", "报告");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->Resource, "文档/报告 (1).md");
  EXPECT_EQ(read("文档/报告.md"), "keep me");

  // Creating a file anywhere under 网页 yields a draft in 草稿 instead, and an empty name becomes 未命名.
  // A second draft gets the suffix "-新", not the " (1)" used for documents.
  auto draft = app_->CreateResourceFile("网页/产品", "");
  ASSERT_THAT(draft, IsOk());
  EXPECT_EQ(draft->Resource, "草稿/未命名.html");
  auto draft2 = app_->CreateResourceFile("网页", "");
  ASSERT_THAT(draft2, IsOk());
  EXPECT_EQ(draft2->Resource, "草稿/未命名-新.html");

  ASSERT_THAT(app_->MakeResourceDir("物料", "图片/新"), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(store_.Root) / "物料/图片/新"));
  // A folder name may hold several levels, as 图片/新 does, but may not climb out with "..".
  EXPECT_THAT(app_->MakeResourceDir("物料", "../x"), ErrorIs(localfs::kErrInvalid));
  EXPECT_EQ(cms_.calls().size(), 0u);
}

TEST_F(WorkspaceTest, ImportCopiesUnderFreeNamesAndQueuesMaterialUploads) {
  std::filesystem::path outside = std::filesystem::path(store_.Root).parent_path() / "desk";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "a.png") << "PNG";
  // An empty choice is a success without effect: no file, no refresh event.
  EXPECT_THAT(app_->ImportResourceFiles("物料/图片"), IsOk());  // nothing chosen
  EXPECT_EQ(resourceEvents(), 0);

  shell_->choose({(outside / "a.png").string()});
  ASSERT_THAT(app_->ImportResourceFiles("物料/图片"), IsOk());
  // Waiting here lets the first batch finish, so its two toasts come before those of the second
  // import and the order checked below is fixed.
  ASSERT_TRUE(waitToast("matUploaded"));
  ASSERT_THAT(app_->ImportResourceFiles("物料/图片"), IsOk());
  EXPECT_TRUE(exists("物料/图片/a.png"));
  EXPECT_TRUE(exists("物料/图片/a (1).png"));
  EXPECT_EQ(read("物料/图片/a (1).png"), "PNG");
  EXPECT_THAT(shell_->calls(), Contains("openFiles 导入文件"));
  // waitToast would return at once on the first batch's matUploaded. Two batches with two toasts
  // each make 4, so the count is awaited instead.
  ASSERT_TRUE(shell_->waitFor([](const auto& events) {
    int n = 0;
    for (const auto& e : events) n += e.name == "toast";
    return n == 4;
  }));
  EXPECT_THAT(toasts(), ElementsAre(R"({"key":"matUploading","name":"a.png"})",
                                    R"({"key":"matUploaded","name":"a.png"})",
                                    R"({"key":"matUploading","name":"a (1).png"})",
                                    R"({"key":"matUploaded","name":"a (1).png"})"));
  EXPECT_EQ(resourceEvents(), 2);
  EXPECT_EQ(*store_.AssetUUID(localfs::kKindMaterial, "物料/图片/a.png"), "m-1");
}

TEST_F(WorkspaceTest, OpeningAnImageGivesItsPreviewAddress) {
  put("物料/图片/logo.png", "PNG");
  auto f = app_->OpenResource("物料/图片/logo.png");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->Content, "");
  // The whole relative path is percent-encoded as one query value, so its slashes appear as %2F.
  // The image's bytes are not returned as content.
  EXPECT_EQ(f->Preview, app_->PreviewBase() + "file?rel=%E7%89%A9%E6%96%99%2F%E5%9B%BE%E7%89%87%2Flogo.png");
  EXPECT_THAT(app_->OpenResource("物料/none.txt"), HasMessage(HasSubstr("文件已经删除或不在原路径")));
  auto tree = app_->LocalResources();
  ASSERT_THAT(tree, IsOk());
  EXPECT_TRUE(std::any_of(tree->begin(), tree->end(), [](const localfs::Node& n) { return n.Name == "物料"; }));
}

// ---- drafts and pages ----

TEST_F(WorkspaceTest, DroppingADraftOnAPageOfTheSameTitleAsksThenOverwrites) {
  // The page exists only on the server, with no local file linked to it, so the clash has to be
  // found through its title.
  cms_.addPage("p-7", "关于我们", "/about", "<p>server</p>");
  put("草稿/关于我们.html", "<p>draft</p>");
  EXPECT_THAT(app_->DropToPages("草稿/关于我们.html", "物料", false), HasMessage("只能拖到网页目录"));

  // The question comes back as a successful result with needOverwrite set, and nothing has been
  // moved or announced. The caller repeats the call with true to go ahead.
  auto ask = app_->DropToPages("草稿/关于我们.html", "网页", false);
  ASSERT_THAT(ask, IsOk());
  EXPECT_TRUE(ask->needOverwrite);
  EXPECT_EQ(ask->name, "关于我们");
  EXPECT_TRUE(exists("草稿/关于我们.html"));
  EXPECT_EQ(resourceEvents(), 0);

  auto done = app_->DropToPages("草稿/关于我们.html", "网页", true);
  ASSERT_THAT(done, IsOk());
  EXPECT_FALSE(done->needOverwrite);
  EXPECT_EQ(done->resource, "网页/关于我们.html");
  // The existing page p-7 is updated rather than a new one created. It keeps its own path
  // "/about", and the draft supplies title and content.
  nlohmann::json body = cms_.lastBody("PUT /api/pages/p-7");
  EXPECT_EQ(body["content"], "<p>draft</p>");
  EXPECT_EQ(body["title"], "关于我们");
  EXPECT_EQ(body["path"], "/about");
  EXPECT_EQ(body["meta"], nlohmann::json::array());
  auto f = store_.Read("网页/关于我们.html");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->UUID, "p-7");
  EXPECT_FALSE(exists("草稿/关于我们.html"));
  EXPECT_EQ(resourceEvents(), 1);
}

TEST_F(WorkspaceTest, DroppingANewFileCreatesThePageAndAnEmptyOneMakesNoSave) {
  put("草稿/新品.html", "<p>n</p>");
  put("草稿/空.html", "");
  auto made = app_->DropToPages("草稿/新品.html", "网页/产品", false);
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->resource, "网页/产品/新品.html");
  // The request asks for path "/", but the server answers with "/page-1". The local record must
  // hold the answer's path, as checked below.
  EXPECT_EQ(cms_.lastBody("POST /api/pages"), (nlohmann::json{{"title", "新品"}, {"path", "/"}}));
  auto f = store_.Read("网页/产品/新品.html");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->UUID, "p-1");
  EXPECT_EQ(f->Path, "/page-1");
  EXPECT_THAT(cms_.calls(), Contains("PUT /api/pages/p-1"));

  auto empty = app_->DropToPages("草稿/空.html", "网页", false);
  ASSERT_THAT(empty, IsOk());
  // The empty draft's page would be the second one made, p-2. With no text to store, creating it
  // is enough and no PUT follows.
  EXPECT_THAT(cms_.calls(), Not(Contains("PUT /api/pages/p-2")));

  // Already there and linked: nothing else happens.
  size_t before = cms_.calls().size();
  auto same = app_->DropToPages("网页/产品/新品.html", "网页/产品", false);
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(same->resource, "网页/产品/新品.html");
  EXPECT_EQ(cms_.calls().size(), before);
}

TEST_F(WorkspaceTest, ALinkedDocumentDroppedOnThePagesLeavesTheKnowledgeBase) {
  // An .html file may live among the documents. Dropping it on the pages changes its kind, so its
  // knowledge base copy has to go.
  linkDoc("文档/介绍.html", "d-3");
  auto done = app_->DropToPages("文档/介绍.html", "网页", false);
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->resource, "网页/介绍.html");
  ASSERT_TRUE(waitToast("kbDeleted"));
  EXPECT_THAT(cms_.calls(), Contains("DELETE /api/knowledge/documents/d-3"));
}

TEST_F(WorkspaceTest, ConfirmDraftPublishesItAndRemovesTheDraft) {
  put("草稿/新页面.html", "<p>x</p>");
  // Both the draft folder itself and a path outside it are refused.
  EXPECT_THAT(app_->ConfirmDraft("草稿"), HasMessage("只有草稿里的页面可以确认"));
  EXPECT_THAT(app_->ConfirmDraft("网页/x.html"), HasMessage("只有草稿里的页面可以确认"));
  // If the page cannot be created the draft must survive, since it is the only copy; the same call
  // then succeeds below.
  cms_.failNext("POST /api/pages", 500);
  EXPECT_THAT(app_->ConfirmDraft("草稿/新页面.html"), Not(IsOk()));
  EXPECT_TRUE(exists("草稿/新页面.html"));

  auto f = app_->ConfirmDraft("草稿/新页面.html");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->Resource, "网页/新页面.html");
  EXPECT_EQ(f->UUID, "p-1");
  EXPECT_EQ(f->Content, "<!-- saved --><p>x</p>");
  EXPECT_FALSE(exists("草稿/新页面.html"));
}

TEST_F(WorkspaceTest, PagePathGoesToTheCmsFirstAndNavigationStaysLocal) {
  std::string rel = page("p-1", "关于", "<p>a</p>");
  // The server refuses, so the local record must still hold "/p-1", the path given by page().
  cms_.failNext("PUT /api/pages/p-1", 500);
  EXPECT_THAT(app_->SetPagePath(rel, "/new"), Not(IsOk()));
  EXPECT_EQ(store_.Read(rel)->Path, "/p-1");
  ASSERT_THAT(app_->SetPagePath(rel, " /new "), IsOk());
  EXPECT_EQ(store_.Read(rel)->Path, "/new");
  EXPECT_EQ(cms_.lastBody("PUT /api/pages/p-1")["path"], "/new");

  size_t before = cms_.calls().size();
  ASSERT_THAT(app_->SetInNav(rel, true), IsOk());
  EXPECT_TRUE(store_.Read(rel)->InNav);
  EXPECT_EQ(cms_.calls().size(), before);
  put("物料/a.txt", "x");
  // The file exists, yet as a material it is reported as not found: the navigation flag belongs to
  // pages.
  EXPECT_THAT(app_->SetInNav("物料/a.txt", true), ErrorIs(core::kFileNotFound));
}

// ---- moves, copies, renames, deletes, locks ----

TEST_F(WorkspaceTest, MovingADocumentOutDropsItsServerCopyAndUploadsItAsAMaterial) {
  linkDoc("文档/手册.pdf", "d-1");
  auto moved = app_->MoveResource("文档/手册.pdf", "物料/文件", false);
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->resource, "物料/文件/手册.pdf");
  // Leaving 文档 queues a deletion and arriving in 物料 queues an upload. Each wait searches the
  // events from the start, so the two may finish in either order.
  ASSERT_TRUE(waitToast("kbDeleted"));
  ASSERT_TRUE(waitToast("matUploaded"));
  EXPECT_THAT(cms_.calls(), Contains("DELETE /api/knowledge/documents/d-1"));
  EXPECT_THAT(cms_.calls(), Contains("POST /api/materials/upload 手册.pdf"));
}

TEST_F(WorkspaceTest, AMoveOntoATakenNameAsksFirst) {
  put("物料/a.txt", "moving");
  put("物料/sub/a.txt", "there");
  // As with drops on the pages, a clash is a successful answer that asks for confirmation and
  // leaves both files as they were.
  auto ask = app_->MoveResource("物料/a.txt", "物料/sub", false);
  ASSERT_THAT(ask, IsOk());
  EXPECT_TRUE(ask->needOverwrite);
  EXPECT_EQ(ask->name, "a.txt");
  EXPECT_EQ(read("物料/sub/a.txt"), "there");
  EXPECT_TRUE(exists("物料/a.txt"));
  EXPECT_EQ(resourceEvents(), 0);

  auto done = app_->MoveResource("物料/a.txt", "物料/sub", true);
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->resource, "物料/sub/a.txt");
  EXPECT_EQ(read("物料/sub/a.txt"), "moving");
  EXPECT_EQ(resourceEvents(), 1);

  // The file already lies in this folder, so the name it meets is its own and must not count as a
  // clash.
  auto self = app_->MoveResource("物料/sub/a.txt", "物料/sub", false);
  ASSERT_THAT(self, IsOk());
  EXPECT_FALSE(self->needOverwrite);
  EXPECT_THAT(app_->MoveResource("网页", "物料", false), HasMessage("系统目录不能移动"));
  EXPECT_THAT(app_->MoveResource("物料/sub", "物料/sub/x", false), HasMessage("不能把目录移到自己里面"));
}

TEST_F(WorkspaceTest, CopiesAreUnlinkedAndNumbered) {
  std::string rel = page("p-1", "a", "<p>a</p>");
  auto copied = app_->CopyResource(rel, "网页");
  ASSERT_THAT(copied, IsOk());
  // The original holds a.html in the same folder, so the copy becomes "a (1).html". Its uuid is
  // empty, so the two files do not share one CMS page.
  EXPECT_EQ(*copied, "网页/a (1).html");
  EXPECT_EQ(store_.Read(*copied)->UUID, "");
  EXPECT_THAT(app_->CopyResource("网页", "网页"), HasMessage("系统目录不能复制"));
  EXPECT_EQ(resourceEvents(), 1);
}

TEST_F(WorkspaceTest, RenamingALinkedPageRenamesItLocallyThenOnTheCms) {
  std::string rel = page("p-1", "关于", "<p>a</p>");
  ASSERT_THAT(app_->RenameResource(rel, "公司介绍.html"), IsOk());
  auto f = store_.Read("网页/公司介绍.html");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->Title, "公司介绍");
  // Only the title is sent, without its extension; path and content stay out of the request.
  EXPECT_EQ(cms_.lastBody("PUT /api/pages/p-1"), (nlohmann::json{{"title", "公司介绍"}}));

  // A failed CMS rename keeps the local one and leaves a line in the run
  // log, beside the open conversation's session like the chat's lines.
  auto runner = app_->kernelRunner();
  // The runner's session is set so that the log line can be checked for the conversation it
  // belongs to.
  ASSERT_THAT(runner, IsOk());
  (*runner)->State.SessionID = "s-7";
  cms_.failNext("PUT /api/pages/p-1", 500, 1, R"({"error":"down"})");
  // The order is the opposite of a save or a delete: the local rename comes first and stays. The
  // caller still gets the server's message, "down". The new name lacks an extension and keeps the
  // old .html.
  EXPECT_THAT(app_->RenameResource("网页/公司介绍.html", "团队"), HasMessage("down"));
  EXPECT_TRUE(exists("网页/团队.html"));
  auto trace = app_->ModelTrace();
  ASSERT_THAT(trace, IsOk());
  auto line = std::find_if(trace->begin(), trace->end(), [](const kernel::llm::ModelTrace& t) {
    return t.Title == "运行" && t.Body == "改名同步服务器失败 网页/团队.html down";
  });
  ASSERT_NE(line, trace->end());
  EXPECT_EQ(line->SessionID, "s-7");

  linkDoc("文档/旧.md", "d-4");
  ASSERT_THAT(app_->RenameResource("文档/旧.md", "新.md"), IsOk());
  EXPECT_TRUE(exists("文档/新.md"));
  ASSERT_TRUE(waitToast("kbDeleted"));
  EXPECT_THAT(cms_.calls(), Contains("DELETE /api/knowledge/documents/d-4"));

  ASSERT_THAT(app_->MakeResourceDir("物料", "夹"), IsOk());
  EXPECT_THAT(app_->RenameResource("物料/夹", "新夹"), IsOk());
  EXPECT_THAT(app_->RenameResource("物料/无.txt", "x"), HasMessage(HasSubstr("文件已经删除或不在原路径")));
}

TEST_F(WorkspaceTest, TheAgentsDocumentChangesDeleteTheirServerCopies) {
  linkDoc("文档/手册.md", "d-5");
  auto runner = app_->kernelRunner();
  ASSERT_THAT(runner, IsOk());
  // The hook is what lets the agent's own file changes reach the App's deletion queue; it has to
  // be set before it can be called.
  ASSERT_TRUE((*runner)->Hooks.DropKnowledge);
  (*runner)->Hooks.DropKnowledge({"文档/手册.md"});
  ASSERT_TRUE(waitToast("kbDeleted"));
  EXPECT_THAT(cms_.calls(), Contains("DELETE /api/knowledge/documents/d-5"));
  EXPECT_EQ(*store_.AssetUUID(localfs::kKindDocument, "文档/手册.md"), "");
}

TEST_F(WorkspaceTest, DeletingALinkedPageDeletesItOnTheCmsFirst) {
  std::string rel = page("p-1", "关于", "<p>a</p>");
  // The refused request must leave the local file in place. Deleting locally first would lose the
  // file while its page lives on.
  cms_.failNext("DELETE /api/pages/p-1", 500);
  EXPECT_THAT(app_->DeleteResource(rel), Not(IsOk()));
  EXPECT_TRUE(exists(rel));
  ASSERT_THAT(app_->DeleteResource(rel), IsOk());
  EXPECT_FALSE(exists(rel));
  EXPECT_TRUE(cms_.pages().empty());
  EXPECT_THAT(app_->DeleteResource("草稿"), ErrorIs(localfs::kErrInvalid));

  linkDoc("文档/a.md", "d-1");
  ASSERT_THAT(app_->DeleteResource("文档/a.md"), IsOk());
  ASSERT_TRUE(waitToast("kbDeleted"));
}

TEST_F(WorkspaceTest, LocksGuardFoldersAndMissingPathsCannotBeLocked) {
  EXPECT_THAT(app_->SetResourceLock("物料/none.txt", true), HasMessage(HasSubstr("没有这个文件或目录")));
  // Unlocking a path that does not exist succeeds, while locking it fails. It also counts as one
  // of the two refresh events at the end.
  EXPECT_THAT(app_->SetResourceLock("物料/none.txt", false), IsOk());
  put("物料/夹/a.txt", "x");
  ASSERT_THAT(app_->SetResourceLock("物料/夹/a.txt", true), IsOk());
  // A lock on one file blocks deleting, renaming or moving the folder above it, since each would
  // change the locked file's path or remove it. Opening stays allowed.
  EXPECT_THAT(app_->DeleteResource("物料/夹"), ErrorIs(localfs::kErrLocked));
  EXPECT_THAT(app_->RenameResource("物料/夹", "b"), ErrorIs(localfs::kErrLocked));
  EXPECT_THAT(app_->MoveResource("物料/夹", "文档", false), ErrorIs(localfs::kErrLocked));
  EXPECT_THAT(app_->OpenResource("物料/夹/a.txt"), IsOk());
  EXPECT_EQ(resourceEvents(), 2);  // the unlock and the lock
}

// ---- the upload and deletion batches ----

TEST_F(WorkspaceTest, MaterialBatchesTellOneSummary) {
  put("物料/a.txt", "a");
  put("物料/b.txt", "b");
  put("网页/c.html", "c");
  cms_.addMaterialName("b.txt");
  // Each path takes another route: a.txt is uploaded, with its backslashes normalised; b.txt is
  // skipped because the server has that name; c.html lies outside 物料; gone.txt does not exist. The
  // last two appear in the opening toast but not in the summary.
  app_->queueMaterialUpload({"\\物料\\a.txt", "物料/b.txt", "网页/c.html", "物料/gone.txt"});
  ASSERT_TRUE(waitToast("matUploadMix"));
  EXPECT_THAT(toasts(),
              ElementsAre(R"({"key":"matUploading","name":"a.txt、b.txt、c.html、gone.txt"})",
                          R"({"key":"matUploadMix","ok":"a.txt","skip":"b.txt"})"));
  EXPECT_THAT(cms_.calls(), Not(Contains("POST /api/materials/upload c.html")));

  // Linked already: no upload, no notice. One failure outweighs a success.
  put("物料/d.txt", "d");
  put("物料/e.txt", "e");
  cms_.failNext("POST /api/materials/upload", 500);
  // The failure hits the first real upload, d.txt. The batch goes on to e.txt, but the summary
  // names only the failed file.
  app_->queueMaterialUpload({"物料/a.txt", "物料/d.txt", "物料/e.txt"});
  ASSERT_TRUE(waitToast("matUploadFail"));
  EXPECT_THAT(cms_.calls(), Contains("POST /api/materials/upload e.txt"));
  EXPECT_EQ(toasts().back(), R"({"key":"matUploadFail","name":"d.txt"})");
}

TEST_F(WorkspaceTest, ALostLoginStopsTheBatchWithOneNotice) {
  for (char c : std::string("12345")) put(std::string("文档/") + c + ".md", "x");
  // One upload passes and the second meets the 401. The remaining three files must not be tried,
  // which makes 2 requests for 5 files.
  cms_.failNext("POST /api/knowledge/documents", 401, 1, "", /*after=*/1);
  app_->queueDocUpload({"文档/1.md", "文档/2.md", "文档/3.md", "文档/4.md", "文档/5.md"});
  ASSERT_TRUE(waitToast("loginExpired"));
  EXPECT_EQ(toasts().back(), R"({"key":"loginExpired","name":""})");
  size_t uploads = 0;
  for (const auto& c : cms_.calls()) uploads += c.starts_with("POST /api/knowledge/documents");
  EXPECT_EQ(uploads, 2u);
  EXPECT_EQ(app_->snapshot().Token, "");
}

TEST_F(WorkspaceTest, KnowledgeClashesAreFoundByExactNameWithinTheBatchToo) {
  put("文档/a/手册.md", "1");
  put("文档/b/手册.md", "2");
  put("文档/Guide.md", "3");
  cms_.addDoc("d-0", "guide.md");
  app_->queueDocUpload({"文档/a/手册.md", "文档/b/手册.md", "文档/Guide.md"});
  ASSERT_TRUE(waitToast("kbUploadMix"));
  // The first 手册.md is uploaded and its name then blocks the second one from another folder.
  // Guide.md goes through, because it differs in case from the server's guide.md.
  EXPECT_EQ(toasts().back(), R"({"key":"kbUploadMix","ok":"手册.md、Guide.md","skip":"手册.md"})");
}

TEST_F(WorkspaceTest, DeletionsCountAGoneDocumentAsDeletedAndDropLinksOnce) {
  linkDoc("文档/夹/a.md", "d-1");
  linkDoc("文档/夹/b.md", "d-2");
  put("文档/夹/c.md", "c");
  ASSERT_THAT(store_.LinkAsset(localfs::kKindDocument, "d-404", "文档/夹/c.md", std::nullopt), IsOk());
  // The folder covers a.md, b.md and c.md, and a.md is named again by itself. Each link is deleted
  // once, hence 3 requests. The server has no d-404, yet c.md's link is dropped all the same and
  // its file stays.
  app_->dropLinkedDocs({"文档/夹", "文档/夹/a.md"});
  ASSERT_TRUE(waitToast("kbDeleted"));
  size_t deletes = 0;
  for (const auto& c : cms_.calls()) deletes += c.starts_with("DELETE ");
  EXPECT_EQ(deletes, 3u);
  EXPECT_EQ(*store_.AssetUUID(localfs::kKindDocument, "文档/夹/c.md"), "");
  EXPECT_TRUE(exists("文档/夹/c.md"));

  // A blank uuid is dropped; a blank name is shown as the uuid.
  app_->queueDocDeleteLinks({{" ", "x.md"}, {"d-77", " "}});
  // The earlier batch already left a kbDeleted toast, so waitToast would return too soon. The
  // complete payload is compared instead.
  ASSERT_TRUE(shell_->waitFor([](const auto& events) {
    for (const auto& e : events) {
      if (e.payload == R"({"key":"kbDeleted","name":"d-77"})") return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace tevako::app
