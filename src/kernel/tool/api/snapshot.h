// Snapshots for writes that change many objects at once: the batch price
// and batch delete functions of quotations and quote items (one read per
// uuid), and clearpages (every published page and the navigation). The
// snapshot is both before.raw and before.body of the step; undo reads it
// back item by item.
//
// Batch snapshot: {"items":[…],"uuids":[…]}, one item per uuid in request
// order: {"uuid","raw","amount","field","mode","value","expected"} for a
// price batch, {"uuid","raw","body"} for a delete batch, {"uuid","empty":
// true} for an object created earlier in the turn that cannot be read yet.
// Clear snapshot: {"nav": <listnav reply>, "pages": [{"page": <getpage
// reply>, "uuid"}…] or null}. Keys sorted, compact.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/tool/api/archive.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::api {

// The JSON argument of a call: the last value, trimmed, for a raw row; else
// the first, trimmed; "" without values.
std::string rawJSONArg(const std::vector<std::string>& args, const apiFn& row);

// The "uuids" of a body, each trimmed, blank ones dropped; none for text
// that is not JSON.
std::vector<std::string> parseUUIDList(std::string_view text);

// The body's "mode" (trimmed) and "value"; "" and 0 for a member that is
// missing or of another type.
std::pair<std::string, double> parsePriceMode(std::string_view text);

// The amount a price batch should leave, to two decimals (half away from
// zero): "set" (and any unknown mode) the value, "delta" amount + value,
// "percent" amount × (1 + value ÷ 100).
double applyPrice(std::string_view mode, double amount, double value);

// The batch snapshot of a write of `row` under `plan`. Refusals carry the
// archive prefix: "uuids 为空", a read's error, "没有 <field>", "裁不出写请求体".
core::Result<std::string> fetchBatchBefore(Env* e, const core::Context& c, const std::vector<std::string>& args,
                                           const writePlan& plan, const apiFn& row);

// The request of one page of the site's page list, `size` entries from
// page `page`, with no keyword. Fails only when the row is missing or the
// request cannot be built.
core::Result<APIRequest> pageListRequest(int page, int size);

// The most listing pages read for a clear snapshot, of kClearPageSize each.
inline constexpr int kClearMaxPages = 50;
inline constexpr int kClearPageSize = 100;

// The clear snapshot. Plain errors (the caller adds the archive prefix):
// a listing or read error, "页面列表无法解析", "页面缺少 uuid", and a site
// whose last listing page is still full, which the snapshot could not hold
// whole.
core::Result<std::string> fetchClearSnapshot(Env* e, const core::Context& c);

}  // namespace tevako::kernel::tool::api
