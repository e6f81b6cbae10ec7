/*
 * Keeps track of quotation and quote item identifiers seen in replies, and finds quote items that
 * already exist so that they are not created twice. The identifiers go into two sets in Env that
 * never share an id through this code. The duplicate check reads the server's item list once
 * through ServerExec, caches it in Env, and compares folded names and prices. After a write,
 * noteQuoteItemWrite must run so that the cache either gains the new row or is dropped and read
 * again.
 */
#include "kernel/tool/api/quote_items.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/archive_json.h"
#include "kernel/tool/api/openapi_schema.h"

namespace tevako::kernel::tool::api {

namespace c = catalog;

namespace {

constexpr int kQuoteItemMaxPages = 10;
// Stands for "no usable price". Every ordered comparison with it is false, so such a price cannot
// match by accident.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A missing key, a value that is not a string and a blank string all give "", which callers treat
// as no id.
std::string trimmedString(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return std::string(core::text::trim(it->get_ref<const std::string&>()));
}

// An id first taken for a quote item is moved over once it proves to be a quotation. With the test
// in addQuoteItem, this makes the result independent of the order in which replies arrive.
void addQuotation(Env& e, const std::string& id) {
  e.QuotationIDs.insert(id);
  e.QuoteItemIDs.erase(id);
}

void addQuoteItem(Env& e, const std::string& id) {
  if (!id.empty() && !e.QuotationIDs.contains(id)) e.QuoteItemIDs.insert(id);
}

void collectObject(Env& e, const Json& obj, bool quotations) {
  const std::string id = trimmedString(obj, "uuid");
  // Without a uuid of its own the object is skipped entirely, its nested items included.
  if (id.empty()) return;
  if (!quotations) {
    addQuoteItem(e, id);
    return;
  }
  addQuotation(e, id);
  auto items = obj.find("items");
  if (items == obj.end() || !items->is_array()) return;
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    addQuoteItem(e, trimmedString(item, "uuid"));
    addQuoteItem(e, trimmedString(item, "quotation_item_uuid"));
  }
}

const Json* arrayMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

bool isQuotationFn(std::string_view n) {
  return n == c::kGetQuotation || n == c::kListQuotations || n == c::kCreateQuotation || n == c::kUpdateQuotation ||
         n == c::kBatchQuotations;
}

bool isQuoteItemFn(std::string_view n) {
  return n == c::kGetQuoteItem || n == c::kListQuoteItems || n == c::kCreateQuoteItem || n == c::kUpdateQuoteItem;
}

bool dropsQuoteItems(std::string_view n) {
  return n == c::kBatchQuoteItems || n == c::kUpdateQuoteItem || n == c::kDeleteQuoteItem ||
         n == c::kBatchPriceQuoteItems || n == c::kBatchDeleteQuoteItems;
}

}  // namespace

void collectQuotationJSON(Env* e, std::string_view text, bool quotations) {
  if (e == nullptr) return;
  auto v = parseReply(text);
  if (!v) return;
  if (v->is_array()) {
    for (const Json& o : *v) {
      if (o.is_object()) collectObject(*e, o, quotations);
    }
  } else if (const Json* list = arrayMember(*v, "list")) {
    for (const Json& o : *list) {
      if (o.is_object()) collectObject(*e, o, quotations);
    }
  } else if (v->is_object()) {
    collectObject(*e, *v, quotations);
  }
}

void collectBatchQuoteItems(Env* e, std::string_view reply) {
  if (e == nullptr) return;
  auto v = parseReply(reply);
  if (!v || !v->is_object()) return;
  const Json* results = arrayMember(*v, "results");
  if (results == nullptr) {
    // The results may sit at the top or one level down, under "data"; the top level wins.
    auto data = v->find("data");
    if (data != v->end()) results = arrayMember(*data, "results");
  }
  if (results == nullptr) return;
  for (const Json& r : *results) {
    if (!r.is_object()) continue;
    auto item = r.find("item");
    if (item != r.end() && item->is_object()) {
      // The item is written back to text so that it takes the same path as a whole reply. The uuid
      // beside it is used only when there is no item object.
      collectQuotationJSON(e, writeJSON(*item), false);
    } else {
      addQuoteItem(*e, trimmedString(r, "uuid"));
    }
  }
}

// Sorts a reply by the function that produced it; replies of other functions leave the sets alone.
// A null Env is handled by the collectors.
void rememberAPIUUIDs(Env* e, std::string_view name, std::string_view reply) {
  if (isQuotationFn(name)) {
    collectQuotationJSON(e, reply, true);
  } else if (isQuoteItemFn(name)) {
    collectQuotationJSON(e, reply, false);
  } else if (name == c::kBatchQuoteItems) {
    collectBatchQuoteItems(e, reply);
  }
}

// Reduces a name to what is compared: lower case, without blanks, brackets and separators. "A4
// (双面) - 印刷" becomes "a4双面印刷", and a name made only of separators becomes "".
std::string foldQuoteName(std::string_view name) {
  static const std::u32string kDrop = U"\t ()*,-/[]_\u00b7\u00d7\u3000、【】（），";
  const std::string lowered = core::text::lower(core::text::trim(name));
  std::string out;
  for (size_t pos = 0; pos < lowered.size();) {
    const size_t start = pos;
    char32_t ch = core::text::decode(lowered, pos);
    if (kDrop.find(ch) != std::u32string::npos) continue;
    // Copies the bytes the character came from, as decode has moved pos past it, so no encoding
    // back to UTF-8 is needed.
    out.append(lowered, start, pos - start);
  }
  return out;
}

// Takes a JSON number, or text that numberText can clean, such as "¥1,280". Anything else gives
// NaN instead of an error.
double anyFloat(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return kNaN;
  auto cleaned = numberText(v.get_ref<const std::string&>());
  if (!cleaned) return kNaN;
  return std::strtod(cleaned->c_str(), nullptr);
}

bool quoteItemDup(std::string_view name, double price, const quoteItemRow& row) {
  const std::string a = foldQuoteName(name);
  const std::string b = foldQuoteName(row.Name);
  // Needed before the containment test: an empty string is found in every name, so a blank one
  // would otherwise match any row of equal price.
  if (a.empty() || b.empty()) return false;
  // Equal folded names match whatever the prices are; the price counts only when one name merely
  // contains the other. "名片" and "名片印刷" match at 30 and 30.004 but not at 30 and 30.01.
  if (a == b) return true;
  if (a.find(b) == std::string::npos && b.find(a) == std::string::npos) return false;
  // A price-less side never matches: NaN compares false.
  return !std::isnan(price) && std::fabs(price - row.Price) < 0.005;
}

std::optional<quoteItemRow> quoteItemFrom(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto name = object.find("name");
  if (name == object.end() || !name->is_string() || core::text::trim(name->get_ref<const std::string&>()).empty()) {
    return std::nullopt;
  }
  if (auto deleted = object.find("deleted"); deleted != object.end()) {
    double d = anyFloat(*deleted);
    // A "deleted" of 1 or "1" drops the row, so a removed item does not block creating it anew; 0
    // and unreadable text keep it.
    if (!std::isnan(d) && d != 0) return std::nullopt;
  }
  quoteItemRow row;
  auto uuid = object.find("uuid");
  if (uuid != object.end() && uuid->is_string()) row.UUID = uuid->get<std::string>();
  row.Name = name->get<std::string>();
  auto price = object.find("price");
  row.Price = price != object.end() ? anyFloat(*price) : kNaN;
  // The whole object is kept because a match is answered with the server's own record, not just
  // its name and price.
  row.Raw = writeJSON(object);
  return row;
}

std::vector<quoteItemRow> parseQuoteItems(std::string_view reply) {
  std::vector<quoteItemRow> out;
  auto v = parseReply(reply);
  if (!v) return out;
  // Accepts a bare array, {"list": […]} and {"data": {"list": […]}}, in that order; any other
  // shape gives no rows.
  const Json* items = v->is_array() ? &*v : arrayMember(*v, "list");
  if (items == nullptr && v->is_object()) {
    auto data = v->find("data");
    if (data != v->end()) items = arrayMember(*data, "list");
  }
  if (items == nullptr) return out;
  for (const Json& item : *items) {
    if (auto row = quoteItemFrom(item)) out.push_back(std::move(*row));
  }
  return out;
}

std::optional<std::pair<std::string, double>> quoteItemBody(std::string_view body) {
  auto v = parseReply(body);
  if (!v || !v->is_object()) return std::nullopt;
  auto name = v->find("name");
  if (name == v->end() || !name->is_string() || core::text::trim(name->get_ref<const std::string&>()).empty()) {
    return std::nullopt;
  }
  auto price = v->find("price");
  return std::make_pair(name->get<std::string>(), price != v->end() ? anyFloat(*price) : kNaN);
}

std::string quoteJSON(std::string_view text) { return core::json::quote(text); }

bool loadQuoteItems(Env* e, const core::Context& ctx) {
  if (e == nullptr || !e->ServerExec) return false;
  // The flag, not the number of rows, says the list was read, so an empty list is not fetched
  // again.
  if (e->quoteItemsLoaded) return true;
  const apiFn* row = findAPI(c::kListQuoteItems);
  if (row == nullptr) return false;
  std::vector<quoteItemRow> all;
  for (int page = 1; page <= kQuoteItemMaxPages; ++page) {
    APIRequest req;
    req.Method = row->Method;
    req.Path = row->Path;
    req.Query = std::map<std::string, std::string>{{"page", std::to_string(page)},
                                                   {"page_size", std::to_string(row->PageMax)}};
    auto reply = e->ServerExec(ctx, req);
    // Nothing has been cached yet at this point, so a failure on any page discards the earlier
    // ones and the next check starts over.
    if (!reply.ok()) return false;
    std::vector<quoteItemRow> got = parseQuoteItems(*reply);
    const size_t n = got.size();
    for (auto& r : got) all.push_back(std::move(r));
    if (static_cast<int>(n) < row->PageMax) break;
  }
  e->quoteItems = makeOwned<quoteItemRows>(quoteItemRows{std::move(all)});
  e->quoteItemsLoaded = true;
  return true;
}

// Returns the first matching row as JSON, or "". A body without a name and a list that could not
// be loaded also give "", and the caller then goes on with the create.
std::string sameQuoteItem(Env* e, const core::Context& ctx, std::string_view body) {
  auto item = quoteItemBody(body);
  if (!item || !loadQuoteItems(e, ctx)) return "";
  for (const quoteItemRow& row : e->quoteItems->rows) {
    if (quoteItemDup(item->first, item->second, row)) return row.Raw;
  }
  return "";
}

std::string sameQuoteItemsBatch(Env* e, const core::Context& ctx, std::string_view body) {
  auto v = parseReply(body);
  if (!v || !v->is_object()) return "";
  const Json* items = arrayMember(*v, "items");
  if (items == nullptr || items->empty()) return "";
  std::string results;
  for (const Json& item : *items) {
    const std::string existing = sameQuoteItem(e, ctx, writeJSON(item));
    // All or nothing: one item without a match sends the whole batch to the server, since a
    // half-answered batch would lose the new items.
    if (existing.empty()) return "";
    auto parsed = parseReply(existing);
    const std::string uuid = parsed ? trimmedString(*parsed, "uuid") : "";
    std::string name;
    if (parsed) {
      auto n = parsed->find("name");
      if (n != parsed->end() && n->is_string()) name = n->get<std::string>();
    }
    // Builds the "results" shape that collectBatchQuoteItems reads, so the answer can be
    // remembered like a real reply. The uuid and name are quoted here, while the row is already
    // JSON and goes in as it is.
    results += (results.empty() ? "" : ",") + std::string(R"({"uuid":)") + quoteJSON(uuid) + R"(,"name":)" +
               quoteJSON(name) + R"(,"existed":true,"item":)" + existing + "}";
  }
  return R"({"results":[)" + results + "]}";
}

void noteQuoteItemWrite(Env* e, std::string_view name, std::string_view reply) {
  if (e == nullptr) return;
  if (name == c::kCreateQuoteItem) {
    // With no list loaded there is nothing to extend: the next check reads a fresh one from the
    // server.
    if (!e->quoteItemsLoaded || !e->quoteItems) return;
    auto v = parseReply(reply);
    if (!v) return;
    // Adding the new row lets a second create of the same item in this Env be caught without
    // reading the list again.
    if (auto row = quoteItemFrom(*v)) e->quoteItems->rows.push_back(std::move(*row));
    return;
  }
  if (dropsQuoteItems(name)) {
    // The rows and the flag have to change together: sameQuoteItem dereferences the rows whenever
    // the flag says they are loaded.
    e->quoteItems.reset();
    e->quoteItemsLoaded = false;
  }
}

}  // namespace tevako::kernel::tool::api
