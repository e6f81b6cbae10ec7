/*
 * These tests build small Word archives in memory and check the HTML that the preview makes of
 * them. zipOf writes an archive through libzip and reads its bytes back, and docx wraps a body
 * fragment in the main document part. The resulting string goes straight to DocxHTML, or to
 * internal::docxHTML where a test sets its own size limit. No file on disk is involved.
 */
#include "localfs/docx.h"

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localfs/internal/docx.h"
#include "support/matchers.h"

namespace tevako::localfs {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A zip archive in memory holding `entries` (name, content), deflated.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The order matters here. zip_close consumes the reference that the archive holds on its source,
  // so zip_source_keep takes a second one first; without it the buffer would be gone before it is
  // read back. The entry contents are not copied (the last argument of zip_source_buffer is 0), so
  // `entries` must live until zip_close has deflated them.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  zip_source_keep(buffer);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string out;
  EXPECT_EQ(zip_source_open(buffer), 0);
  char chunk[4096];
  for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&err);
  return out;
}

std::string docx(std::string_view body) {
  return zipOf({{"[Content_Types].xml", "<Types/>"},
                {"word/document.xml",
                 R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                 R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                     std::string(body) + "</w:body></w:document>"}});
}

// Text comes from t elements matched by local name, whatever the prefix. A tab turns into a space,
// a break into a newline, and the space after 三 is trimmed. A blank paragraph is dropped beside
// one with text, yet a document without text still yields one empty paragraph.
TEST(LocalfsDocx, ParagraphsBecomeEscapedHTML) {
  const struct {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"escaping", R"(<w:p><w:r><w:t>a &lt; b &amp; "c" 'd'</w:t></w:r></w:p>)",
       "<p>a &lt; b &amp; &#34;c&#34; &#39;d&#39;</p>"},
      {"runs join, breaks and tabs", R"(<w:p><w:r><w:t>一</w:t><w:tab/><w:t>二</w:t><w:br/><w:t xml:space="preserve">三 </w:t></w:r></w:p>)",
       "<p>一 二\n三</p>"},
      {"blank paragraphs vanish", R"(<w:p></w:p><w:p><w:r><w:t>  </w:t></w:r></w:p><w:p><w:r><w:t>x</w:t></w:r></w:p>)",
       "<p>x</p>"},
      {"text outside runs is not taken", R"(<w:p><w:instrText>PAGE</w:instrText><w:r><w:t>y</w:t></w:r></w:p>)", "<p>y</p>"},
      {"any prefix", R"(<p><r><t>plain</t></r></p><x:p xmlns:x="urn:x"><x:t>z</x:t></x:p>)", "<p>plain</p><p>z</p>"},
      {"no text at all", R"(<w:p/>)", "<p></p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto html = DocxHTML(docx(c.body));
    ASSERT_THAT(html, IsOk());
    EXPECT_EQ(*html, c.want);
  }
}

TEST(LocalfsDocx, RefusesWhatIsNoDocument) {
  EXPECT_THAT(DocxHTML("plain text, no archive"), HasMessage(HasSubstr("opening the document")));
  // A readable archive that lacks word/document.xml fails with this bare message, while broken XML
  // is reported with the part's name.
  EXPECT_THAT(DocxHTML(zipOf({{"word/other.xml", "<a/>"}})), HasMessage("unexpected EOF"));
  EXPECT_THAT(DocxHTML(zipOf({{"word/document.xml", "<w:p><w:t>x</w:p>"}})),
              HasMessage(HasSubstr("word/document.xml: mismatched tag")));
}

TEST(LocalfsDocx, StopsInflatingPastTheLimit) {
  // 2 MiB of paragraphs deflate to a few kilobytes.
  std::string body;
  while (body.size() < (size_t{2} << 20)) body += "<w:p><w:r><w:t>填充文字</w:t></w:r></w:p>";
  const std::string big = docx(body);
  // The archive stays under 100 KiB, far below both limits, so only the inflated size can cause
  // the refusal: about 2 MiB is over the 1 MiB limit and under the 4 MiB one.
  EXPECT_LT(big.size(), size_t{100} << 10);
  EXPECT_THAT(internal::docxHTML(big, size_t{1} << 20), HasMessage("文档正文解压后超过 1 MiB，无法预览"));
  EXPECT_THAT(internal::docxHTML(big, size_t{4} << 20), IsOk());
}

}  // namespace
}  // namespace tevako::localfs
