/*
 * Runs the browser's DevTools pipe with one reading thread per connection. Callers write a command
 * on their own thread and then sleep on a Pending slot; the reader cuts the reply stream at NUL
 * bytes, matches replies to slots by id and passes events to listeners. The ways of ending meet in
 * end, which keeps the first reason, kills the browser, fails the waiting calls and wakes the
 * reader through wakeFd_. mu_ is released before a slot's own mutex is taken, so the two are not
 * held together.
 */
#include "browser/internal/conn.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"

namespace tevako::browser::internal {

namespace {

using Clock = core::Context::Clock;

void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
}

// Overwrites every text inside `j`, keys excepted (they are protocol names).
void wipeStrings(Json& j) {
  if (j.is_string()) {
    // A reference is needed: get would return a copy and leave the stored text as it was.
    wipe(j.get_ref<std::string&>());
  } else if (j.is_structured()) {
    for (auto& child : j) wipeStrings(child);
  }
}

}  // namespace

// One waiting call. The caller, pending_ and the cancellation callback share it, so a late reply
// or cancellation can still touch it after the caller has returned.
struct Conn::Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<core::Result<Json>> result;  // guarded by mu
  bool ctxDone = false;                      // guarded by mu
};

std::shared_ptr<Conn> Conn::start(std::unique_ptr<core::PipedProcess> proc, size_t outputCap) {
  std::shared_ptr<Conn> c(new Conn(std::move(proc), outputCap));
  // Started only once the constructor has finished, as the loop uses wakeFd_ and members declared
  // after reader_. The pointer is raw because a shared one would keep the connection alive from
  // its own thread.
  c->reader_ = std::thread([raw = c.get()] { raw->readLoop(); });
  return c;
}

Conn::Conn(std::unique_ptr<core::PipedProcess> proc, size_t outputCap)
    : proc_(std::move(proc)), outputCap_(outputCap) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Our end only: a browser that stops reading must not block a caller
  // past its deadline.
  int fl = ::fcntl(proc_->commandFd(), F_GETFL);
  if (fl >= 0) ::fcntl(proc_->commandFd(), F_SETFL, fl | O_NONBLOCK);
}

Conn::~Conn() {
  close();
  // The join comes before wakeFd_ is closed, since the reader polls that descriptor until its loop
  // ends.
  if (reader_.joinable()) reader_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool Conn::ended() const {
  std::lock_guard lock(mu_);
  return ended_.has_value();
}

std::optional<core::Error> Conn::endReason() const {
  std::lock_guard lock(mu_);
  return ended_;
}

std::string Conn::output() const {
  std::lock_guard lock(mu_);
  return output_;
}

void Conn::waitOutputEnd(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  outputCv_.wait_for(lock, bound, [&] { return outputDone_; });
}

void Conn::close() { end(core::Error(kConnectionEnded, "browser connection closed")); }

void Conn::end(core::Error reason) {
  std::map<int64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = reason;
    // Taken under the same lock that sets ended_: a call either registered before and is failed
    // below, or sees ended_ and does not register. None is left waiting.
    failed.swap(pending_);
  }
  proc_->kill();
  uint64_t one = 1;
  // Nothing reads this count back, so the descriptor stays readable and the reader finds it at its
  // next poll even if it is busy now.
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  for (auto& [id, p] : failed) {
    std::lock_guard lock(p->mu);
    p->result = reason;
    p->cv.notify_all();
  }
}

uint64_t Conn::listen(std::string sessionId, Listener fn) {
  std::lock_guard lock(listenMu_);
  uint64_t id = nextListener_++;
  listeners_.emplace(id, std::make_pair(std::move(sessionId), std::move(fn)));
  return id;
}

// Taking listenMu_ waits out a dispatch in progress. A listener calling this would try to lock a
// mutex its own thread already holds.
void Conn::unlisten(uint64_t id) {
  std::lock_guard lock(listenMu_);
  listeners_.erase(id);
}

core::Status Conn::writeMessage(const core::Context& ctx, const std::string& msg) {
  // Held for the whole message, since a long one may take several writes and another call's bytes
  // must not land between them.
  std::lock_guard lock(writeMu_);
  std::string_view rest(msg.data(), msg.size() + 1);  // with the closing NUL
  std::optional<Clock::time_point> deadline = ctx.deadline();
  while (!rest.empty()) {
    if (ended()) return *endReason();
    if (auto e = ctx.err()) return *e;
    ssize_t n = proc_->writeCommands(rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The browser stopped reading: its reply never comes, and the reader
    // reports why the connection ended (or the caller's deadline passes).
    if (n < 0 && errno == EPIPE) return core::okStatus();
    if (n < 0 && errno != EAGAIN) {
      core::Error e = core::osError("writing to the browser", errno);
      end(core::Error(kConnectionEnded, e.message()));
      return *endReason();
    }
    // The pipe is full: wait in short slices so cancellation is seen too.
    int waitMs = 50;
    if (deadline) {
      // Rounding up keeps a remainder such as 0.4 ms from becoming 0 and ending the wait early.
      // With 120 ms left the slice is 50, with 20 left it is 20.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ctx.err().value_or(core::Error(core::kDeadlineExceeded));
      waitMs = static_cast<int>(std::min<int64_t>(left, 50));
    }
    pollfd p{proc_->commandFd(), POLLOUT, 0};
    ::poll(&p, 1, waitMs);
  }
  return core::okStatus();
}

core::Result<Json> Conn::call(const core::Context& ctx, std::string_view method, Json params,
                              std::string_view sessionId) {
  if (auto e = ctx.err()) return *e;
  auto p = std::make_shared<Pending>();
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (ended_) return *ended_;
    id = nextId_++;
    // Registered before writing, because the reader may get the reply before writeMessage returns.
    pending_.emplace(id, p);
  }
  Json msg = {{"id", id}, {"method", std::string(method)}};
  if (!params.is_null()) msg["params"] = std::move(params);
  if (!sessionId.empty()) msg["sessionId"] = std::string(sessionId);
  // Invalid UTF-8 is replaced, where the default handler would throw. Control characters are
  // escaped, so no raw NUL can appear inside the text and split the message.
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  core::Status sent = writeMessage(ctx, text);
  wipe(text);
  if (msg.contains("params")) wipeStrings(msg["params"]);
  // Erases nothing when dispatch or end has already taken the slot.
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  if (!sent.ok()) {
    forget();
    return sent.error();
  }

  // Cancellation wakes the waiter; a deadline is waited for directly.
  // ctx.err() may run the context's callbacks on this thread, so it is
  // asked only with p->mu released.
  core::Context::Registration reg = ctx.onDone([p] {
    std::lock_guard lock(p->mu);
    p->ctxDone = true;
    p->cv.notify_all();
  });
  std::optional<Clock::time_point> deadline = ctx.deadline();
  for (;;) {
    {
      std::unique_lock lock(p->mu);
      auto ready = [&] { return p->result.has_value() || p->ctxDone; };
      if (deadline) {
        p->cv.wait_until(lock, *deadline, ready);
      } else {
        p->cv.wait(lock, ready);
      }
      // The result is looked at before the context, so a reply that came in just at the deadline
      // is still returned.
      if (p->result) return std::move(*p->result);
    }
    if (auto e = ctx.err()) {
      forget();
      return *e;
    }
  }
}

void Conn::dispatch(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    end(core::Error(kConnectionEnded,
                    fmt::format("the browser sent a message that is not JSON ({} bytes)", text.size())));
    return;
  }
  if (auto it = msg.find("id"); it != msg.end() && it->is_number_integer()) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto found = pending_.find(it->get<int64_t>());
      if (found == pending_.end()) return;  // its caller gave up
      p = found->second;
      pending_.erase(found);
    }
    std::string method;
    // A reply with neither an "error" object nor a "result" yields this empty object.
    core::Result<Json> result = Json::object();
    if (auto err = msg.find("error"); err != msg.end() && err->is_object()) {
      std::string message = err->value("message", std::string("error"));
      int64_t code = err->contains("code") && (*err)["code"].is_number_integer() ? (*err)["code"].get<int64_t>() : 0;
      // An error with message "No node" and code -32000 becomes "No node (-32000)"; a missing or
      // non-integer code shows as 0.
      result = core::Error(fmt::format("{} ({})", message, code));
    } else if (auto res = msg.find("result"); res != msg.end()) {
      result = std::move(*res);
    }
    std::lock_guard lock(p->mu);
    p->result = std::move(result);
    p->cv.notify_all();
    return;
  }
  auto m = msg.find("method");
  if (m == msg.end() || !m->is_string()) return;
  std::string session = msg.contains("sessionId") && msg["sessionId"].is_string() ? msg["sessionId"].get<std::string>() : "";
  static const Json kEmpty = Json::object();
  const Json& params = msg.contains("params") ? msg["params"] : kEmpty;
  std::lock_guard lock(listenMu_);
  // Ids only grow and the map is sorted by them, so listeners run in the order they were added.
  for (auto& [id, entry] : listeners_) {
    if (entry.first == session || entry.first == kEverySession) {
      entry.second(m->get_ref<const std::string&>(), params);
    }
  }
}

void Conn::readLoop() {
  int replyFd = proc_->replyFd();
  int outFd = proc_->outputFd();
  bool replyOpen = true, outOpen = true;
  std::string buf;
  std::vector<char> chunk(1 << 16);
  while (replyOpen || outOpen) {
    std::vector<pollfd> fds;
    if (replyOpen) fds.push_back({replyFd, POLLIN, 0});
    if (outOpen) fds.push_back({outFd, POLLIN, 0});
    // The wake descriptor is pushed last in every round, so fds.back() is it whichever of the
    // others are still open.
    fds.push_back({wakeFd_, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      end(core::Error(kConnectionEnded, core::osError("reading from the browser", errno).message()));
      break;
    }
    if (fds.back().revents != 0) {
      // Ended: take what output is there without waiting for more.
      if (outOpen) {
        ssize_t r;
        while ((r = ::read(outFd, chunk.data(), chunk.size())) > 0) {
          std::lock_guard lock(mu_);
          // The min keeps the unsigned subtraction from wrapping. With a cap of 65536 and 65000
          // bytes kept, room is 536, so of 1000 new bytes 464 are dropped.
          size_t room = outputCap_ - std::min(outputCap_, output_.size());
          output_.append(chunk.data(), std::min(room, static_cast<size_t>(r)));
          if (r < static_cast<ssize_t>(chunk.size())) break;
        }
      }
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0 || p.fd == wakeFd_) continue;
      ssize_t r = ::read(p.fd, chunk.data(), chunk.size());
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (p.fd == outFd) {
        if (r <= 0) {
          outOpen = false;
          std::lock_guard lock(mu_);
          outputDone_ = true;
          outputCv_.notify_all();
          continue;
        }
        std::lock_guard lock(mu_);
        size_t room = outputCap_ - std::min(outputCap_, output_.size());
        output_.append(chunk.data(), std::min(room, static_cast<size_t>(r)));
        continue;
      }
      if (r <= 0) {
        replyOpen = false;
        end(core::Error(kConnectionEnded, buf.empty() ? "the browser closed its DevTools pipe"
                                                      : "the browser closed its DevTools pipe in the middle of a message"));
        continue;
      }
      buf.append(chunk.data(), static_cast<size_t>(r));
      size_t start = 0;
      // One read can hold several messages or part of one. From {"id":1}, a NUL and {"id":2 the
      // first is dispatched, and the unfinished rest stays in buf for the next read.
      for (size_t nul; (nul = buf.find('\0', start)) != std::string::npos; start = nul + 1) {
        dispatch(std::string_view(buf).substr(start, nul - start));
      }
      buf.erase(0, start);
      if (buf.size() > kMaxMessageBytes) {
        end(core::Error(kConnectionEnded, "the browser sent a message over the size limit"));
        replyOpen = false;
      }
    }
  }
  {
    // Reached on every way out of the loop, so waitOutputEnd does not wait for a thread that has
    // stopped reading.
    std::lock_guard lock(mu_);
    outputDone_ = true;
    outputCv_.notify_all();
  }
  // Does nothing when the connection has already ended. It comes before wait so that the browser
  // is killed before this thread waits for it.
  end(core::Error(kConnectionEnded, "browser connection closed"));
  proc_->wait();
}

}  // namespace tevako::browser::internal
