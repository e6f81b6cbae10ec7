/*
 * Checks the mode that answers one chat text given on the command line. simText picks that text
 * out of the arguments, and runSim runs a single turn on it and returns the exit status. The run
 * tests hand runSim its session and model through Seams and catch both output streams as strings.
 * A finished turn prints the reply to standard output with status 0; an unreadable session, a
 * missing model or a failed turn leaves standard output empty, explains itself on standard error
 * and gives 1.
 */
#include "app/sim.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "fake_model.h"
#include "localfs/store.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

// A signed-in site on a loopback port where nothing listens: what the
// program asks of the site itself is refused at once, on this machine.
constexpr const char* kClosedSite = "https://127.0.0.1:9";

using tevako::testing::IsOk;

TEST(SimTextTest, FindsTheCommandLineChatText) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> text;
  } rows[] = {
      {"text trimmed", {"-sim", "  你好 \n"}, "你好"},
      {"arguments before ignored", {"--x", "y", "-sim", "改首页"}, "改首页"},
      {"blank text opens the window", {"-sim", "   "}, std::nullopt},
      {"a trailing -sim is passed over", {"a", "-sim"}, std::nullopt},
      {"a prefix is no option", {"-simx", "hi"}, std::nullopt},
      {"the first -sim with an argument decides", {"-sim", "", "-sim", "later"}, std::nullopt},
      {"the first text wins", {"-sim", "one", "-sim", "two"}, "one"},
      {"no arguments", {}, std::nullopt},
  };
  // A -sim needs a following argument to count, and the first that has one settles the result even
  // when its text is blank: {"-sim", "", "-sim", "later"} gives no text.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(simText(r.args), r.text);
  }
}

class RunSimTest : public tevako::testing::RunDirTest {
 protected:
  // runSim on `st` (or on a failing load), with the scripted model ready
  // or not; the exit status, and standard output and error.
  struct Ran {
    int status;
    std::string out, err;
  };
  // The saving seam accepts the state and drops it, and an empty Remote stands for having no
  // model. The state is captured by value, so each load returns the same one.
  Ran run(const std::string& text, core::Result<session::State> st, bool ready) {
    Seams s;
    s.loadSession = [st] { return st; };
    s.saveSession = [](const session::State&) { return core::Status(); };
    s.chatModel = [this, ready] { return ready ? model.remote() : kernel::llm::Remote{}; };
    std::ostringstream out, err;
    int status = runSim(text, out, err, s);
    return {status, out.str(), err.str()};
  }
  // Complete for a run; the failing rows each take away one thing from it.
  static session::State signedIn() {
    session::State st = session::EmptyState();
    st.Origin = kClosedSite;
    st.Token = "tok";
    st.IdentityAccess = "id-token";
    return st;
  }

  testing::FakeModel model;
};

TEST_F(RunSimTest, TheReplyGoesToStandardOutput) {
  Ran r = run("写欢迎页", signedIn(), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "欢迎页已经写好了。\n");
  // Opens the local store of the same site to show that the turn did its work on files and didn't
  // merely print a reply.
  auto store = localfs::openOrigin(kClosedSite, false);
  ASSERT_THAT(store, IsOk());
  EXPECT_THAT(core::readFile(std::filesystem::path(store->Root) / "网页/欢迎.html"), IsOk());
  (void)store->Close();
}

TEST_F(RunSimTest, FailuresGoToStandardErrorWithStatusOne) {
  // Still has its identity login, so the hint to sign in is absent from its message; the row
  // without the login gets that second line.
  session::State off = signedIn();
  off.OfficialOff = true;
  session::State anonymous = signedIn();
  anonymous.IdentityAccess = "";
  struct Row {
    const char* name;
    core::Result<session::State> st;
    bool ready;
    std::string err;
  } rows[] = {
      {"unreadable session", core::Error("session.json: 不是 JSON"), true, "读取会话失败: session.json: 不是 JSON\n"},
      {"organisation route off", off, false, "没有可用模型\n"},
      {"no identity login", anonymous, false, "没有可用模型\n请先登录 Identity 以使用组织模型\n"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Ran r = run("你好", row.st, row.ready);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  // None of the three rows got as far as a chat request.
  EXPECT_EQ(model.chats(), 0u);
}

TEST_F(RunSimTest, AFailedTurnPrintsItsError) {
  // Replaces the scripted chat answer with a 500, so the failure comes from the model during the
  // turn and not from the checks before it.
  model.server().on("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("推理服务坏了", "text/plain");
  });
  Ran r = run("你好", signedIn(), true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::HasSubstr("推理服务坏了"));
  EXPECT_EQ(r.err.back(), '\n');
}

}  // namespace
}  // namespace tevako::app
