// The HTTP client of the service clients, on libcurl.
//
// Every request verifies the server's certificate and host name, speaks only
// http and https, takes its proxy from the environment the way curl does,
// and opens its connection through DialFirstReachable. Redirects are followed
// only within the origin of the request (same scheme, host and port), at most
// 10 times; a redirect elsewhere is returned as the reply it is. A request
// ends at once when its context ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "httpx/dialer.h"

namespace tevako::httpx {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` (compared without letter case), or "".
std::string headerValue(const Headers& headers, std::string_view name);

// True when `value` may go into a request header: it holds no control
// character (a CR or LF would end the header and start another).
bool validHeaderValue(std::string_view value);

// One file part of a multipart/form-data body.
struct FilePart {
  std::string field;        // form field name, e.g. "file"
  std::string fileName;     // as the part header names it
  std::string contentType;  // e.g. "application/octet-stream"
  std::string data;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given; nothing else is added but what the protocol needs
  // (Host, Content-Length, the accepted encodings). A name that is not a
  // token or a value that fails validHeaderValue fails the request before
  // anything is sent.
  Headers headers;
  // The body; none sends no body.
  std::optional<std::string> body;
  // When set, the body is a multipart form holding this one part, and the
  // Content-Type with its boundary is set here (`body` is ignored).
  std::optional<FilePart> file;
};

struct Response {
  int status = 0;
  // The code and its reason phrase, e.g. "502 Bad Gateway" (the standard
  // phrase where the protocol carries none).
  std::string statusLine;
  Headers headers;
  // The URL that answered (after redirects within the origin).
  std::string url;
  // What was read of the body: at most `limit` bytes for Client::Do;
  // empty for Client::Stream.
  std::string body;
  size_t limit = 0;
  // The body went on past `limit`; reading stopped there.
  bool overLimit = false;

  std::string header(std::string_view name) const { return headerValue(headers, name); }
};

// Takes the body of the final reply piece by piece; `head` has its status
// and headers. Returns true to read on, false to stop reading (the request
// then succeeds with what was read), or an error that ends the request.
using BodySink = std::function<core::Result<bool>(const Response& head, std::string_view chunk)>;

struct Settings {
  // Bounds the whole request: connecting, sending, waiting and reading the
  // body. Zero: no bound but the caller's context.
  std::chrono::milliseconds timeout{0};
  // Bounds the TLS handshake (and a proxy's tunnel set-up); zero: none.
  std::chrono::milliseconds tlsHandshakeTimeout{0};
  // Roots to trust instead of the system's, as a PEM file or PEM text (the
  // test CA); verification itself is never switched off. With neither set,
  // the file SSL_CERT_FILE names is trusted when it is set.
  std::string caFile;
  std::string caPem;
  // How connections are opened.
  DialHooks dial = defaultDialHooks();
};

// A value: copies share nothing and may be used from any thread.
class Client {
 public:
  Client() = default;
  explicit Client(Settings s) : s_(std::move(s)) {}

  const Settings& settings() const { return s_; }
  // A copy with another overall time limit.
  Client withTimeout(std::chrono::milliseconds timeout) const;

  // Sends `req` and reads at most `limit` bytes of the final reply's body;
  // a longer body sets overLimit. Fails with the transport's error ("<method>
  // <url>: …"), with the context's error (kind kCanceled or
  // kDeadlineExceeded) when it ended, or with kDeadlineExceeded when the
  // client's own time limit ran out. A reply of any status is a success here;
  // Read() judges it.
  core::Result<Response> Do(const core::Context& ctx, const Request& req, size_t limit) const;

  // Sends `req` and hands the final reply's body to `sink` as it arrives.
  // Fails like Do, or with the sink's error.
  core::Result<Response> Stream(const core::Context& ctx, const Request& req,
                                const BodySink& sink) const;

 private:
  Settings s_;
};

// A fresh client bounded by `timeout` (zero: unbounded), with the default
// dialer and the system's trusted roots.
Client NewHTTPClient(std::chrono::milliseconds timeout);

}  // namespace tevako::httpx
