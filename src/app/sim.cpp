#include "app/sim.h"

#include "core/text.h"

namespace tevako::app {

std::optional<std::string> simText(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-sim") continue;
    std::string text(core::text::trim(args[i + 1]));
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace tevako::app
