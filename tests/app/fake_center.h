// The management service on loopback HTTPS for the sign-in and
// organisation tests: scripted answers per call, each wrapped in the
// service's {"msg","data"} envelope, and a log of the calls it got.
//
//   FakeCenter center;
//   center.answer("GET /api/v1/quib/sites", 200, R"([{"uuid":"s1",…}])");
//   center.answer("POST /api/v1/quib/sites/s1/claim", 409, "", "已认领");
//   EXPECT_EQ(center.count("GET /api/v1/quib/sites"), 1u);
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace tevako::app::testing {

class FakeCenter {
 public:
  FakeCenter() {
    srv.on("*", "/api/v1/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::string call = req.method + " " + req.path;
      std::lock_guard lock(mu_);
      calls_.push_back(call);
      auto it = answers_.find(call);
      if (it == answers_.end()) {
        res.status = 404;
        res.set_content(R"({"msg":"没有这个接口"})", "application/json");
        return;
      }
      const Answer& a = it->second;
      res.status = a.status;
      res.set_content(R"({"msg":")" + a.msg + R"(","data":)" + (a.data.empty() ? "null" : a.data) + "}",
                      "application/json");
    });
  }

  std::string base() const { return srv.baseUrl(); }

  // The answer to "METHOD /path" from now on: `data` (JSON) in the
  // envelope, with `msg`.
  void answer(const std::string& call, int status, std::string data, std::string msg = "ok") {
    std::lock_guard lock(mu_);
    answers_[call] = {status, std::move(data), std::move(msg)};
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  size_t count(const std::string& call) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }

  tevako::testing::FakeServer srv{tevako::testing::FakeServer::Scheme::kHttps};

 private:
  struct Answer {
    int status = 200;
    std::string data;
    std::string msg;
  };
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;  // guarded by mu_
  std::vector<std::string> calls_;         // guarded by mu_
};

// One site of the service's list.
inline std::string listedSite(const std::string& uuid, const std::string& domain, const std::string& org = "",
                            const std::string& role = "owner", bool initialized = true) {
  return R"({"uuid":")" + uuid + R"(","domain":")" + domain + R"(","display_name":"Site )" + uuid +
         R"(","label":"","owner_sub":"u1","organization_uuid":)" + (org.empty() ? "null" : "\"" + org + "\"") +
         R"(,"my_role":)" + (role.empty() ? "null" : "\"" + role + "\"") +
         R"(,"initialized":)" + (initialized ? "true" : "false") +
         R"(,"cms_client_uuid":null,"install_key":null,"created":"2026-01-01T00:00:00Z","updated":null})";
}

}  // namespace tevako::app::testing
