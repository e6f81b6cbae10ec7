/*
 * Checks how the site portrait is loaded, saved, shown and written, and how the server's theme is
 * added to it. A portrait passes from the blocks store, or from the template, into state_.Known,
 * which later reads use first. The theme comes through env_.ServerExec, replaced here by lambdas
 * that record each request, and its result is kept in env_ until Reset, so tests count requests to
 * prove a single read per turn. Theme text belongs to the displayed portrait only: the tests check
 * that neither the store nor the session copy takes it in.
 */
#include "kernel/tool/work/portrait.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "kernel/guard/errors.h"
#include "work_fixture.h"

namespace tevako::kernel::tool::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

const std::string kTemplate(memory::PortraitTemplate());
// The reply was usable but named no theme, or could not be understood. kFailedTheme below is for a
// read that ended in an error. The two differ only in part of their wording, so they are easily
// confused in a failing test.
const std::string kNoServerTheme = "站点主题：服务器尚未填写。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色";
const std::string kFailedTheme = "站点主题：未连接到服务器。必须严格采用默认白底黑字，或先询问用户确认配色，禁止自行发明配色";
const std::string kOrigin =
    "站点根 URL：https://shop.example（只用来拼给用户看的公开链接。报价、页面、知识库等后台数据走服务器工具，禁止用 browsecheck 打开本站代替接口）";

// The template with its visual-system line replaced.
std::string withVisual(const std::string& line) {
  // Replaces from the heading up to the line break, which itself stays. The template must contain
  // the heading and a further line after it, because substr throws when find returns npos.
  std::string t = kTemplate;
  const size_t at = t.find("视觉系统规范");
  const size_t end = t.find('\n', at);
  return t.substr(0, at) + line + t.substr(end);
}

// Adds a scripted server and a way to break the store to the work tool fixture. The recorded
// requests and deadlines pile up over a whole test, Reset or not, unless the test clears them.
class PortraitTest : public WorkToolTest {
 protected:
  // A CMS that answers the settings request with `reply` (or `err`), and
  // the requests it got.
  void server(std::string reply, std::optional<core::Error> err = std::nullopt) {
    env_.SiteOrigin = "https://shop.example/";
    // The reply and the error are captured by value because the lambda outlives this call. The
    // error wins when both are given.
    env_.ServerExec = [this, reply, err](const core::Context& c, const APIRequest& req) -> core::Result<std::string> {
      requests_.push_back(req);
      deadlines_.push_back(c.deadline());
      if (err) return *err;
      return reply;
    };
  }
  // Drops the table through a second connection to the same database file, so that later reads and
  // writes by the code under test fail with a real SQLite error.
  void breakBlocks() {
    auto db = core::sqlite::Db::open(std::filesystem::path(env_.Dir) / "blocks.db");
    ASSERT_THAT(db, IsOk());
    ASSERT_THAT(db->exec("DROP TABLE blocks"), IsOk());
  }
  std::vector<APIRequest> requests_;
  std::vector<std::optional<core::Context::Clock::time_point>> deadlines_;
};

// ---- the portrait and its copy in the session ----

TEST_F(PortraitTest, KnownComesFromTheSessionTheBlockOrTheTemplate) {
  EXPECT_EQ(Known(&env_), kTemplate);
  EXPECT_EQ(state_.Known, kTemplate) << "the template becomes the session copy too";
  // Text in the session copy is returned as it stands, surrounding space included. Only text
  // loaded from the store is trimmed, as the next steps show.
  state_.Known = " 会话里的画像\n";
  EXPECT_EQ(Known(&env_), " 会话里的画像\n");
  ASSERT_THAT(blocks_.Put({"portrait", "portrait", "\n商业意图采集：花店\n"}), IsOk());
  // A blank session copy counts as none and sends Known back to the store.
  state_.Known = "  ";
  EXPECT_EQ(Known(&env_), "商业意图采集：花店");
  EXPECT_EQ(state_.Known, "商业意图采集：花店");
  EXPECT_EQ(Known(nullptr), kTemplate);
  EXPECT_THAT(traces_, IsEmpty());
}

// A failed read must not stop the turn: the caller gets the template and the error goes to the
// trace.
TEST_F(PortraitTest, AnUnreadableStoreGivesTheTemplateAndATrace) {
  breakBlocks();
  EXPECT_EQ(Known(&env_), kTemplate);
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_THAT(traces_[0], StartsWith("读取画像失败|"));
}

TEST_F(PortraitTest, SaveKnown) {
  // Blank text is accepted without an error but stores nothing.
  ASSERT_THAT(SaveKnown(&env_, "  \n"), IsOk());
  EXPECT_EQ(stored(), "");
  ASSERT_THAT(SaveKnown(&env_, " 商业意图采集：花店 \n"), IsOk());
  EXPECT_EQ(stored(), "商业意图采集：花店");
  EXPECT_EQ(state_.Known, "商业意图采集：花店");
  breakBlocks();
  // Success with the table gone proves that the comparison with the current portrait comes before
  // any write. The next save differs, reaches the store and fails, and the session copy keeps the
  // old text, so the two do not drift apart.
  ASSERT_THAT(SaveKnown(&env_, "商业意图采集：花店"), IsOk()) << "unchanged: nothing to store";
  EXPECT_THAT(SaveKnown(&env_, "商业意图采集：茶馆"), HasMessage(::testing::HasSubstr("no such table")));
  EXPECT_EQ(state_.Known, "商业意图采集：花店");
}

// ---- the site lines ----

TEST_F(PortraitTest, TheOriginLine) {
  // Spaces and all trailing slashes are removed first. That leaves nothing of " / ", which is then
  // treated like a missing sign-in.
  EXPECT_EQ(SiteOriginLine(" https://shop.example// "), kOrigin);
  EXPECT_EQ(SiteOriginLine(" / "), "站点根 URL：未登录（给用户看的站内链接先请登录，禁止猜测其它域名）");
}

TEST_F(PortraitTest, TheThemeIsReadOncePerTurn) {
  // Theme and colours are padded to show the trimming. The unknown colour key and the numeric logo
  // are ignored and do not spoil the reply.
  server(R"({"theme":" amber ","color":{"colorPrimary":" #f90 ","colorBgLayout":"#fff","other":"x"},"logo":1})");
  const std::string want = kOrigin +
                           "\n站点主题：amber（来自服务器站点全局设置。写页、出方案、配图必须按这份统一，不要另起风格。不要写进 "
                           "writeportrait）\n站点壳层色：主色#f90，背景#fff（跟主题一起用，不要另配一套主色）";
  // The read has its own limit of 4 seconds from when it starts.
  const auto before = core::Context::Clock::now();
  EXPECT_EQ(SiteConfigLines(&env_), want);
  const auto after = core::Context::Clock::now();
  EXPECT_EQ(SiteConfigLines(&env_), want);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0], (APIRequest{.Method = "GET", .Path = "/site/config"}));
  ASSERT_TRUE(deadlines_[0].has_value());
  // The read starts somewhere between the two clock readings, so its deadline must lie between
  // them plus 4 seconds. This holds on a slow machine, too.
  EXPECT_GE(*deadlines_[0], before + std::chrono::seconds(4));
  EXPECT_LE(*deadlines_[0], after + std::chrono::seconds(4));
  EXPECT_THAT(notes_, ElementsAre("读取站点配置|done|站点主题：amber"));
  Reset(env_);
  EXPECT_EQ(SiteConfigLines(&env_), want);
  EXPECT_EQ(requests_.size(), 2u) << "a new turn reads again";
}

TEST_F(PortraitTest, BadRepliesGiveNoTheme) {
  // One field of the wrong type spoils the whole reply: colorPrimary as a number discards the
  // valid theme amber beside it. Colours without a theme give no theme either.
  for (const std::string reply : {"<html>维护中</html>", R"({"theme":"amber","color":{"colorPrimary":1}})",
                                  R"({"theme":3})", R"(["amber"])", R"({"color":{"colorPrimary":"#f90"}})", "null"}) {
    SCOPED_TRACE(reply);
    Reset(env_);
    requests_.clear();
    server(reply);
    const std::string before = Known(&env_);
    EXPECT_EQ(siteThemeLine(&env_), kNoServerTheme);
    EXPECT_EQ(DisplayKnown(&env_), before) << "no overlay";
    // siteThemeLine and DisplayKnown share one read, so even a reply that gave no theme is kept
    // for the turn.
    EXPECT_EQ(requests_.size(), 1u);
  }
  EXPECT_THAT(notes_, IsEmpty());
  EXPECT_THAT(traces_, IsEmpty());
}

TEST_F(PortraitTest, AFailedReadIsNotRepeated) {
  // A slow server: the read ends at the turn's deadline, before its own.
  env_.Ctx = core::Context::background().withTimeout(std::chrono::milliseconds(50));
  // Called for the sign-in address it sets. The executor is replaced right after by one that
  // blocks until its context ends and returns that context's error.
  server("");
  env_.ServerExec = [this](const core::Context& c, const APIRequest& req) -> core::Result<std::string> {
    requests_.push_back(req);
    c.wait();
    return *c.err();
  };
  // The failure is remembered like a result. Without that, each further call in the turn would
  // wait for a slow server again.
  EXPECT_EQ(siteThemeLine(&env_), kFailedTheme);
  EXPECT_EQ(siteThemeLine(&env_), kFailedTheme);
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_THAT(traces_, ElementsAre("读取站点主题失败|context deadline exceeded"));
  EXPECT_EQ(env_.siteThemeErr, "context deadline exceeded");

  Reset(env_);
  // Removes the 50 ms limit, which has already run out and would otherwise still apply to the new
  // turn.
  env_.Ctx.reset();
  traces_.clear();
  server("", core::Error(guard::ErrNeedLogin));
  EXPECT_EQ(SiteConfigLines(&env_), kOrigin + "\n" + kFailedTheme);
  // A missing login is traced under its own label, without 失败, while the theme line shown is the
  // same as for other errors.
  EXPECT_THAT(traces_, ElementsAre("读取站点主题|需要登录"));
}

TEST_F(PortraitTest, WithoutASignInOrAServer) {
  env_.ServerExec = [this](const core::Context&, const APIRequest& req) -> core::Result<std::string> {
    requests_.push_back(req);
    return std::string("{}");
  };
  EXPECT_EQ(SiteConfigLines(&env_),
            "站点根 URL：未登录（给用户看的站内链接先请登录，禁止猜测其它域名）\n"
            "站点主题：未登录，无法读取服务器全局设置。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色");
  // Without an origin the server is not asked at all, even though an executor is set.
  EXPECT_THAT(requests_, IsEmpty());
  Reset(env_);
  env_.SiteOrigin = "https://shop.example";
  // The opposite case: signed in, but with nothing to send the request through.
  env_.ServerExec = nullptr;
  EXPECT_EQ(siteThemeLine(&env_), "站点主题：未接上服务器。必须严格采用默认白底黑字，或询问用户确认，禁止自行发明配色");
}

TEST_F(PortraitTest, ALongThemeIsCutInTheNoteOnly) {
  const std::string theme(90, 't');
  server(R"({"theme":")" + theme + R"("})");
  // The line for the model keeps all 90 characters; only the progress note is cut, to 80 and a
  // mark.
  EXPECT_THAT(siteThemeLine(&env_), StartsWith("站点主题：" + theme + "（"));
  EXPECT_THAT(notes_, ElementsAre("读取站点配置|done|站点主题：" + std::string(80, 't') + "…"));
}

// ---- the portrait as shown ----

TEST(OverlayVisualTheme, Cases) {
  const std::string overlay = "视觉系统规范：沿用服务器站点主题「amber」，壳层色 主色#f90，背景#fff。写页与配图必须跟这份统一。";
  struct Row {
    std::string name, portrait, theme, brief, want;
  };
  // The overlay fills a visual-system line only while it still has the template's hint or no
  // value. It replaces the whole line, so the stray spaces around the second row's heading
  // disappear. The first such line decides: when it has text of its own, a later empty one is left
  // alone. A blank theme switches the overlay off even when colours are given, and a portrait
  // without the line does not get one.
  const std::vector<Row> rows = {
      {"the template hint is replaced", kTemplate, " amber ", "主色#f90，背景#fff", withVisual(overlay)},
      {"an empty value is replaced", "商业意图采集：花店\n 视觉系统规范： \n技术", "amber", "主色#f90，背景#fff",
       "商业意图采集：花店\n" + overlay + "\n技术"},
      {"a line without a colon counts as empty", "视觉系统规范", "amber", "",
       "视觉系统规范：沿用服务器站点主题「amber」。写页与配图必须跟这份统一。"},
      {"the author's own text stays", "视觉系统规范：暗色，金色点缀", "amber", "主色#f90", "视觉系统规范：暗色，金色点缀"},
      {"only the first visual line counts", "视觉系统规范：暗色\n视觉系统规范：", "amber", "", "视觉系统规范：暗色\n视觉系统规范："},
      {"colours without a theme show nowhere", kTemplate, " ", "主色#f90", kTemplate},
      {"no visual line", "商业意图采集：花店", "amber", "", "商业意图采集：花店"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(overlayVisualTheme(row.portrait, row.theme, row.brief), row.want);
  }
}

TEST_F(PortraitTest, TheOverlayNeverReachesTheStore) {
  server(R"({"theme":"amber","color":{"colorPrimary":"#f90","colorBgLayout":"#fff"}})");
  ASSERT_THAT(blocks_.Put({"portrait", "portrait", kTemplate}), IsOk());
  EXPECT_EQ(DisplayKnown(&env_), withVisual("视觉系统规范：沿用服务器站点主题「amber」，壳层色 主色#f90，背景#fff。写页与配图必须跟这份统一。"));
  EXPECT_EQ(stored(), kTemplate);
  EXPECT_EQ(state_.Known, kTemplate);
  // Unlike Known, which falls back to the template, this gives an empty string for a null env.
  EXPECT_EQ(DisplayKnown(nullptr), "");
}

// ---- writeportrait, the guide and readportrait ----

TEST_F(PortraitTest, WritePortrait) {
  EXPECT_THAT(writePortrait(&env_, " \n "), HasMessage("画像不能为空"));
  // The generated site lines are removed before the check for emptiness, so a text made only of
  // them, indented or not, counts as blank.
  EXPECT_THAT(writePortrait(&env_, "站点主题：amber\n 站点根 URL：https://x "), HasMessage("画像不能为空"));
  // Known already yields the template here, so writing it back is no change and the store stays
  // empty.
  auto same = writePortrait(&env_, "\n" + kTemplate + "  ");
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(*same, "画像未变化，当前会话保持原内容。");
  EXPECT_EQ(stored(), "") << "the template is not stored";
  EXPECT_FALSE(env_.PortraitWrote);

  // The theme and shell colour lines are dropped and the author's two lines close up. Stored, they
  // would freeze values that are meant to be read from the server each turn.
  auto wrote = writePortrait(&env_, "商业意图采集：花店\n站点主题：amber（来自服务器）\n站点壳层色：主色#f90\n受众与语调设定：亲切");
  ASSERT_THAT(wrote, IsOk());
  EXPECT_EQ(*wrote, "已覆盖写入站点全局画像，当前会话已更新。");
  EXPECT_EQ(stored(), "商业意图采集：花店\n受众与语调设定：亲切");
  EXPECT_EQ(state_.Known, "商业意图采集：花店\n受众与语调设定：亲切");
  EXPECT_TRUE(env_.PortraitWrote);

  // Cleared by hand so that the next call can show that an unchanged portrait does not set it.
  env_.PortraitWrote = false;
  EXPECT_EQ(*writePortrait(&env_, " 商业意图采集：花店\n受众与语调设定：亲切\n"), "画像未变化，当前会话保持原内容。");
  EXPECT_FALSE(env_.PortraitWrote);

  breakBlocks();
  auto failed = writePortrait(&env_, "商业意图采集：茶馆");
  EXPECT_THAT(failed, HasMessage(StartsWith("画像写入失败：")));
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().cause(), nullptr) << "the store's error stays attached";
  // A failed write leaves both the session copy and the PortraitWrote flag as they were.
  EXPECT_EQ(state_.Known, "商业意图采集：花店\n受众与语调设定：亲切");
  EXPECT_FALSE(env_.PortraitWrote);
}

TEST_F(PortraitTest, GuideWritesThePortraitOnly) {
  // The name is checked first: readportrait is a real tool, but not one that Guide carries out.
  EXPECT_THAT(Guide(&env_, llm::ToolCall{"c1", "readportrait", {}}), HasMessage("没有这项功能：readportrait"));
  EXPECT_THAT(Guide(&env_, llm::ToolCall{"c1", "writeportrait", {}}), HasMessage("画像不能为空"));
  ASSERT_THAT(Guide(&env_, llm::ToolCall{"c1", "writeportrait", {{"content", "商业意图采集：花店"}}}), IsOk());
  EXPECT_EQ(stored(), "商业意图采集：花店");
}

TEST_F(PortraitTest, ReadPortrait) {
  server(R"({"theme":"amber"})");
  ASSERT_THAT(blocks_.Put({"portrait", "portrait", kTemplate}), IsOk());
  const std::string themeLine =
      "站点主题：amber（来自服务器站点全局设置。写页、出方案、配图必须按这份统一，不要另起风格。不要写进 writeportrait）";
  // A portrait equal to the template gets the heading for one not yet filled in. The comparison
  // has to use the stored text, since the overlay has already changed the text shown.
  EXPECT_EQ(portraitReply(&env_), "站点全局画像还没有填写：\n" +
                                      withVisual("视觉系统规范：沿用服务器站点主题「amber」。写页与配图必须跟这份统一。") +
                                      "\n" + kOrigin + "\n" + themeLine);
  state_.Known = "商业意图采集：花店\n视觉系统规范：";
  EXPECT_EQ(portraitReply(&env_), "站点全局画像：\n商业意图采集：花店\n视觉系统规范：沿用服务器站点主题「amber」。写页与配图必须跟这份统一。\n" +
                                      kOrigin + "\n" + themeLine);
  // The session copy changed between the two replies, yet the theme of the first read served both.
  EXPECT_EQ(requests_.size(), 1u);
}

}  // namespace
}  // namespace tevako::kernel::tool::work
