// An opened temporary site acting inside a ledger run, with a look at what
// the ledger recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "ops/archive.h"
#include "ops/ids.h"
#include "ops/list_steps.h"
#include "site_fixture.h"

namespace tevako::localfs {

class FileOpsTest : public SiteTest {
 protected:
  void SetUp() override {
    put("网页/.keep", "");
    s_ = open();
    run_ = ops::NewRunID();
    s_.RunID = run_;
    s_.SessionID = "sess-1";
  }
  void TearDown() override {
    EXPECT_THAT(s_.Close(), tevako::testing::IsOk());
    SiteTest::TearDown();
  }

  // The run's steps as "fn resource", in the order recorded; a rename as
  // "rename from>to".
  std::vector<std::string> steps(std::string_view run = "") const {
    auto list = ops::ListRunSteps(site(), run.empty() ? run_ : run);
    EXPECT_THAT(list, tevako::testing::IsOk());
    std::vector<std::string> out;
    if (!list.ok()) return out;
    for (const ops::Step& st : *list) {
      out.push_back(st.Fn == "rename" ? "rename " + st.From + ">" + st.To
                                      : st.Fn + " " + st.Resource);
    }
    return out;
  }
  // The archived "before.raw" of the run's n-th step.
  std::string before(size_t n) const {
    auto list = ops::ListRunSteps(site(), run_);
    if (!list.ok() || n >= list->size()) return "<no step>";
    return ops::ReadArchive(site(), (*list)[n].ArchiveDir, "before.raw").valueOr("<none>");
  }

  // A page with its meta file; `extra` goes into the JSON object.
  void page(std::string_view rel, std::string_view uuid, std::string_view content = "<p>a</p>",
            std::string_view extra = "") {
    put(rel, content);
    put(metaRel(rel), std::string(R"({"uuid":")") + std::string(uuid) + R"(","title":"T )" +
                          std::string(uuid) + R"(","path":"/p")" + std::string(extra) + "}");
    exec("INSERT INTO page_links(uuid, resource, title, path) VALUES('" + std::string(uuid) +
         "', '" + std::string(rel) + "', '', '')");
  }
  std::string read(std::string_view rel) const { return tmp_.read("site/" + std::string(rel)); }
  bool unpublished(std::string_view rel) const {
    auto m = bare().readMeta(rel);
    return m.ok() && m->unpublished;
  }

  Store s_;
  std::string run_;
};

}  // namespace tevako::localfs
