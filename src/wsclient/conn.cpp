#include "wsclient/conn.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "httpx/url.h"

namespace tevako::wsclient {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

namespace {

// Where a connection goes, parsed once; `label` names it in errors without
// the query, which may carry a token.
struct Target {
  bool tls = false;
  std::string host;      // without brackets
  std::string port;      // effective port
  std::string hostPort;  // the Host header
  std::string target;    // path and query
  std::string label;     // scheme "://" hostPort path
};

core::Result<Target> parseTarget(std::string_view url) {
  auto u = httpx::parseUrl(url);
  if (!u.ok()) return core::Error("WebSocket 地址无效");
  Target t;
  if (u->scheme == "wss") {
    t.tls = true;
  } else if (u->scheme != "ws") {
    return core::Error("WebSocket 地址必须以 ws:// 或 wss:// 开头");
  }
  if (!u->hasAuthority || u->host.empty()) return core::Error("WebSocket 地址没有主机");
  t.host = u->host;
  t.port = u->port.empty() ? (t.tls ? "443" : "80") : u->port;
  t.hostPort = u->hostPort();
  t.target = u->rawPath.empty() ? "/" : u->rawPath;
  t.label = u->scheme + "://" + t.hostPort + t.target;
  if (u->hasQuery) t.target += "?" + u->rawQuery;
  return t;
}

bool isIpAddress(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// The connection's state, driven by one I/O thread: every operation on the
// stream runs there, so a read and a write of two caller threads never touch
// the TLS state at once (OpenSSL's objects are not safe for that).
struct Conn::Impl {
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  std::thread thread;
  std::string label;
  size_t readLimit = 0;
  std::atomic<bool> closed{false};
  bool tooLarge = false;  // I/O thread only, read after the read completes
  std::mutex writeMu;  // one write at a time; Beast allows one pending write
  beast::flat_buffer readBuf;

  Impl() { thread = std::thread([this] { ioc.run(); }); }
  virtual ~Impl() {
    // Subclasses close their stream first; pending handlers then finish with
    // errors and run() returns once nothing is left.
    work.reset();
    if (thread.joinable()) thread.join();
  }

  // All of these run on the I/O thread.
  virtual void closeStream() = 0;
  virtual void startDial(const Target& t, std::function<void(error_code)> done) = 0;
  virtual void startRead(std::function<void(error_code, size_t)> done) = 0;
  virtual void startWrite(const std::string& text, std::function<void(error_code)> done) = 0;

  // Runs `fn` on the I/O thread and blocks for its value.
  template <class T, class F>
  T onIo(F fn) {
    std::promise<T> p;
    auto f = p.get_future();
    net::post(ioc, [&] { fn(p); });
    return f.get();
  }

  void close() {
    closed = true;
    net::post(ioc, [this] { closeStream(); });
  }

  core::Error failure(std::string_view what, const error_code& ec) const {
    return core::Error("WebSocket " + std::string(what) + " " + label + ": " + ec.message());
  }
};

namespace {

template <class WS>
struct StreamImpl : Conn::Impl {
  std::optional<ssl::context> tlsCtx;
  tcp::resolver resolver{ioc};
  std::unique_ptr<WS> ws;

  ~StreamImpl() override {
    net::post(ioc, [this] { closeStream(); });
    work.reset();
    if (thread.joinable()) thread.join();
  }

  void closeStream() override {
    if (!ws) return;
    resolver.cancel();
    beast::get_lowest_layer(*ws).close();
  }

  // Reads a message piece by piece so that one over the limit is noticed
  // after limit + 1 bytes: the stream is then closed at once. (Beast's own
  // message limit would answer with a closing handshake, whose outcome hides
  // the reason.)
  void startRead(std::function<void(error_code, size_t)> done) override {
    auto shared = std::make_shared<std::function<void(error_code, size_t)>>(std::move(done));
    readMore(shared);
  }

  void readMore(std::shared_ptr<std::function<void(error_code, size_t)>> done) {
    const size_t room = readLimit + 1 - std::min(readBuf.size(), readLimit);
    ws->async_read_some(readBuf, room, [this, done](error_code ec, size_t) {
      if (ec) return (*done)(ec, 0);
      if (readBuf.size() > readLimit) {
        tooLarge = true;
        closeStream();
        return (*done)(net::error::message_size, 0);
      }
      if (ws->is_message_done()) return (*done)(ec, readBuf.size());
      readMore(done);
    });
  }

  void startWrite(const std::string& text, std::function<void(error_code)> done) override {
    ws->text(true);
    ws->async_write(net::buffer(text), [done = std::move(done)](error_code ec, size_t) { done(ec); });
  }

  void startDial(const Target& t, std::function<void(error_code)> done) override {
    auto shared = std::make_shared<std::function<void(error_code)>>(std::move(done));
    resolver.async_resolve(t.host, t.port, [this, t, shared](error_code ec, tcp::resolver::results_type res) {
      if (ec) return (*shared)(ec);
      beast::get_lowest_layer(*ws).async_connect(res, [this, t, shared](error_code ec, const tcp::endpoint&) {
        if (ec) return (*shared)(ec);
        afterConnect(t, shared);
      });
    });
  }

  void afterConnect(const Target& t, std::shared_ptr<std::function<void(error_code)>> done);

  void upgrade(const Target& t, std::shared_ptr<std::function<void(error_code)>> done) {
    // Time-outs are ours (the dial timer, the write deadline); the peer's
    // silence is noticed by our own keep-alive writes.
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = websocket::stream_base::none();
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws->set_option(opt);
    ws->read_message_max(0);  // no limit of Beast's: readMore keeps ours
    ws->async_handshake(t.hostPort, t.target, [done](error_code ec) { (*done)(ec); });
  }
};

using PlainWS = websocket::stream<beast::tcp_stream>;
using TlsWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <>
void StreamImpl<PlainWS>::afterConnect(const Target& t,
                                       std::shared_ptr<std::function<void(error_code)>> done) {
  upgrade(t, std::move(done));
}

template <>
void StreamImpl<TlsWS>::afterConnect(const Target& t,
                                     std::shared_ptr<std::function<void(error_code)>> done) {
  SSL* s = ws->next_layer().native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  if (isIpAddress(t.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
  } else {
    SSL_set_tlsext_host_name(s, t.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), 0);
  }
  ws->next_layer().async_handshake(ssl::stream_base::client, [this, t, done](error_code ec) {
    if (ec) return (*done)(ec);
    upgrade(t, done);
  });
}

core::Result<ssl::context> tlsContext(const Options& o) {
  try {
    ssl::context c(ssl::context::tls_client);
    c.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    c.set_verify_mode(ssl::verify_peer);
    if (!o.caFile.empty()) {
      c.load_verify_file(o.caFile);
    } else if (!o.caPem.empty()) {
      c.add_certificate_authority(net::buffer(o.caPem));
    } else {
      c.set_default_verify_paths();
    }
    return c;
  } catch (const std::exception& e) {
    return core::Error(std::string("WebSocket 证书设置失败: ") + e.what());
  }
}

}  // namespace

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conn::~Conn() { impl_.reset(); }

core::Result<std::unique_ptr<Conn>> Conn::dial(const core::Context& ctx, std::string_view url,
                                               const Options& options) {
  TEVAKO_ASSIGN_OR_RETURN(Target t, parseTarget(url));
  if (auto err = ctx.err()) return *err;

  std::unique_ptr<Impl> impl;
  if (t.tls) {
    TEVAKO_ASSIGN_OR_RETURN(ssl::context tc, tlsContext(options));
    auto s = std::make_unique<StreamImpl<TlsWS>>();
    s->tlsCtx.emplace(std::move(tc));
    s->ws = std::make_unique<TlsWS>(s->ioc, *s->tlsCtx);
    impl = std::move(s);
  } else {
    auto s = std::make_unique<StreamImpl<PlainWS>>();
    s->ws = std::make_unique<PlainWS>(s->ioc);
    impl = std::move(s);
  }
  impl->label = t.label;
  impl->readLimit = options.readLimit;

  // The dial ends with the first of: its own completion, the handshake
  // time-out, the context's end. The latter two close the stream, which
  // fails whatever step is pending.
  // The flag outlives this call: a timer handler already queued when the
  // dial completes still runs afterwards.
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  Impl* raw = impl.get();
  auto registration = ctx.onDone([raw] { raw->close(); });
  error_code ec = impl->onIo<error_code>([&](std::promise<error_code>& p) {
    auto timer = std::make_shared<net::steady_timer>(impl->ioc);
    if (options.handshakeTimeout.count() > 0) {
      timer->expires_after(options.handshakeTimeout);
      timer->async_wait([raw, timedOut, timer](error_code e) {
        if (e) return;
        *timedOut = true;
        raw->closeStream();
      });
    }
    impl->startDial(t, [&p, timer](error_code e) {
      timer->cancel();
      p.set_value(e);
    });
  });
  registration = core::Context::Registration();
  if (ec) {
    if (auto err = ctx.err()) return *err;
    if (*timedOut) return core::Error(core::kDeadlineExceeded, "WebSocket 握手超时 " + t.label);
    return impl->failure("连接", ec);
  }
  if (impl->closed) return core::Error(kErrClosed);
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

core::Result<std::string> Conn::read() {
  Impl& im = *impl_;
  if (im.closed) return core::Error(kErrClosed);
  auto [ec, n] = im.onIo<std::pair<error_code, size_t>>([&](std::promise<std::pair<error_code, size_t>>& p) {
    im.startRead([&p](error_code e, size_t n) { p.set_value({e, n}); });
  });
  if (ec) {
    if (im.tooLarge) {
      im.readBuf.consume(im.readBuf.size());
      close();
      return core::Error(kErrTooLarge, "WebSocket 消息过大，连接已断开 " + im.label);
    }
    if (im.closed || ec == websocket::error::closed || ec == net::error::operation_aborted) {
      close();
      return core::Error(kErrClosed);
    }
    close();
    return im.failure("读取", ec);
  }
  std::string out = beast::buffers_to_string(im.readBuf.data());
  im.readBuf.consume(im.readBuf.size());
  (void)n;
  return out;
}

core::Status Conn::writeText(std::string_view text, std::chrono::milliseconds deadline) {
  Impl& im = *impl_;
  std::lock_guard lk(im.writeMu);
  if (im.closed) return core::Error(kErrClosed);
  std::string copy(text);  // lives until the write completes (we wait for it)
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  error_code ec = im.onIo<error_code>([&](std::promise<error_code>& p) {
    auto timer = std::make_shared<net::steady_timer>(im.ioc);
    timer->expires_after(deadline);
    timer->async_wait([&im, timedOut, timer](error_code e) {
      if (e) return;
      *timedOut = true;
      im.closed = true;
      im.closeStream();
    });
    im.startWrite(copy, [&p, timer](error_code e) {
      timer->cancel();
      p.set_value(e);
    });
  });
  if (*timedOut) return core::Error(kErrWriteTimeout, "WebSocket 写入超时 " + im.label);
  if (ec) {
    if (im.closed) return core::Error(kErrClosed);
    close();
    return im.failure("写入", ec);
  }
  return {};
}

void Conn::close() { impl_->close(); }

}  // namespace tevako::wsclient
