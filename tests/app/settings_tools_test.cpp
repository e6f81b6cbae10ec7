// Outside programs and MCP servers in the settings: the native dialog, the
// checks of each list, and header secrets that reach the page masked.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/settings.h"
#include "core/json.h"
#include "fake_shell.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A shell whose file dialog answers what the test set, and keeps the
// options it was opened with.
class PickingShell : public testing::FakeShell {
 public:
  // The options are recorded before the answer is returned, so a cancelled or failing dialog
  // counts as an opening too. The same answer serves each later call until the test sets another.
  core::Result<std::vector<std::string>> openFiles(const deskshell::OpenFilesOptions& opts) override {
    asked.push_back(opts);
    return answer;
  }
  // Holds either picks or an error. The starting value, an empty list, is what a cancelled dialog
  // gives.
  core::Result<std::vector<std::string>> answer = std::vector<std::string>{};
  std::vector<deskshell::OpenFilesOptions> asked;
};

// Runs an App on the picking shell. Most checks go through saved(), which loads the session again,
// so they prove that a change was stored and not just held in the App.
class OutsideToolsTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override { app_.startup(shell_); }
  // A load that fails gives a default State, so a test expecting entries then fails on an empty
  // list instead of on the load error.
  session::State saved() { return session::Load().valueOr(session::State{}); }

  // Declared before app_, so it is destroyed after it and the shell outlives the App.
  std::shared_ptr<PickingShell> shell_ = std::make_shared<PickingShell>();
  App app_;
};

TEST_F(OutsideToolsTest, ProgramsArePickedInTheNativeDialogAndKeptOnce) {
  // Of five picks two remain: the first loses its outer spaces, the second is then its duplicate,
  // the .txt is no program and the blank one is empty. "TOOL.EXE" passes, so the extension is
  // compared without regard to case while the stored spelling stays as picked.
  shell_->answer = std::vector<std::string>{" /opt/tools/TOOL.EXE ", "/opt/tools/TOOL.EXE", "/opt/tools/notes.txt",
                                            "  ", "/opt/other/conv.exe"};
  core::Result<View> v = app_.AddExtTool();
  ASSERT_THAT(v, IsOk());
  EXPECT_THAT(v->extTools, ElementsAre("/opt/tools/TOOL.EXE", "/opt/other/conv.exe"));
  ASSERT_EQ(shell_->asked.size(), 1u);
  EXPECT_EQ(shell_->asked[0].title, "选择外部工具 exe（可多选）");
  // The dialog is asked to offer *.exe, yet the .txt above came back from it and was dropped: the
  // list does its own check and doesn't rely on the filter.
  ASSERT_EQ(shell_->asked[0].filters.size(), 1u);
  EXPECT_EQ(shell_->asked[0].filters[0].displayName, "可执行文件 (*.exe)");
  EXPECT_EQ(shell_->asked[0].filters[0].pattern, "*.exe");
  EXPECT_THAT(saved().ExtTools, ElementsAre("/opt/tools/TOOL.EXE", "/opt/other/conv.exe"));

  // Picking one again adds nothing; a cancel changes nothing and is no
  // error; the dialog's own error is the answer.
  shell_->answer = std::vector<std::string>{"/opt/other/conv.exe", "/opt/new.exe"};
  // conv.exe is already listed, so just /opt/new.exe is appended and two entries become three.
  ASSERT_THAT(app_.AddExtTool(), IsOk());
  EXPECT_THAT(app_.ListExtTools(), ElementsAre("/opt/tools/TOOL.EXE", "/opt/other/conv.exe", "/opt/new.exe"));
  shell_->answer = std::vector<std::string>{};
  ASSERT_THAT(app_.AddExtTool(), IsOk());
  shell_->answer = core::Error("对话框打不开");
  EXPECT_THAT(app_.AddExtTool(), HasMessage("对话框打不开"));
  // Still the three from before: neither the cancel nor the failed dialog touched the list.
  EXPECT_EQ(app_.ListExtTools().size(), 3u);

  // The path is trimmed before it is tested for emptiness, so spaces alone get this message and
  // not the one for an unknown tool.
  EXPECT_THAT(app_.RemoveExtTool("  "), HasMessage("路径不能为空"));
  EXPECT_THAT(app_.RemoveExtTool("/opt/missing.exe"), HasMessage("没有这个工具"));
  ASSERT_THAT(app_.RemoveExtTool(" /opt/new.exe "), IsOk());
  EXPECT_THAT(saved().ExtTools, ElementsAre("/opt/tools/TOOL.EXE", "/opt/other/conv.exe"));
}

// Stands outside the fixture because SetUp there starts the App with a shell, and this case needs
// one started with none.
TEST(OutsideToolsNoWindowTest, TheDialogNeedsTheWindow) {
  tevako::testing::TempDir tmp;
  // Set before the App exists and destroyed after it, so the App has the temporary directory for
  // its whole life.
  tevako::testing::ScopedEnv dir("TEVAKO_DIR", tmp.path().c_str());
  App app;
  app.startup(nullptr);
  EXPECT_THAT(app.AddExtTool(), HasMessage("窗口还没准备好"));
}

// Each row spoils one field and leaves the others valid, so the message can be traced to that
// field.
TEST_F(OutsideToolsTest, ServerInputIsCheckedBeforeAnythingChanges) {
  const std::string format = R"(请求头格式错误，应为 JSON 对象，如 {"Authorization":"Bearer xxx"})";
  struct Row {
    const char* name;
    const char* server;
    const char* url;
    const char* headers;
    std::string error;
  } rows[] = {
      {"blank name", "  ", "https://m.example/mcp", "", "请填写名称"},
      {"blank address", "docs", " ", "", "请填写 HTTP 地址"},
      {"scheme in capitals", "docs", "HTTPS://m.example/mcp", "", "地址必须以 http:// 或 https:// 开头"},
      {"no scheme", "docs", "m.example/mcp", "", "地址必须以 http:// 或 https:// 开头"},
      {"number value", "docs", "https://m.example/mcp", R"({"X-Retries":3})", format},
      {"array", "docs", "https://m.example/mcp", R"(["Bearer x"])", format},
      {"not JSON", "docs", "https://m.example/mcp", "Bearer x", format},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_THAT(app_.AddMCPServer(r.server, r.url, r.headers), HasMessage(r.error));
  }
  // One look after the loop covers all seven refused rows, as a single stored server would show
  // here.
  EXPECT_THAT(saved().MCPServers, IsEmpty());

  // Only spaces: no headers.
  ASSERT_THAT(app_.AddMCPServer(" docs ", " http://127.0.0.1:9000/mcp ", "   "), IsOk());
  ASSERT_EQ(saved().MCPServers.size(), 1u);
  // Name and address are stored trimmed, and the blank headers text became an empty set instead of
  // a format error.
  EXPECT_EQ(saved().MCPServers[0], (session::MCPServer{"docs", "http://127.0.0.1:9000/mcp", {}}));

  EXPECT_THAT(app_.RemoveMCPServer(" "), HasMessage("名称不能为空"));
  // "doc" is the beginning of "docs"; removal needs the whole name to match.
  EXPECT_THAT(app_.RemoveMCPServer("doc"), HasMessage("没有这个 MCP Server"));
  ASSERT_THAT(app_.RemoveMCPServer(" docs "), IsOk());
  EXPECT_THAT(saved().MCPServers, IsEmpty());
}

// Follows one server through repeated adds under the same name. The name is the key: an add with a
// known name updates that entry in place.
TEST_F(OutsideToolsTest, ReAddingAServerKeepsItsHeadersUnlessNewOnesCome) {
  const std::string secret = "Bearer sk-live-0123456789abcdef";
  ASSERT_THAT(app_.AddMCPServer("search", "https://a.example/mcp",
                                R"({"Authorization":")" + secret + R"(","X-Team":"blue"})"),
              IsOk());

  // A new address and no headers text: the address changes, the headers stay.
  ASSERT_THAT(app_.AddMCPServer("search", "https://b.example/mcp", ""), IsOk());
  // Loaded once, so the checks below look at the same stored state.
  session::State st = saved();
  ASSERT_EQ(st.MCPServers.size(), 1u);
  EXPECT_EQ(st.MCPServers[0].URL, "https://b.example/mcp");
  EXPECT_THAT(st.MCPServers[0].Headers, ElementsAre(Pair("Authorization", secret), Pair("X-Team", "blue")));

  // The page sees the header values masked, the scheme word readable.
  std::vector<session::MCPServer> listed = app_.ListMCPServers();
  ASSERT_EQ(listed.size(), 1u);
  // After "Bearer " the secret has 24 characters, enough to show its last four, "cdef". "blue" has
  // four, so showing its end would give it all away and it is masked whole.
  EXPECT_THAT(listed[0].Headers,
              ElementsAre(Pair("Authorization", "Bearer ******cdef"), Pair("X-Team", "******")));
  const std::string viewJson = toJson(app_.view());
  EXPECT_THAT(viewJson, ::testing::HasSubstr(R"("headers":{"Authorization":"Bearer ******cdef","X-Team":"******"})"));
  // Looks for a piece from the middle of the secret, so a copy under some other key of the view
  // would be caught as well.
  EXPECT_THAT(viewJson, ::testing::Not(::testing::HasSubstr("0123456789")));

  // Sending the masks back keeps the stored values; a typed value replaces
  // its own; headers not sent are gone.
  ASSERT_THAT(app_.AddMCPServer("search", "https://b.example/mcp",
                                R"({"Authorization":"Bearer ******cdef","X-Region":"eu"})"),
              IsOk());
  // The text sent equals the mask of the stored Authorization value, so the stored secret is put
  // back in its place. X-Team was not sent and is dropped, because a given headers text replaces
  // the whole set.
  EXPECT_THAT(saved().MCPServers[0].Headers, ElementsAre(Pair("Authorization", secret), Pair("X-Region", "eu")));
  ASSERT_THAT(app_.AddMCPServer("search", "https://b.example/mcp", R"({"Authorization":"Bearer new-token"})"),
              IsOk());
  EXPECT_THAT(saved().MCPServers[0].Headers, ElementsAre(Pair("Authorization", "Bearer new-token")));

  // A second name is appended after the first.
  ASSERT_THAT(app_.AddMCPServer("files", "http://127.0.0.1:7000/mcp", ""), IsOk());
  ASSERT_EQ(saved().MCPServers.size(), 2u);
  EXPECT_EQ(saved().MCPServers[1].Name, "files");
}

// The limit lies between 15 and 16 characters: "fifteen-chars-x" is hidden whole,
// "sixteen-chars-xy" shows "s-xy". The row of 16 Chinese characters shows that characters are
// counted, not bytes, so none is cut in half.
TEST(SecretMaskTest, ShowsAtMostTheLastFourCharactersOfALongSecret) {
  struct Row {
    const char* given;
    const char* masked;
  } rows[] = {
      {"", ""},
      {"short", "******"},
      {"fifteen-chars-x", "******"},
      {"sixteen-chars-xy", "******s-xy"},
      {"钥匙钥匙钥匙钥匙钥匙钥匙钥匙钥匙", "******钥匙钥匙"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given);
    EXPECT_EQ(maskSecret(r.given), r.masked);
  }
  // A first word is kept readable and the rest masked as one secret, so "abc def" gives a single
  // run of stars. "a1 b" and " lead" have no such scheme word in front and are hidden whole.
  EXPECT_EQ(maskHeaderValue("Bearer abc"), "Bearer ******");
  EXPECT_EQ(maskHeaderValue("token abc def"), "token ******");
  EXPECT_EQ(maskHeaderValue("a1 b"), "******");
  EXPECT_EQ(maskHeaderValue(" lead"), "******");
  // The stored value comes back when the given text is exactly its mask. An empty stored value
  // masks to an empty text, not to stars, so in the next line the stars are taken as typed.
  EXPECT_EQ(keepMasked("******s-xy", "sixteen-chars-xy"), "sixteen-chars-xy");
  EXPECT_EQ(keepMasked("******", ""), "******");
  EXPECT_EQ(keepMasked("other", "sixteen-chars-xy"), "other");
}

}  // namespace
}  // namespace tevako::app
