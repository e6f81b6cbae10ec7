// A fake OpenID Connect provider on loopback HTTPS, and what the identity
// tests share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/encoding.h"
#include "identity/client.h"
#include "support/fake_server.h"

namespace tevako::identity {

// An unsigned token with `claims` (JSON text) as its payload.
inline std::string jwt(const std::string& claims) {
  return core::base64Encode(R"({"alg":"none"})", core::Base64::kRawUrl) + "." +
         core::base64Encode(claims, core::Base64::kRawUrl) + ".sig";
}

// A port on 127.0.0.1 that was free a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline httpx::Client trustingHTTP() {
  httpx::Settings s;
  s.timeout = std::chrono::seconds(10);
  s.caFile = tevako::testing::testCa().caCertPath;
  return httpx::Client(s);
}

// Browser openers run on threads of their own that the sign-in never waits
// for; a test wraps its opener here and ends only after every call of it
// has, so nothing the opener uses is gone while it runs.
class Openers {
 public:
  ~Openers() { wait(); }
  // Returns once no opener runs (or after 20 s).
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(20), [&] { return running_ == 0; });
  }
  OpenURL wrap(OpenURL open) {
    return [this, open](const core::Context& ctx, const std::string& url) {
      {
        std::lock_guard lk(mu_);
        ++running_;
      }
      core::Status st = open(ctx, url);
      std::lock_guard lk(mu_);
      --running_;
      cv_.notify_all();
      return st;
    };
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mu_
};

class FakeIdp {
 public:
  FakeIdp() {
    srv.on("GET", "/.well-known/openid-configuration", [this](const auto&, auto& res) {
      std::lock_guard lk(mu);
      res.set_content(discovery.empty() ? defaultDiscovery() : discovery, "application/json");
    });
    srv.on("GET", "/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::string target = req.get_param_value("redirect_uri") + "?code=the-code&state=" +
                           httpx::queryEscape(req.get_param_value("state"));
      res.set_redirect(target, 302);
    });
    srv.on("POST", "/token", [this](const auto&, auto& res) {
      std::lock_guard lk(mu);
      res.status = tokenStatus;
      res.set_content(tokenReply, "application/json");
    });
    srv.on("GET", "/userinfo", [this](const auto&, auto& res) {
      std::lock_guard lk(mu);
      res.status = userinfoStatus;
      res.set_content(userinfo, "application/json");
    });
  }

  std::string issuer() const { return srv.baseUrl(); }
  std::string defaultDiscovery() const {
    return R"({"issuer":")" + srv.baseUrl() + R"(","authorization_endpoint":")" + srv.url("/authorize?tenant=t1") +
           R"(","token_endpoint":")" + srv.url("/token") + R"(","userinfo_endpoint":")" + srv.url("/userinfo") +
           R"(","end_session_endpoint":")" + srv.url("/logout") + R"("})";
  }
  // The requests the provider got at `path`.
  std::vector<tevako::testing::RecordedRequest> at(const std::string& path) const {
    std::vector<tevako::testing::RecordedRequest> out;
    for (auto& r : srv.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  tevako::testing::FakeServer srv{tevako::testing::FakeServer::Scheme::kHttps};
  std::mutex mu;
  std::string discovery;  // guarded by mu; "" serves defaultDiscovery()
  int tokenStatus = 200;  // guarded by mu
  std::string tokenReply = R"({"access_token":")" + jwt(R"({"sub":"u1","aud":"cms-quib","name":"From Access"})") +
                           R"(","refresh_token":"rt-1","expires_in":600,"token_type":"Bearer","id_token":")" +
                           jwt(R"({"sub":"u1","aud":["other","cms-quib"],"name":"From ID","email":"id@example.com"})") +
                           R"("})";
  int userinfoStatus = 200;  // guarded by mu
  std::string userinfo = R"({"sub":"u1","picture":" https://pic.example/u1.png ","phone_number":"138"})";
};

}  // namespace tevako::identity
