// Word documents to HTML: the paragraphs of word/document.xml, read as a
// stream of XML tokens straight out of the zip archive.
#include "localfs/docx.h"

#include <expat.h>
#include <zip.h>

#include <memory>

#include <fmt/format.h>

#include "core/text.h"
#include "htmldom/escape.h"
#include "localfs/internal/docx.h"

namespace tevako::localfs {

namespace {

// A document's text is a few megabytes at most; past this the entry is a
// zip bomb or not a document worth previewing, and inflating on would only
// exhaust memory.
constexpr size_t kMaxDocumentXML = size_t{64} << 20;

// The archive is only read, so it is discarded rather than closed with zip_close, which is the
// call that would write changes back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// What the token handlers build.
struct Paragraphs {
  // True only between the start and end of a "t" element. Character data elsewhere, such as
  // indentation between tags, is dropped.
  bool inText = false;
  std::string paragraph;
  std::string html;

  // Expat hands over text with entities already decoded ("R&amp;D" arrives as "R&D"), so it has to
  // be escaped again before it becomes markup. A paragraph of nothing but whitespace adds no
  // "<p>", but the buffer is cleared either way so that nothing leaks into the next one.
  void flush() {
    std::string_view text = core::text::trim(paragraph);
    if (!text.empty()) {
      html += "<p>";
      html += htmldom::escape(text);
      html += "</p>";
    }
    paragraph.clear();
  }
};

// The element's name without its namespace prefix ("w:t" → "t").
std::string_view localName(const XML_Char* name) {
  // The parser is not namespace-aware and reports names as written. Only the part after the last
  // colon counts, so a "t" under any prefix is taken as text.
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** /*attrs*/) {
  auto* p = static_cast<Paragraphs*>(data);
  std::string_view n = localName(name);
  if (n == "t") {
    p->inText = true;
  } else if (n == "br" || n == "cr") {
    p->paragraph += '\n';
  } else if (n == "tab") {
    p->paragraph += ' ';
  }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  auto* p = static_cast<Paragraphs*>(data);
  std::string_view n = localName(name);
  if (n == "t") {
    p->inText = false;
  } else if (n == "p") {
    p->flush();
  }
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
  auto* p = static_cast<Paragraphs*>(data);
  // One run of text may arrive in several calls, and a paragraph may have many runs, so this
  // appends and leaves the flushing to the paragraph's end tag.
  if (p->inText) p->paragraph.append(s, static_cast<size_t>(len));
}

core::Error xmlError(XML_Parser parser) {
  return core::Error(fmt::format("word/document.xml: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser)),
                                 XML_GetCurrentLineNumber(parser)));
}

}  // namespace

namespace internal {

core::Result<std::string> docxHTML(std::string_view bytes, size_t maxBytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads `bytes` in place, so they must stay
  // valid until the archive is gone.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    core::Error e(std::string("opening the document: ") + zip_error_strerror(&err));
    zip_error_fini(&err);
    return e;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!archive) {
    // A failed open leaves the source with the caller. After a successful one the archive owns it,
    // and freeing it here too would be a double free.
    zip_source_free(src);
    core::Error e(std::string("opening the document: ") + zip_error_strerror(&err));
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  const zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", 0);
  if (index < 0) return core::Error("unexpected EOF");
  // Declared after `archive`, so it is destroyed first: the entry is closed while its archive
  // still exists.
  std::unique_ptr<zip_file_t, FileCloser> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!entry) return core::Error(std::string("opening word/document.xml: ") + zip_strerror(archive.get()));

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return core::Error("word/document.xml: cannot make an XML parser");
  Paragraphs out;
  XML_SetUserData(parser.get(), &out);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);

  std::string chunk(64 * 1024, '\0');
  size_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (n < 0) return core::Error(std::string("reading word/document.xml: ") + zip_file_strerror(entry.get()));
    total += static_cast<size_t>(n);
    // Counts bytes actually inflated, not the size the archive declares, and stops before the
    // excess is parsed. Exactly `maxBytes` still passes. With 64 << 20 the message says 64 MiB.
    if (total > maxBytes) {
      return core::Error(fmt::format("文档正文解压后超过 {} MiB，无法预览", maxBytes >> 20));
    }
    // The empty read at the end is still passed to expat as the final piece. Without it, a
    // document cut off in mid-element would not be reported as an error.
    const bool last = n == 0;
    if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(n), last) == XML_STATUS_ERROR) {
      return xmlError(parser.get());
    }
    if (last) break;
  }
  // Picks up text that no closing "p" has flushed.
  out.flush();
  if (out.html.empty()) return std::string("<p></p>");
  return std::move(out.html);
}

}  // namespace internal

core::Result<std::string> DocxHTML(std::string_view bytes) { return internal::docxHTML(bytes, kMaxDocumentXML); }

}  // namespace tevako::localfs
