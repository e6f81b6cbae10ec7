/*
 * Checks the log line format for a fixed instant in a fixed zone, then has several threads log at
 * once and parses the captured standard error line by line. The zone outlives the test that sets
 * it, so the fixture's destructor sets it again after each one.
 */
#include "core/log.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace tevako::core {
namespace {

class LogTest : public ::testing::Test {
 protected:
  ~LogTest() override { setLocalZoneForTesting(""); }
};

TEST_F(LogTest, LineIsLocalTimeThenTheThreeFields) {
  setLocalZoneForTesting("Asia/Shanghai");
  // 15:04:05 UTC is 23:04:05 at +8 hours. The .999 must be cut off, since rounding would print
  // :06.
  SysTime t = fromUnixNanos(1136214245'999000000);  // 2006-01-02T15:04:05.999Z
  EXPECT_EQ(formatLogLine(t, "https://a.example", "同步", "超时"),
            "2006/01/02 23:04:05 站点=https://a.example 步骤=同步 原因=超时");
  EXPECT_EQ(formatLogLine(t, "", "", ""), "2006/01/02 23:04:05 站点= 步骤= 原因=");
}

TEST_F(LogTest, ConcurrentStepsGiveWholeLinesOnStandardError) {
  constexpr int kThreads = 8, kLines = 100;
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        logStep("site" + std::to_string(t), "步骤", std::string(200, char('a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string out = ::testing::internal::GetCapturedStderr();

  RE2 line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 站点=site(\d) 步骤=步骤 原因=([a-h])+)");
  ASSERT_TRUE(line.ok());
  int count = 0;
  size_t start = 0;
  // After each pass start sits just past a newline, so it equals out.size() at the end only if the
  // last line was terminated.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
    std::string_view l(out.data() + start, nl - start);
    int site;
    std::string letter;
    ASSERT_TRUE(RE2::FullMatch(l, line, &site, &letter)) << l;
    EXPECT_EQ(letter[0], 'a' + site) << l;
  }
  EXPECT_EQ(start, out.size()) << "unterminated last line";
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tevako::core
