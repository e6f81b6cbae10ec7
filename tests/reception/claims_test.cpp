#include "reception/claims.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"

namespace tevako::reception {
namespace {

std::string token(std::string_view payloadJson) {
  return "eyJhbGciOiJub25lIn0." + core::base64Encode(payloadJson, core::Base64::kRawUrl) + ".sig";
}

TEST(Claims, ReadStringClaimsOnly) {
  const std::string t = token(R"({"sub":" s-1 ","n":5,"session_kind":"QUIB","x":"a+b/c?"})");
  EXPECT_EQ(jwtClaimString(t, "sub"), "s-1");
  EXPECT_EQ(jwtClaimString(t, "n"), "");
  EXPECT_EQ(jwtClaimString(t, "missing"), "");
  EXPECT_EQ(jwtClaimString(t, ""), "");
  EXPECT_EQ(jwtClaimString(t, "x"), "a+b/c?");
  EXPECT_EQ(siteSessionKind(t), "quib");
  EXPECT_EQ(jwtClaimString("no-dot", "sub"), "");
  EXPECT_EQ(jwtClaimString("a.!!!.c", "sub"), "");
  // Padded Base64 is not the token form.
  EXPECT_EQ(jwtClaimString("a." + core::base64Encode(R"({"sub":"s"})", core::Base64::kUrl) + ".c", "sub"), "");
  EXPECT_EQ(jwtClaimString("a." + core::base64Encode("[1]", core::Base64::kRawUrl), "sub"), "");
}

ReceptionVisitor handled(uint64_t id, std::string sub, std::string display, bool taken) {
  ReceptionVisitor v;
  v.UUID = "v";
  v.HandlerID = id;
  v.HandlerBridgeSub = std::move(sub);
  v.HandlerDisplay = std::move(display);
  v.Taken = taken;
  return v;
}

TEST(Claims, HostingAndMine) {
  const std::string staff = token(R"({"user_uuid":"u-1"})");
  const std::string quib = token(R"({"session_kind":"quib","sub":"s-1"})");
  struct Case {
    ReceptionVisitor v;
    std::string hosting;
    bool mineStaff, mineQuib;
  };
  const Case cases[] = {
      {handled(0, "", "", false), "ai", false, false},
      {handled(0, "", "", true), "ai", false, false},
      {handled(5, "", "Ann", false), "staff", false, false},
      {handled(5, "", "Ann", true), "staff", true, false},
      {handled(0, " s-1 ", "", false), "quib", false, true},
      {handled(0, "s-2", "", true), "quib", false, false},
      {handled(0, "", " quib ", true), "quib", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(receptionHostingOf(c.v), c.hosting);
    EXPECT_EQ(receptionMine(staff, c.v), c.mineStaff) << c.v.HandlerID << c.v.HandlerBridgeSub;
    EXPECT_EQ(receptionMine(quib, c.v), c.mineQuib) << c.v.HandlerID << c.v.HandlerBridgeSub;
  }
  auto view = receptionViewOfToken(staff, handled(5, "", " Ann ", true));
  EXPECT_TRUE(view.taken);
  EXPECT_EQ(view.hosting, "staff");
  EXPECT_EQ(view.handlerDisplay, "Ann");
}

TEST(Claims, TakeoverHandlerIDs) {
  EXPECT_EQ(*receptionTakeoverHandlerID(token(R"({"session_kind":"quib","sub":"s"})")), "quib");
  EXPECT_EQ(receptionTakeoverHandlerID(token(R"({"session_kind":"quib"})")).error().message(),
            "QUIB 会话缺少身份编号");
  EXPECT_EQ(*receptionTakeoverHandlerID(token(R"({"user_uuid":"u-1"})")), "u-1");
  for (const char* p : {R"({"user_uuid":"ops:1"})", R"({"user_uuid":"quib:1"})", R"({})"}) {
    EXPECT_EQ(receptionTakeoverHandlerID(token(p)).error().message(), "登录信息里没有用户编号") << p;
  }
}

}  // namespace
}  // namespace tevako::reception
