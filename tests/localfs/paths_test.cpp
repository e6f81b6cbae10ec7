/*
 * Checks how a path in a caller's spelling becomes a place on disk, and which places are refused.
 * The string helpers run on tables of input and expected output and need no files. The tests on
 * LocalfsAbsTest build a real folder tree, because text alone can't tell where a symbolic link
 * leads. There a path is decoded, cleaned and followed through links, and Store::abs answers with
 * the resolved path only if it lies below the site folder.
 */
#include "localfs/paths.h"

#include <filesystem>

#include "localfs/errors.h"
#include "core/path.h"
#include "site_fixture.h"

namespace tevako::localfs {
namespace {

namespace fs = std::filesystem;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Several rows fix how the decoding steps combine. "%25E5%2585%25B3" first becomes "%E5%85%B3" and
// then 关, so unescaping runs more than once. "50%+off.png" stays whole because "%+o" is no hex
// escape, and a plus is a character of the name, not a blank. Hex 7f51 and decimal 32593 are the
// same character, and "&#0;" gives U+FFFD, so no NUL enters the name that way. Climbing parts are
// left in the result, so callers must still check it.
TEST(LocalfsDecodeRel, ReadsEverySpelling) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"escaped in backticks", "`网页/%E5%85%B3%E4%BA%8E.html`", "网页/关于.html"},
      {"escaped twice", "%25E5%2585%25B3", "关"},
      {"preview link", "http://127.0.0.1:7777/file?rel=%E7%BD%91%E9%A1%B5%2Fa.html", "网页/a.html"},
      {"backslash, query, fragment", "网页\\a.html?v=2#top", "网页/a.html"},
      {"leading dot slash", "./网页/a.html", "网页/a.html"},
      {"leading slash", "/网页/a.html", "网页/a.html"},
      {"only one leading slash dropped", "//网页/a.html", "/网页/a.html"},
      {"plus kept", "a+b.html", "a+b.html"},
      {"blanks and quotes", " \u3000\"'a.html'\" ", "a.html"},
      {"named references", "&lt;x&gt;&amp;.html", "<x>&.html"},
      {"numeric references", "&#x7f51;&#32593;&#0;.html", "网网\uFFFD.html"},
      {"legacy reference without semicolon", "a&ampb", "a&b"},
      {"not a reference", "a&zzz;b", "a&zzz;b"},
      {"bad escape kept", "50%+off.png", "50%+off.png"},
      {"escape then plus", "a%20b+c.html", "a b+c.html"},
      {"quotes only", "``", ""},
      {"not cleaned", "a/../../x", "a/../../x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecodeRel(row.in), row.want);
  }
}

// A ".." cancels the part before it: in "a/../../x" the first one removes "a", the second has
// nothing left to remove and stays, giving "../x". Below the root there is no parent, so "/../x"
// becomes "/x". Empty input becomes ".", not an empty string.
TEST(LocalfsLexical, CleansTheClassicWay) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "."},          {"a//b/./c/", "a/b/c"}, {"a/../../x", "../x"}, {"/../x", "/x"},
      {"../../a", "../../a"}, {"a/b/..", "a"},   {"./", "."},           {"/", "/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(core::path::clean(row.in), row.want);
  }
  EXPECT_EQ(core::path::rel("/s/site", "/s/site/a/b").value_or("?"), "a/b");
  EXPECT_EQ(core::path::rel("/s/site", "/s/other").value_or("?"), "../other");
  // A relative path has no known place beside an absolute base, so there is no answer instead of a
  // guess.
  EXPECT_FALSE(core::path::rel("/s/site", "a").has_value());
}

// Separators are removed, not used to split, so "../a/b\c.." gives the single name "abc" and can't
// reach another folder. Dots and blanks go from both ends, which also unhides ".env". A name of
// dots alone ends up empty, a result callers have to expect.
TEST(LocalfsSafeName, MakesOneName) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  } rows[] = {
      {"slashes and dots", "  ../a/b\\c..  ", "abc"},
      {"dots only", "..", ""},
      {"hidden name", " .env ", "env"},
      {"plain", "报价 (1).pdf", "报价 (1).pdf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(safeName(row.in), row.want);
  }
  // A file name cannot hold a NUL byte: the system would cut the name there
  // ("a\0b.html" written as "a"), so a server's name loses it.
  EXPECT_EQ(safeName(std::string_view("a\0b.html", 8)), "ab.html");
}

// The two answers are independent: an svg is an image but text, a pdf is no image but binary. Both
// look at the extension of the last path part, in any letter case, so "dir.png/file" and a bare
// "png" count as neither.
TEST(LocalfsFileKinds, ImageAndNonTextNames) {
  struct Row {
    const char* path;
    bool image;
    bool binary;
  } rows[] = {
      {"a.PNG", true, true},     {"a.jpeg", true, true},   {"a.svg", true, false},
      {"a.ico", true, false},    {"a.pdf", false, true},   {"a.Mp4", false, true},
      {"a.html", false, false},  {"dir.png/file", false, false}, {"png", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(imageName(row.path), row.image);
    EXPECT_EQ(IsBinaryRel(row.path), row.binary);
  }
}

// A refusal needs both a binary name and content that opens with markup once leading blanks are
// skipped, in any letter case. The svg row passes because its name counts as text, and the real
// image because its bytes open no tag. The message repeats the path exactly as given.
TEST(LocalfsRejectMarkup, RefusesPagesWrittenIntoMedia) {
  const std::string refusal =
      "校验未过：不能把网页正文写进图片或音视频文件 物料/图片/hero.PNG。"
      "调整：path 改成 .html 或草稿网页路径，不要写到图片/音视频上。";
  EXPECT_THAT(RejectMarkupOnBinary("物料/图片/hero.PNG", "\n  <!DOCTYPE html><html>"),
              HasMessage(refusal));
  struct Row {
    const char* name;
    const char* path;
    const char* content;
    bool refused;
  } rows[] = {
      {"div into pdf", "a.pdf", " <DIV>", true},
      {"comment into video", "a.mp4", "<!-- x -->", true},
      {"section into webp", "a.webp", "<section>", true},
      {"svg is text", "a.svg", "<!DOCTYPE svg>", false},
      {"html file", "a.html", "<!DOCTYPE html>", false},
      {"no extension", "README", "<html>", false},
      {"real image bytes", "a.png", "\x89PNG\r\n", false},
      {"blank content", "a.png", " \n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(!RejectMarkupOnBinary(row.path, row.content).ok(), row.refused);
  }
}

TEST(LocalfsFoldSpaces, LookAlikesBecomeSpaces) {
  EXPECT_EQ(foldSpaces("年度\u00a0报告\u3000a\u2009b\ufeffc\u202f\u205f"), "年度 报告 a b c  ");
  EXPECT_EQ(foldSpaces("a\tb\u200bc"), "a\tb\u200bc");  // tab and zero-width space stay
}

// The site holds three links: "out" leaves the site, "in" stays inside it, and "dangle" points
// outside at a file that doesn't exist. Writing through "dangle" would create that file, so a
// missing target must not make the link acceptable.
class LocalfsAbsTest : public SiteTest {
 protected:
  void SetUp() override {
    put("网页/a.html");
    put("物料/x.png");
    tmp_.write("outside/secret.txt", "s");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "site/网页/out");
    fs::create_directory_symlink(tmp_ / "site/物料", tmp_ / "site/网页/in");
    fs::create_symlink(tmp_ / "outside/new.txt", tmp_ / "site/网页/dangle");
  }
  // The site folder is resolved because abs answers with resolved paths, and the temporary folder
  // may itself lie below a link. The rest is appended as text, so it may name a missing file.
  std::string real(std::string_view rel) const {
    return fs::canonical(tmp_ / "site").string() + "/" + std::string(rel);
  }
};

// The site folder itself is refused just like a path outside it, hence "", "." and "/".
// "网页/out/new.txt" doesn't exist, so the refusal has to come from resolving the folder above it.
// "%2E%2E/x" shows that decoding comes before the check.
TEST_F(LocalfsAbsTest, RefusesWhatLeavesTheSite) {
  const std::string outsideAbs = (tmp_ / "outside/secret.txt").string();
  const char* refused[] = {"", ".", "..", "../x", "..x", "网页/../../x", "  ", "/",
                           "网页/out/secret.txt", "网页/out/new.txt", "网页/dangle",
                           "网页/dangle/x.txt", "%2E%2E/x"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    EXPECT_THAT(bare().abs(path), ErrorIs(kErrOutside));
  }
  // The system ends a name at a NUL byte: "网页/sub/..\0/x" would act on
  // 网页 (a folder other than the one the text names, which the lock check
  // looked at), and "..%00" decodes to the same.
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As a plain C string, "网页/..\0/x" would
  // shrink to "网页/.." and no longer test a NUL byte.
  for (const std::string& path : {"网页/..\0/x"s, "网页/..%00/x"s, "网页/a.html\0/../.."s, "网页\0"s}) {
    EXPECT_THAT(bare().abs(path), ErrorIs(kErrOutside));
  }
  EXPECT_THAT(bare().abs(outsideAbs), ErrorIs(kErrOutside));
  EXPECT_THAT(bare().abs(outsideAbs), HasMessage("不能读写当前站点以外的路径"));
  EXPECT_THAT(Store{}.abs("网页/a.html"), ErrorIs(kErrOutside));  // no site folder
}

TEST_F(LocalfsAbsTest, AcceptsSitePathsInAnySpelling) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"plain", "网页/a.html", real("网页/a.html")},
      {"decoded", "`网页%2Fa.html`", real("网页/a.html")},
      {"leading slash of a site path", "/网页/a.html", real("网页/a.html")},
      {"absolute path inside", site() + "/网页/a.html", real("网页/a.html")},
      {"link inside the site", "网页/in/x.png", real("物料/x.png")},
      {"new file under new folders", "网页/new/deeper/p.html", real("网页/new/deeper/p.html")},
      {"new file through an inside link", "网页/in/new.png", real("物料/new.png")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = bare().abs(row.in);
    // The result is dereferenced next, so a refusal has to end the test here.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, row.want);
  }
  EXPECT_TRUE(bare().exists("网页/a.html"));
  EXPECT_FALSE(bare().exists("网页/missing.html"));
  // SetUp wrote this file, so the false answer comes from the refusal and not from a missing file.
  EXPECT_FALSE(bare().exists("网页/out/secret.txt"));
}

// Root is spelled through a link while abs answers with the resolved folder. Both sides must be
// resolved before they are compared, or every file of this site would seem to lie outside it.
TEST_F(LocalfsAbsTest, RunFolderBelowASymlinkedDirectory) {
  fs::create_directory_symlink(tmp_.path(), tmp_ / "alias");
  Store s;
  s.Root = (tmp_ / "alias/site").string();
  EXPECT_THAT(s.abs("网页/a.html"), IsOk());
  EXPECT_EQ(s.abs("网页/a.html").valueOr(""), real("网页/a.html"));
  EXPECT_EQ(s.abs("网页/new.html").valueOr(""), real("网页/new.html"));
  EXPECT_THAT(s.abs("网页/out/secret.txt"), ErrorIs(kErrOutside));
  // What abs answers can be handed back: the resolved spelling of the site
  // folder is the site too, and still nothing outside it.
  EXPECT_EQ(s.abs(real("网页/a.html")).valueOr(""), real("网页/a.html"));
  EXPECT_EQ(s.abs(s.abs("网页/new.html").valueOr("")).valueOr(""), real("网页/new.html"));
  EXPECT_THAT(s.abs(real("网页/out/secret.txt")), ErrorIs(kErrOutside));
  EXPECT_THAT(s.abs(real("")), ErrorIs(kErrOutside));
  EXPECT_THAT(s.abs(fs::canonical(tmp_ / "outside/secret.txt").string()), ErrorIs(kErrOutside));
}

// An absolute path counts as a host path when it leads to an existing place outside the site, even
// if the file itself is missing. One that matches nothing on the machine is taken as a site path
// with a leading slash.
TEST_F(LocalfsAbsTest, HostPathsAndInsideTests) {
  EXPECT_TRUE(absLooksLikeHostPath(site(), (tmp_ / "outside/missing.txt").string()));
  EXPECT_FALSE(absLooksLikeHostPath(site(), "/网页-not-on-this-machine/a.html"));
  EXPECT_FALSE(absLooksLikeHostPath(site(), site() + "/网页/a.html"));
  EXPECT_FALSE(absLooksLikeHostPath(site(), "网页/a.html"));

  EXPECT_TRUE(insideSite("/s/site", "/s/site"));
  EXPECT_TRUE(insideSite("/s/site/", "/s/site/a/../b"));
  // The comparison goes by whole path parts; a plain prefix test would take "/s/site2" for a part
  // of "/s/site".
  EXPECT_FALSE(insideSite("/s/site", "/s/site2/a"));
  EXPECT_FALSE(insideSite("/s/site", "/s"));
  // "..x" is an ordinary name and no climb, so it is inside here, although abs refuses it.
  EXPECT_TRUE(insideSite("/s/site", "/s/site/..x"));
}

}  // namespace
}  // namespace tevako::localfs

namespace tevako::localfs {
namespace {

// Folder names such as "ops" count only as the first part of the path, so "网页/ops/a.html" stays a
// user file. Page meta files are recognised in any folder, but need both the leading dot and the
// ".page.json" ending. The database's -wal, -shm and -journal companions belong to SQLite and are
// covered along with it.
TEST(LocalfsProgramPath, ProgramFoldersDatabasesAndMetaFiles) {
  struct Row {
    const char* path;
    bool program;
  };
  const Row rows[] = {
      {"ops", true},
      {"ops/ledger.db", true},
      {"./logo/x.png", true},
      {"cache/a/b.json", true},
      {"site.db", true},
      {"site.db-wal", true},
      {"site.db-shm", true},
      {"site.db-journal", true},
      {"网页/.首页.html.page.json", true},
      {".a.html.page.json", true},
      {"工件/chat/a.txt", false},
      {"草稿/a.html", false},
      {"网页/ops/a.html", false},
      {"文档/cache.md", false},
      {"网页/a.page.json", false},
      {"网页/.hidden.txt", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ProgramPath(row.path), row.program);
  }
}

}  // namespace
}  // namespace tevako::localfs
