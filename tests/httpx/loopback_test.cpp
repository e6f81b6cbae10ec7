#include "httpx/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "httpx/loopback_page.h"
#include "support/matchers.h"

namespace tevako::httpx {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::HasMessage;
using testing::IsOk;
using namespace std::chrono_literals;

// A plain TCP connection to 127.0.0.1:port; -1 when it fails.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Response fetch(const std::string& url) {
  Request r;
  r.url = url;
  auto resp = NewHTTPClient(5s).Do(core::Context::background(), r, 1 << 20);
  EXPECT_THAT(resp, IsOk());
  return resp.ok() ? *resp : Response{};
}

TEST(LoopbackServer, AnswersAndHandsOverAfterThePageIsWritten) {
  auto srv = LoopbackServer::Listen("127.0.0.1", 0);
  ASSERT_THAT(srv, IsOk());
  std::promise<std::string> handed;
  (*srv)->Serve([&](const LoopbackRequest& req, LoopbackReply& reply) {
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Refresh", "1"}};
    reply.body = "<p>" + firstValue(req.query, "code") + "</p>";
    std::string code = firstValue(req.query, "code");
    reply.afterWrite = [&handed, code] { handed.set_value(code); };
  });
  Response r = fetch("http://" + (*srv)->address() + "/cb?code=a%20b&code=second");
  EXPECT_EQ(r.body, "<p>a b</p>");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Refresh"), "1");
  auto f = handed.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "a b");
}

// A page of another site whose name was made to resolve to this machine
// must not read the sign-in pages: only loopback names are answered.
TEST(LoopbackServer, RefusesRequestsThatNameAnotherHost) {
  auto srv = LoopbackServer::Listen("127.0.0.1", 0);
  ASSERT_THAT(srv, IsOk());
  std::atomic<int> handled{0};
  (*srv)->Serve([&](const LoopbackRequest&, LoopbackReply& reply) {
    ++handled;
    reply.body = "账号";
  });
  const std::string port = std::to_string((*srv)->port());
  struct Row {
    std::string host;
    int status;
  } rows[] = {{"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost", 200},
              {"evil.example:" + port, 403}, {"127.0.0.1.evil.example:" + port, 403}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    Request r;
    r.url = "http://127.0.0.1:" + port + "/";
    r.headers = {{"Host", row.host}};
    auto resp = NewHTTPClient(5s).Do(core::Context::background(), r, 1 << 20);
    ASSERT_THAT(resp, IsOk());
    EXPECT_EQ(resp->status, row.status);
    if (row.status == 403) {
      EXPECT_THAT(resp->body, Not(HasSubstr("账号")));
    }
  }
  EXPECT_EQ(handled.load(), 3);
}

// Sends a request head announcing a large body, then a little of the body,
// and returns the status line of the answer (the server must answer without
// waiting for the rest).
std::string answerToALargeBody(int port, const std::string& host, const std::string& framing) {
  int fd = connectLoopback(port);
  if (fd < 0) return "connect failed";
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head = "POST /callback HTTP/1.1\r\nHost: " + host + "\r\n" + framing +
                     "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
  std::string some(128 * 1024, 'a');
  if (framing.find("chunked") != std::string::npos) some = "20000\r\n" + std::string(0x20000, 'a') + "\r\n";
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  (void)::send(fd, some.data(), some.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[512];
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got.substr(0, got.find("\r\n"));
}

// A callback carries a few KiB at most: a request for another host is
// refused before its body is read, and a body past the bound is refused
// without waiting for it.
TEST(LoopbackServer, ReadsNoBodyItRefuses) {
  auto srv = LoopbackServer::Listen("127.0.0.1", 0);
  ASSERT_THAT(srv, IsOk());
  std::atomic<int> handled{0};
  (*srv)->Serve([&](const LoopbackRequest&, LoopbackReply& reply) {
    ++handled;
    reply.body = "ok";
  });
  const int port = (*srv)->port();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string huge = "Content-Length: 536870912\r\n";
  EXPECT_EQ(answerToALargeBody(port, "evil.example:" + std::to_string(port), huge), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(answerToALargeBody(port, own, huge), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(answerToALargeBody(port, own, "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(handled.load(), 0);

  // A small form still reaches the handler.
  Request r;
  r.method = "POST";
  r.url = "http://" + own + "/callback";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "code=1";
  auto resp = NewHTTPClient(5s).Do(core::Context::background(), r, 100);
  ASSERT_THAT(resp, IsOk());
  EXPECT_EQ(resp->body, "ok");
  EXPECT_EQ(handled.load(), 1);
}

TEST(LoopbackServer, StopEndsListeningAndABusyPortIsRefused) {
  auto first = LoopbackServer::Listen("127.0.0.1", 0);
  ASSERT_THAT(first, IsOk());
  int port = (*first)->port();
  EXPECT_THAT(LoopbackServer::Listen("127.0.0.1", port), HasMessage(HasSubstr("Address already in use")));
  (*first)->Serve([](const LoopbackRequest&, LoopbackReply& r) { r.body = "x"; });
  (*first)->Stop();  // as a context's callback would
  (*first)->Close();
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_FALSE(NewHTTPClient(2s).Do(core::Context::background(), r, 10).ok());
  // The port is free again.
  EXPECT_THAT(LoopbackServer::Listen("127.0.0.1", port), IsOk());
}

// Browsers open spare connections that never carry a request; the sign-in
// closes its server the moment its result is in, and must not sit waiting
// for such a connection to time out.
TEST(LoopbackServer, CloseDoesNotWaitLongForAnIdleConnection) {
  auto srv = LoopbackServer::Listen("127.0.0.1", 0);
  ASSERT_THAT(srv, IsOk());
  (*srv)->Serve([](const LoopbackRequest&, LoopbackReply& r) { r.body = "x"; });
  int idle = connectLoopback((*srv)->port());
  ASSERT_GE(idle, 0);
  EXPECT_EQ(fetch("http://" + (*srv)->address() + "/").body, "x");
  auto start = std::chrono::steady_clock::now();
  (*srv)->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  ::close(idle);
}

TEST(ResultPage, EscapesTheTextsAndShowsTheOutcome) {
  std::string ok = RenderLoopbackResultHTML(true, "a<b>&\"'", "desc <i>");
  EXPECT_THAT(ok, HasSubstr("<h1>a&lt;b&gt;&amp;&#34;&#39;</h1>"));
  EXPECT_THAT(ok, HasSubstr(">desc &lt;i&gt;</p>"));
  EXPECT_THAT(ok, HasSubstr("id=\"returnPill\""));
  EXPECT_THAT(ok, HasSubstr("setTimeout(tryClose,1200)"));
  EXPECT_THAT(ok, HasSubstr("<html lang=\"zh-CN\">"));
  std::string fail = RenderLoopbackResultHTML(false, "登录失败", "x");
  EXPECT_THAT(fail, HasSubstr("可关闭此页回到应用重试。"));
  EXPECT_THAT(fail, Not(HasSubstr("tryClose")));
}

}  // namespace
}  // namespace tevako::httpx
