#include "httpx/client.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/text.h"
#include "httpx/internal/proxy.h"
#include "httpx/url.h"

namespace tevako::httpx {

namespace {

// The file SSL_CERT_FILE names, or "" when it is unset or blank.
std::string systemRootsFile() {
  const char* v = std::getenv("SSL_CERT_FILE");
  return v ? std::string(core::text::trim(v)) : std::string();
}

using Clock = core::Context::Clock;

constexpr int kMaxRedirects = 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // curl is run with CURLOPT_NOSIGNAL (signals and threads do not mix), in
    // which mode it leaves SIGPIPE alone; a peer that hangs up during a TLS
    // write would then kill the process instead of failing the request.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

std::string standardReason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header name is a token: visible characters other than the separators.
bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The numeric address of the peer of `fd`, for pinning curl's resolve.
std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
    return buf;
  }
  if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, buf, sizeof buf);
    return std::string("[") + buf + "]";
  }
  return "";
}

// The state of one exchange (one hop of a request) shared with curl's
// callbacks.
struct Exchange {
  Response head;
  bool discard = false;  // the body belongs to a redirect that will be followed
  const BodySink* sink = nullptr;
  std::optional<core::Error> sinkError;
  bool stopped = false;  // the sink asked to stop reading
  int ownFd = -1;        // the dialled connection, until curl takes it
  bool handed = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply (an interim 1xx, a redirect or the final one).
    ex->head.headers.clear();
    ex->discard = false;
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    auto sp2 = rest.find(' ');
    std::string code(rest.substr(0, sp2));
    std::string reason(sp2 == std::string_view::npos ? std::string_view() : core::text::trim(rest.substr(sp2 + 1)));
    ex->head.status = std::atoi(code.c_str());
    if (reason.empty()) reason = standardReason(ex->head.status);
    ex->head.statusLine = reason.empty() ? code : code + " " + reason;
  } else if (line.empty()) {
    // The end of a reply's headers. The body of a redirect is never the
    // answer: either the redirect is followed or its status alone answers.
    ex->discard = isRedirect(ex->head.status) && !ex->head.header("Location").empty();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && line.front() != ' ' &&
                                           line.front() != '\t') {
    ex->head.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(core::text::trim(line.substr(colon + 1))));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex->discard) return n;
  auto go = (*ex->sink)(ex->head, std::string_view(data, n));
  if (!go.ok()) {
    ex->sinkError = go.error();
    return 0;
  }
  if (!*go) {
    ex->stopped = true;
    return 0;
  }
  return n;
}

curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
  auto* ex = static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && !ex->handed && ex->ownFd >= 0) {
    ex->handed = true;
    return ex->ownFd;
  }
  // Only reached when curl needs a second connection; it connects it itself.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

int onSockopt(void* user, curl_socket_t fd, curlsocktype) {
  auto* ex = static_cast<Exchange*>(user);
  return fd == ex->ownFd ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

class Hop {
 public:
  Hop(const Settings& s, const core::Context& ctx, const core::Context& parent, std::string method,
      const Url& url, const Request& req, bool withBody)
      : s_(s), ctx_(ctx), parent_(parent), method_(std::move(method)), url_(url), req_(req),
        withBody_(withBody) {}

  // Runs the exchange; on success `ex.head` holds the reply.
  core::Status run(Exchange& ex) {
    std::string urlText = url_.toString();
    what_ = fmt::format("{} {}", method_, redactedURL(urlText));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return core::Error(what_ + ": curl 初始化失败");
    CURL* e = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_blob blob{const_cast<char*>(s_.caPem.data()), s_.caPem.size(), CURL_BLOB_COPY};
    if (!s_.caPem.empty()) curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    if (!s_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s_.caFile.c_str());
    // Without roots of its own the client trusts what SSL_CERT_FILE names,
    // as OpenSSL's own clients do: libcurl's built-in bundle path would
    // otherwise hide the variable. Verification stays on either way.
    std::string envRoots = s_.caPem.empty() && s_.caFile.empty() ? systemRootsFile() : "";
    if (!envRoots.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, envRoots.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (s_.tlsHandshakeTimeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s_.tlsHandshakeTimeout.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);

    // Method and body.
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    bool hasContentType = !headerValue(req_.headers, "Content-Type").empty();
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&](const std::string& h) {
      curl_slist* l = curl_slist_append(headers.get(), h.c_str());
      if (l) {
        (void)headers.release();
        headers.reset(l);
      }
    };
    if (withBody_ && req_.file) {
      mime.reset(curl_mime_init(e));
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, req_.file->field.c_str());
      curl_mime_filename(part, req_.file->fileName.c_str());
      curl_mime_type(part, req_.file->contentType.c_str());
      curl_mime_data(part, req_.file->data.data(), req_.file->data.size());
      curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
      if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (withBody_ && req_.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req_.body->data());
      if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
      // curl would label a body as a form; only the caller's type is sent.
      if (!hasContentType) addHeader("Content-Type:");
    } else if (method_ == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method_ == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    for (const auto& [name, value] : req_.headers) {
      if (!withBody_ && core::text::lowerAscii(name) == "content-type") continue;
      addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // No header the caller did not ask for: no "Accept: */*", and no
    // "Expect: 100-continue" pause before a larger body.
    addHeader("Accept:");
    addHeader("Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    // The connection: through the proxy curl would use, dialled by us.
    std::string proxy = internal::proxyFor(url_);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" disables curl's own look-up
    std::string dialHost;
    std::string dialAddress;
    if (proxy.empty()) {
      dialHost = url_.host;
      std::string h = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
      dialAddress = h + ":" + url_.effectivePort();
    } else {
      auto pa = internal::proxyAddress(proxy);
      if (!pa.ok()) return pa.error().wrap(what_ + ": ");
      dialAddress = *pa;
      auto hp = splitHostPort(dialAddress);
      if (!hp.ok()) return hp.error().wrap(what_ + ": ");
      dialHost = hp->first;
    }
    auto conn = DialFirstReachable(ctx_, "tcp", dialAddress, s_.dial);
    if (!conn.ok()) return contextOr(conn.error());
    ex.ownFd = conn->fd();
    std::unique_ptr<curl_slist, SlistDeleter> resolve;
    if (!isIPLiteral(dialHost)) {
      std::string peer = peerAddress(ex.ownFd);
      auto hp = splitHostPort(dialAddress);
      if (!peer.empty() && hp.ok()) {
        std::string entry = fmt::format("{}:{}:{}", dialHost, hp->second, peer);
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
      }
    }
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &ex);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, onSockopt);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &ex);

    core::Status st = perform(e, ex, errbuf);
    // curl closes a connection it took; one it never took is ours to close.
    if (ex.handed) (void)conn->release();
    return st;
  }

 private:
  // The context's own error when it ended (a client time-out worded as
  // such), else `err`.
  core::Error contextOr(const core::Error& err) const {
    if (!ctx_.done()) return err;
    if (!parent_.done() && ctx_.err()->is(core::kDeadlineExceeded)) {
      return core::Error(core::kDeadlineExceeded,
                         fmt::format("{}: 请求超时（{} 毫秒）", what_, s_.timeout.count()));
    }
    return ctx_.err()->wrap(what_ + ": ");
  }

  core::Status perform(CURL* e, Exchange& ex, const char* errbuf) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return core::Error(what_ + ": curl 初始化失败");
    CURLM* m = multi.get();
    curl_multi_add_handle(m, e);
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
      // Wakes the poll below the moment the context ends.
      auto reg = ctx_.onDone([m] { curl_multi_wakeup(m); });
      for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) {
          curl_multi_remove_handle(m, e);
          return core::Error(fmt::format("{}: {}", what_, curl_multi_strerror(mc)));
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE) {
            result = msg->data.result;
            finished = true;
          }
        }
        if (finished || ctx_.done()) break;
        long wait = 1000;
        long curlWait = -1;
        curl_multi_timeout(m, &curlWait);
        if (curlWait >= 0) wait = std::min(wait, curlWait);
        if (auto dl = ctx_.deadline()) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Clock::now()).count();
          wait = std::clamp<long>(static_cast<long>(ms) + 1, 0, wait);
        }
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait), nullptr);
      }
    }
    curl_multi_remove_handle(m, e);
    if (!finished) return contextOr(*ctx_.err());
    if (ex.sinkError) return *ex.sinkError;
    if (result == CURLE_WRITE_ERROR && ex.stopped) result = CURLE_OK;
    if (result != CURLE_OK) {
      if (ctx_.done()) return contextOr(*ctx_.err());
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(result);
      return core::Error(fmt::format("{}: {}", what_, detail));
    }
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    ex.head.status = static_cast<int>(code);
    if (ex.head.statusLine.empty()) {
      std::string reason = standardReason(ex.head.status);
      ex.head.statusLine = reason.empty() ? std::to_string(code) : fmt::format("{} {}", code, reason);
    }
    if (isRedirect(ex.head.status)) {
      char* target = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target);
      redirect_ = target ? target : "";
    }
    return {};
  }

 public:
  std::string redirect_;  // where a redirect reply points, absolute; "" for none

 private:
  const Settings& s_;
  const core::Context& ctx_;
  const core::Context& parent_;
  std::string method_;
  Url url_;
  const Request& req_;
  bool withBody_;
  std::string what_;
};

}  // namespace

bool validHeaderValue(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && core::text::lowerAscii(k) == core::text::lowerAscii(name)) return v;
  }
  return "";
}

Client Client::withTimeout(std::chrono::milliseconds timeout) const {
  Client c = *this;
  c.s_.timeout = timeout;
  return c;
}

core::Result<Response> Client::Do(const core::Context& ctx, const Request& req, size_t limit) const {
  std::string body;
  bool over = false;
  BodySink sink = [&](const Response&, std::string_view chunk) -> core::Result<bool> {
    size_t room = limit - body.size();
    if (chunk.size() > room) {
      body.append(chunk.substr(0, room));
      over = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto resp = Stream(ctx, req, sink);
  if (!resp.ok()) return resp;
  resp->body = std::move(body);
  resp->limit = limit;
  resp->overLimit = over;
  return resp;
}

core::Result<Response> Client::Stream(const core::Context& ctx, const Request& req,
                                      const BodySink& sink) const {
  globalInit();
  core::Context reqCtx = s_.timeout.count() > 0 ? ctx.withTimeout(s_.timeout) : ctx.withCancel();
  const std::string named = redactedURL(req.url);
  auto parsed = parseUrl(req.url);
  if (!parsed.ok()) return parsed.error().wrap(fmt::format("{} {}: ", req.method, named));
  Url url = *parsed;
  if (url.scheme != "http" && url.scheme != "https")
    return core::Error(fmt::format("{} {}: 只支持 http 和 https", req.method, named));
  if (url.host.empty()) return core::Error(fmt::format("{} {}: 缺少主机", req.method, named));
  // The path goes out as the caller built it: an id of "." or ".." put in
  // it would otherwise be resolved away (by curl, or by the server) and
  // the call would act on the resource above ("…/members/.." → the site).
  if (hasDotSegment(url)) return core::Error(fmt::format("{} {}: 路径里有 . 或 .. 段", req.method, named));
  // A line break in a header would end it and start one the caller never
  // wrote (a token taken from a sign-in callback, a key pasted with its
  // newline); such a request is not sent at all. The value is not quoted:
  // it is often a secret.
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name))
      return core::Error(fmt::format("{} {}: 请求头名称无效", req.method, named));
    if (!validHeaderValue(value))
      return core::Error(fmt::format("{} {}: 请求头 {} 含有控制字符", req.method, named, name));
  }
  std::string method = req.method.empty() ? "GET" : req.method;
  bool withBody = req.body.has_value() || req.file.has_value();
  for (int hop = 0;; ++hop) {
    Exchange ex;
    ex.sink = &sink;
    Hop h(s_, reqCtx, ctx, method, url, req, withBody);
    TEVAKO_RETURN_IF_ERROR(h.run(ex));
    ex.head.url = url.toString();
    if (h.redirect_.empty()) return std::move(ex.head);
    auto next = parseUrl(h.redirect_);
    // A redirect that leaves the origin (another host or port, or https to
    // http) is not followed: its reply stands, and no credential travels on.
    if (!next.ok() || !sameOrigin(url, *next) || hop + 1 > kMaxRedirects) {
      if (next.ok() && sameOrigin(url, *next))
        return core::Error(fmt::format("{} {}: 重定向超过 {} 次", req.method, named, kMaxRedirects));
      return std::move(ex.head);
    }
    if (ex.head.status == 301 || ex.head.status == 302 || ex.head.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      withBody = false;
    }
    url = *next;
  }
}

Client NewHTTPClient(std::chrono::milliseconds timeout) {
  Settings s;
  s.timeout = timeout;
  return Client(std::move(s));
}

}  // namespace tevako::httpx
