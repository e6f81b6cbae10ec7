#include "httpx/loopback.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <httplib.h>

#include "core/text.h"

namespace tevako::httpx {

namespace {

// Runs a callback exactly once: when asked, or at the latest when the last
// copy of the reply's content provider is dropped (a reply whose body was
// never asked for still hands its result over).
class Once {
 public:
  explicit Once(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Once() { run(); }
  void run() {
    if (fn_) {
      auto fn = std::move(fn_);
      fn_ = nullptr;
      fn();
    }
  }

 private:
  std::function<void()> fn_;
};

// What a sign-in callback may carry: a few KiB of query or form at most.
// A larger body is refused unread.
constexpr size_t kMaxBody = 64 * 1024;

// An open file whose bytes a reply streams; closed with the last copy of
// the content provider.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Chunks in which a file body is read and written.
constexpr size_t kFileChunk = 64 * 1024;

}  // namespace

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, std::string host, int port)
    : server_(std::move(server)), host_(std::move(host)), port_(port) {}

core::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Listen(const std::string& host, int port) {
  auto server = std::make_unique<httplib::Server>();
  // httplib also sets SO_REUSEPORT by default, which would let this server
  // share a port another program listens on; only SO_REUSEADDR is wanted.
  server->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // One reply per connection: an idle kept-alive browser connection would
  // otherwise hold Close() for seconds.
  server->set_keep_alive_max_count(1);
  // A connection that carries no request is given up after a second. Browsers
  // open such spare connections, and Close() waits for every open one: with
  // httplib's 5 s the sign-in would sit that long after its result was in.
  // On loopback a real request follows its connect at once.
  server->set_keep_alive_timeout(1);
  // httplib reads bodies of any size by default.
  server->set_payload_max_length(kMaxBody);
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = server->bind_to_any_port(host);
  } else if (!server->bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    int err = errno;
    return core::Error(fmt::format("bind {}:{}: {}", host, port,
                                   err ? std::strerror(err) : "无法监听"));
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(server), host, bound));
}

LoopbackServer::~LoopbackServer() { Close(); }

std::string LoopbackServer::address() const {
  std::string h = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return h + ":" + std::to_string(port_);
}

bool LoopbackServer::ownHost(std::string_view host) const {
  // A web page whose name was made to resolve to this machine (DNS
  // rebinding) reaches the server with its own name in Host; the browser's
  // real visits name the loopback address or localhost.
  std::string port = ":" + std::to_string(port_);
  if (host.ends_with(port)) host.remove_suffix(port.size());
  std::string lower = core::text::lowerAscii(host);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]" ||
         lower == core::text::lowerAscii(host_) || lower == "[" + core::text::lowerAscii(host_) + "]";
}

void LoopbackServer::Serve(LoopbackHandler handler) {
  auto h = std::make_shared<const LoopbackHandler>(std::move(handler));
  // Runs before httplib reads any body, so a request for another host is
  // refused without taking what it sends.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (ownHost(req.get_header_value("Host"))) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("forbidden", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto all = [h](const httplib::Request& req, httplib::Response& res) {
    LoopbackRequest lr;
    lr.method = req.method;
    lr.path = req.path;
    lr.target = req.target;
    auto q = req.target.find('?');
    if (q != std::string::npos) lr.query = parseQuery(std::string_view(req.target).substr(q + 1));
    lr.origin = req.get_header_value("Origin");
    lr.range = req.get_header_value("Range");
    lr.ifModifiedSince = req.get_header_value("If-Modified-Since");
    LoopbackReply reply;
    (*h)(lr, reply);
    res.status = reply.status;
    std::string type = "text/plain; charset=utf-8";
    for (const auto& [k, v] : reply.headers) {
      if (k.size() == 12 && strncasecmp(k.c_str(), "Content-Type", 12) == 0) {
        type = v;
      } else {
        res.set_header(k, v);
      }
    }
    auto once = std::make_shared<Once>(std::move(reply.afterWrite));
    if (!reply.file.empty()) {
      int fd = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        const_cast<httplib::Ranges&>(req.ranges).clear();
        res.status = 404;
        res.set_content("404 page not found", "text/plain; charset=utf-8");
        return;
      }
      auto file = std::make_shared<OpenFile>(fd);
      const size_t size = static_cast<size_t>(st.st_size);
      if (res.status == 200 && !req.ranges.empty()) {
        // httplib cuts the requested ranges out of the provider's bytes and
        // writes Content-Range itself, but takes their ends as given: make
        // them fit the file first (a suffix counted from its end, an end
        // past it cut), and refuse ranges that start beyond it.
        auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
        const auto last = static_cast<ssize_t>(size) - 1;
        bool fits = true;
        for (auto& [first, end] : ranges) {
          if (first < 0) {
            if (end <= 0) fits = false;
            first = std::max<ssize_t>(0, static_cast<ssize_t>(size) - end);
            end = last;
          } else if (end < 0 || end > last) {
            end = last;
          }
          if (first > last) fits = false;
        }
        if (!fits) {
          ranges.clear();
          res.status = 416;
          res.set_header("Content-Range", fmt::format("bytes */{}", size));
          res.set_content("", type);
          return;
        }
        res.status = 206;
      } else {
        const_cast<httplib::Ranges&>(req.ranges).clear();
      }
      if (size == 0) {
        res.set_content("", type);
        return;
      }
      res.set_content_provider(size, type, [file, once, size](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string buf(std::min(length, kFileChunk), '\0');
        ssize_t n = ::pread(file->fd(), buf.data(), buf.size(), static_cast<off_t>(offset));
        if (n <= 0) return false;  // the file shrank or failed: end the connection
        sink.write(buf.data(), static_cast<size_t>(n));
        if (offset + static_cast<size_t>(n) >= size) once->run();
        return true;
      });
      return;
    }
    // Only file bodies are cut into ranges; any other reply goes whole.
    const_cast<httplib::Ranges&>(req.ranges).clear();
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    if (body->empty()) {
      res.set_content("", type);
      return;  // `once` runs as the handler's copy goes
    }
    res.set_content_provider(body->size(), type,
                             [body, once](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(body->data() + offset, length);
                               if (offset + length >= body->size()) once->run();
                               return true;
                             });
  };
  // A body is read (and dropped: the pages answer by the query) only up to
  // kMaxBody; a larger one, announced or chunked, gets 413 unread.
  auto withBody = [all](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    bool tooLarge = false;
    if (req.has_header("Content-Length")) {
      const std::string announced = req.get_header_value("Content-Length");
      tooLarge = announced.size() > 9 || std::strtoull(announced.c_str(), nullptr, 10) > kMaxBody;
    }
    size_t got = 0;
    auto count = [&](const char*, size_t n) {
      got += n;
      tooLarge = got > kMaxBody;
      return !tooLarge;
    };
    if (!tooLarge) {
      // httplib reads a form's parts only through the two-callback form.
      if (req.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData&) { return true; }, count);
      } else {
        reader(count);
      }
    }
    if (tooLarge) {
      res.status = 413;
      res.set_content("payload too large", "text/plain; charset=utf-8");
      return;
    }
    all(req, res);
  };
  // httplib takes the reading handlers whenever a body may come (and a
  // DELETE without Content-Length to the plain one).
  server_->Get(".*", all);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", withBody);
  server_->Delete(".*", all);
  server_->Options(".*", all);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() only takes once its accept loop runs; wait for that so
  // a Stop() from now on always ends it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lk(mu_);
  serving_ = true;
  if (stopped_) server_->stop();
}

void LoopbackServer::Stop() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  if (serving_) server_->stop();
}

void LoopbackServer::Close() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tevako::httpx
