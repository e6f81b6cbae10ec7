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

  explicit FakeCms(tevako::testing::FakeServer::Scheme scheme = tevako::testing::FakeServer::Scheme::kHttp)
      : srv_(scheme) {
    srv_.on("*", "/api/.*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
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
    } else {
      res.status = 404;
    }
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
  int next_ = 0;                                  // guarded by mu_
  // Last: stopped first, so no handler runs on members already gone.
  tevako::testing::FakeServer srv_;
};

}  // namespace tevako::app::testing
