// The WebSocket client against a real server (npm's ws over TLS with the
// test CA), and against a listener that never answers.
#include "wsclient/conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/test_ca.h"
#include "support/ws_peer.h"

namespace tevako::wsclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::IsOk;
using namespace std::chrono_literals;

const core::Context bg = core::Context::background();

// Options that accept the peer's certificate through the test CA. Tests that need another limit or
// timeout change their own copy.
Options trusting() {
  Options o;
  o.caFile = tevako::testing::testCa().caCertPath.string();
  o.handshakeTimeout = 12s;
  return o;
}

// A TCP listener that takes connections into its backlog and never answers.
class SilentListener {
 public:
  // The port is left at 0 so the kernel picks a free one, which getsockname then reads back.
  // Nothing calls accept: the kernel completes the TCP connection by itself, and a client gets
  // stuck waiting for the first handshake reply.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Waits until a connection is pending.
  bool waitPending() const {
    // A listening socket turns readable when a connection waits to be accepted; the wait ends
    // after 10 s at the latest.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test gets a freshly started peer, so the counts of connections and messages begin at zero.
class ConnTest : public ::testing::Test {
 protected:
  tevako::testing::WsPeer peer_;
};

TEST_F(ConnTest, TalksBothWaysAndKeepsTheQuery) {
  auto conn = Conn::dial(bg, peer_.wsUrl("/api/ws/admin?token=a%2Bb%26c"), trusting());
  ASSERT_THAT(conn, IsOk());
  ASSERT_THAT((*conn)->writeText(R"({"type":"ping"})", 8s), IsOk());
  // The write returning does not mean the peer has handled the message, so the test waits for it
  // before going on.
  ASSERT_TRUE(peer_.waitFor("received=1"));
  ASSERT_EQ(peer_.push(R"({"type":"hello","payload":"你好"})"), 1);
  auto msg = (*conn)->read();
  ASSERT_THAT(msg, IsOk());
  EXPECT_EQ(*msg, R"({"type":"hello","payload":"你好"})");

  auto st = peer_.state();
  ASSERT_EQ(st.connections.size(), 1u);
  // The escapes must arrive as written: decoding %26 to "&" would split the token in two.
  EXPECT_EQ(st.connections[0].url, "/api/ws/admin?token=a%2Bb%26c");
  ASSERT_EQ(st.received.size(), 1u);
  EXPECT_EQ(st.received[0].data, R"({"type":"ping"})");
}

TEST_F(ConnTest, WritesOfSeveralThreadsArriveWhole) {
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), trusting());
  ASSERT_THAT(conn, IsOk());
  const std::string big(70000, 'a');  // spans several TLS records
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The leading digit names the writing thread, so a message is 70001 bytes: one digit and
        // 70000 times 'a'.
        EXPECT_THAT((*conn)->writeText(std::to_string(t) + big, 8s), IsOk());
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(peer_.waitFor("received=40"));
  // Frames mixed between threads would show up as a wrong length or as a foreign digit among the
  // 'a's. The 40 messages are 4 threads times 10 writes.
  for (const auto& m : peer_.state().received) {
    EXPECT_EQ(m.data.size(), big.size() + 1);
    EXPECT_EQ(m.data.substr(1), big);
  }
}

TEST_F(ConnTest, AMessageOverTheLimitDropsTheConnection) {
  Options o = trusting();
  o.readLimit = 1 << 20;
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), o);
  ASSERT_THAT(conn, IsOk());
  // pushSize reaches only the connections open on the peer at that moment, so the peer must have
  // registered this one first.
  ASSERT_TRUE(peer_.waitFor("open=1"));
  // One byte over: 1048577 against a limit of 1048576.
  peer_.pushSize((1 << 20) + 1);
  auto msg = (*conn)->read();
  ASSERT_FALSE(msg.ok());
  EXPECT_TRUE(msg.error().is(kErrTooLarge)) << msg.error().message();
  EXPECT_TRUE(peer_.waitFor("open=0"));
  // Going over the limit ends the connection for writing too, not just the read that met it.
  EXPECT_THAT((*conn)->writeText("x", 8s), Not(IsOk()));
}

TEST_F(ConnTest, AMessageAtTheLimitIsRead) {
  Options o = trusting();
  o.readLimit = 1 << 20;
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), o);
  ASSERT_THAT(conn, IsOk());
  ASSERT_TRUE(peer_.waitFor("open=1"));
  // Exactly 1048576 bytes, which shows that the limit itself is still allowed.
  peer_.pushSize(1 << 20);
  auto msg = (*conn)->read();
  ASSERT_THAT(msg, IsOk());
  EXPECT_EQ(msg->size(), size_t{1} << 20);
}

TEST_F(ConnTest, APeerThatDropsTheSocketFailsTheRead) {
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), trusting());
  ASSERT_THAT(conn, IsOk());
  ASSERT_TRUE(peer_.waitFor("open=1"));
  // The socket goes without a close frame, so the read has to notice the loss of the connection
  // itself.
  peer_.drop();
  EXPECT_FALSE((*conn)->read().ok());
}

TEST_F(ConnTest, CloseFromAnotherThreadEndsABlockedRead) {
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), trusting());
  ASSERT_THAT(conn, IsOk());
  // Starts as a success, so the failure checked below can only come from the read. It is looked at
  // only after the join, as the reader thread writes it.
  core::Result<std::string> got = std::string();
  std::thread reader([&] { got = (*conn)->read(); });
  // Shows that the peer has the connection open, not that the reader is already blocked. A close
  // that comes before the read must give kErrClosed just the same.
  ASSERT_TRUE(peer_.waitFor("open=1"));
  (*conn)->close();
  reader.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(kErrClosed));
  EXPECT_TRUE(peer_.waitFor("open=0"));
  EXPECT_TRUE((*conn)->writeText("x", 8s).error().is(kErrClosed));
}

TEST_F(ConnTest, ARefusedUpgradeFailsWithoutNamingTheToken) {
  peer_.refuse(true);
  auto conn = Conn::dial(bg, peer_.wsUrl("/api/ws/admin?token=secret-token"), trusting());
  ASSERT_FALSE(conn.ok());
  // The message may name the path, which helps in finding the fault, but not the query, where the
  // token is.
  EXPECT_THAT(conn.error().message(), HasSubstr("/api/ws/admin"));
  EXPECT_THAT(conn.error().message(), Not(HasSubstr("secret-token")));
}

TEST_F(ConnTest, AServerTheSystemStoreDoesNotTrustIsRefused) {
  // caFile stays unset, so nothing tells the client about the test CA.
  Options o;
  o.handshakeTimeout = 12s;
  auto conn = Conn::dial(bg, peer_.wsUrl("/ws"), o);
  ASSERT_FALSE(conn.ok());
  EXPECT_THAT(conn.error().message(), HasSubstr("certificate"));
  // Certificate checking comes before the upgrade request, so the peer must not have seen a
  // connection.
  EXPECT_EQ(peer_.state().connections.size(), 0u);
}

TEST_F(ConnTest, TheCertificateMustNameTheHost) {
  // The test certificate names localhost and 127.0.0.1, not 127.0.0.2.
  std::string url = peer_.wsUrl("/ws");
  url.replace(url.find("127.0.0.1"), 9, "127.0.0.2");
  auto conn = Conn::dial(bg, url, trusting());
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(peer_.state().connections.size(), 0u);
}

TEST(ConnDial, BadURLsAreRefused) {
  // In turn: a scheme that is not WebSocket, no host, a space in the host, and nothing at all.
  for (const char* url : {"https://127.0.0.1/x", "ws://", "wss://bad host/x", ""}) {
    EXPECT_FALSE(Conn::dial(bg, url, {}).ok()) << url;
  }
}

TEST(ConnDial, TheHandshakeTimeOutEndsASilentServer) {
  SilentListener l;
  Options o = trusting();
  // Short, so the test ends quickly: TCP connects at once, and the time runs out waiting for the
  // TLS reply.
  o.handshakeTimeout = 300ms;
  auto conn = Conn::dial(bg, "wss://127.0.0.1:" + std::to_string(l.port()) + "/ws?token=t", o);
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(conn.error().is(core::kDeadlineExceeded)) << conn.error().message();
}

TEST(ConnDial, CancellingTheContextEndsTheDial) {
  SilentListener l;
  auto ctx = bg.withCancel();
  std::thread canceller([&] {
    // Cancelling only once the connection is pending makes it hit a dial under way. Even if this
    // wait runs its full 10 s, the cancel comes before the 12 s handshake timeout, which would
    // give a different error.
    l.waitPending();
    ctx.cancel();
  });
  auto conn = Conn::dial(ctx, "wss://127.0.0.1:" + std::to_string(l.port()) + "/ws", trusting());
  canceller.join();
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(conn.error().is(core::kCanceled)) << conn.error().message();
}

TEST(ConnDial, NothingListeningFailsAtOnce) {
  int port;
  {
    // The inner scope closes the listener before the dial, leaving a port number that was valid a
    // moment ago but has no listener now.
    SilentListener l;
    port = l.port();
  }
  auto conn = Conn::dial(bg, "ws://127.0.0.1:" + std::to_string(port) + "/ws", trusting());
  EXPECT_FALSE(conn.ok());
}

}  // namespace
}  // namespace tevako::wsclient
