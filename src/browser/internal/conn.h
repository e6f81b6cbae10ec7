// One DevTools connection over the browser's pipe: commands go to its
// descriptor 3, replies and events come back on its descriptor 4, each
// message a JSON text ended by a NUL byte. Nothing else on the machine can
// reach the browser this way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "core/piped_process.h"

namespace tevako::browser::internal {

using Json = nlohmann::json;

// The kind of every error of a connection that has ended (the browser
// exited, closed its pipe or spoke something that is not the protocol).
inline constexpr core::ErrorKind kConnectionEnded{"browser connection ended"};

// Largest message accepted from the browser; a longer one ends the
// connection rather than growing without bound.
inline constexpr size_t kMaxMessageBytes = 256u << 20;

class Conn {
 public:
  using Listener = std::function<void(const std::string& method, const Json& params)>;

  // Takes the started browser and starts the thread that reads its
  // replies, events and output. At most `outputCap` bytes of output are
  // kept (the rest is read and dropped so the browser never blocks).
  static std::shared_ptr<Conn> start(std::unique_ptr<core::PipedProcess> proc, size_t outputCap = 64 << 10);
  // Ends the connection (the browser is killed) and joins the thread.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends `method` with `params` (an object; null sends none) to the
  // browser, or to the attached target `sessionId`, and waits for the reply.
  // Returns the reply's "result" object. Errors: the protocol's error reply
  // ("<method>: <message> (<code>)"), the connection's end (kind
  // kConnectionEnded) or the end of `ctx` (its own error), whichever comes
  // first. Every text in `params` is overwritten once sent, so a secret
  // typed into a page leaves no copy here. Thread-safe.
  core::Result<Json> call(const core::Context& ctx, std::string_view method, Json params,
                          std::string_view sessionId = {});

  // The session id that listens to the events of every session.
  static constexpr std::string_view kEverySession = "*";

  // Calls `fn` on the reading thread for each event of `sessionId` ("" for
  // the browser's own, kEverySession for all), after the listeners added
  // before it. `fn` must be quick and must not call the connection.
  // Returns a handle for unlisten.
  uint64_t listen(std::string sessionId, Listener fn);
  // Removes a listener; when it returns, the listener is not running and
  // will not run again.
  void unlisten(uint64_t id);

  // True once the connection has ended; endReason says why.
  bool ended() const;
  std::optional<core::Error> endReason() const;
  // Ends the connection: the browser's process group is killed, waiting
  // calls fail. Idempotent.
  void close();
  // Waits (bounded) until the browser's output has reached its end.
  void waitOutputEnd(std::chrono::milliseconds bound);
  // What the browser wrote to its standard output and error so far.
  std::string output() const;
  pid_t pid() const { return proc_->pid(); }

 private:
  struct Pending;
  explicit Conn(std::unique_ptr<core::PipedProcess> proc, size_t outputCap);
  void readLoop();
  void end(core::Error reason);
  void dispatch(std::string_view text);
  core::Status writeMessage(const core::Context& ctx, const std::string& msg);

  std::unique_ptr<core::PipedProcess> proc_;
  const size_t outputCap_;
  int wakeFd_ = -1;  // eventfd that tells the reader to stop
  std::thread reader_;

  mutable std::mutex mu_;
  std::condition_variable outputCv_;
  int64_t nextId_ = 1;                                  // guarded by mu_
  std::map<int64_t, std::shared_ptr<Pending>> pending_;  // guarded by mu_
  std::optional<core::Error> ended_;                    // guarded by mu_
  std::string output_;                                  // guarded by mu_
  bool outputDone_ = false;                             // guarded by mu_

  std::mutex writeMu_;  // one message on the pipe at a time

  std::mutex listenMu_;  // held while listeners run
  uint64_t nextListener_ = 1;                                       // guarded by listenMu_
  std::map<uint64_t, std::pair<std::string, Listener>> listeners_;  // guarded by listenMu_
};

}  // namespace tevako::browser::internal
