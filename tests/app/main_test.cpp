// The program itself, started as the operator starts it.
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "fake_center.h"
#include "fake_cms.h"
#include "fake_model.h"
#include "kernel/run/settle.h"
#include "localfs/store.h"
#include "ops/list_steps.h"
#include "ops/runs.h"
#include "session/state.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/run_dir.h"
#include "support/temp_dir.h"

namespace tevako::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::FakeServer;
using tevako::testing::IsOk;

// Without a display the window cannot open: the program says why and ends
// with a failure status, so that whatever started it can tell.
TEST(ProgramTest, AWindowThatCannotOpenEndsWithAFailure) {
  tevako::testing::TempDir dir;
  core::ProcessOptions opts;
  opts.argv = {TEVAKO_PROGRAM};
  opts.envMode = core::EnvMode::kReplace;
  opts.env = {{"HOME", dir.path().string()},
              {"TEVAKO_DIR", dir.path().string()},
              {"PATH", "/usr/bin:/bin"},
              {"ASAN_OPTIONS", "detect_leaks=0"}};
  opts.timeout = std::chrono::seconds(60);
  auto r = core::runProcess(core::Context::background(), opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_THAT(r->err, HasSubstr("启动失败: 无法打开图形显示"));
  EXPECT_EQ(r->out, "");
}

// "tevako -sim" in a run folder of its own (also its working folder): the
// management service over TLS lists the site with its organisation and
// hands out the member key of the organisation's model endpoint, where the
// reception agent hands the request to the local executor, which writes a
// new file of the site.
class CommandLineChatTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    center.answer("GET /api/v1/quib/sites", 200, "[" + testing::listedSite("site-1", "shop.example", "org-1") + "]");
    center.answer("GET /api/v1/quib/orgs/org-1/llm/key", 200,
                  R"({"organization_uuid":"org-1","member_uuid":"m-1","key_uuid":"k-1","llm_api_key":"member-key",)"
                  R"("llm_base_url":")" + model.base() + R"("})");
    nlohmann::json config = {{"center_base_url", center.base()},
                             {"issuer", center.srv.url("/oidc")},
                             {"client_id", "cms-quib"}};
    ASSERT_THAT(core::writeFileAtomic((tmp_.path() / "center.json").string(), config.dump(), 0644), IsOk());

    session::State st = session::EmptyState();
    st.IdentityAccess = "identity-token";
    st.IdentitySub = "sub-1";
    st.IdentityExpires =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        24 * 3600;
    st.LastSiteUUID = "site-1";
    st.LastSiteDomain = "shop.example";
    st.Origin = cms.origin();
    st.Token = "site-token";
    st.Username = "admin";
    ASSERT_THAT(session::Save(st), IsOk());
  }

  core::Result<core::ProcessResult> runProgram(const std::string& text) {
    core::ProcessOptions opts;
    opts.argv = {TEVAKO_PROGRAM, "-sim", text};
    opts.dir = tmp_.path();
    opts.envMode = core::EnvMode::kReplace;
    opts.env = {{"HOME", tmp_.path().string()},
                {"TEVAKO_DIR", tmp_.path().string()},
                {"PATH", "/usr/bin:/bin"},
                {"SSL_CERT_FILE", tevako::testing::testCa().caCertPath.string()},
                {"ASAN_OPTIONS", "detect_leaks=0"}};
    opts.timeout = std::chrono::seconds(120);
    return core::runProcess(core::Context::background(), opts);
  }

  std::string siteFolder() {
    auto store = localfs::openOrigin(cms.origin(), false);
    EXPECT_THAT(store, IsOk());
    if (!store.ok()) return "";
    std::string root = store->Root;
    (void)store->Close();
    return root;
  }

  testing::FakeCenter center;
  testing::FakeModel model{FakeServer::Scheme::kHttps};
  testing::FakeCms cms;
};

TEST_F(CommandLineChatTest, OneTurnWritesTheFileAndPrintsTheReply) {
  auto r = runProgram("写一个欢迎页");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(r->out, "欢迎页已经写好了。\n");
  // The organisation's model was found through the management service.
  bool keyAsked = false;
  for (const auto& req : center.srv.requests()) {
    keyAsked = keyAsked || (req.path == "/api/v1/quib/orgs/org-1/llm/key" &&
                            req.header("Authorization") == "Bearer identity-token");
  }
  EXPECT_TRUE(keyAsked);
  for (const auto& req : model.server().requests()) EXPECT_EQ(req.header("Authorization"), "Bearer member-key");

  const std::string site = siteFolder();
  const std::filesystem::path file = std::filesystem::path(site) / "网页/欢迎.html";
  auto written = core::readFile(file.string());
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(*written, "<h1>欢迎光临</h1>");

  // The ledger holds the run's step for the file, and undoing the run
  // removes the file again.
  auto run = ops::LastRun(site, "", true);
  ASSERT_THAT(run, IsOk());
  ASSERT_THAT(*run, StartsWith("run-"));
  auto steps = ops::ListRunSteps(site, *run);
  ASSERT_THAT(steps, IsOk());
  bool stepped = false;
  for (const auto& s : *steps) stepped = stepped || s.Resource == "网页/欢迎.html";
  EXPECT_TRUE(stepped);
  auto undone = kernel::run::UndoWorkspace(site, *run, true, nullptr,
                                           [](const core::Context&, std::string_view) { return core::Status(); });
  ASSERT_THAT(undone, IsOk());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(CommandLineChatTest, AnUnreadableSessionEndsBeforeAnyModelIsAsked) {
  ASSERT_THAT(core::writeFileAtomic((tmp_.path() / "session.json").string(), "{not json", 0600), IsOk());
  auto r = runProgram("写一个欢迎页");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_THAT(r->err, StartsWith("读取会话失败: "));
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(model.server().requests().empty());
}

}  // namespace
}  // namespace tevako::app
