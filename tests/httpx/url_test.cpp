/*
 * Pins down how URLs are split, compared and escaped, using literal inputs and no sockets. The
 * cases lean on the places where two spellings mean the same thing, or where similar ones do not.
 */
#include "httpx/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::httpx {
namespace {

using testing::IsOk;

TEST(ParseUrl, SplitsAndWritesBack) {
  struct Row {
    const char* name;
    const char* in;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
  };
  // The scheme is lowercased but the host keeps its case. IPv6 brackets and userinfo are left out
  // of host, and the path stays escaped; only path() decodes it.
  const Row rows[] = {
      {"plain", "https://Example.COM/a/b?x=1#f", "https", "Example.COM", "", "/a/b", "x=1"},
      {"scheme case", "HTTP://h:8080", "http", "h", "8080", "", ""},
      {"ipv6", "http://[::1]:9/p", "http", "::1", "9", "/p", ""},
      {"userinfo", "https://u:p@h/", "https", "h", "", "/", ""},
      {"escaped path", "https://h/a%20b", "https", "h", "", "/a%20b", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto u = parseUrl(row.in);
    ASSERT_THAT(u, IsOk());
    EXPECT_EQ(u->scheme, row.scheme);
    EXPECT_EQ(u->host, row.host);
    EXPECT_EQ(u->port, row.port);
    EXPECT_EQ(u->rawPath, row.path);
    EXPECT_EQ(u->rawQuery, row.query);
  }
  EXPECT_EQ(parseUrl("https://Example.COM/a/b?x=1#f")->toString(), "https://Example.COM/a/b?x=1#f");
  EXPECT_EQ(parseUrl("https://h/a%20b")->path(), "/a b");
}

TEST(ParseUrl, RefusesWhatNoRequestCouldUse) {
  for (const char* bad : {"https://exa mple.com", "https://h:abc/", "https://[::1/", "https://a{b}.com",
                          "https://h/\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUrl(bad).ok());
  }
}

TEST(LoopbackHost, OnlyNamesOfThisMachine) {
  for (const char* host : {"localhost", "LocalHost", "app.localhost", "127.0.0.1", "127.8.9.10", "::1",
                           "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "example.com", "localhost.example.com", "128.0.0.1", "10.0.0.1", "::2",
                           "::ffff:10.0.0.1", "1270.0.0.1"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  auto u = [](const char* s) { return *parseUrl(s); };
  EXPECT_TRUE(sameOrigin(u("https://A.com/x"), u("https://a.com:443/y")));
  EXPECT_FALSE(sameOrigin(u("https://a.com"), u("http://a.com")));
  EXPECT_FALSE(sameOrigin(u("https://a.com"), u("https://a.com:8443")));
  EXPECT_FALSE(sameOrigin(u("https://a.com"), u("https://b.a.com")));
}

// A space becomes + in a query but %20 in a path segment, where $&+:=@ may stay as they are.
TEST(Escape, QueryAndPathSegment) {
  EXPECT_EQ(queryEscape("a b/c?d=e&f~"), "a+b%2Fc%3Fd%3De%26f~");
  EXPECT_EQ(pathEscape("a b/c?d;e,f$&+:=@"), "a%20b%2Fc%3Fd%3Be%2Cf$&+:=@");
}

// A pair with a broken escape (%zz) or a semicolon is dropped without failing the rest. Values of
// one key keep their arrival order, so a gives 1 then 3, and a bare flag is written back as flag=.
TEST(Query, ParsesAndEncodesInKeyOrder) {
  Query q = parseQuery("b=2&a=1&a=3&bad=%zz&semi=1;2&flag");
  EXPECT_EQ(q["a"], (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(firstValue(q, "flag"), "");
  EXPECT_EQ(q.count("bad"), 0u);
  EXPECT_EQ(q.count("semi"), 0u);
  EXPECT_EQ(encodeQuery(q), "a=1&a=3&b=2&flag=");
}

}  // namespace
}  // namespace tevako::httpx
