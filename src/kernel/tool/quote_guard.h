// The order-slot guards of page writes: a page's order slot (the attribute
// "data-quarn-quotation-uuid") must hold a quotation, never a quote item and,
// once this turn has seen quotations, only one of those.
//
// The local write tools and the site API pipeline call these before they
// write anything; an error makes the caller fail the tool call with its text.
// Both read only the quotation and quote-item sets of the Env.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The values of the order-slot attributes of `text`, trimmed, empty values
// and repeats dropped, in first-seen order.
std::vector<std::string> slotAttrUUIDs(std::string_view text);

// True when the trimmed text is a bare order-slot uuid (a ULID, any case).
bool looksLikeSlotUUID(std::string_view text);

// The slot check of page HTML. A blank text or a null Env passes. The
// candidates are the slot values, or, without any, the whole trimmed text
// upper-cased when it is a bare uuid. Refuses a candidate seen as a quote
// item (and not as a quotation) this turn, and, once quotations were seen,
// one that is not among them.
core::Status rejectQuoteItemSlots(const Env* e, std::string_view text);

// The slot check of a text replacement: rejectQuoteItemSlots of the new
// text, then, when the old text is a bare uuid or holds an order slot, the
// uuid the new text puts in its place (its single slot value, else the
// whole trimmed new text) under the same two rules. A null Env passes.
core::Status rejectUUIDSwap(const Env* e, std::string_view oldText, std::string_view newText);

}  // namespace tevako::kernel::tool
