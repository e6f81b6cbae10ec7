/*
 * Checks the local copies of server objects: where they are stored, when they count as fresh, and
 * when they are moved, removed or unlinked. A copy is a file in the site folder plus a row in
 * asset_links that ties kind and uuid to its path and the server's time. Tests write through the
 * store s_, then look at the file and the row separately, since the two must change together or,
 * when a lock refuses, not at all.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "localfs/errors.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::IsOk;

core::SysTime at(std::string_view rfc3339) { return core::parseRFC3339(rfc3339).value(); }

// The helpers record a failed call and return a plain default, so a test can compare values in one
// line without hiding the error.
class LocalfsAssetsTest : public OpenSiteTest {
 protected:
  std::string material(std::string_view uuid, std::string_view kind, std::string_view name,
                       std::string_view content = "bytes") {
    // The fixed time lets links() be compared as exact text. A failed write returns "", which is
    // no expected path.
    auto r = s_.WriteMaterial(uuid, kind, name, content, at("2026-01-01T00:00:00Z"));
    EXPECT_THAT(r, IsOk());
    return r.valueOr("");
  }
  bool fresh(std::string_view uuid, std::optional<core::SysTime> t) {
    // Without this check a failed call would look like an honest "not fresh".
    auto r = s_.AssetFresh(kKindMaterial, uuid, t);
    EXPECT_THAT(r, IsOk());
    return r.valueOr(false);
  }
  // The site is a folder inside the temporary directory, so store paths need the site/ prefix
  // here.
  std::string read(std::string_view rel) const { return tmp_.read("site/" + std::string(rel)); }
  std::string links() const { return rows("SELECT kind, uuid, resource, updated FROM asset_links ORDER BY uuid"); }
};

TEST_F(LocalfsAssetsTest, FreshnessAllowsOneSecondAndNeedsTheFile) {
  put("物料/图片/a.png", "x");
  // The time is stored in UTC: 18:00:00.5 at +08:00 becomes 10:00:00.5Z. A server time of
  // 10:00:01.5 is exactly one second newer and still fresh, while 10:00:01.6 is past the
  // allowance.
  ASSERT_THAT(s_.LinkAsset(kKindMaterial, "m1", "物料/图片/a.png", at("2026-01-01T18:00:00.5+08:00")), IsOk());
  EXPECT_EQ(one("SELECT updated FROM asset_links"), "2026-01-01T10:00:00.5Z");
  EXPECT_TRUE(fresh("m1", at("2026-01-01T10:00:01.5Z")));
  EXPECT_FALSE(fresh("m1", at("2026-01-01T10:00:01.6Z")));
  // Without a server time there is nothing to compare, so a linked copy whose file exists is
  // fresh; a blank or unknown uuid is not.
  EXPECT_TRUE(fresh("m1", std::nullopt));
  EXPECT_FALSE(fresh("", std::nullopt));
  EXPECT_FALSE(fresh("nobody", std::nullopt));

  // Without a stored time the copy is fresh and takes the server's time.
  ASSERT_THAT(s_.LinkAsset(kKindMaterial, "m1", "物料/图片/a.png", std::nullopt), IsOk());
  // This question also writes: the server's time, turned into UTC, fills the empty column, and
  // later comparisons use it.
  EXPECT_TRUE(fresh("m1", at("2026-05-05T05:05:05+02:00")));
  EXPECT_EQ(one("SELECT updated FROM asset_links"), "2026-05-05T03:05:05Z");

  // A copy that is gone is never fresh.
  std::filesystem::remove(tmp_ / "site/物料/图片/a.png");
  EXPECT_FALSE(fresh("m1", std::nullopt));
}

TEST_F(LocalfsAssetsTest, MaterialsGoToTheirKindsFolderWithoutReplacingAnotherFile) {
  // A free name is used as it is. When another file holds it, the uuid is put in front, and if
  // that name is taken too, a number follows: a.png, m2-a.png, m3-a (1).png.
  EXPECT_EQ(material("m1", "image", "a.png", "one"), "物料/图片/a.png");
  EXPECT_EQ(material("m2", "image", "a.png", "two"), "物料/图片/m2-a.png");
  put("物料/图片/m3-a.png", "not a material");
  EXPECT_EQ(material("m3", "image", "a.png", "three"), "物料/图片/m3-a (1).png");
  EXPECT_EQ(read("物料/图片/m3-a.png"), "not a material");
  // An unknown kind goes to 物料/其它. Nothing usable is left of the name "/../", so the uuid takes
  // its place.
  EXPECT_EQ(material("m4", "weird", "/../", "four"), "物料/其它/m4");
  EXPECT_EQ(material("m5", "video", "v.mp4"), "物料/视频/v.mp4");
  // The same object again replaces its copy in place, whatever it is called now.
  EXPECT_EQ(material("m1", "image", "renamed.png", "one again"), "物料/图片/a.png");
  EXPECT_EQ(read("物料/图片/a.png"), "one again");
  EXPECT_EQ(s_.AssetUUID(kKindMaterial, " 物料/图片/m2-a.png ").valueOr(""), "m2");
  // The "?" tells a failed call from the expected result, a success with no uuid.
  EXPECT_EQ(s_.AssetUUID(kKindMaterial, "").valueOr("?"), "");
}

TEST_F(LocalfsAssetsTest, AMaterialThatChangesKindMovesWithItsRows) {
  material("m1", "image", "a.png", "v1");
  // A version row planted by hand shows whether the file's history goes along to the new folder.
  exec("INSERT INTO file_versions VALUES ('物料/图片/a.png', 1, 'v0')");
  // The new kind means another folder, so the old file must go and the version and link rows must
  // point to the new path; a row left behind would name a file that no longer exists.
  EXPECT_EQ(material("m1", "file", "a.png", "v2"), "物料/文件/a.png");
  EXPECT_FALSE(has("物料/图片/a.png"));
  EXPECT_EQ(read("物料/文件/a.png"), "v2");
  EXPECT_EQ(rows("SELECT resource FROM file_versions"), "物料/文件/a.png");
  EXPECT_EQ(links(), "物料|m1|物料/文件/a.png|2026-01-01T00:00:00Z");
}

TEST_F(LocalfsAssetsTest, ALockedOldCopyStopsTheWriteBeforeItStarts) {
  material("m1", "image", "a.png", "v1");
  // The lock is on the old copy, while the write aims at a different folder. It must be noticed
  // before the new file is created, or the material would end up with two copies.
  ASSERT_THAT(s_.SetLock("物料/图片/a.png", true), IsOk());
  EXPECT_THAT(s_.WriteMaterial("m1", "file", "a.png", "v2", std::nullopt), ErrorIs(kErrLocked));
  EXPECT_FALSE(has("物料/文件/a.png"));
  EXPECT_EQ(read("物料/图片/a.png"), "v1");
  EXPECT_EQ(links(), "物料|m1|物料/图片/a.png|2026-01-01T00:00:00Z");
  // A locked target is refused the same way.
  EXPECT_THAT(s_.WriteMaterial("m1", "image", "a.png", "v3", std::nullopt), ErrorIs(kErrLocked));
}

TEST_F(LocalfsAssetsTest, AlignRemovesCopiesTheServerNoLongerHas) {
  material("m1", "image", "a.png");
  material("m2", "image", "b.png");
  material("m3", "image", "c.png");
  // A document stands beside the materials; aligning materials must leave it alone, even when the
  // server's list is empty.
  ASSERT_THAT(s_.WriteNamed("d1", "合同.docx", "doc", std::nullopt), IsOk());
  // Starts as true so that the false expected below has to be set by the call.
  bool changed = true;
  ASSERT_THAT(s_.AlignNamed(kKindMaterial, {"m1", "m2", "m3"}, changed), IsOk());
  EXPECT_FALSE(changed);

  ASSERT_THAT(s_.SetLock("物料/图片/b.png", true), IsOk());
  std::filesystem::remove(tmp_ / "site/物料/图片/c.png");  // already gone: still unlinked
  // An empty list means the server has no materials left. The free copy goes with its row, the row
  // of the missing file goes too, and the locked copy keeps both file and row.
  ASSERT_THAT(s_.AlignNamed(kKindMaterial, {}, changed), IsOk());
  EXPECT_TRUE(changed);
  EXPECT_FALSE(has("物料/图片/a.png"));
  EXPECT_TRUE(has("物料/图片/b.png"));
  EXPECT_EQ(links(), "文档|d1|文档/合同.docx|;物料|m2|物料/图片/b.png|2026-01-01T00:00:00Z");

  // Kind and uuid are trimmed. A blank kind succeeds but removes nothing, which is why d1 is still
  // linked.
  ASSERT_THAT(s_.UnlinkAsset(" 物料 ", " m2 "), IsOk());
  ASSERT_THAT(s_.UnlinkAsset("", "d1"), IsOk());
  EXPECT_EQ(links(), "文档|d1|文档/合同.docx|");
  // Unlinking removes the row and leaves the file in place.
  EXPECT_TRUE(has("物料/图片/b.png"));
}

TEST_F(LocalfsAssetsTest, DocumentLinksUnderAFolder) {
  // d1 is linked to the folder path itself and d2 to a file below it. d3 shares just the leading
  // characters of the name, so a bare prefix comparison would wrongly include it; the entry
  // without a uuid must not show up either.
  const struct {
    const char* uuid;
    const char* rel;
  } docs[] = {{"d1", "文档/合同"}, {"d2", "文档/合同/甲.docx"}, {"d3", "文档/合同书.docx"}, {"", "文档/合同/无.docx"}};
  for (const auto& d : docs) ASSERT_THAT(s_.LinkAsset(kKindDocument, d.uuid, d.rel, std::nullopt), IsOk());
  // Lies in the same folder but is a material, so the kind has to be part of the lookup.
  ASSERT_THAT(s_.LinkAsset(kKindMaterial, "m1", "文档/合同/图.png", std::nullopt), IsOk());
  auto found = s_.DocLinksUnder(" /文档/合同/ ");
  ASSERT_THAT(found, IsOk());
  std::vector<std::string> names;
  for (const DocLink& d : *found) names.push_back(d.UUID + ":" + d.Name);
  // Sorted here because the test does not rely on the order of the answer.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("d1:合同", "d2:甲.docx"));
  // The root names no folder and gives an empty list. The filled fallback makes a failed call
  // visible.
  EXPECT_THAT(s_.DocLinksUnder(" / ").valueOr({{"?", "?"}}), IsEmpty());
}

}  // namespace
}  // namespace tevako::localfs
