// The held-reads pause: written at a stop on the model-call limit within
// its budget, loaded back by a continue phrase, thrown away by anything
// else, and never touched by a time-job runner.
#include "kernel/run/internal/pause.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/json.h"
#include "runner_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Pair;
using ::testing::SizeIs;

using Held = std::map<std::string, std::string>;

// The pause is followed through three places: ReadCache with what this turn read, Held with what
// was carried over, and the file under logo that links one turn to the next.
class PauseTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    internal::beginTurn(r_, core::Context::background());
  }
  // No value means that there is no usable pause; an empty map means a valid pause that holds
  // nothing. The tests tell the two apart.
  std::optional<Held> onDisk() { return internal::loadReadPause(site_); }
  bool paused() { return tmp_.exists("site/logo/turn-pause.json"); }
};

TEST(HeldPrompt, ListsEveryHeldFileAfterTheWarning) {
  EXPECT_EQ(internal::heldPrompt({}), "");
  // The files come in path order because Held is a sorted map, and each text is followed by a line
  // break of its own.
  EXPECT_EQ(internal::heldPrompt({{"网页/a.html", "<p>a</p>"}, {"网页/b.html", "b"}}),
            "\n上一轮因模型次数上限停下。下面这些文件已经读过，禁止再 readfile。方案已明确，请直接 writeportrait，"
            "并用 writefile 或 replacetext 改页面。\n"
            "\n已读 网页/a.html：\n<p>a</p>\n"
            "\n已读 网页/b.html：\nb\n");
}

TEST_F(PauseTest, AStopLeavesWhatWasReadWithinTheBudget) {
  // Twenty-three long texts and a short one: one long text cannot fit, the
  // short one still does.
  for (int i = 0; i < 23; ++i) r_.tools.ReadCache["网页/p" + std::to_string(10 + i) + ".html"] = std::string(8000, 'x');
  r_.tools.ReadCache["网页/z.html"] = std::string(3000, 'z');
  internal::saveReadPause(r_);

  std::optional<Held> held = onDisk();
  ASSERT_TRUE(held.has_value());
  EXPECT_THAT(*held, SizeIs(23));
  EXPECT_THAT(*held, Contains(Key("网页/z.html")));
  size_t runes = 0;
  for (const auto& [path, text] : *held) runes += text.size();
  // 22 x 8000 + 3000 = 179000. A text that does not fit is skipped and the rest are still tried;
  // stopping at the first misfit would lose z.html. The texts are plain ASCII, so size() equals
  // the number of characters.
  EXPECT_EQ(runes, 22u * 8000 + 3000);
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path() / "site/logo/turn-pause.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_THAT(runLog(), Contains(Pair("断点留下已读", "下一句继续时不再重读这些文件")));
}

TEST_F(PauseTest, ANewReadReplacesWhatWasHeldAndNothingReadWritesNothing) {
  internal::saveReadPause(r_);
  EXPECT_FALSE(paused()) << "nothing read, nothing held";

  // Path a is both held and newly read, and path b is only held. The saved pause joins the two,
  // and the fresh text wins for a.
  r_.tools.Held = {{"网页/a.html", "旧"}, {"网页/b.html", "乙"}};
  r_.tools.ReadCache = {{"网页/a.html", "新"}};
  internal::saveReadPause(r_);
  EXPECT_EQ(onDisk(), (Held{{"网页/a.html", "新"}, {"网页/b.html", "乙"}}));

  // An empty turn afterwards leaves the existing pause in place.
  r_.tools.Held.clear();
  r_.tools.ReadCache.clear();
  internal::saveReadPause(r_);
  EXPECT_TRUE(paused());
}

TEST_F(PauseTest, AContinuePhraseHoldsThePauseAndAnythingElseThrowsItAway) {
  r_.tools.ReadCache = {{"网页/a.html", "<p>a</p>"}};
  internal::saveReadPause(r_);

  internal::applyContinue(r_, "继续");
  EXPECT_EQ(r_.tools.Held, (Held{{"网页/a.html", "<p>a</p>"}}));
  EXPECT_THAT(runLog(), Contains(Pair("断点续做", "沿用已读文件，不再重读")));

  // The turn completes: its commit removes the pause, the held reads stay,
  // and a second continue phrase keeps them.
  internal::clearReadPause(site_);
  // The reset comes between two continue phrases with no pause file left, so the second phrase has
  // nothing to load and must keep what is already in Held.
  tool::Reset(r_.tools);
  internal::applyContinue(r_, "继续");
  EXPECT_EQ(r_.tools.Held, (Held{{"网页/a.html", "<p>a</p>"}})) << "held reads survive the turn reset";

  // Writes the file again from the held reads, so the next message has both a file and a held map
  // to throw away.
  internal::saveReadPause(r_);
  internal::applyContinue(r_, "标题再改红一点");
  EXPECT_FALSE(paused());
  EXPECT_THAT(r_.tools.Held, IsEmpty());
}

TEST_F(PauseTest, ABrokenPauseCountsAsNone) {
  // An empty file, a list, a value that is no string, a cut-off object and a bare string. All
  // count as no pause, and a continue phrase must not wipe Held because of them.
  for (const char* text : {"", "[]", "{\"网页/a.html\": 3}", "{\"a\":", "\"x\""}) {
    SCOPED_TRACE(text);
    tmp_.write("site/logo/turn-pause.json", text);
    EXPECT_EQ(onDisk(), std::nullopt);
    r_.tools.Held = {{"网页/x.html", "x"}};
    internal::applyContinue(r_, "继续");
    EXPECT_EQ(r_.tools.Held, (Held{{"网页/x.html", "x"}})) << "no pause: what is held stays";
  }
  // An empty object is well formed, so it loads as a pause with no files rather than as none.
  tmp_.write("site/logo/turn-pause.json", "{}");
  EXPECT_EQ(onDisk(), Held{});
}

TEST_F(PauseTest, AnUnwritablePauseIsNotedAndTheStopGoesOn) {
  // A directory at the file's own path makes the write fail. The failure may only reach the log,
  // since the stop itself must still go through.
  std::filesystem::create_directories(tmp_.path() / "site/logo/turn-pause.json");
  r_.tools.ReadCache = {{"网页/a.html", "a"}};
  internal::saveReadPause(r_);
  EXPECT_THAT(runLog(), Contains(Key("断点留下失败")));
}

TEST_F(PauseTest, ATimeJobRunnerTakesNoPartInThePause) {
  r_.DetachSession = true;
  r_.tools.ReadCache = {{"网页/a.html", "a"}};
  internal::saveReadPause(r_);
  EXPECT_FALSE(paused());

  // Placed by hand, because the detached runner writes none itself. It must then neither delete
  // the file on another message nor load it on a continue phrase.
  tmp_.write("site/logo/turn-pause.json", "{\"网页/a.html\":\"a\"}");
  internal::applyContinue(r_, "别的事");
  EXPECT_TRUE(paused());
  internal::applyContinue(r_, "继续");
  EXPECT_THAT(r_.tools.Held, IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::run
