/*
 * Builds the texts sent to the chat model: a fixed instruction plus a material text for the
 * intent, and a translation instruction whose target language follows from counting characters.
 */
#include "reception/intent.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::reception {

const std::string_view kIntentInstruction =
    "你整理官网访客的最新意图。只根据材料里的访问信息和最新对话，购买意向写「购买意向」，否则写咨询、投诉或闲逛。"
    "两行：第一行意图，第二行一句依据。不要复述旧意图。";

std::string intentMaterial(const ReceptionVisitor& v, const std::vector<ReceptionMessage>& messages) {
  std::string out = fmt::format("访客：{}\n在线：{}\n最近活跃：{}\nIP：{}\n浏览器：{}\n备注：{}\n此前意图：{}\n聊天：\n",
                                v.Name, v.Online ? "true" : "false", v.LastActive, v.IP, v.UA, v.Note,
                                v.Intent);
  // With 45 messages the loop starts at index 15. The comparison keeps the unsigned subtraction
  // from wrapping when there are fewer than 30.
  const size_t from = messages.size() > kIntentMessages ? messages.size() - kIntentMessages : 0;
  for (size_t i = from; i < messages.size(); ++i) {
    const auto& m = messages[i];
    out += fmt::format("{}：{}\n", m.Role == "visitor" ? "访客" : "客服", m.Content);
  }
  return out;
}

bool mostlyChinese(std::string_view text) {
  size_t han = 0, latin = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = core::text::decode(text, pos);
    if (core::text::isHan(c)) {
      ++han;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++latin;
    }
  }
  // A tie counts as Chinese, so "123" or an empty text gives 0 >= 0 and is translated into
  // English.
  return han >= latin;
}

std::string translationInstruction(std::string_view text) {
  return fmt::format("你是翻译。把用户这段话译成{}。只输出译文，不要解释。", mostlyChinese(text) ? "英文" : "中文");
}

}  // namespace tevako::reception
