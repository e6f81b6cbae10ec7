/*
 * Table tests for the UTF-8 helpers: counting, cutting, repair, encoding, trimming, case,
 * character classes and quoting. A rule they share is that a byte which is not part of valid UTF-8
 * stands as one character of its own, and count, decode and repairUtf8 have to agree on that. Each
 * table row carries a name, which SCOPED_TRACE prints when an expectation in the loop fails.
 */
#include "core/text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::core::text {
namespace {

using namespace std::string_literals;

TEST(Text, CountCutAndPrefixByCodePoint) {
  struct Row {
    const char* name;
    std::string in;
    size_t n;
    size_t count;
    std::string cut;
    std::string prefix;
  };
  // Literals are split, as in "\xff\xfe" "ab", because a hex escape would otherwise swallow the a
  // and b that follow. The s suffix keeps embedded NULs, where a plain literal would end the
  // string.
  const std::vector<Row> rows = {
      {"shorter than n", "abc", 5, 3, "abc", "abc"},
      {"exactly n", "abc", 3, 3, "abc", "abc"},
      {"han cut", "你好世界", 2, 4, "你好…", "你好"},
      {"four-byte character kept whole", "a😀b", 2, 3, "a😀…", "a😀"},
      {"combining mark counts on its own", "e\u0301x", 1, 3, "e…", "e"},
      {"zero of non-empty", "a", 0, 1, "…", ""},
      {"zero of empty", "", 0, 0, "", ""},
      {"each invalid byte is one", "\xff\xfe" "ab", 2, 4, "\xff\xfe…", "\xff\xfe"},
      {"truncated sequence is two bytes", "\xe4\xbd", 1, 2, "\xe4…", "\xe4"},
      {"nul is a character", "a\0b"s, 2, 3, "a\0…"s, "a\0"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(count(row.in), row.count);
    // The ellipsis comes on top of the n characters and appears only when something was dropped:
    // four characters cut at 2 give two plus the ellipsis, while prefix gives just the two. With n
    // = 0, "a" becomes a lone ellipsis and "" stays empty.
    EXPECT_EQ(cut(row.in, row.n), row.cut);
    EXPECT_EQ(prefix(row.in, row.n), row.prefix);
  }
}

TEST(Text, RepairReplacesEachInvalidByteLikeDecode) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  // Replacement goes byte by byte, not once per broken sequence: E4 BD before x yields two U+FFFD,
  // and the encoded surrogate ED A0 80 yields three.
  const std::vector<Row> rows = {
      {"valid stays", "a中😀\u0085", "a中😀\u0085"},
      {"empty", "", ""},
      {"nul is valid", "a\0b"s, "a\0b"s},
      {"lone 0xff", "a\xff" "b", "a\uFFFDb"},
      {"lone continuation", "\x80", "\uFFFD"},
      {"truncated three-byte", "\xe4\xbd" "x", "\uFFFD\uFFFDx"},
      {"truncated at end", "ok\xf0\x9f\x98", "ok\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"overlong three-byte", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\U0010FFFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string got = repairUtf8(row.in);
    EXPECT_EQ(got, row.want);
    EXPECT_TRUE(validUtf8(got));
    // Text is valid exactly when repair has nothing to change.
    EXPECT_EQ(validUtf8(row.in), row.in == row.want);
    // One U+FFFD per character that decode and count see.
    EXPECT_EQ(count(got), count(row.in));
    std::string decoded;
    // decode moves pos forward itself, so the loop has no increment; it must advance on an invalid
    // byte too, or this would never end.
    for (size_t pos = 0; pos < row.in.size();) append(decoded, decode(row.in, pos));
    EXPECT_EQ(decoded, row.want);
  }
}

TEST(Text, AppendWritesUtf8AndReplacesWhatIsNoCodePoint) {
  struct Row {
    const char* name;
    char32_t c;
    std::string want;
  };
  // The last two rows are the first surrogate and the first value above U+10FFFF; neither can be
  // encoded, so U+FFFD is written instead.
  const std::vector<Row> rows = {
      {"ascii", U'A', "A"},
      {"two bytes", 0xE9, "é"},
      {"three bytes", 0x4E2D, "中"},
      {"four bytes", 0x1F600, "😀"},
      {"surrogate", 0xD800, "\uFFFD"},
      {"beyond Unicode", 0x110000, "\uFFFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts non-empty to show that append keeps what is already there.
    std::string out = "x";
    append(out, row.c);
    EXPECT_EQ(out, "x" + row.want);
  }
}

TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
  struct Row {
    const char* name;
    std::string in;
    std::string both;
    std::string left;
    std::string right;
  };
  // Whitespace is judged on whole characters. A lone A0 byte is not the no-break space, which is
  // C2 A0 in UTF-8, and E3 80 is an unfinished U+3000, so both stay. Trimming from the right has
  // to find the start of a multi-byte space and then stop at the stray bytes before it.
  const std::vector<Row> rows = {
      {"ideographic and no-break space", "\u3000 a \u00a0", "a", "a \u00a0", "\u3000 a"},
      {"ascii controls", "\t\n\v\f\r x\r\n", "x", "x\r\n", "\t\n\v\f\r x"},
      {"next line, line and paragraph separators", "\u0085\u2028x\u2029", "x", "x\u2029", "\u0085\u2028x"},
      {"en quad to hair space, narrow and math space", "\u2000\u200ax\u202f\u205f\u1680", "x",
       "x\u202f\u205f\u1680", "\u2000\u200ax"},
      {"byte order mark is not space", "\uFEFFa\uFEFF", "\uFEFFa\uFEFF", "\uFEFFa\uFEFF", "\uFEFFa\uFEFF"},
      {"zero width space is not space", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"inner space stays", " a  b ", "a  b", "a  b ", " a  b"},
      {"only space", " \u3000\t", "", "", ""},
      {"empty", "", "", "", ""},
      {"invalid byte is not space", " \xa0 \xff ", "\xa0 \xff", "\xa0 \xff ", " \xa0 \xff"},
      {"cut sequence before space", "é\xe4\xbd\u3000", "é\xe4\xbd", "é\xe4\xbd\u3000", "é\xe4\xbd"},
      {"cut ideographic space is not space", "a\xe3\x80", "a\xe3\x80", "a\xe3\x80", "a\xe3\x80"},
      {"four-byte character before space", "\U0001F600 ", "\U0001F600", "\U0001F600 ", "\U0001F600"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim(row.in), row.both);
    EXPECT_EQ(trimLeft(row.in), row.left);
    EXPECT_EQ(trimRight(row.in), row.right);
  }
  EXPECT_TRUE(isSpace(0x3000));
  EXPECT_FALSE(isSpace(0xFEFF));
  // U+180E is a format character without the White_Space property.
  EXPECT_FALSE(isSpace(0x180E));
}

TEST(Text, LowerUsesUnicodeRootLocale) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"ascii", "HeLLo", "hello"},
      {"latin", "ÀÉÎ", "àéî"},
      {"final sigma", "ΟΔΟΣ", "οδος"},
      {"dotted capital I is not Turkish", "İ", "i\u0307"},
      {"han unchanged", "中文ABC", "中文abc"},
      {"invalid byte", "A\xff", "a\uFFFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lower(row.in), row.want);
  }
  // The ASCII variant leaves À as it is.
  EXPECT_EQ(lowerAscii("ÀBC-Z"), "Àbc-z");
}

TEST(Text, EqualFoldUsesSimpleCaseFolding) {
  struct Row {
    const char* name;
    std::string a;
    std::string b;
    bool want;
  };
  // Simple folding maps one code point to one, so ß cannot match ss. It ignores position, so the
  // sigma forms are all equal. Unlike in lower, an invalid byte is not turned into U+FFFD here: it
  // matches the same byte and nothing else in the table.
  const std::vector<Row> rows = {
      {"ascii", "Content-Type", "content-TYPE", true},
      {"kelvin sign", "\u212A", "k", true},
      {"final sigma", "ΟΔΟΣ", "οδος", true},
      {"sharp s is not ss", "straße", "STRASSE", false},
      {"different length", "ab", "abc", false},
      {"empty", "", "", true},
      {"same invalid byte", "a\xff", "A\xff", true},
      {"invalid byte is not U+FFFD", "\xff", "\uFFFD", false},
      {"different letters", "abc", "abd", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(equalFold(row.a, row.b), row.want);
    // The arguments are swapped to show that the order does not matter.
    EXPECT_EQ(equalFold(row.b, row.a), row.want);
  }
}

TEST(Text, ScriptAndGeneralCategories) {
  struct Row {
    const char* name;
    char32_t c;
    bool han;
    bool letter;
    bool number;
    bool punct;
  };
  // Han is a matter of script, the other three of general category, so the answers can overlap:
  // the ideographic zero is Han and a number but no letter. The prolonged sound mark is a letter
  // without being Han.
  const std::vector<Row> rows = {
      {"han ideograph", U'中', true, true, false, false},
      {"iteration mark", U'々', true, true, false, false},
      {"ideographic zero", U'〇', true, false, true, false},
      {"extension B ideograph", 0x20000, true, true, false, false},
      {"latin letter", U'a', false, true, false, false},
      {"katakana prolonged mark", U'ー', false, true, false, false},
      {"ascii digit", U'5', false, false, true, false},
      {"arabic-indic digit", 0x0663, false, false, true, false},
      {"roman numeral", U'Ⅻ', false, false, true, false},
      {"vulgar fraction", U'½', false, false, true, false},
      {"fullwidth comma", U'，', false, false, false, true},
      {"ideographic full stop", U'。', false, false, false, true},
      {"hyphen", U'-', false, false, false, true},
      {"plus is a symbol", U'+', false, false, false, false},
      {"emoji", 0x1F600, false, false, false, false},
      {"space", U' ', false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isHan(row.c), row.han);
    EXPECT_EQ(isLetter(row.c), row.letter);
    EXPECT_EQ(isNumber(row.c), row.number);
    EXPECT_EQ(isPunct(row.c), row.punct);
  }
  EXPECT_TRUE(containsHan("page 网页"));
  // These marks are common in East Asian text, yet their script is Common, not Han.
  EXPECT_FALSE(containsHan("。、ー abc"));
  EXPECT_FALSE(containsHan("\xe4\xb8"));  // the first two bytes of 中
}

TEST(Text, QuoteEscapesWhatCannotBeSeen) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"empty", "", R"("")"},
      {"plain", "a b", R"("a b")"},
      {"line break", "a\nb", R"("a\nb")"},
      {"nul", "\0"s, R"("\x00")"},
      {"other controls", "\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"named escapes", "\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"han stays", "中文，好", R"("中文，好")"},
      {"emoji and combining mark stay", "😀e\u0301", "\"😀e\u0301\""},
      {"no-break and ideographic space", "\u00a0\u3000", R"("\u00a0\u3000")"},
      {"c1 control", "\u0085", R"("\u0085")"},
      {"format characters", "\u200b\ufeff", R"("\u200b\ufeff")"},
      {"private use beyond the BMP", "\U000F0000", R"("\U000f0000")"},
      {"invalid bytes", "a\xff\xe4\xbd", R"("a\xff\xe4\xbd")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quote(row.in), row.want);
  }
}

}  // namespace
}  // namespace tevako::core::text
