// A stateful in-memory CMS behind the ServerExec hook, and a fixture that
// runs back-office calls on a real Env over a real site folder and ledger.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "kernel/dialogue/state.h"
#include "kernel/tool/api/pipeline.h"
#include "kernel/tool/env.h"
#include "ops/archive.h"
#include "ops/list_steps.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::api {

// Objects live under their GET path ("/quotations/Q1"); lists under their
// collection path hold the paths of their entries in order. A write
// replaces, creates or deletes the object; anything else answers
// {"ok":true}. An answer scripted under "METHOD path" wins over all that.
struct FakeCMS {
  std::map<std::string, std::string> objects;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, core::Result<std::string>> scripted;
  // A write path whose object is read under another path ("/pages/P1" →
  // "/pages/P1/detail"): a PUT there replaces that object too, a DELETE
  // removes it.
  std::map<std::string, std::string> readAs;
  // Called with every request before it is answered (e.g. to look at the
  // ledger at the moment of the send).
  std::function<void(const APIRequest&)> onSend;
  std::vector<APIRequest> seen;
  int made = 0;

  static std::string key(const APIRequest& r) { return r.Method + " " + r.Path; }

  // The requests seen, as "METHOD path".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : seen) out.push_back(key(r));
    return out;
  }

  static std::string bodyOf(const APIRequest& r) {
    if (!r.JSON.empty()) return r.JSON;
    core::json::Json b = core::json::Json::object();
    if (r.Body) {
      for (const auto& [k, v] : *r.Body) b[k] = v;
    }
    return core::json::write(b);
  }

  core::Result<std::string> answer(const APIRequest& r) {
    if (auto it = scripted.find(key(r)); it != scripted.end()) return it->second;
    if (r.Method == "GET") {
      if (auto it = objects.find(r.Path); it != objects.end()) return it->second;
      if (auto it = lists.find(r.Path); it != lists.end()) return listPage(r, it->second);
      return core::Error("HTTP 404：没有这个对象");
    }
    if (r.Method == "DELETE") {
      objects.erase(r.Path);
      if (auto it = readAs.find(r.Path); it != readAs.end()) objects.erase(it->second);
      for (auto& [collection, paths] : lists) std::erase(paths, r.Path);
      return std::string("");
    }
    if (r.Method == "PUT") {
      objects[r.Path] = bodyOf(r);
      if (auto it = readAs.find(r.Path); it != readAs.end()) objects[it->second] = objects[r.Path];
      return objects[r.Path];
    }
    if (r.Method == "POST" && lists.contains(r.Path)) {
      auto body = core::json::parse(bodyOf(r));
      core::json::Json obj = body.ok() && body->is_object() ? *body : core::json::Json::object();
      obj["uuid"] = "NEW" + std::to_string(++made);
      const std::string path = r.Path + "/" + obj["uuid"].get<std::string>();
      objects[path] = core::json::write(obj);
      lists[r.Path].push_back(path);
      return objects[path];
    }
    return std::string(R"({"ok":true})");
  }

  std::string listPage(const APIRequest& r, const std::vector<std::string>& paths) {
    size_t page = 1, size = 100;
    if (r.Query) {
      if (auto it = r.Query->find("page"); it != r.Query->end()) page = std::stoul(it->second);
      if (auto it = r.Query->find("page_size"); it != r.Query->end()) size = std::stoul(it->second);
    }
    std::string items;
    for (size_t i = (page - 1) * size; i < paths.size() && i < page * size; ++i) {
      items += (items.empty() ? "" : ",") + objects[paths[i]];
    }
    return R"({"list":[)" + items + R"(],"total":)" + std::to_string(paths.size()) + "}";
  }

  ServerExecFn exec() {
    return [this](const core::Context&, const APIRequest& r) -> core::Result<std::string> {
      seen.push_back(r);
      if (onSend) onSend(r);
      return answer(r);
    };
  }

  // Puts an object and lists it under its collection.
  void put(const std::string& collection, const std::string& uuid, const std::string& json) {
    objects[collection + "/" + uuid] = json;
    lists[collection].push_back(collection + "/" + uuid);
  }
};

class APIFixture : public tevako::testing::TempDirTest {
 protected:
  static constexpr const char* kRun = "run-1766032800000000000";

  void SetUp() override {
    env_.Dir = (tmp_.path() / "site").string();
    std::filesystem::create_directories(env_.Dir);
    state_.SessionID = "chat-1";
    state_.WorkID = "w-1";
    env_.State = &state_;
    env_.TurnID = kRun;
    env_.ServerExec = cms_.exec();
    env_.AllowDelete = [this](const core::Context&, std::string_view risk) -> core::Status {
      asked_.emplace_back(risk);
      if (!consent_) return core::Error("已取消删除");
      return core::okStatus();
    };
  }

  // The call as an agent makes it, with the row's own path.
  core::Result<std::string> call(const std::string& name, std::vector<std::string> values) {
    const apiFn* row = findAPI(name);
    EXPECT_NE(row, nullptr) << name;
    return runAPICall(&env_, core::Context::background(), name, row ? row->Path : "", std::move(values));
  }

  std::vector<ops::Step> steps() {
    auto s = ops::ListRunSteps(env_.Dir, kRun);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    return s.ok() ? *s : std::vector<ops::Step>{};
  }

  std::string archived(const ops::Step& step, const std::string& file) {
    auto text = ops::ReadArchive(env_.Dir, step.ArchiveDir, file);
    return text.ok() ? *text : "<" + text.error().message() + ">";
  }

  void put(const std::string& rel, const std::string& text) {
    auto path = std::filesystem::path(env_.Dir) / rel;
    std::filesystem::create_directories(path.parent_path());
    tmp_.write("site/" + rel, text);
  }

  dialogue::State state_;
  Env env_;
  FakeCMS cms_;
  bool consent_ = true;
  std::vector<std::string> asked_;
};

}  // namespace tevako::kernel::tool::api
