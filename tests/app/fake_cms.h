// A site's CMS on loopback for the workspace tests: pages, materials and
// knowledge documents kept in memory, a log of the calls it answered and
// failures a test injects.
//
//   FakeCms cms;
//   cms.addPage("p-1", "关于我们", "/about", "<p>old</p>");
//   cms.failNext("POST /api/materials/upload", 409);   // the next one only
//   cms.failAlways("PUT /api/pages/p-1", 500);
//   EXPECT_THAT(cms.calls(), Contains("PUT /api/pages/p-1"));
//
// For the pull sync it also lists materials, serves page details,
// material files and document downloads, and answers the site move's
// start and poll; `beforeCall` lets a test hold a call half-way.
//
// It also signs in: a site portal, logo, slide captcha, SSO settings,
// password sign-in for the accounts a test adds, "/auth/me" for the tokens
// it knows, and an SSO authorisation that sends the browser straight back
// with a token.
//
//   FakeCms site(FakeCms::Scheme::kHttps);
//   site.addUser("tok-1", "王五", {"page.edit"});
//   site.addAccount("13800000000", "pw", "tok-1");
//   EXPECT_THAT(site.auths(), Each(""));   // no Authorization header came
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"

namespace tevako::app::testing {

class FakeCms {
 public:
  static constexpr const char* kUpdated = "2026-01-02T03:04:05Z";
  struct Page {
    std::string uuid, title, path, content;
    std::vector<std::string> meta;
    std::string updated = kUpdated;
  };
  struct Doc {
    std::string uuid, name;
    std::string body;
    std::string updated = kUpdated;
  };
  struct Material {
    std::string uuid, kind, name, body;
    std::string updated = kUpdated;
  };

  using Scheme = tevako::testing::FakeServer::Scheme;

  explicit FakeCms(Scheme scheme = Scheme::kHttp) : srv_(scheme) {
    srv_.on("*", "/api/.*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  }

  // ---- sign-in ----

  // "/auth/me" answers for `token`: `name` with one role of `role` (a
  // "customer" role alone is no staff) holding `perms`.
  void addUser(std::string token, std::string name, std::vector<std::string> perms = {},
               std::string role = "admin") {
    std::lock_guard lock(mu_);
    users_[std::move(token)] = {std::move(name), std::move(role), std::move(perms)};
  }
  // "/auth/login" with this account (e-mail or phone), password and the
  // captcha id "cap-1" answers `token`; any other try "Invalid credentials".
  void addAccount(std::string account, std::string password, std::string token) {
    std::lock_guard lock(mu_);
    accounts_.push_back({std::move(account), std::move(password), std::move(token)});
  }
  // The portal answers without shell colours: not a managed site.
  void notASite() {
    std::lock_guard lock(mu_);
    portal_ = false;
  }
  void setLogo(std::string bytes, std::string type) {
    std::lock_guard lock(mu_);
    logo_ = std::move(bytes);
    logoType_ = std::move(type);
  }
  // The token the SSO authorisation hands back.
  void setSSOToken(std::string token) {
    std::lock_guard lock(mu_);
    ssoToken_ = std::move(token);
  }
  // The Authorization header of every call, in the order of calls() ("" when
  // none was sent).
  std::vector<std::string> auths() const {
    std::lock_guard lock(mu_);
    return auths_;
  }

  std::string origin() const { return srv_.baseUrl(); }

  void addPage(std::string uuid, std::string title, std::string path, std::string content = "") {
    std::lock_guard lock(mu_);
    pages_.push_back({std::move(uuid), std::move(title), std::move(path), std::move(content), {}});
  }
  void addDoc(std::string uuid, std::string name, std::string body = "", std::string updated = kUpdated) {
    std::lock_guard lock(mu_);
    docs_.push_back({std::move(uuid), std::move(name), std::move(body), std::move(updated)});
  }
  // A material of the server's list, its file served at
  // /api/materials/<uuid>/file.
  void addMaterial(std::string uuid, std::string kind, std::string name, std::string body,
                   std::string updated = kUpdated) {
    std::lock_guard lock(mu_);
    listed_.push_back({std::move(uuid), std::move(kind), std::move(name), std::move(body), std::move(updated)});
  }
  // Changes a listed page's body and server time.
  void changePage(const std::string& uuid, std::string content, std::string updated) {
    std::lock_guard lock(mu_);
    for (Page& p : pages_) {
      if (p.uuid == uuid) {
        p.content = std::move(content);
        p.updated = std::move(updated);
      }
    }
  }
  void removePage(const std::string& uuid) {
    std::lock_guard lock(mu_);
    std::erase_if(pages_, [&](const Page& p) { return p.uuid == uuid; });
  }
  // Runs with "METHOD /api/path" before each call is answered, outside the
  // fake's lock, so it may block until the test lets the call go on.
  void beforeCall(std::function<void(const std::string& call)> fn) {
    std::lock_guard lock(mu_);
    before_ = std::move(fn);
  }
  void addMaterialName(std::string name) {
    std::lock_guard lock(mu_);
    materials_.push_back(std::move(name));
  }
  std::vector<Page> pages() const {
    std::lock_guard lock(mu_);
    return pages_;
  }
  std::vector<Doc> docs() const {
    std::lock_guard lock(mu_);
    return docs_;
  }

  // "METHOD /api/path" answered with `status` (and `body`): after `after`
  // such calls went through, the next `times` ones.
  void failNext(const std::string& call, int status, int times = 1, std::string body = "", int after = 0) {
    std::lock_guard lock(mu_);
    fails_[call].push_back({status, times, std::move(body), after});
  }
  void failAlways(const std::string& call, int status) { failNext(call, status, 1 << 30); }

  // Every call answered, oldest first: "METHOD /api/path", and for uploads
  // " <file name>" after it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The JSON bodies of the calls, in the same order ({} when none).
  std::vector<nlohmann::json> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // The body of the last call that was `call`.
  nlohmann::json lastBody(const std::string& call) const {
    std::lock_guard lock(mu_);
    for (size_t i = calls_.size(); i-- > 0;) {
      if (calls_[i] == call) return bodies_[i];
    }
    return nullptr;
  }

 private:
  struct User {
    std::string name, role;
    std::vector<std::string> perms;
  };
  struct Account {
    std::string account, password, token;
  };
  struct Fail {
    int status;
    int times;
    std::string body;
    int after;
  };

  static nlohmann::json pageJson(const Page& p) {
    return {{"uuid", p.uuid}, {"title", p.title}, {"path", p.path}, {"content", p.content},
            {"meta", p.meta}, {"updated", p.updated}};
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string call = req.method + " " + req.path;
    std::function<void(const std::string&)> before;
    {
      std::lock_guard lock(mu_);
      before = before_;
    }
    if (before) before(call);
    std::lock_guard lock(mu_);
    nlohmann::json body = nlohmann::json::object();
    if (!req.body.empty()) body = nlohmann::json::parse(req.body, nullptr, false);
    std::string fileName;
    if (req.has_file("file")) fileName = req.get_file_value("file").filename;
    calls_.push_back(fileName.empty() ? call : call + " " + fileName);
    bodies_.push_back(body);
    auths_.push_back(req.get_header_value("Authorization"));

    if (auto f = fails_.find(call); f != fails_.end() && !f->second.empty() && f->second.front().after-- <= 0) {
      Fail& fail = f->second.front();
      res.status = fail.status;
      res.set_content(fail.body.empty() ? R"({"error":"injected"})" : fail.body, "application/json");
      if (--fail.times <= 0) f->second.pop_front();
      return;
    }
    auto json = [&](const nlohmann::json& j) { res.set_content(j.dump(), "application/json"); };
    const std::string pagePrefix = "/api/pages/";
    if (req.path == "/api/pages" && req.method == "GET") {
      nlohmann::json list = nlohmann::json::array();
      // One page of the listing holds everything (fewer than a full page).
      for (const Page& p : pages_) {
        list.push_back({{"uuid", p.uuid}, {"title", p.title}, {"path", p.path}, {"updated", p.updated}});
      }
      json({{"total", pages_.size()}, {"list", list}});
    } else if (req.path.starts_with(pagePrefix) && req.path.ends_with("/detail") && req.method == "GET") {
      std::string uuid = req.path.substr(pagePrefix.size(), req.path.size() - pagePrefix.size() - 7);
      auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.uuid == uuid; });
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      json(pageJson(*it));
    } else if (req.path == "/api/pages" && req.method == "POST") {
      Page p{"p-" + std::to_string(++next_), body.value("title", ""), body.value("path", ""), "", {}};
      if (p.path == "/") p.path = "/page-" + std::to_string(next_);  // the CMS picks the path
      pages_.push_back(p);
      json(pageJson(p));
    } else if (req.path.starts_with(pagePrefix)) {
      std::string uuid = req.path.substr(pagePrefix.size());
      auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.uuid == uuid; });
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      if (req.method == "DELETE") {
        pages_.erase(it);
        json(nlohmann::json::object());
        return;
      }
      if (body.contains("title")) it->title = body["title"];
      if (body.contains("path")) it->path = body["path"];
      if (body.contains("content")) it->content = "<!-- saved -->" + body["content"].get<std::string>();
      if (body.contains("meta")) it->meta = body["meta"].get<std::vector<std::string>>();
      json(pageJson(*it));
    } else if (req.path == "/api/knowledge/documents" && req.method == "GET") {
      nlohmann::json items = nlohmann::json::array();
      for (const Doc& d : docs_) items.push_back({{"uuid", d.uuid}, {"name", d.name}, {"updated", d.updated}});
      json({{"total", docs_.size()}, {"items", items}});
    } else if (req.path == "/api/knowledge/documents" && req.method == "POST") {
      Doc d{"d-" + std::to_string(++next_), fileName, "", kUpdated};
      docs_.push_back(d);
      json({{"uuid", d.uuid}, {"name", d.name}, {"updated", "2026-01-02T03:04:05Z"}});
    } else if (req.path.starts_with("/api/knowledge/documents/") && req.path.ends_with("/download") &&
               req.method == "GET") {
      std::string uuid = req.path.substr(25, req.path.size() - 25 - 9);
      auto it = std::find_if(docs_.begin(), docs_.end(), [&](const Doc& d) { return d.uuid == uuid; });
      if (it == docs_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->body, "application/octet-stream");
    } else if (req.path == "/api/materials" && req.method == "GET") {
      nlohmann::json list = nlohmann::json::array();
      for (const Material& m : listed_) {
        list.push_back({{"uuid", m.uuid}, {"kind", m.kind}, {"updated", m.updated},
                        {"access_url", "/api/materials/" + m.uuid + "/file"}, {"data", {{"name", m.name}}}});
      }
      json({{"total", listed_.size()}, {"list", list}});
    } else if (req.path.starts_with("/api/materials/") && req.path.ends_with("/file") && req.method == "GET") {
      std::string uuid = req.path.substr(15, req.path.size() - 15 - 5);
      auto it = std::find_if(listed_.begin(), listed_.end(), [&](const Material& m) { return m.uuid == uuid; });
      if (it == listed_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->body, "application/octet-stream");
    } else if (req.path == "/api/smart-import/url" && req.method == "POST") {
      json({{"uuid", "imp-" + std::to_string(++next_)}});
    } else if (req.path.starts_with("/api/smart-import/") && req.method == "GET") {
      json({{"status", "completed"}, {"progress", 100}, {"persist_status", "done"}});
    } else if (req.path.starts_with("/api/knowledge/documents/") && req.method == "DELETE") {
      std::string uuid = req.path.substr(std::string("/api/knowledge/documents/").size());
      auto it = std::find_if(docs_.begin(), docs_.end(), [&](const Doc& d) { return d.uuid == uuid; });
      if (it == docs_.end()) {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
        return;
      }
      docs_.erase(it);
      json(nlohmann::json::object());
    } else if (req.path == "/api/materials/upload" && req.method == "POST") {
      if (std::find(materials_.begin(), materials_.end(), fileName) != materials_.end()) {
        res.status = 409;
        res.set_content(R"({"error":"exists"})", "application/json");
        return;
      }
      materials_.push_back(fileName);
      json({{"uuid", "m-" + std::to_string(++next_)}, {"kind", "file"}, {"updated", "2026-01-02T03:04:05Z"}});
    } else if (serveSignIn(req, res, body)) {
    } else {
      res.status = 404;
    }
  }

  // The sign-in calls; false for any other path. Expects mu_ held.
  bool serveSignIn(const httplib::Request& req, httplib::Response& res, const nlohmann::json& body) {
    auto json = [&](const nlohmann::json& j) { res.set_content(j.dump(), "application/json"); };
    auto refuse = [&](int status, const std::string& text) {
      res.status = status;
      json({{"error", text}});
    };
    if (req.path == "/api/site/portal" && req.method == "GET") {
      nlohmann::json portal = {{"site_name", "示例站"}};
      if (portal_) portal["shell_colors"] = {{"primary", "#224466"}};
      json(portal);
    } else if (req.path == "/api/site/logo" && req.method == "GET") {
      if (logo_.empty()) {
        res.status = 404;
      } else {
        res.set_content(logo_, logoType_);
      }
    } else if (req.path == "/api/auth/captcha" && req.method == "GET") {
      json({{"captcha_id", "cap-1"}, {"master_image_base64", "TUFTVEVS"}, {"tile_image_base64", "VElMRQ=="},
            {"thumb_x", 3}, {"thumb_y", 4}, {"thumb_width", 50}, {"thumb_height", 60}});
    } else if (req.path == "/api/sso/status" && req.method == "GET") {
      json({{"enabled", true}, {"issuer", "https://idp.example"}, {"local_login_enabled", false},
            {"profile_managed_by_idp", true}, {"super_admin_local_login_enabled", true}});
    } else if (req.path == "/api/auth/login" && req.method == "POST") {
      std::string who = body.value("email", body.value("phone", ""));
      std::string captcha = body.contains("captcha") ? body["captcha"].value("captcha_id", "") : "";
      for (const Account& a : accounts_) {
        if (a.account == who && a.password == body.value("password", "") && captcha == "cap-1") {
          json({{"token", a.token}});
          return true;
        }
      }
      refuse(401, "Invalid credentials");
    } else if (req.path == "/api/auth/me" && req.method == "GET") {
      std::string auth = req.get_header_value("Authorization");
      auto it = auth.starts_with("Bearer ") ? users_.find(auth.substr(7)) : users_.end();
      if (it == users_.end()) {
        refuse(401, "unauthorized");
        return true;
      }
      nlohmann::json perms = nlohmann::json::array();
      for (const std::string& p : it->second.perms) perms.push_back({{"code", p}});
      json({{"name", it->second.name},
            {"edges", {{"roles", {{{"code", it->second.role}, {"edges", {{"permissions", perms}}}}}}}}});
    } else if (req.path == "/api/sso/authorize" && req.method == "GET") {
      res.set_redirect(req.get_param_value("return_path") + "?outcome=success&token=" + ssoToken_);
    } else {
      return false;
    }
    return true;
  }

  mutable std::mutex mu_;
  std::vector<Page> pages_;                       // guarded by mu_
  std::vector<Doc> docs_;                         // guarded by mu_
  std::vector<Material> listed_;                  // guarded by mu_
  std::function<void(const std::string&)> before_;  // guarded by mu_
  std::vector<std::string> materials_;            // guarded by mu_
  std::map<std::string, std::deque<Fail>> fails_;  // guarded by mu_
  std::vector<std::string> calls_;                // guarded by mu_
  std::vector<nlohmann::json> bodies_;            // guarded by mu_
  std::vector<std::string> auths_;                // guarded by mu_
  std::map<std::string, User> users_;             // guarded by mu_: token → who
  std::vector<Account> accounts_;                 // guarded by mu_
  bool portal_ = true;                            // guarded by mu_
  std::string logo_, logoType_;                   // guarded by mu_
  std::string ssoToken_;                          // guarded by mu_
  int next_ = 0;                                  // guarded by mu_
  // Last: stopped first, so no handler runs on members already gone.
  tevako::testing::FakeServer srv_;
};

}  // namespace tevako::app::testing
