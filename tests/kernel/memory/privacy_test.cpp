#include "kernel/memory/privacy.h"

#include <gtest/gtest.h>

namespace tevako::kernel::memory {
namespace {

TEST(Privacy, CredentialWordsKeepNothing) {
  for (const char* text : {"我的密码是 abc", "口令", "私钥和密钥", "验证码 1234", "TOKEN=x", "Password", "passwd:",
                           "a Secret", "apikey", "api_key", "API Key", "Api-Key"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Private(text));
    EXPECT_EQ(Mask(text), "");
  }
}

TEST(Privacy, PatternsMaskedInOrder) {
  struct Row {
    std::string text, masked;
  };
  const std::vector<Row> rows = {
      {"电话 13812345678 找我", "电话 *** 找我"},
      {"86-138123456789", "86-***9"},  // a longer run keeps its last digit
      {"13812345678@qq.com", "***@qq.com"},  // the number goes first; the rest is no address
      {"写信给 a.b+c@ex-ample.com.cn 吧", "写信给 *** 吧"},
      {"key sk-abcdefgh12 end", "key *** end"},
      {"SK-ABCDEFGH", "***"},
      {"ask-abcdefgh12", "ask-abcdefgh12"},  // not at the start of a word
      {"Authorization: Bearer abc.def-1", "Authorization: ***"},
      {std::string(32, 'x') + " tail", "*** tail"},
      {std::string(31, 'x'), std::string(31, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Mask(row.text), row.masked);
    EXPECT_EQ(Private(row.text), row.masked != row.text);
  }
  EXPECT_FALSE(Private("首页标题用红色 12345"));
  EXPECT_EQ(Mask("首页标题用红色 12345"), "首页标题用红色 12345");
}

}  // namespace
}  // namespace tevako::kernel::memory
