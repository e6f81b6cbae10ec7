#include "reception/cms_pull.h"

#include <map>

#include <fmt/format.h>

#include "httpx/url.h"
#include "reception/readers.h"
#include "reception/store.h"

namespace tevako::reception {

namespace {

constexpr std::string_view kGroupsPath = "/visitors/group-by-user?limit=50&sort=last_active";

}  // namespace

core::Result<std::vector<VisitorGroupBatch>> fetchVisitorGroups(const core::Context& ctx,
                                                                const ReceptionHTTP& http) {
  struct Query {
    std::string_view suffix;
    bool chat;
  };
  const Query queries[] = {{"&has_chat_history=true", true}, {"&is_online=true", false}};
  std::vector<VisitorGroupBatch> out;
  std::map<std::string, size_t> seen;  // group key → batch
  std::optional<core::Error> firstErr;
  for (const Query& q : queries) {
    core::Context c = ctx.withTimeout(kReceptionFetchTimeout);
    core::Result<std::string> body = http(c, std::string(kGroupsPath) + std::string(q.suffix));
    if (!body.ok()) {
      if (!firstErr) firstErr = body.error();
      continue;
    }
    for (core::json::Value& g : decodeVisitorGroupList(*body)) {
      std::string key = visitorGroupKey(g);
      if (!key.empty()) {
        if (auto it = seen.find(key); it != seen.end()) {
          (q.chat ? out[it->second].chat : out[it->second].online) = true;
          continue;
        }
        seen.emplace(key, out.size());
      }
      VisitorGroupBatch b;
      b.group = std::move(g);
      (q.chat ? b.chat : b.online) = true;
      out.push_back(std::move(b));
    }
  }
  if (out.empty() && firstErr) return *firstErr;
  return out;
}

core::Status upsertVisitorGroups(const localfs::Store& store, const std::vector<VisitorGroupBatch>& batches) {
  for (const VisitorGroupBatch& b : batches) {
    for (ReceptionVisitor& v : visitorsFromGroup(b.group)) {
      if (b.chat) v.HasChat = true;
      if (b.online) v.Online = true;
      if (core::Status s = UpsertReception(store, v); !s.ok()) return s;
    }
  }
  return {};
}

core::Status pullReceptionMessages(const core::Context& ctx, const ReceptionHTTP& http,
                                   const localfs::Store& store, std::string_view uuid) {
  ReceptionVisitor v = GetReception(store, uuid).valueOr(ReceptionVisitor{});
  const bool byUser = !v.UserUUID.empty();
  std::string path = byUser ? fmt::format("/visitors/users/{}/messages?limit=80", httpx::pathEscape(v.UserUUID))
                            : fmt::format("/visitors/{}/messages?limit=80", httpx::pathEscape(uuid));
  core::Context c = ctx.withTimeout(kReceptionFetchTimeout);
  core::Result<std::string> body = http(c, path);
  if (!body.ok()) return std::move(body).error();
  for (const APIMessage& m : decodeReceptionMessages(*body)) {
    std::string owner(uuid);
    if (byUser && m.visitor_id != 0) {
      std::string other = ReceptionUUIDByVID(store, m.visitor_id);
      if (!other.empty()) owner = other;
    }
    if (core::Status s = saveReceptionAPIMessage(store, owner, m); !s.ok()) return s;
  }
  return {};
}

core::Result<std::vector<ReceptionTrail>> decodeReceptionTrail(std::string_view body) {
  core::Result<core::json::Value> v = core::json::parseValue(body);
  if (!v.ok()) return std::move(v).error().wrap("访问轨迹：");
  if (!v->isObject()) return core::Error("访问轨迹：回复不是对象");
  std::vector<ReceptionTrail> out;
  const core::json::Value* records = v->find("records");
  if (!records || !records->isArray()) return out;
  for (const core::json::Value& r : records->asArray()) {
    if (!r.isObject()) continue;
    ReceptionTrail t;
    t.action = jsonText(r.find("action"));
    t.at = jsonText(r.find("created"));
    t.snapshot = jsonText(r.find("snapshot"));
    t.duration = jsonUint(r.find("duration"));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace tevako::reception
