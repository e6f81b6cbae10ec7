// The chat entry: the turn gate, one turn through the kernel, and what the
// page and the site's records get of it.
#include <utility>

#include "app/app.h"
#include "core/text.h"
#include "kernel/llm/trace.h"
#include "kernel/run/errors.h"
#include "kernel/run/settle.h"

namespace tevako::app {

namespace {

// The word that heads the run log's line of a failed turn.
constexpr std::string_view kRunWord = "智能体";

}  // namespace

ChatTurn App::readinessHint(const session::State& st, const std::optional<core::Error>& listError) {
  ChatTurn t;
  if (st.OfficialOff) {
    t.reply = "请先打开组织模型以使用对话。";
    t.needModel = true;
  } else if (!st.IdentityLoggedIn()) {
    t.reply = "请先登录 Identity 以使用组织模型";
  } else if (listError) {
    t.reply = listError->message();
  } else {
    t.reply = "组织模型列表中没有可用的 Qwen，请联系管理员在推理端上架 Qwen。";
  }
  return t;
}

std::optional<core::Context> App::beginChat() {
  std::lock_guard lock(chatMu_);
  if (chatBusy_) return std::nullopt;
  core::Context turn = ctx_.withCancel();
  chatBusy_ = true;
  chatCancel_ = turn;
  return turn;
}

void App::cancelChat(bool clear) {
  std::optional<core::Context> running;
  {
    std::lock_guard lock(chatMu_);
    running = chatCancel_;
    if (clear) {
      chatCancel_.reset();
      chatBusy_ = false;
    }
  }
  // Cancelling runs the context's callbacks (the delete wait's wake-up);
  // never under the chat lock.
  if (running) running->cancel();
}

void App::StopChat() { cancelChat(false); }

App::TurnOutcome App::kernelTurn(kernel::run::Runner& runner, const core::Context& ctx, const std::string& text) {
  kernel::run::TurnOutcome out = runner.RunAgents(ctx, text);
  return TurnOutcome{std::move(out.reply), std::move(out.error)};
}

core::Result<std::string> App::SettleWork(const std::string& workID, const std::string& action) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  std::string dir = store->Root;
  (void)store->Close();
  core::Result<std::shared_ptr<kernel::run::Runner>> runner = kernelRunner();
  if (!runner.ok()) return std::move(runner).error();
  std::string message = kernel::run::SettleWork(dir, &(*runner)->State, workID, action);
  (void)(*runner)->SaveRound();
  return message;
}

core::Status App::ResetChatSession() {
  if (chatBusy()) return errString("上一轮对话正在执行中，请稍候或点击停止后再重置会话");
  core::Result<std::shared_ptr<kernel::run::Runner>> runner = kernelRunner();
  if (!runner.ok()) return std::move(runner).error();
  (*runner)->ResetChat();
  return {};
}

bool App::chatBusy() const {
  std::lock_guard lock(chatMu_);
  return chatBusy_;
}

std::optional<ChatTurn> App::chatStopped(const core::Error& err) {
  ChatTurn t;
  if (err.is(core::kCanceled)) {
    t.reply = "已经停止";
  } else if (err.is(kernel::run::ErrNeedLogin)) {
    t.needLogin = true;
  } else if (err.is(kernel::run::ErrModelCallLimit) || err.is(kernel::run::ErrSubtaskStuck)) {
    t.reply = err.message();
  } else {
    return std::nullopt;
  }
  return t;
}

core::Status App::keepRound(kernel::run::Runner* runner, const std::string& text, const std::string& reply) {
  if (!runner) return {};
  if (!core::text::trim(reply).empty()) {
    runner->State.LastUser = text;
    runner->State.LastReply = reply;
  }
  return runner->SaveRound();
}

ChatTurn App::turnOf(kernel::run::Runner* runner, const std::string& text, std::string note, std::string reply,
                     std::vector<std::string> questions, const std::vector<std::string>& results,
                     std::vector<std::string> changed) {
  core::Status kept = keepRound(runner, text, reply);
  if (!kept.ok()) {
    note = std::string(core::text::trim(note + "\n会话状态没保存上，重启后可能接不上这一轮：" + kept.error().message()));
  }
  ChatTurn t;
  t.note = visibleNote(note);
  t.reply = std::move(reply);
  t.questions = std::move(questions);
  t.tools = chatTools(results);
  t.filesChanged = touchedFiles(results);
  t.changedFiles = std::move(changed);
  t.turnId = runner ? kernel::run::LastTurnID(runner) : "";
  if (t.filesChanged) emit("resources");
  rememberChat(text, t);
  return t;
}

core::Result<ChatTurn> App::SendChat(const std::string& text) { return sendChat(text, nullptr); }

core::Result<ChatTurn> App::sendChat(const std::string& text, bool* notReady) {
  if (notReady) *notReady = false;
  session::State st = snapshot();
  kernel::llm::Remote model = chatRemote();
  // The reception and the agents run on the one organisation model, so
  // both names are the same; the length is in UTF-8 bytes.
  siteLog("收到对话 模型=" + model.Name + " 接待=" + model.Name + " 字数=" + std::to_string(text.size()));
  if (!model.Ready()) {
    if (notReady) *notReady = true;
    // The listing is asked once more only where its error is the hint:
    // with the route on and an identity login.
    std::optional<core::Error> listError;
    if (!st.OfficialOff && st.IdentityLoggedIn()) {
      core::Result<std::vector<std::string>> names = listMemberModels();
      if (!names.ok()) listError = std::move(names).error();
    }
    ChatTurn hint = readinessHint(st, listError);
    rememberChat(text, hint);
    return hint;
  }
  return chatWith(text, model, kernelTurn);
}

core::Result<ChatTurn> App::chatWith(const std::string& text, const kernel::llm::Remote& model, const TurnFn& turn) {
  core::Result<std::shared_ptr<kernel::run::Runner>> got = kernelRunner();
  if (!got.ok()) return std::move(got).error();
  std::shared_ptr<kernel::run::Runner> runner = std::move(got).value();

  std::optional<core::Context> ctx = beginChat();
  if (!ctx) {
    ChatTurn busy;
    busy.reply = "上一轮对话正在执行中，请稍候或点击停止后再发送。";
    return busy;
  }
  struct EndChat {
    App* app;
    ~EndChat() { app->endChat(); }
  } end{this};

  runner->Hooks.Model = model;
  TurnOutcome out = turn(*runner, *ctx, text);
  const kernel::run::AgentReply& r = out.reply;

  if (!out.err) {
    runner->State.LastAgent = r.LastAgent;
    if (!r.Questions.empty()) {
      std::string joined;
      for (size_t i = 0; i < r.Questions.size(); ++i) joined += (i ? "\n" : "") + r.Questions[i];
      runner->State.PendingQuestion = joined;
    } else if (!core::text::trim(r.Say).empty()) {
      runner->State.PendingQuestion.clear();
    }
    return turnOf(runner.get(), text, "", r.Say, r.Questions, r.Results, r.Changed);
  }

  const core::Error& err = *out.err;
  if (err.is(kernel::run::ErrBusy)) {
    ChatTurn busy;
    busy.reply = err.message();
    return busy;
  }
  if (std::optional<ChatTurn> stopped = chatStopped(err)) {
    stopped->tools = chatTools(r.Results);
    stopped->filesChanged = touchedFiles(r.Results);
    stopped->changedFiles = r.Changed;
    stopped->turnId = kernel::run::LastTurnID(runner.get());
    if (stopped->filesChanged) emit("resources");
    if (!stopped->reply.empty() && !stopped->needLogin) rememberChat(text, *stopped);
    return *stopped;
  }
  siteLog(std::string(kRunWord) + "对话失败 " + err.message());
  return err;
}

void App::siteLog(std::string_view text) {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return;
  std::string session, turn, work;
  if (std::shared_ptr<kernel::run::Runner> r = currentRunner()) {
    session = r->State.SessionID;
    turn = kernel::run::LastTurnID(r.get());
    work = r->State.WorkID;
  }
  kernel::llm::AppendEvent(store->Root, "运行", oneLine(text), session, turn, work, "");
  (void)store->Close();
}

}  // namespace tevako::app
