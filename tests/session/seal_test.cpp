/*
 * Tests the sealing of secrets: the key file models.key, the sealed model list models.bin, and
 * single session fields sealed to Base64 text. The fixture tests work in a run folder, where
 * sealing makes the key on first need. The last test starts this same program several times as
 * child processes to check that they agree on one key; the children's part is a test of its own,
 * which skips itself unless an environment variable names the file to wait for.
 */
#include "session/seal.h"

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/process.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::session {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Keeps only the nine permission bits, so that the result compares directly with 0600.
  return st.st_mode & 0777;
}

class SealTest : public testing::RunDirTest {};

TEST_F(SealTest, FirstSaveMakesTheKeyAndAnEmptyModelList) {
  ASSERT_THAT(Save(EmptyState()), IsOk());
  EXPECT_EQ(tmp_.read("models.key").size(), kKeySize);
  EXPECT_EQ(modeOf(tmp_ / "models.key"), 0600u);
  EXPECT_EQ(modeOf(tmp_ / "models.bin"), 0600u);
  auto plain = unprotect(tmp_.read("models.bin"));
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(*plain, "[]");
}

TEST_F(SealTest, EachSealHasItsOwnNonce) {
  auto a = protect("secret");
  auto b = protect("secret");
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_NE(*a, *b);
  // The length is passed because the header holds a zero byte, at which a plain C string would
  // end. The last header byte, 0x0c, gives the nonce length, 12.
  EXPECT_THAT(*a, StartsWith(std::string("TVKO1\x00\x0c", 7)));
  // Header, nonce, the 6 bytes of "secret" and a 16-byte authentication tag: 7 + 12 + 6 + 16 = 41.
  EXPECT_EQ(a->size(), 7 + kNonceSize + 6 + 16);
  EXPECT_EQ(*unprotect(*a), "secret");
  EXPECT_EQ(*unprotect(*b), "secret");
  EXPECT_THAT(protect(""), ErrorIs(kErrEmptySeal));
}

TEST_F(SealTest, ADamagedModelFileSaysWhatIsWrong) {
  std::string good = *protect("[]");
  std::string flipped = good;
  // The sealed "[]" is 7 + 12 + 2 + 16 = 37 bytes long, so this flips a bit at index 17, inside
  // the nonce (7 to 18). The header stays valid, and only the authentication can notice the
  // change.
  flipped[good.size() - 20] ^= 0x01;
  // Forty bytes follow the header, enough for a 16-byte nonce and a tag, so the nonce length
  // itself must be the reason for the refusal.
  std::string longNonce = std::string("TVKO1\x00\x10", 7) + std::string(40, 'n');
  struct Row {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The "cut short" row keeps the whole header but only 5 of the 12 nonce bytes, so it gets past
  // the format check and fails as incomplete.
  const Row rows[] = {
      {"six bytes", "TVKO1\x00", "模型密文太短"},
      {"other magic", std::string("ABCD1\x00\x0c", 7) + std::string(28, 'x'), "模型密文格式不对"},
      {"other version", std::string("TVKO2\x00\x0c", 7) + std::string(28, 'x'), "模型密文格式不对"},
      {"nonce length 0", std::string("TVKO1\x00\x00", 7) + "rest", "模型密文不完整"},
      {"cut short", good.substr(0, 12), "模型密文不完整"},
      {"nonce length 16", longNonce, "nonce 长度不对: 16"},
      {"changed byte", flipped, "message authentication failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tmp_.write("models.bin", row.bytes);
    EXPECT_THAT(readModels(), HasMessage(HasSubstr(row.message)));
    // Load must fail too rather than carry on with an empty model list, which the next Save would
    // write over the damaged file.
    EXPECT_THAT(Load(), HasMessage(HasSubstr(row.message)));
  }
}

TEST_F(SealTest, AKeyOfTheWrongSizeIsMovedAsideNotOverwritten) {
  ASSERT_THAT(writeModels({LLM{"m1", "n", "u", "model", "sk-1"}}), IsOk());
  std::string sealedWithOld = tmp_.read("models.bin");
  tmp_.write("models.key", std::string(31, 'k'));
  auto key = loadOrCreateSealKey();
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(key->size(), kKeySize);
  EXPECT_EQ(tmp_.read("models.key"), *key);
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    if (e.path().filename().string().rfind("models.key.bad-", 0) == 0) {
      ++aside;
      // The set-aside file must hold the old bytes unchanged, so that nothing of a damaged key is
      // lost.
      EXPECT_EQ(tmp_.read(e.path().filename().string()), std::string(31, 'k'));
    }
  }
  EXPECT_EQ(aside, 1);
  // The list was sealed with the first key, so the new one fails the authentication. The failed
  // read must leave models.bin as it was, or the list could not be opened even with the first key.
  EXPECT_THAT(readModels(), HasMessage(HasSubstr("message authentication failed")));
  EXPECT_EQ(tmp_.read("models.bin"), sealedWithOld);
}

TEST_F(SealTest, TheKeyAndTheModelFileEndOwnerOnlyWhenFoundLooser) {
  tmp_.write("models.key", std::string(kKeySize, 'k'));
  tmp_.write("models.bin", "older");
  for (const char* f : {"models.key", "models.bin"}) ::chmod((tmp_ / f).c_str(), 0644);
  // "older" is no valid seal, yet the write succeeds: replacing the list does not depend on
  // opening the former one.
  ASSERT_THAT(writeModels({}), IsOk());
  EXPECT_EQ(tmp_.read("models.key"), std::string(kKeySize, 'k'));  // the same key, kept
  EXPECT_EQ(modeOf(tmp_ / "models.key"), 0600u);
  EXPECT_EQ(modeOf(tmp_ / "models.bin"), 0600u);
}

TEST_F(SealTest, FieldsPassPlainValuesThrough) {
  EXPECT_EQ(*ProtectField(""), "");
  EXPECT_FALSE(tmp_.exists("models.key"));  // sealing nothing makes no key
  // Text without the seal's prefix comes back unchanged. "aGVsbG8=" is valid Base64, which shows
  // that Base64 alone does not make a value count as sealed.
  for (const char* plain : {"plain-token", "aGVsbG8=", ""}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(*UnprotectField(plain), plain);
  }
  auto sealed = ProtectField("tok");
  ASSERT_THAT(sealed, IsOk());
  EXPECT_THAT(*sealed, StartsWith("VFZLTzE"));  // Base64 of "TVKO1"
  EXPECT_EQ(*UnprotectField(*sealed), "tok");
}

// Two programs started together on a run folder without a key must end up
// sealing with one key: each child seals a few values as soon as all are
// released at once, and every value must open afterwards.
constexpr const char* kChildEnv = "TEVAKO_TEST_SEAL_CHILD_GO";

void touch(const std::string& path) { std::ofstream(path).close(); }

// Runs only as the child of the test below.
TEST(SealKeyChild, SealsWhenReleased) {
  const char* go = std::getenv(kChildEnv);
  if (!go) GTEST_SKIP() << "run by SealKeyAcrossProcesses";
  const std::string goFile = go;
  // The process id keeps the children's marker files apart; the parent counts them by their common
  // prefix.
  touch(goFile + ".ready-" + std::to_string(::getpid()));
  // Spins rather than sleeps, so that the children start sealing together.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // After the time limit the child goes on and seals anyway, so it cannot spin forever if the
  // parent is gone.
  while (!std::filesystem::exists(goFile) && std::chrono::steady_clock::now() < until) {
  }
  for (int i = 0; i < 10; ++i) {
    auto sealed = ProtectField("secret-" + std::to_string(::getpid()) + "-" + std::to_string(i));
    ASSERT_THAT(sealed, IsOk());
    // The parent picks these lines out by their prefix, since the test framework prints to the
    // same output.
    std::printf("SEALED %s\n", sealed->c_str());
  }
  std::fflush(stdout);
}

TEST_F(SealTest, ProcessesStartedTogetherShareOneKey) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  constexpr int kChildren = 4;
  // Each round gets a fresh folder without a key, so the race to create one is run four times.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::filesystem::path dir = tmp_ / ("round-" + std::to_string(round));
    std::filesystem::create_directories(dir);
    const std::string go = (dir / "go").string();
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing is reallocated.
    std::vector<core::ProcessResult> results(kChildren);
    std::vector<std::thread> threads;
    for (int c = 0; c < kChildren; ++c) {
      threads.emplace_back([&, c] {
        core::ProcessOptions opts;
        opts.argv = {self, "--gtest_filter=SealKeyChild.SealsWhenReleased"};
        opts.env = {{"TEVAKO_DIR", dir.string()}, {kChildEnv, go}};
        opts.timeout = std::chrono::seconds(60);
        auto r = core::runProcess(core::Context::background(), opts);
        if (r.ok()) results[c] = std::move(*r);
      });
    }
    // Released once every child is waiting.
    auto ready = [&] {
      int n = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("go.ready-", 0) == 0) ++n;
      return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready() < kChildren && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Reached even when a child never reported ready, so that those waiting are released and the
    // joins can end.
    touch(go);
    for (auto& t : threads) t.join();

    // The parent must look in the round's folder to find the children's key. The threads are
    // joined by now, so the change of environment cannot race with them.
    testing::ScopedEnv runDir("TEVAKO_DIR", dir.c_str());
    int sealed = 0;
    for (const auto& r : results) {
      ASSERT_TRUE(r.succeeded()) << r.out << r.err;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SEALED ", 0) != 0) continue;
        ++sealed;
        // A value sealed with a key that lost the race and was replaced would fail to open here.
        EXPECT_THAT(UnprotectField(line.substr(7)), IsOk());
      }
    }
    EXPECT_EQ(sealed, kChildren * 10);
  }
}

}  // namespace
}  // namespace tevako::session
