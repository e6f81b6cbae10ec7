/*
 * Checks the reading side of a Store: file content with its page data, image previews, existence
 * and folder listings. The tests put files, page records and locks in place through the fixture,
 * then compare what the Store returns. Failures are told apart by error kind, so that a missing
 * file, a folder and a path outside the site are not confused.
 */
#include <filesystem>

#include "file_ops_fixture.h"
#include "localfs/errors.h"
#include "ops/errors.h"

namespace tevako::localfs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class LocalfsReadTest : public FileOpsTest {};

TEST_F(LocalfsReadTest, ReadsBytesMetaAndMarks) {
  page("网页/about.html", "u1", "<p>关于</p>", R"(,"meta":["k=v"],"inNav":true)");
  // The lock is set on the folder, yet the file below it must come back as read-only.
  ASSERT_THAT(s_.SetLock("网页", true), IsOk());
  auto f = s_.Read("/网页/about.html");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->Resource, "/网页/about.html");  // as the caller gave it
  EXPECT_EQ(f->Content, "<p>关于</p>");
  EXPECT_EQ(f->UUID, "u1");
  EXPECT_EQ(f->Title, "T u1");
  EXPECT_EQ(f->Path, "/p");
  EXPECT_THAT(f->Meta, ElementsAre("k=v"));
  EXPECT_TRUE(f->InNav);
  EXPECT_TRUE(f->ReadOnly);
  EXPECT_EQ(f->Preview, "");
  EXPECT_EQ(toJson(*f),
            R"({"resource":"/网页/about.html","uuid":"u1","title":"T u1","path":"/p",)"
            R"("content":"\u003cp\u003e关于\u003c/p\u003e","meta":["k=v"],"inNav":true,)"
            R"("version":0,"versions":[],"readOnly":true})");
}

TEST_F(LocalfsReadTest, ImagePreviews) {
  put("物料/a.png", "PNG");
  put("物料/empty.png", "");
  auto png = s_.Read("物料/a.png");
  ASSERT_THAT(png, IsOk());
  // The three bytes "PNG" encode to "UE5H". The type comes from the name, since these bytes are no
  // real image.
  EXPECT_EQ(png->Preview, "data:image/png;base64,UE5H");
  auto empty = s_.Read("物料/empty.png");
  ASSERT_THAT(empty, IsOk());
  // An empty file gets no preview, not a data URL without data.
  EXPECT_EQ(empty->Preview, "");

  struct Row {
    const char* name;
    const char* url;
  };
  // The content is the single byte "a", which encodes to "YQ==". An ico gets no URL although
  // imageName counts it as an image.
  for (const Row& row : std::vector<Row>{{"a.PNG", "data:image/png;base64,YQ=="},
                                         {"a.jpg", "data:image/jpeg;base64,YQ=="},
                                         {"a.JPEG", "data:image/jpeg;base64,YQ=="},
                                         {"a.gif", "data:image/gif;base64,YQ=="},
                                         {"a.webp", "data:image/webp;base64,YQ=="},
                                         {"a.bmp", "data:image/bmp;base64,YQ=="},
                                         {"a.svg", "data:image/svg+xml;base64,YQ=="},
                                         {"a.ico", ""},
                                         {"a.pdf", ""},
                                         {"png", ""}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ImageDataURL(row.name, "a"), row.url);
  }
}

// The wrapping adds a readable message but keeps the error kind, so callers can still test for a
// missing file.
TEST_F(LocalfsReadTest, MissingFileIsWrappedAndStillNotFound) {
  auto f = s_.Read("网页/gone.html");
  EXPECT_THAT(f, ErrorIs(core::kFileNotFound));
  EXPECT_THAT(f, HasMessage(StartsWith("文件已经删除或不在原路径，站点里没有这份文件: ")));
  EXPECT_THAT(f, HasMessage(HasSubstr("gone.html")));
  EXPECT_THAT(s_.Read("../x"), ErrorIs(kErrOutside));
  // A folder is no file, and not a missing one either.
  EXPECT_THAT(s_.Read("网页"), HasMessage(HasSubstr("Is a directory")));
}

TEST_F(LocalfsReadTest, Exists) {
  put("网页/a.html");
  EXPECT_EQ(s_.Exists("网页/a.html").valueOr(false), true);
  EXPECT_EQ(s_.Exists("网页").valueOr(false), true);
  // A missing file is a successful answer of false. valueOr(false) would hide an error behind the
  // same value, so success is checked first.
  auto missing = s_.Exists("网页/none.html");
  ASSERT_THAT(missing, IsOk());
  EXPECT_FALSE(*missing);
  EXPECT_THAT(s_.Exists("../x"), ErrorIs(kErrOutside));
  // One identity with the ledger's refusal and the core confinement.
  EXPECT_THAT(s_.Exists("../x"), ErrorIs(ops::kErrOutside));
  EXPECT_THAT(s_.Exists("../x"), ErrorIs(core::kErrOutside));
}

TEST_F(LocalfsReadTest, ListFiles) {
  put("文档/.keep");
  put("文档/a.pdf");
  put("文档/.hidden/b.pdf");
  put("文档/sub/c.pdf");
  std::vector<std::string> files;
  ASSERT_THAT(s_.ListFiles(" 文档/ ", files), IsOk());
  EXPECT_THAT(files, ElementsAre("文档/.hidden/b.pdf", "文档/a.pdf", "文档/sub/c.pdf"));
  // The vector still holds three entries from the call before, so this also shows that old results
  // are replaced. A file given instead of a folder lists itself, under its cleaned path.
  ASSERT_THAT(s_.ListFiles("文档//a.pdf", files), IsOk());
  EXPECT_THAT(files, ElementsAre("文档/a.pdf"));
  EXPECT_THAT(s_.ListFiles("文档/none", files), ErrorIs(core::kFileNotFound));
  EXPECT_THAT(s_.ListFiles("../x", files), ErrorIs(kErrOutside));
}

}  // namespace
}  // namespace tevako::localfs
