/*
 * Pins down how a failure reason and a piece of advice are joined into one text, using tables of
 * inputs and exact expected outputs. What Text builds is also fed to ForModel, which must leave it
 * as it is and not add a second advice part.
 */
#include "advise/advise.h"

#include <gtest/gtest.h>

namespace tevako::advise {
namespace {

TEST(AdviseText, JoinsWhatIsGiven) {
  struct Row {
    const char* name;
    const char* problem;
    const char* fix;
    const char* want;
  } rows[] = {
      {"both", "路径不对", "换一个", "校验未过：路径不对。调整：换一个"},
      {"trimmed", "  路径不对\n", "\t换一个 ", "校验未过：路径不对。调整：换一个"},
      {"problem only", "路径不对", "", "校验未过：路径不对"},
      {"blank problem", " \u3000 ", "换一个", "调整：换一个"},
      {"neither", " ", "", ""},
      {"no full-stop check", "路径不对。", "换一个", "校验未过：路径不对。。调整：换一个"},
  };
  // Trimming covers more than ASCII: the row with U+3000, the ideographic space, counts as having
  // no problem and keeps only its advice.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Text(row.problem, row.fix), row.want);
  }
}

TEST(AdviseForModel, AlwaysEndsWithAdvice) {
  const std::string standard = "按这条原因改参数、换路径或换函数后再试，不要原样重交。";
  struct Row {
    const char* name;
    std::string message;
    std::string want;
  } rows[] = {
      {"plain", "x", "x。调整：" + standard},
      {"trailing line feeds", "x\n\n", "x。调整：" + standard},
      {"blank", " \n", "调整：按失败原因改参数或换函数后再试，不要原样重交。"},
      {"made by Text", Text("坏了", "修一下"), "校验未过：坏了。调整：修一下"},
      {"own advice kept, trimmed", "出错了，调整办法：重试\n", "出错了，调整办法：重试"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ForModel(core::Error(row.message)), row.want);
  }
  // Success gives an empty text; a status holding an error reads like the bare error.
  EXPECT_EQ(ForModel(core::okStatus()), "");
  EXPECT_EQ(ForModel(core::Status(core::Error("x"))), "x。调整：" + standard);
}

}  // namespace
}  // namespace tevako::advise
