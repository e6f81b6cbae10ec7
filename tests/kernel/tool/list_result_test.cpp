/*
 * Saves long list results to a file and shows a card in their place. SlimListResult writes the
 * full text under 工件 and ends the card with a note on how many entries there are and whether they
 * are complete. noteListArtifact and PresentListResult share env_.lastListRel, which must name the
 * file of the list being shown and is empty again once it has been. File names carry a running
 * number, so the expected paths depend on the order of saves within a test.
 */
#include "kernel/tool/list_result.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/artifact.h"
#include "kernel/tool/refs.h"
#include "site_fixture.h"

namespace tevako::kernel::tool {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// A list of `n` objects under `shape` ("root", "list", "data") with `extra`
// members after the list.
std::string rows(int n, const std::string& shape = "root", const std::string& extra = "") {
  std::string list = "[";
  for (int i = 0; i < n; ++i) {
    if (i) list += ",";
    // The two raw strings close around the number: for i = 0 they give {"uuid":"u0"}.
    list += R"({"uuid":"u)" + std::to_string(i) + R"("})";
  }
  list += "]";
  if (shape == "root") return list;
  // The extra members are added straight behind the list, so they must bring their own leading
  // comma.
  return "{\"" + shape + "\":" + list + extra + "}";
}

class ListResultTest : public SiteFixture {
 protected:
  // The note of a list card: its last line.
  static std::string note(const std::string& card) { return card.substr(card.rfind('\n') + 1); }
  static std::string path(int seq) {
    // The running number is padded to six digits: 1 becomes 000001. It must not be longer than
    // six, since the unsigned subtraction would wrap around.
    std::string n = std::to_string(seq);
    return "工件/chat/w-session/turn/listpages-142530" + std::string(6 - n.size(), '0') + n + ".json";
  }
};

// The note claims only what the data supports: 20 entries against a declared 57 are called
// incomplete, and a list without a total gets a count but no word on completeness. A root array is
// its own total. Entries with only numeric ids get no count, and text that is not JSON is saved as
// .txt. The rows must stay in order, because each save takes the next number.
TEST_F(ListResultTest, Notes) {
  const std::string tail = "开窗口用 readlines；变换写出用 exportfile。同一筛选不要再打这个接口。";
  struct Row {
    std::string name, text, note;
  };
  const Row table[] = {
      {"root array of 30", rows(30), "共 30 条（接口 total=30，已取全）。完整结果已写入 " + path(1) + "。" + tail},
      {"list of 20 with total 57", rows(20, "list", R"(,"total":57)"),
       "共 20 条（接口声明 57 条，尚未取全）。完整结果已写入 " + path(2) +
           "。开窗口用 readlines；变换写出用 exportfile。不要只按本页条数当取全。"},
      {"data of 10 with count 10", rows(10, "data", R"(,"count":10)"),
       "共 10 条（接口 total=10，已取全）。完整结果已写入 " + path(3) + "。" + tail},
      {"data of 10 without a total", rows(10, "data"), "共 10 条。完整结果已写入 " + path(4) + "。" + tail},
      {"numeric ids only", R"([{"id":1,"n":"x"},{"id":2}])",
       "完整结果已写入 " + path(5) + "。开窗口用 readlines；变换写出用 exportfile（src 填该路径）。同一筛选不要再打这个接口。"},
      {"not json", "no list here",
       "完整结果已写入 工件/chat/w-session/turn/listpages-142530000006.txt。开窗口用 readlines；变换写出用 "
       "exportfile（src 填该路径）。同一筛选不要再打这个接口。"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    std::string card = SlimListResult(&env_, "listpages", "\n" + r.text + "\n");
    EXPECT_EQ(note(card), r.note);
    EXPECT_THAT(card, StartsWith("文件卡 工件/chat/w-session/turn/listpages-142530"));
  }
  // The saved file lacks the newlines that were put around the text before the call.
  EXPECT_EQ(tmp_.read("site/" + path(1)), rows(30));
  EXPECT_THAT(SlimListResult(&env_, "listpages", "no list here"), StartsWith("文件卡 "));  // text form
}

// Five of the eight entries count, so being in the list is not enough. The table is found under
// data.list but not under rows, and the any flag has to agree with the count.
TEST_F(ListResultTest, CompactIDTable) {
  struct Row {
    std::string text;
    int count;
  };
  const Row table[] = {
      {R"([{"uuid":"a"},{"sku_code":" s "},{"title":"t"},{"desc":"d"},{"id":"  "},{"id":7},"x",{"name":"n"}])", 5},
      {R"({"data":{"list":[{"path":"p"}]}})", 1},
      {R"({"rows":[{"uuid":"a"}]})", 0},
      {"[]", 0},
      {"oops", 0},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.text);
    IDTableCount got = CompactIDTable(r.text);
    EXPECT_EQ(got.Count, r.count);
    EXPECT_EQ(got.any, r.count > 0);
  }
}

TEST_F(ListResultTest, PresentConsumesTheLastListPath) {
  // A blank result saves nothing and uses up no number: the first real list below still gets
  // 000001.
  EXPECT_EQ(PresentListResult(&env_, "listpages", "  \n "), "");
  EXPECT_FALSE(fs::exists(tmp_.path() / "site/工件"));

  arm("t1");
  std::string card = PresentListResult(&env_, "listpages", rows(3));
  EXPECT_THAT(card, StartsWith("文件卡 工件/chat/w-session/t1/listpages-142530000001.json\n"));
  // The path is cleared after use. If it stayed, the next list would be shown with this one's
  // file.
  EXPECT_EQ(env_.lastListRel, "");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("file:工件/chat/w-session/t1/listpages-142530000001.json"));
  // A second list in the same turn is saved anew.
  card = SlimListResult(&env_, "listpages", rows(3));
  EXPECT_THAT(card, StartsWith("文件卡 工件/chat/w-session/t1/listpages-142530000002.json\n"));
}

// A regular file stands where the site folder should be, so every save fails. The older path must
// be dropped all the same, or the card would point to another list's data. A short list is then
// shown in full with its outer space trimmed, and a long one becomes a card whose path is empty.
TEST_F(ListResultTest, AFailedSaveStillShowsTheResult) {
  // The site folder is a file: nothing can be saved.
  tmp_.write("file", "x");
  env_.Dir = (tmp_.path() / "file").string();
  env_.lastListRel = "工件/chat/w-session/turn/older-142530000009.json";
  noteListArtifact(&env_, "listpages", rows(2));
  EXPECT_EQ(env_.lastListRel, "");  // the older list's file is not shown for this one
  EXPECT_EQ(PresentListResult(&env_, "listpages", " " + rows(2)), rows(2));

  std::string big = rows(400);
  std::string card = PresentListResult(&env_, "listpages", big);
  EXPECT_THAT(card, StartsWith("文件卡 \n"));
  EXPECT_THAT(card, EndsWith("不要把下面当原文去覆盖文件。"));
}

}  // namespace
}  // namespace tevako::kernel::tool
