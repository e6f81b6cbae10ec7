// The style summary of one page: pattern scans over the raw text for
// colours, quotation uuids, custom properties and fonts, then one walk of
// the document tree for the title, the content blocks, links and images.
#include "localfs/page_extract.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "htmldom/source_tree.h"
#include "localfs/internal/page_style.h"

namespace tevako::localfs {

namespace {

using internal::joinSorted;

const core::Pattern kHexColor{R"((?i)#(?:[0-9a-f]{6}|[0-9a-f]{3})\b)"};
const core::Pattern kRGBColor{R"((?i)rgba?\(\s*(\d{1,3})\s*[, ]\s*(\d{1,3})\s*[, ]\s*(\d{1,3}))"};
const core::Pattern kHSLColor{
    R"((?i)hsla?\(\s*([0-9.]+)\s*[, ]\s*([0-9.]+)%\s*[, ]\s*([0-9.]+)%)"};
const core::Pattern kCustomProperty{R"(--[a-zA-Z][\w-]{0,64})"};
const core::Pattern kFontFamily{R"((?i)font-family\s*:\s*([^;{}]+))"};
const core::Pattern kQuotationUUID{R"(data-quarn-quotation-uuid=["']([^"']+)["'])"};

using ColorCounts = std::unordered_map<std::string, int>;

// A decimal as the hsl pattern captures it; text that is not one counts as 0.
double decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

long channel(std::string_view digits) {
  long v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

void count(ColorCounts& counts, const std::optional<std::string>& color) {
  if (color) ++counts[*color];
}

void collectColors(std::string_view src, ColorCounts& counts) {
  for (const core::Match& m : core::findAll(kHexColor, src)) count(counts, internal::normalizeHex(m[0]));
  for (const core::Match& m : core::findAll(kRGBColor, src)) {
    count(counts, internal::rgbToHex(channel(m[1]), channel(m[2]), channel(m[3])));
  }
  for (const core::Match& m : core::findAll(kHSLColor, src)) {
    internal::RGB c = internal::hslToRGB(decimal(m[1]), decimal(m[2]), decimal(m[3]));
    count(counts, internal::rgbToHex(c.r, c.g, c.b));
  }
}

// The `n` most frequent colours joined by ", ". Equal counts come in colour
// order, which callers must not rely on.
std::string topColors(const ColorCounts& counts, size_t n) {
  std::vector<std::pair<std::string, int>> all(counts.begin(), counts.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::string out;
  for (size_t i = 0; i < all.size() && i < n; ++i) {
    if (i) out += ", ";
    out += all[i].first;
  }
  return out;
}

std::string_view trimQuotes(std::string_view s) {
  size_t b = s.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of("\"'") - b + 1);
}

void collectFonts(std::string_view value, std::set<std::string>& fonts) {
  static const std::set<std::string, std::less<>> kGeneric{
      "inherit", "initial", "unset", "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"};
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    std::string_view part = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    part = trimQuotes(core::text::trim(part));
    if (!part.empty() && !kGeneric.contains(core::text::lowerAscii(part))) fonts.emplace(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

constexpr std::string_view kBlockNames[] = {"hero",    "banner", "features", "services",
                                            "about",   "pricing", "contact", "faq",
                                            "cta",     "testimonials", "portfolio", "products"};

// Appends `s` in ASCII lower case without a string of its own: this runs
// for every element of every page. As for keepRef, ASCII lower-casing
// matches every block name as Unicode lower-casing would.
void appendLower(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
}

// `probe` and `scratch` are the caller's buffers, reused from element to
// element. A class or id written twice counts by its last value.
std::string_view classifyBlock(const htmldom::SourceTree& doc, htmldom::SourceId id, std::string& probe,
                               std::string& scratch) {
  probe.clear();
  appendLower(probe, doc.lastWrittenValue(id, "class", scratch));
  probe += ' ';
  appendLower(probe, doc.lastWrittenValue(id, "id", scratch));
  if (probe.size() > 1) {
    if (probe.find("quarn-quotation-slot") != std::string::npos) return "quotation-slot";
    for (std::string_view name : kBlockNames) {
      if (probe.find(name) != std::string::npos) return name;
    }
  }
  return doc[id].name == "section" ? "section" : "";
}

std::string compressSkeleton(const std::vector<std::string_view>& blocks) {
  std::string out;
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i;
    while (j < blocks.size() && blocks[j] == blocks[i]) ++j;
    if (!out.empty()) out += " > ";
    out += blocks[i];
    if (j - i > 1) out += "(" + std::to_string(j - i) + ")";
    i = j;
  }
  if (out.size() <= 120) return out;
  std::string cut(internal::cutBytes(out, 117));
  return cut + "...";
}

bool textNode(const htmldom::SourceNode& n) {
  return n.kind == htmldom::SourceKind::kText || n.kind == htmldom::SourceKind::kWhitespace;
}

// The text inside a node, all of its descendants' text joined.
std::string textContent(const htmldom::SourceTree& doc, htmldom::SourceId id) {
  std::string out;
  const htmldom::SourceId after = doc.next(id, /*skipChildren=*/true);
  for (htmldom::SourceId c = doc.next(id); c != htmldom::kNoSource && c != after; c = doc.next(c)) {
    if (textNode(doc[c])) out += doc[c].text;
  }
  return out;
}

// The title a title or h1 element gives: its first child's text when that
// is text; otherwise (an inline element or a comment first) all the text
// inside it, so that <h1><span>名称</span></h1> still names the page.
std::string titleOf(const htmldom::SourceTree& doc, htmldom::SourceId id) {
  const htmldom::SourceId first = doc[id].firstChild;
  if (first == htmldom::kNoSource) return "";
  if (textNode(doc[first])) return std::string(core::text::trim(doc[first].text));
  return std::string(core::text::trim(textContent(doc, id)));
}

void addRef(std::set<std::string>& refs, std::string_view value) {
  std::string_view v = core::text::trim(value);
  if (!v.empty() && internal::keepRef(v)) refs.emplace(v);
}

std::vector<std::string> toVector(std::set<std::string>&& set) {
  std::vector<std::string> out;
  out.reserve(set.size());
  for (auto it = set.begin(); it != set.end();) out.push_back(std::move(set.extract(it++).value()));
  return out;
}

}  // namespace

namespace internal {

PageExtract extractPage(std::string_view html, PageRefs* refs) {
  PageExtract out;
  auto parsed = htmldom::SourceTree::parse(html);
  if (!parsed.ok()) return out;
  const htmldom::SourceTree& doc = *parsed;

  ColorCounts colors;
  collectColors(html, colors);
  out.Colors = topColors(colors, 5);

  std::set<std::string> uuids;
  for (const core::Match& m : core::findAll(kQuotationUUID, html)) {
    std::string_view v = core::text::trim(m[1]);
    if (!v.empty()) uuids.emplace(v);
  }
  out.QuotationUUIDs = joinSorted(toVector(std::move(uuids)), 20, 200);

  std::set<std::string> vars;
  for (const core::Match& m : core::findAll(kCustomProperty, html)) vars.insert(core::text::lowerAscii(m[0]));
  out.CSSVars = joinSorted(toVector(std::move(vars)), 16, 180);

  std::set<std::string> fonts;
  for (const core::Match& m : core::findAll(kFontFamily, html)) collectFonts(m[1], fonts);
  out.Fonts = joinSorted(toVector(std::move(fonts)), 8, 120);

  bool titled = false;
  std::string probe, scratch;
  std::vector<std::string_view> blocks;
  std::set<std::string> links, images;
  for (htmldom::SourceId id = doc.next(0); id != htmldom::kNoSource;) {
    const htmldom::SourceNode& n = doc[id];
    if (!n.isElement()) {
      id = doc.next(id);
      continue;
    }
    const std::string_view name = n.name;
    if (name == "nav" || name == "header" || name == "footer") {
      id = doc.next(id, /*skipChildren=*/true);
      continue;
    }
    if (!titled && (name == "title" || name == "h1")) {
      out.Title = titleOf(doc, id);
      titled = !out.Title.empty();
    }
    if (std::string_view block = classifyBlock(doc, id, probe, scratch); !block.empty()) blocks.push_back(block);
    if (name == "a") addRef(links, doc.attributeValue(id, "href"));
    if (name == "img" || name == "source" || name == "video") addRef(images, doc.attributeValue(id, "src"));
    id = doc.next(id);
  }
  out.Skeleton = compressSkeleton(blocks);
  std::vector<std::string> allLinks = toVector(std::move(links));
  std::vector<std::string> allImages = toVector(std::move(images));
  if (refs) {
    refs->links = allLinks;
    refs->images = allImages;
  }
  out.Links = joinSorted(std::move(allLinks), 12, 240);
  out.Images = joinSorted(std::move(allImages), 12, 240);
  return out;
}

}  // namespace internal

PageExtract ExtractPageMeta(std::string_view html) { return internal::extractPage(html, nullptr); }

}  // namespace tevako::localfs
