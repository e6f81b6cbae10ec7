// What the turn learns about quotations and quote items from the CMS's
// replies, for the order-slot guards of page writes, and the de-duplication
// of quote items: before createquoteitem or batchquoteitems is sent, the
// site's quote items are loaded once per turn and compared by folded name
// and price, and an existing item is answered instead of a near copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::api {

// One quote item of the site as loaded.
struct quoteItemRow {
  std::string UUID;
  std::string Name;   // as the CMS gave it
  double Price = 0;   // NaN when the item has no readable price
  std::string Raw;    // the whole item, compact JSON, keys sorted
};

}  // namespace tevako::kernel::tool::api

namespace tevako::kernel::tool {

// The Env's per-turn list of the site's quote items (Env::quoteItems), in
// listing order, with the items created since.
struct quoteItemRows {
  std::vector<api::quoteItemRow> rows;
};

}  // namespace tevako::kernel::tool

namespace tevako::kernel::tool::api {

// After every successful call: the quotation and quote-item uuids its reply
// shows join QuotationIDs and QuoteItemIDs (a quotation leaves the quote
// items). Other functions change nothing.
void rememberAPIUUIDs(Env* e, std::string_view name, std::string_view reply);
// The objects of the text (an array's, an object's "list", else the object
// itself) as quotations, with the uuids of their "items" as quote items, or
// as quote items.
void collectQuotationJSON(Env* e, std::string_view text, bool quotations);
// The results of a batchquoteitems reply as quote items.
void collectBatchQuoteItems(Env* e, std::string_view reply);

// The case-folded name without blanks, brackets and separators.
std::string foldQuoteName(std::string_view name);
// A number read from a value: a number itself; a string cleaned of currency
// signs, separators and blanks that reads as a number; NaN otherwise.
double anyFloat(const core::json::Json& v);
// Whether an item named `name` at `price` duplicates `row`: equal folded
// names, or one folded name inside the other at a price less than 0.005
// apart.
bool quoteItemDup(std::string_view name, double price, const quoteItemRow& row);
// An item object as a row; none without a non-blank "name" or when
// "deleted" reads as a number other than 0.
std::optional<quoteItemRow> quoteItemFrom(const core::json::Json& object);
// The items of a reply: a top array, a top "list", or "data"."list".
std::vector<quoteItemRow> parseQuoteItems(std::string_view reply);
// The name and price of a create body; none without a non-blank name.
std::optional<std::pair<std::string, double>> quoteItemBody(std::string_view body);
// The text as a JSON string literal.
std::string quoteJSON(std::string_view text);

// Loads the site's quote items once per turn (pages of listquoteitems, at
// most 10). False without ServerExec or on any error, keeping nothing.
bool loadQuoteItems(Env* e, const core::Context& c);
// The JSON of an existing item that the create body duplicates; "" when
// none, when the body names no item, or when the items cannot be loaded.
std::string sameQuoteItem(Env* e, const core::Context& c, std::string_view body);
// {"results":[{"uuid","name","existed":true,"item"}…]} when every item of
// the batch body exists; "" as soon as one does not.
std::string sameQuoteItemsBatch(Env* e, const core::Context& c, std::string_view body);
// After a successful write: a created item joins the loaded list; any other
// quote-item write drops the list so that the next check loads it anew.
void noteQuoteItemWrite(Env* e, std::string_view name, std::string_view reply);

}  // namespace tevako::kernel::tool::api
