/*
 * Tests the CMS client's transport: making an origin, sending JSON and files, limiting and sorting
 * replies, repeating a broken read and choosing where the token goes. Most tests start a local
 * server, call the client through clientOf, which makes it trust the test certificate, and then
 * look at the result and at the requests the server recorded. The repeated read needs a connection
 * that breaks, which a small raw socket server provides.
 */
#include "cms/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "httpx/status_error.h"
#include "support/matchers.h"

namespace tevako::cms {
namespace {

using ::testing::HasSubstr;
using tevako::testing::FakeServer;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

const core::Context bg = core::Context::background();

TEST(New, DropsTrailingSlashesAndKeepsTheToken) {
  Client c = New("https://site.example//", " t ");
  EXPECT_EQ(c.Origin, "https://site.example");
  EXPECT_EQ(c.Token, " t ");
}

TEST(NormalizeOrigin, TurnsTypedTextIntoAnOrigin) {
  struct Row {
    const char* in;
    const char* out;  // or the error
    bool ok;
  };
  // A bare host gets https; a given scheme is lowercased while the host keeps its case. The port
  // stays, but user info, path, query and fragment are dropped. Another scheme, a blank inside the
  // host and a missing host share one error, and blank input has its own.
  const Row rows[] = {
      {"  shop.example.com/path?q=1 ", "https://shop.example.com", true},
      {"HTTPS://Shop.Example.COM:8443/", "https://Shop.Example.COM:8443", true},
      {"http://u:p@a.test/x#f", "http://a.test", true},
      {"ftp://files.example.com", "域名无法识别", false},
      {"https://exa mple.com", "域名无法识别", false},
      {"https:///nohost", "域名无法识别", false},
      {"  \t ", "没有域名", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    auto r = NormalizeOrigin(row.in);
    if (row.ok) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(*r, row.out);
    } else {
      EXPECT_THAT(r, HasMessage(row.out));
    }
  }
}

TEST(DoJSON, HeadersOnlyWhenThereIsABodyOrAToken) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("*", "/api/.*", [](const auto&, auto& res) { res.status = 200; });
  auto bare = clientOf(srv, "").DoJSON(bg, "GET", "/thing?x=1");
  ASSERT_THAT(bare, IsOk());
  EXPECT_EQ(*bare, "");  // an empty 2xx reply is a success
  core::json::OrderedJson body;
  body["b"] = 1;
  body["a"] = "<x>";
  ASSERT_THAT(clientOf(srv, "tok").DoJSON(bg, "POST", "/thing", body), IsOk());
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/thing?x=1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "");
  EXPECT_EQ(reqs[0].header("Authorization"), "");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok");
  // Keys keep the order in which they were added, b before a, and angle brackets are escaped by
  // the JSON writer.
  EXPECT_EQ(reqs[1].body, R"({"b":1,"a":"\u003cx\u003e"})");
}

TEST(DoJSONText, SendsTheCheckedTextByteForByte) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  srv.on("PUT", "/api/quoteitems/.*", [](const auto&, auto& res) {
    res.status = 200;
    res.set_content(R"({"ok":true})", "application/json");
  });
  // A price written "1.50" and an id above 2^53 would both change on a
  // trip through a double.
  const std::string body = R"({"price":1.50,"adapter_id":9007199254740993,"name":"报价 <A>"})";
  auto got = clientOf(srv, "tok").DoJSONText(bg, "PUT", "/quoteitems/Q1", body);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, R"({"ok":true})");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/api/quoteitems/Q1");
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
}

TEST(DoJSON, RefusalsAndOversizedReplies) {
  FakeServer srv;
  srv.on("GET", "/api/denied", [](const auto&, auto& res) {
    res.status = 401;
    res.set_content(R"({"error":"Unauthorized"})", "application/json");
  });
  srv.on("GET", "/api/huge", [](const auto&, auto& res) {
    // One byte past the limit, the smallest reply that must be refused.
    res.set_content(std::string(kJSONReplyLimit + 1, ' '), "application/json");
  });
  auto denied = clientOf(srv).DoJSON(bg, "GET", "/denied");
  ASSERT_FALSE(denied.ok());
  // Null means that the error is of another kind, so this check comes before the status is read.
  ASSERT_NE(httpx::asStatusError(denied.error()), nullptr);
  EXPECT_EQ(httpx::asStatusError(denied.error())->Status, 401);
  EXPECT_THAT(denied, HasMessage("Unauthorized"));
  EXPECT_THAT(clientOf(srv).DoJSON(bg, "GET", "/huge"), ErrorIs(httpx::kErrBodyTooLarge));
}

TEST(Upload, SendsOneFilePartNamedAfterTheLastPathElement) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  // Filled by the handler on the server's side. Upload returns after the reply, so they are set by
  // the time they are read.
  std::string field, file, content;
  srv.on("POST", "/api/materials/upload", [&](const httplib::Request& req, httplib::Response& res) {
    ASSERT_TRUE(req.has_file("file"));
    auto f = req.get_file_value("file");
    field = f.name;
    file = f.filename;
    content = f.content;
    res.status = 201;
    res.set_content(R"({"uuid":"m1"})", "application/json");
  });
  // The length is given because the content holds a zero byte, at which a plain C string would
  // end: 0x89, P, N, G, 0 and x make six.
  auto r = clientOf(srv).Upload(bg, "/materials/upload", "/tmp/some/dir/pic.png", std::string("\x89PNG\0x", 6));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, R"({"uuid":"m1"})");
  EXPECT_EQ(file, "pic.png");
  EXPECT_EQ(content, std::string("\x89PNG\0x", 6));
  EXPECT_EQ(srv.requests().at(0).header("Authorization"), "Bearer tok");
  EXPECT_THAT(srv.requests().at(0).header("Content-Type"), HasSubstr("multipart/form-data; boundary="));

  srv.on("POST", "/api/materials/upload", [](const auto&, auto& res) {
    res.status = 409;
    res.set_content(R"({"error":"exists"})", "application/json");
  });
  auto dup = clientOf(srv).Upload(bg, "/materials/upload", "pic.png", "x");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(httpx::asStatusError(dup.error())->Status, 409);
}

// A server that resets the first connection it gets and answers the second.
class ResetThenAnswer {
 public:
  ResetThenAnswer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // Binding to port 0 lets the system pick a free port, which is read back here.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (int i = 0; i < 2; ++i) {
        int c = ::accept(fd_, nullptr, nullptr);
        // Reached when the destructor shuts the listener down before two connections have come.
        if (c < 0) return;
        char buf[4096];
        [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
        ++accepted;
        if (i == 0) {
          // Linger switched on with zero seconds makes close drop the connection at once instead
          // of ending it in the normal way.
          linger l{1, 0};  // close with RST
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
          const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
          // Leaves out the literal's closing zero byte. Without MSG_NOSIGNAL, writing to a client
          // that has gone would raise SIGPIPE and end the test program.
          [[maybe_unused]] auto w = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  // The shutdown wakes a thread blocked in accept. The join must come before thread_ is destroyed,
  // as destroying a std::thread that is still joinable ends the program.
  ~ResetThenAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> accepted{0};

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ReadBody, RetriesOnceAfterAConnectionReset) {
  ResetThenAnswer srv;
  auto r = New(srv.origin(), "tok").Fetch(bg, "/file");
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "hello");
  EXPECT_EQ(srv.accepted, 2);
}

TEST(ReadBody, NoRetryAfterARefusal) {
  FakeServer srv;
  srv.on("GET", "/api/gone", [](const auto&, auto& res) { res.status = 404; });
  auto r = clientOf(srv).Fetch(bg, "/gone");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(httpx::asStatusError(r.error())->Status, 404);
  // A 404 is a complete answer and not a broken connection, so the client does not ask again.
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(ReadBody, TheTokenGoesOnlyToTheSiteOwnOrigin) {
  FakeServer site;
  FakeServer other;  // same host, other port: another origin
  for (auto* s : {&site, &other})
    s->on("GET", ".*", [](const auto&, auto& res) { res.set_content("bytes", "application/octet-stream"); });
  Client c = clientOf(site);
  ASSERT_THAT(c.readBody(bg, site.url("/static/a.png")), IsOk());
  ASSERT_THAT(c.readBody(bg, other.url("/b.png")), IsOk());
  // Reaches the same server, but the origin is compared by its host name and not by the address
  // that name resolves to.
  ASSERT_THAT(c.readBody(bg, "http://LOCALHOST:" + std::to_string(site.port()) + "/c.png"), IsOk());
  EXPECT_EQ(site.requests().at(0).header("Authorization"), "Bearer tok");
  EXPECT_EQ(other.requests().at(0).header("Authorization"), "");
  // Index 1 is this server's second request; the one made in between went to the other server.
  EXPECT_EQ(site.requests().at(1).header("Authorization"), "");  // localhost is not 127.0.0.1
}

}  // namespace
}  // namespace tevako::cms
