// The paged listing that gathers a whole list, shared by the three lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cms/client.h"

namespace tevako::cms::internal {

// One decoded page: its items and the total the server reported (0: none).
template <class T>
struct Page {
  std::vector<T> items;
  int64_t total = 0;
};

template <class T>
using PageDecoder = std::function<core::Result<Page<T>>(std::string_view raw)>;

// GETs `path`?page=n&page_size=100 for n = 1, 2, … until a page is empty or
// short, or the reported total is reached. The first failing page fails the
// whole listing (nothing gathered is returned); after kListMaxPages full
// pages, or once the replies passed kListMaxBytes together, it fails with
// kErrListUnfinished.
template <class T>
core::Result<std::vector<T>> listAll(const core::Context& ctx, const Client& client,
                                     std::string_view path, const PageDecoder<T>& decode) {
  std::vector<T> all;
  // Each page may be as large as one JSON reply; without a bound on the sum
  // a server could fill memory a page at a time.
  size_t bytes = 0;
  for (int n = 1; n <= kListMaxPages; ++n) {
    auto raw = client.DoJSON(ctx, "GET", fmt::format("{}?page={}&page_size={}", path, n, kListPageSize));
    if (!raw.ok()) return raw.error();
    bytes += raw->size();
    if (bytes > kListMaxBytes) return core::Error(kErrListUnfinished);
    auto page = decode(*raw);
    if (!page.ok()) return page.error();
    size_t got = page->items.size();
    for (auto& item : page->items) all.push_back(std::move(item));
    if (got == 0 || got < static_cast<size_t>(kListPageSize) ||
        (page->total > 0 && static_cast<int64_t>(all.size()) >= page->total))
      return all;
  }
  return core::Error(kErrListUnfinished);
}

}  // namespace tevako::cms::internal
