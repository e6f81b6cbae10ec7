#include "core/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::core {
namespace {

using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

constexpr Base64 kForms[] = {Base64::kStd, Base64::kRawStd, Base64::kUrl, Base64::kRawUrl};

TEST(Base64Test, EncodesAndDecodesInAllFourForms) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* std, *rawStd, *url, *rawUrl;
  } rows[] = {
      // RFC 4648 section 10.
      {"empty", "", "", "", "", ""},
      {"f", "f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg==", "Zm9vYg"},
      {"foobar", "foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      // The two characters where the alphabets differ, and a NUL.
      {"62 and 63", std::string("\xfb\xff\xbf\x00", 4), "+/+/AA==", "+/+/AA", "-_-_AA==", "-_-_AA"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const char* want[] = {row.std, row.rawStd, row.url, row.rawUrl};
    for (int f = 0; f < 4; ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(base64Encode(row.bytes, kForms[f]), want[f]);
      auto back = base64Decode(want[f], kForms[f]);
      ASSERT_THAT(back, IsOk());
      EXPECT_EQ(*back, row.bytes);
    }
  }
}

TEST(Base64Test, StrictDecodingRejectsBadInput) {
  struct Row {
    const char* name;
    Base64 form;
    const char* text;
    size_t offset;
  } rows[] = {
      {"line break", Base64::kStd, "Zm9v\nYmFy", 4},
      {"blank", Base64::kStd, "Zm9v YmFy", 4},
      {"URL character in standard", Base64::kStd, "-_8=", 0},
      {"standard character in URL", Base64::kUrl, "+/8=", 0},
      {"missing padding", Base64::kStd, "Zm8", 3},
      {"padding in the middle", Base64::kStd, "Zg==Zg==", 2},
      {"padding in a padded group", Base64::kUrl, "Z=8=", 1},
      {"three padding characters", Base64::kStd, "Z===", 1},
      {"padding in raw", Base64::kRawStd, "Zg==", 2},
      {"padding in raw URL", Base64::kRawUrl, "Zm8=", 3},
      {"one character left over", Base64::kRawStd, "Zm9vY", 5},
      {"one character then padding", Base64::kStd, "Zm9vY===", 5},
      {"non-zero trailing bits, one byte", Base64::kStd, "Zh==", 1},
      {"non-zero trailing bits, two bytes", Base64::kStd, "Zm9=", 2},
      {"non-zero trailing bits, raw", Base64::kRawUrl, "Zm9", 2},
      {"byte above ASCII", Base64::kStd, "Zm9\xc3\xa9", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = base64Decode(row.text, row.form);
    EXPECT_THAT(got, ErrorIs(kBadBase64));
    EXPECT_THAT(got, HasMessage("illegal base64 data at input byte " + std::to_string(row.offset)));
  }
}

TEST(Base64Test, RandomBytesRoundTrip) {
  for (size_t n : {1, 2, 3, 1000, 1001, 1002}) {
    std::string bytes = *randomBytes(n);
    for (Base64 f : kForms) {
      SCOPED_TRACE(n);
      EXPECT_EQ(*base64Decode(base64Encode(bytes, f), f), bytes);
    }
  }
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7636 appendix B: the PKCE challenge is base64url (raw) of the digest.
  EXPECT_EQ(base64Encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), Base64::kRawUrl),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(RandomBytesTest, GivesTheCountAndDiffers) {
  EXPECT_EQ(randomBytes(0)->size(), 0u);
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tevako::core
