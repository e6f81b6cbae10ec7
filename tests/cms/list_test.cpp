#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cms/client.h"
#include "cms_test_util.h"
#include "support/matchers.h"

namespace tevako::cms {
namespace {

using tevako::testing::FakeServer;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

const core::Context bg = core::Context::background();

// A page of `n` page rows, numbered from `first`, with an optional total.
std::string pageOf(int first, int n, int total) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i) rows += ",";
    rows += fmt::format(R"({{"uuid":"p{}","title":"T","path":"/p","updated":"2024-05-01T08:00:00Z"}})", first + i);
  }
  return total >= 0 ? fmt::format(R"({{"list":[{}],"total":{}}})", rows, total)
                    : fmt::format(R"({{"list":[{}]}})", rows);
}

// Serves pages of 100 from a list of `size` rows.
void servePages(FakeServer& srv, int size, bool withTotal) {
  srv.on("GET", "/api/pages", [=](const httplib::Request& req, httplib::Response& res) {
    int page = std::stoi(req.get_param_value("page"));
    EXPECT_EQ(req.get_param_value("page_size"), "100");
    int first = (page - 1) * 100;
    int n = std::clamp(size - first, 0, 100);
    res.set_content(pageOf(first, n, withTotal ? size : -1), "application/json");
  });
}

TEST(ListAll, StopsAtTheReportedTotal) {
  FakeServer srv;
  servePages(srv, 250, true);
  auto items = clientOf(srv).ListAllPages(bg);
  ASSERT_THAT(items, IsOk());
  EXPECT_EQ(items->size(), 250u);
  EXPECT_EQ(items->back().UUID, "p249");
  EXPECT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(srv.requests()[0].target, "/api/pages?page=1&page_size=100");
}

TEST(ListAll, WithoutATotalStopsAtTheFirstShortPage) {
  FakeServer srv;
  servePages(srv, 300, false);
  auto items = clientOf(srv).ListAllPages(bg);
  ASSERT_THAT(items, IsOk());
  EXPECT_EQ(items->size(), 300u);
  EXPECT_EQ(srv.requests().size(), 4u);  // the fourth page is empty

  FakeServer empty;
  servePages(empty, 0, false);
  ASSERT_THAT(clientOf(empty).ListAllPages(bg), IsOk());
  EXPECT_EQ(empty.requests().size(), 1u);
}

TEST(ListAll, EndlessFullPagesFailAfterTheLastAllowedPage) {
  FakeServer srv;
  std::string rows = "{}";
  for (int i = 1; i < 100; ++i) rows += ",{}";
  const std::string full = R"({"items":[)" + rows + "]}";
  srv.on("GET", "/api/knowledge/documents", [&](const auto&, auto& res) { res.set_content(full, "application/json"); });
  EXPECT_THAT(clientOf(srv).ListAllDocuments(bg), ErrorIs(kErrListUnfinished));
  EXPECT_EQ(srv.requests().size(), static_cast<size_t>(kListMaxPages));
}

// Each page may be as large as one reply; the listing as a whole stops at
// its own bound instead of holding up to a thousand of them.
TEST(ListAll, FullPagesFailOnceTheirSizeAddsUpPastTheBound) {
  FakeServer srv;
  const std::string pad(40 * 1024, 'x');
  std::string rows;
  for (int i = 0; i < 100; ++i) rows += (i ? "," : "") + fmt::format(R"({{"uuid":"p{}","title":"{}"}})", i, pad);
  const std::string full = R"({"list":[)" + rows + "]}";  // about 4 MiB
  srv.on("GET", "/api/pages", [&](const httplib::Request& req, httplib::Response& res) {
    // Well past the bound: a listing still asking here has no bound at all.
    if (std::stoi(req.get_param_value("page")) > 24) {
      res.status = 500;
      return;
    }
    res.set_content(full, "application/json");
  });
  EXPECT_THAT(clientOf(srv).ListAllPages(bg), ErrorIs(kErrListUnfinished));
  EXPECT_EQ(srv.requests().size(), 17u);  // 17 pages of about 4 MiB pass 64 MiB
}

TEST(ListAll, AFailingPageFailsTheWholeList) {
  FakeServer srv;
  srv.on("GET", "/api/knowledge/documents", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") == "1") {
      std::string rows;
      for (int i = 0; i < 100; ++i) rows += fmt::format(R"({}{{"uuid":"d{}","name":"n"}})", i ? "," : "", i);
      res.set_content(R"({"items":[)" + rows + "]}", "application/json");
    } else {
      res.set_content(R"({"items":[{"uuid":"x","updated":"yesterday"}]})", "application/json");
    }
  });
  auto r = clientOf(srv).ListAllDocuments(bg);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(srv.requests().size(), 2u);
}

}  // namespace
}  // namespace tevako::cms
