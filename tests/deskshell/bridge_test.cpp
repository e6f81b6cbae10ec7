// The page's side of the bound object: calls, answers, rejections, threads.
#include <atomic>
#include <stdexcept>

#include "desk_fixture.h"

namespace tevako::deskshell {
namespace {

using ::testing::HasSubstr;

class BridgeTest : public DeskTest {};

// The bindings are registered before runPage, which runs the script in the page and gives back the
// object passed to done. In that script settle turns a promise into text: a rejection becomes its
// bare message, a success gets the prefix "resolved: ".
TEST_F(BridgeTest, CallsResolveWithTheResultAndRejectWithTheErrorText) {
  std::thread::id windowThread = std::this_thread::get_id();
  opts_.bindings.add("Echo", [](Json v) -> core::Result<Json> { return v; });
  opts_.bindings.add("Add", [](int a, int64_t b) -> core::Result<int64_t> { return a + b; });
  opts_.bindings.add("Join", [](std::vector<std::string> parts, std::string sep, bool upper) -> core::Result<std::string> {
    std::string out;
    // The null in the page's list arrives as an empty string, so a, null, c with "-" grows as "a",
    // "a-", "a--c" and is then upper-cased to "A--C".
    for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    if (upper) for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  });
  opts_.bindings.add("Fail", []() -> core::Status { return core::Error("保存失败：磁盘已满"); });
  opts_.bindings.add("Throw", []() -> core::Status { throw std::runtime_error("boom"); });
  opts_.bindings.add("OnWindowThread", [&]() -> core::Result<bool> { return std::this_thread::get_id() == windowThread; });

  Json r = runPage(R"js(
    const raw = window.webkit.messageHandlers.desk;
    // A call is a promise whatever its arguments: one that cannot be sent
    // rejects, it never throws at the caller.
    const outcome = (f) => { try { return settle(f()); } catch (e) { return Promise.resolve('threw: ' + e.message); } };
    const cyclic = {};
    cyclic.self = cyclic;
    done({
      bigint: await outcome(() => app.Echo(1n)),
      cyclic: await outcome(() => desk.call('Echo', cyclic)),
      echo: await app.Echo({ a: [1, '二', null], s: '<&>\u2028' }),
      add: await app.Add(2, 40),
      join: await app.Join(['a', null, 'c'], '-', true),
      byName: await desk.call('Add', 1, 1),
      onWindowThread: await app.OnWindowThread(),
      fail: await settle(app.Fail()),
      thrown: await settle(app.Throw()),
      unknown: await settle(desk.call('Nope', 1)),
      tooFew: await settle(app.Add(1)),
      wrongType: await settle(app.Add(1, '2')),
      fraction: await settle(app.Add(1.5, 2)),
      noToken: await settle(raw.postMessage(JSON.stringify({ op: 'call', m: 'Echo', a: [1] }))),
      notText: await settle(raw.postMessage(42)),
      notJson: await settle(raw.postMessage('{op')),
      stillAlive: await app.Add(1, 1),
    });
  )js");
  // U+2028 is a line terminator and < opens tags, so this string would change if it were pasted
  // into script or markup without escaping.
  EXPECT_EQ(r["echo"], Json::parse(R"({"a":[1,"二",null],"s":"<&>\u2028"})"));
  EXPECT_EQ(r["add"], 42);
  EXPECT_EQ(r["join"], "A--C");
  EXPECT_EQ(r["byName"], 2);
  EXPECT_EQ(r["onWindowThread"], false);
  EXPECT_EQ(r["fail"], "保存失败：磁盘已满");
  EXPECT_EQ(r["thrown"], "App.Throw 失败：boom");
  EXPECT_EQ(r["unknown"], "没有这个方法：App.Nope");
  // Arguments are checked for number first and then for type, and the message counts them from 1.
  EXPECT_EQ(r["tooFew"], "参数不对：App.Add 需要 2 个参数，收到 1 个");
  EXPECT_EQ(r["wrongType"], "参数不对：App.Add 的第 2 个参数应为整数");
  // 1.5 is refused, not rounded to 1.
  EXPECT_EQ(r["fraction"], "参数不对：App.Add 的第 1 个参数应为整数");
  // These three go straight to the message handler, past the desk object: one without a token, one
  // that is no text and one that is no JSON. Each promise must still be rejected, not left
  // pending.
  EXPECT_THAT(r["noToken"].get<std::string>(), HasSubstr("调用格式错误"));
  EXPECT_THAT(r["notText"].get<std::string>(), HasSubstr("调用格式错误"));
  EXPECT_THAT(r["notJson"].get<std::string>(), HasSubstr("调用格式错误"));
  // Called last, to show that the failures before it did not stop the bridge.
  EXPECT_EQ(r["stillAlive"], 2);
  // The wording is left open. What counts is that the call neither threw at the caller nor
  // resolved.
  for (const char* key : {"bigint", "cyclic"}) {
    SCOPED_TRACE(key);
    const std::string got = r[key].get<std::string>();
    EXPECT_FALSE(got.starts_with("threw: ") || got.starts_with("resolved: ")) << got;
  }
}

TEST_F(BridgeTest, ABlockedCallHoldsNeitherOtherCallsNorTheWindow) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  opts_.bindings.add("Block", [&]() -> core::Status {
    // While this call waits, an event must still reach the page, which
    // only happens when the window's loop turns.
    shell_->emit("blocked", "");
    std::unique_lock lock(mu);
    // The page may call Release as soon as it sees the event, before this wait begins. The
    // released flag keeps that signal from being lost, and the time limit turns a hang into a
    // readable rejection.
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; })) return core::Error("never released");
    return core::okStatus();
  });
  opts_.bindings.add("Release", [&]() -> core::Status {
    std::lock_guard lock(mu);
    // Set under the lock, so it cannot slip in between the waiter's check of the flag and its
    // going to sleep.
    released = true;
    cv.notify_all();
    return core::okStatus();
  });
  opts_.bindings.add("Ping", []() -> core::Result<std::string> { return std::string("pong"); });

  // The listener is in place before Block is called, so the event cannot come too early. Block's
  // promise is kept and not awaited until Release has run; awaiting it sooner would hold the
  // script up until the time limit.
  Json r = runPage(R"js(
    const blockedSeen = new Promise((resolve) => desk.on('blocked', resolve));
    const blocked = app.Block();
    await blockedSeen;
    const ping = await app.Ping();
    await app.Release();
    done({ ping, blocked: await settle(blocked) });
  )js");
  EXPECT_EQ(r["ping"], "pong");
  // A status without a value reaches the page as null.
  EXPECT_EQ(r["blocked"], "resolved: null");
}

TEST_F(BridgeTest, StartUpRunsBesideTheLoopAndCallsWaitForIt) {
  // Both flags start at the failing value, so a start-up that never ran cannot pass.
  std::atomic<bool> started{false};
  std::atomic<bool> startupOnWindowThread{true};
  std::mutex mu;
  std::condition_variable cv;
  bool loaded = false;
  std::thread::id windowThread = std::this_thread::get_id();
  // The probes are copied, changed in one field and set again, which leaves the others as they
  // were.
  internal::Probes p = internal::probes();
  p.loadFinished = [&] {
    std::lock_guard lock(mu);
    loaded = true;
    cv.notify_all();
  };
  internal::setProbes(p);
  // The start-up holds on until the page has loaded, which needs the loop;
  // the page's first call, made while it loads, must wait for it.
  startup_ = [&](std::shared_ptr<Shell> shell) {
    startupOnWindowThread = std::this_thread::get_id() == windowThread;
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return loaded; });
    // The result of the wait is not used; loaded is read again under the lock, so a timeout leaves
    // started false and the page sees it.
    started = shell != nullptr && loaded;
  };
  opts_.bindings.add("Started", [&]() -> core::Result<bool> { return started.load(); });
  Json r = runPage("done({ started: await app.Started() });");
  EXPECT_EQ(r["started"], true);
  EXPECT_FALSE(startupOnWindowThread);
}

TEST_F(BridgeTest, EventsFromAnotherThreadArriveInOrder) {
  // Lives outside the handler because Fire returns while the thread is still emitting. It has to
  // be joined before it goes out of scope, since destroying a joinable thread ends the program.
  std::thread emitter;
  opts_.bindings.add("Fire", [&](int n) -> core::Status {
    emitter = std::thread([this, n] {
      for (int i = 0; i < n; ++i) shell_->emit("n", "{\"i\":" + std::to_string(i) + "}");
      shell_->emit("none", "");
      // An unfinished object is not JSON, and the page's handler must not be called for it.
      shell_->emit("bad", "{");
      // The quote in the name and the closing tag in the payload would break out of a script
      // string if either were inserted unescaped.
      shell_->emit("quote\"name", "\"</script>\"");
      // Sent last, so with order kept its arrival means that the earlier events have been
      // delivered.
      shell_->emit("end", "[]");
    });
    return core::okStatus();
  });
  // noneArg starts as 'unset' so that a handler that never ran differs from one called with
  // undefined. The removed handler is taken off before Fire, so it must count no calls.
  Json r = runPage(R"js(
    const got = [];
    let removedCalls = 0, noneArg = 'unset', badCalls = 0, quoted = null;
    const removed = () => { removedCalls++; };
    desk.on('n', (p) => got.push(p.i));
    desk.on('n', removed);
    desk.off('n', removed);
    desk.on('none', (p) => { noneArg = typeof p; });
    desk.on('bad', () => { badCalls++; });
    desk.on('quote"name', (p) => { quoted = p; });
    desk.on('end', () => done({ got, removedCalls, noneArg, badCalls, quoted }));
    await app.Fire(500);
  )js");
  emitter.join();
  std::vector<int> want(500);
  for (int i = 0; i < 500; ++i) want[i] = i;
  EXPECT_EQ(r["got"].get<std::vector<int>>(), want);
  EXPECT_EQ(r["removedCalls"], 0);
  EXPECT_EQ(r["noneArg"], "undefined");
  EXPECT_EQ(r["badCalls"], 0);
  EXPECT_EQ(r["quoted"], "</script>");
}

}  // namespace
}  // namespace tevako::deskshell
