#include "advise/advise.h"

#include "core/text.h"

namespace tevako::advise {

namespace {
constexpr std::string_view kProblemHead = "校验未过：";
constexpr std::string_view kFixHead = "调整：";
// For an error that says nothing: the model can only be told to change course.
constexpr std::string_view kBlankAdvice = "调整：按失败原因改参数或换函数后再试，不要原样重交。";
constexpr std::string_view kStandardFix = "按这条原因改参数、换路径或换函数后再试，不要原样重交。";
}  // namespace

std::string Text(std::string_view problem, std::string_view fix) {
  std::string_view p = core::text::trim(problem);
  std::string_view f = core::text::trim(fix);
  std::string out;
  if (!p.empty()) {
    out.append(kProblemHead).append(p);
    if (!f.empty()) out.append("。");
  }
  if (!f.empty()) out.append(kFixHead).append(f);
  return out;
}

std::string ForModel(const core::Error& err) {
  std::string_view msg = core::text::trim(err.message());
  if (msg.empty()) return std::string(kBlankAdvice);
  // A message that already advises (one made by Text, or a tool's own
  // "调整办法") is passed on as it is, so the model never reads two fixes.
  if (msg.find("调整：") != std::string_view::npos ||
      msg.find("调整办法") != std::string_view::npos) {
    return std::string(msg);
  }
  std::string out(msg);
  out.append("。").append(kFixHead).append(kStandardFix);
  return out;
}

std::string ForModel(const core::Status& status) {
  if (status.ok()) return {};
  return ForModel(status.error());
}

}  // namespace tevako::advise
