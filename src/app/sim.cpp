#include "app/sim.h"

#include <utility>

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

int runSim(const std::string& text, std::ostream& out, std::ostream& err, Seams seams) {
  std::function<core::Result<session::State>()> load = seams.loadSession;
  if (!load) load = [] { return session::Load(); };
  // No shell: events go nowhere, window calls do nothing, and a delete
  // question is refused at once (nobody could answer it).
  App app(std::move(seams));
  core::Result<session::State> st = load();
  if (!st.ok()) {
    err << "读取会话失败: " << st.error().message() << "\n";
    return 1;
  }
  app.installState(std::move(st).value());

  bool notReady = false;
  core::Result<ChatTurn> turn = app.sendChat(text, &notReady);
  if (!turn.ok()) {
    err << turn.error().message() << "\n";
    return 1;
  }
  if (turn->needLogin) {
    err << "需要登录\n";
    return 1;
  }
  // Every readiness hint means that no turn ran: a failure for whatever
  // started the program, not a reply.
  if (turn->needModel || notReady) {
    err << "没有可用模型\n";
    if (!turn->needModel && !turn->reply.empty()) err << turn->reply << "\n";
    return 1;
  }
  out << turn->reply << "\n";
  return 0;
}

}  // namespace tevako::app
