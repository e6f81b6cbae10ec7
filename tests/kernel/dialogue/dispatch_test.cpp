/*
 * Checks how a request to another agent is packed with what the user said, attached and cited.
 * DispatchJSON builds the record, InjectDispatch places it inside a call's arguments, and
 * AttachTask sets the task of a record that already exists. EnsureCarry does the same job for
 * plain text by appending the missing sections. The carried paths depend on the disk, so the
 * fixture creates the files that count as present.
 */
#include "kernel/dialogue/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../memory/site_helpers.h"

namespace tevako::kernel::dialogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

class DispatchTest : public testing::SiteTest {
 protected:
  // 网页/none.html and 网页/a.html are deliberately not created, so references to them test the
  // missing-file case.
  void SetUp() override {
    tmp_.write("物料/图片/logo.png", "png");
    tmp_.write("物料/图片/gone.png", "png");
    tmp_.write("文档/规范.docx", "doc");
  }
};

constexpr std::string_view kUser = "[[ref:物料/图片/logo.png|logo]] 和 [[ref:snippet:abc|一段话]]";
// Repeats the logo of kUser and adds a document, a missing page and a DOM node, to test merging,
// dropping and keeping in one call.
constexpr std::string_view kPrevUser =
    "[[ref:文档/规范.docx|规范]] [[ref:物料/图片/logo.png|logo]] [[ref:网页/none.html|没了]] "
    "[[ref:node:网页/a.html~4|按钮]]";

TEST_F(DispatchTest, RecordWithoutReferences) {
  // Without a task the key is left out, while the other keys stay even when empty.
  EXPECT_EQ(DispatchJSON(" 改首页 ", " 帮我改首页 ", "", " 上次的答复 ", site(), ""),
            R"({"user":"帮我改首页","paths":"","attachments":"","previous":"上次的答复","note":"改首页"})");
  EXPECT_EQ(DispatchJSON("n", "", "", "", "", " 写 <首页> "),
            R"({"task":"写 \u003c首页\u003e","user":"","paths":"","attachments":"","previous":"","note":"n"})");
  // A task that is valid JSON is embedded as JSON, not as a string: blanks go, but key order and
  // the spelling 1.50 survive.
  EXPECT_EQ(DispatchJSON("n", "", "", "", "", "{ \"id\": \"t1\",\n \"b\": 1.50, \"a\": \"<x>\" }"),
            R"({"task":{"id":"t1","b":1.50,"a":"\u003cx\u003e"},"user":"","paths":"","attachments":"","previous":"","note":"n"})");
}

TEST_F(DispatchTest, CarriesWhatTheUserAttachedAndCited) {
  // The current message comes first, then the previous one. The second logo is dropped as a
  // duplicate and none.html as missing, but the node stays although its page is not on disk.
  EXPECT_EQ(AttachmentCarry(site(), kUser, kPrevUser),
            "图片 logo 本地路径 物料/图片/logo.png\n引用片段 一段话\n文件 规范 本地路径 文档/规范.docx\n"
            "用户指定的 DOM 节点 按钮 页面 网页/a.html");
  // Snippets and nodes are not files, so they add nothing to the cited paths.
  EXPECT_EQ(CitedCarry(site(), kUser, kPrevUser), "物料/图片/logo.png\n文档/规范.docx");
  // The previous message's attachments stand in when this one has none.
  EXPECT_EQ(AttachmentCarry(site(), "好的", "[[ref:文档/规范.docx|]]"), "文件 文档/规范.docx 本地路径 文档/规范.docx");
  EXPECT_EQ(AttachmentCarry(site(), "好的", ""), "无");
  EXPECT_EQ(CitedCarry(site(), "好的", ""), "无");
  EXPECT_EQ(AttachmentCarry(site(), "[[ref:网页/none.html|没了]]", ""), "无");
  // Without a site folder the attachment table stands as it is.
  EXPECT_THAT(AttachmentCarry("", kUser, ""), HasSubstr("序号 | 种类 | 名称 | 路径 | 说明"));

  const std::string d = DispatchJSON("做吧", kUser, kPrevUser, "", site(), "");
  // In the user text each reference is followed by a line on how to treat it, and the words after
  // it stay in place.
  EXPECT_EQ(d,
            R"({"user":"[[ref:物料/图片/logo.png|logo]]\n本地路径：物料/图片/logo.png 和 [[ref:snippet:abc|一段话]]\n)"
            R"(引用片段，不是文件，不要上传","paths":"物料/图片/logo.png\n文档/规范.docx",)"
            R"("attachments":"图片 logo 本地路径 物料/图片/logo.png\n引用片段 一段话\n文件 规范 本地路径 文档/规范.docx\n)"
            R"(用户指定的 DOM 节点 按钮 页面 网页/a.html","previous":"","note":"做吧"})");
}

TEST_F(DispatchTest, LiveRel) {
  EXPECT_EQ(liveRel(site(), "./物料/图片/logo.png"), "物料/图片/logo.png");
  EXPECT_EQ(liveRel(site(), "网页/img/gone.png"), "物料/图片/gone.png");  // found by its base name
  EXPECT_EQ(liveRel(site(), "网页/none.html"), "");
  // A path that climbs out of the site folder yields nothing.
  EXPECT_EQ(liveRel(site(), "../../etc/passwd"), "");
  EXPECT_EQ(liveRel(site(), ""), "");
  EXPECT_EQ(liveRel(" ", "/网页/none.html"), "网页/none.html");  // no site: unchecked
  tmp_.write("file", "x");
  // A site path that names a plain file counts as no site, so the path comes back unchecked.
  EXPECT_EQ(liveRel((tmp_ / "file").string(), "网页/none.html"), "网页/none.html");
  EXPECT_EQ(CitedCarry(site(), "看 [[ref:网页/img/gone.png|旧图]]", ""), "物料/图片/gone.png");
}

TEST_F(DispatchTest, InjectDispatch) {
  // The record becomes a JSON string inside request, hence the doubled escaping; the call's other
  // key, extra, is not carried over.
  EXPECT_EQ(InjectDispatch(R"({"request":"改首页","extra":1})", "u", "", "", site(), ""),
            "{\"request\":" + std::string(R"("{\"user\":\"u\",\"paths\":\"\",\"attachments\":\"\",)")
                + R"(\"previous\":\"\",\"note\":\"改首页\"}"})");
  // Plain text and an object with the same request must give the same result.
  EXPECT_EQ(InjectDispatch(" 改首页 ", "u", "", "", site(), ""), InjectDispatch(R"({"request":"改首页"})", "u", "", "", site(), ""));
  // A request that is not a string leaves the note empty instead of putting 5 into it.
  EXPECT_THAT(InjectDispatch(R"({"request":5})", "u", "", "", site(), ""), HasSubstr(R"(\"note\":\"\")"));
  // The call's own task is used unless a task is given.
  EXPECT_THAT(InjectDispatch(R"({"request":"r","task":{"id":"t2"}})", "", "", "", "", ""),
              HasSubstr(R"({\"task\":{\"id\":\"t2\"},)"));
  EXPECT_THAT(InjectDispatch(R"({"request":"r","task":{"id":"t2"}})", "", "", "", "", R"({"id":"t5"})"),
              HasSubstr(R"({\"task\":{\"id\":\"t5\"},)"));
  // Valid JSON that is not an object is treated as plain text, so its own quotes end up in the
  // note.
  EXPECT_THAT(InjectDispatch(R"("just a string")", "", "", "", "", ""),
              HasSubstr(R"(\"note\":\"\\\"just a string\\\"\")"));
}

TEST_F(DispatchTest, AttachTask) {
  const std::string record = DispatchJSON("note", "u", "", "prev", site(), "old task");
  // The new task replaces the old one and the remaining fields stay as they were.
  EXPECT_EQ(AttachTask(record, R"({"id":"t3"})"),
            R"({"task":{"id":"t3"},"user":"u","paths":"","attachments":"","previous":"prev","note":"note"})");
  EXPECT_EQ(AttachTask(" 写首页 ", "任务"),
            R"({"task":"任务","user":"","paths":"","attachments":"","previous":"","note":"写首页"})");
  EXPECT_EQ(AttachTask("{not json", "t"),
            R"({"task":"t","user":"","paths":"","attachments":"","previous":"","note":"{not json"})");
  // An object whose user is a number is not accepted as a record; its text becomes the note of a
  // new one.
  EXPECT_EQ(AttachTask(R"({"user":1})", "t"),
            R"({"task":"t","user":"","paths":"","attachments":"","previous":"","note":"{\"user\":1}"})");
  // A blank task changes nothing, so no record is wrapped around the text.
  EXPECT_EQ(AttachTask("原样", "  "), "原样");
}

TEST_F(DispatchTest, EnsureCarry) {
  const std::string full = EnsureCarry("做", kUser, "", "上次结果", site());
  // The request comes first, then the sections under one marker line, in a fixed order.
  EXPECT_EQ(full,
            "做\n----程序补全的交接（不得丢弃）----\n"
            "# 附件\n图片 logo 本地路径 物料/图片/logo.png\n引用片段 一段话\n"
            "# 引用路径\n物料/图片/logo.png\n"
            "# 用户输入\n[[ref:物料/图片/logo.png|logo]]\n本地路径：物料/图片/logo.png 和 [[ref:snippet:abc|一段话]]\n"
            "引用片段，不是文件，不要上传\n"
            "# 上一层结果\n上次结果");
  // Nothing is added twice.
  EXPECT_EQ(EnsureCarry(full, kUser, "", "上次结果", site()), full);
  // Sections with nothing to carry are left out, and an empty request puts the marker line first.
  EXPECT_EQ(EnsureCarry("  ", "用户的话", "", "", site()),
            "----程序补全的交接（不得丢弃）----\n# 用户输入\n用户的话");
  // The user's words already stand in the request, so no marker is added and the text is just
  // trimmed.
  EXPECT_EQ(EnsureCarry(" 用户的话 已写 ", "用户的话", "", " ", site()), "用户的话 已写");
}

TEST(DispatchHelpers, UniqueMissingAndTask) {
  EXPECT_THAT(unique({" a ", "", "b", "a", " "}), ElementsAre("a", "b"));
  EXPECT_TRUE(carryMissing("req", "x"));
  EXPECT_FALSE(carryMissing("req x", " x "));
  // 无 stands for nothing to carry, so its absence from the request does not count as missing.
  EXPECT_FALSE(carryMissing("req", "无"));
  EXPECT_FALSE(carryMissing("req", " "));
  EXPECT_EQ(taskRaw("  "), std::nullopt);
  EXPECT_THAT(taskRaw(" [1, 2] "), Optional(std::string("[1,2]")));
  EXPECT_THAT(taskRaw("\"s\""), Optional(std::string("\"s\"")));
  // Text that is not JSON becomes a quoted JSON string, so the result can be placed in a record as
  // it is.
  EXPECT_THAT(taskRaw("plain & simple"), Optional(std::string(R"("plain \u0026 simple")")));
}

}  // namespace
}  // namespace tevako::kernel::dialogue
