#include "reception/intent.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reception/queue.h"

namespace tevako::reception {
namespace {

using ::testing::ElementsAre;

TEST(Intent, MaterialHoldsTheVisitorAndItsLast30Messages) {
  ReceptionVisitor v;
  v.Name = "Ann";
  v.Online = true;
  v.LastActive = "2026-01-01";
  v.IP = "1.2.3.4";
  v.UA = "UA";
  v.Note = "vip";
  v.Intent = "咨询";
  std::vector<ReceptionMessage> msgs;
  for (int i = 1; i <= 45; ++i) msgs.push_back({i, i % 2 ? "visitor" : "staff", "text", fmt::format("m{}", i), ""});
  std::string want =
      "访客：Ann\n在线：true\n最近活跃：2026-01-01\nIP：1.2.3.4\n浏览器：UA\n备注：vip\n此前意图：咨询\n聊天：\n";
  for (int i = 16; i <= 45; ++i) want += fmt::format("{}：m{}\n", i % 2 ? "访客" : "客服", i);
  EXPECT_EQ(intentMaterial(v, msgs), want);

  EXPECT_EQ(intentMaterial(ReceptionVisitor{}, {}),
            "访客：\n在线：false\n最近活跃：\nIP：\n浏览器：\n备注：\n此前意图：\n聊天：\n");
}

TEST(Intent, TranslationDirection) {
  struct Case {
    const char* text;
    bool chinese;
  };
  const Case cases[] = {
      {"你好", true}, {"hello你好", false}, {"12345", true}, {"", true}, {"ab你好", true}, {"Ünïcode", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mostlyChinese(c.text), c.chinese) << c.text;
  EXPECT_EQ(translationInstruction("你好"), "你是翻译。把用户这段话译成英文。只输出译文，不要解释。");
  EXPECT_EQ(translationInstruction("hello"), "你是翻译。把用户这段话译成中文。只输出译文，不要解释。");
}

TEST(UuidQueue, RunsEachWaitingUuidOnceInOrder) {
  std::mutex mu;
  std::vector<std::string> done;
  std::mutex gate;
  gate.lock();  // holds the worker at its first uuid
  UuidQueue q([&](const std::string& u) {
    if (u == "first") {
      std::lock_guard g(gate);
    }
    std::lock_guard lk(mu);
    done.push_back(u);
  });
  q.enqueue({"first"});
  q.enqueue({"a", "b", "a", "", "c"});
  q.enqueue({"a", "b"});
  gate.unlock();
  q.waitIdle();
  EXPECT_THAT(done, ElementsAre("first", "a", "b", "c"));

  q.enqueue({"a"});  // a new thread after the last one ended
  q.waitIdle();
  EXPECT_THAT(done, ElementsAre("first", "a", "b", "c", "a"));
}

TEST(UuidQueue, NothingToDoStartsNoThread) {
  std::atomic<int> calls{0};
  UuidQueue q([&](const std::string&) { ++calls; });
  q.enqueue({"", ""});
  q.enqueue({});
  q.waitIdle();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(q.take(), "");
}

}  // namespace
}  // namespace tevako::reception
