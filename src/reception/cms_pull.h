// Bringing visitors, messages and visit trails from the CMS into the
// reception store: the two visitor-group queries, the message pull of one
// conversation and the trail's records. Every request goes through a fetch
// function (the site's CMS client in the program), each under its own 20 s
// limit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "localfs/store.h"
#include "reception/records.h"

namespace tevako::reception {

// GET of the site's "/api" + path with the site's token → the body.
using ReceptionHTTP = std::function<core::Result<std::string>(const core::Context& ctx, std::string_view path)>;

// Each visitor-group query and each message pull is bounded by this.
inline constexpr std::chrono::seconds kReceptionFetchTimeout{20};

// One visitor group of the CMS and the query (or both) it came from.
struct VisitorGroupBatch {
  core::json::Value group;
  bool chat = false;    // from the query for visitors with a chat history
  bool online = false;  // from the query for online visitors
};

// The first page (50 groups) of the visitors with a chat history, then of
// the online ones. A group in both answers is one batch with both flags (a
// group without a key is always its own batch). A failed query does not
// stop the other: its error is returned only when no batch was collected.
core::Result<std::vector<VisitorGroupBatch>> fetchVisitorGroups(const core::Context& ctx,
                                                                const ReceptionHTTP& http);

// Upserts every visitor row of the batches in order, with has-chat and
// online set from the batch's flags; the first upsert error is returned.
core::Status upsertVisitorGroups(const localfs::Store& store, const std::vector<VisitorGroupBatch>& batches);

// Pulls the last 80 messages of one conversation into the store: a
// visitor that belongs to a site user gets the user's messages, each filed
// under the local visitor of its "visitor_id" when known, else under
// `uuid`; any other visitor gets its own. The request's error, or the first
// save error, is returned.
core::Status pullReceptionMessages(const core::Context& ctx, const ReceptionHTTP& http,
                                   const localfs::Store& store, std::string_view uuid);

// The records of a visit-trail reply {"records":[{action, created,
// snapshot, duration}]} in order; missing members read empty. A body that
// is not such an object fails.
core::Result<std::vector<ReceptionTrail>> decodeReceptionTrail(std::string_view body);

}  // namespace tevako::reception
