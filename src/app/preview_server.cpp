// The loopback preview server: the current site's files by URL for the
// editor's preview, the chat's thumbnails and the agents' browser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/preview.h"
#include "core/path.h"
#include "core/text.h"
#include "deskshell/shell.h"
#include "httpx/loopback.h"
#include "localfs/paths.h"

namespace tevako::app {

namespace {

constexpr std::string_view kNotFound = "404 page not found";

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// HTTP dates are written in English whatever the process locale is (the
// window's toolkit sets the operator's).
std::string httpDate(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The instant of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 for
// anything else, which then counts as no condition.
time_t parseHttpDate(std::string_view text) {
  char day[4] = {}, mon[4] = {};
  struct tm tm {};
  std::string s(core::text::trim(text));
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day, &tm.tm_mday, mon, &tm.tm_year, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 7) {
    return -1;
  }
  int month = -1;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == mon) month = static_cast<int>(i);
  }
  if (month < 0) return -1;
  tm.tm_mon = month;
  tm.tm_year -= 1900;
  return timegm(&tm);
}

// Content types by extension; other files are told apart by their first
// bytes.
std::string contentType(std::string_view path, const std::string& abs) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"}, {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".bmp", "image/bmp"},                 {".ico", "image/x-icon"},
      {".avif", "image/avif"},               {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},                 {".mov", "video/quicktime"},
      {".webm", "video/webm"},               {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},                 {".ogg", "audio/ogg"},
      {".pdf", "application/pdf"},           {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".otf", "font/otf"},                  {".wasm", "application/wasm"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".zip", "application/zip"},
  };
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = core::text::lowerAscii(base.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  std::string head(512, '\0');
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? ::read(fd, head.data(), head.size()) : -1;
  if (fd >= 0) ::close(fd);
  if (n < 0) return "application/octet-stream";
  head.resize(static_cast<size_t>(n));
  // A cut may split the last character: judge only whole ones.
  std::string_view whole = head;
  while (!whole.empty() && !core::text::validUtf8(whole) && head.size() - whole.size() < 4) whole.remove_suffix(1);
  if (whole.find('\0') == std::string_view::npos && core::text::validUtf8(whole)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void answer(httpx::LoopbackReply& reply, int status, std::string_view text) {
  reply.status = status;
  reply.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  reply.body = std::string(text);
}

}  // namespace

void App::startPreview() {
  std::call_once(previewOnce_, [this] {
    auto server = httpx::LoopbackServer::Listen(seams_.previewHost, 0);
    if (!server.ok()) {
      logStep("", "预览服务", server.error().message());
      return;
    }
    preview_ = std::move(server).value();
    preview_->Serve([this](const httpx::LoopbackRequest& req, httpx::LoopbackReply& reply) {
      servePreview(req, reply);
    });
    previewBase_ = "http://" + preview_->address();
  });
}

std::string App::PreviewBase() {
  startPreview();
  return previewBase_.empty() ? "" : previewBase_ + "/";
}

std::string App::previewURL(std::string_view rel) {
  startPreview();
  return previewURLOf(previewBase_, rel);
}

void App::servePreview(const httpx::LoopbackRequest& req, httpx::LoopbackReply& reply) {
  // Only the application's own page may read answers across origins; a
  // page of the server itself (the agents' browser) needs no header. Any
  // other page that asks with an Origin (a website in the operator's
  // browser) is refused outright, so it can neither read the site's files
  // nor make the server work for it.
  const std::string origin(core::text::trim(req.origin));
  const bool ownPage = origin == deskshell::kPageOrigin;
  if (!origin.empty() && !ownPage && origin != previewBase_ &&
      origin != "http://localhost:" + std::to_string(preview_ ? preview_->port() : 0)) {
    answer(reply, 403, "forbidden");
    return;
  }
  if (ownPage) {
    reply.headers.push_back({"Access-Control-Allow-Origin", std::string(deskshell::kPageOrigin)});
    reply.headers.push_back({"Vary", "Origin"});
  }
  if (req.method == "OPTIONS") {
    reply.headers.push_back({"Access-Control-Allow-Methods", "GET, OPTIONS"});
    reply.status = 204;
    return;
  }

  core::Result<localfs::Store> opened = files();
  if (!opened.ok()) {
    answer(reply, 400, opened.error().message());
    return;
  }
  localfs::Store store = std::move(opened).value();
  StoreCloser closer{store};

  std::string candidate = localfs::DecodeRel(httpx::firstValue(req.query, "rel"));

  if (std::string base = staticBase(req.path); !base.empty()) {
    std::string found = store.FindByBase(base);
    if (found.empty() || isPasteDir(found) || !previewVisible(found)) {
      std::string site(core::text::trim(snapshot().Origin));
      while (!site.empty() && site.back() == '/') site.pop_back();
      if (site.empty()) {
        answer(reply, 404, kNotFound);
      } else {
        reply.status = 307;
        reply.headers.push_back({"Location", site + req.target});
      }
      return;
    }
    candidate = found;
  }

  if (candidate.empty()) {
    std::string_view p = req.path;
    if (p.starts_with('/')) p.remove_prefix(1);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    candidate = localfs::DecodeRel(p);
    if (candidate.empty()) candidate = std::string(p);
  }
  if (candidate.empty() || candidate == "file") {
    answer(reply, 404, kNotFound);
    return;
  }

  core::Result<localfs::SitePath> where = store.site(candidate);
  if (!where.ok()) {
    answer(reply, 404, kNotFound);
    return;
  }
  struct stat st {};
  if (::stat(where->abs().c_str(), &st) != 0) {
    // A page's asset asked for by a path the site does not have: the file
    // of that base name elsewhere in the site.
    std::string other = store.FindByBase(core::path::base(where->spelled()));
    if (!other.empty() && other != where->rel()) {
      if (auto moved = store.site(other); moved.ok()) where = std::move(moved);
    }
  }
  if (!previewVisible(where->spelled()) || !previewVisible(where->rel()) ||
      ::stat(where->abs().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    answer(reply, 404, kNotFound);
    return;
  }

  reply.headers.push_back({"Last-Modified", httpDate(st.st_mtime)});
  reply.headers.push_back({"Accept-Ranges", "bytes"});
  if (time_t since = parseHttpDate(req.ifModifiedSince); since >= 0 && st.st_mtime <= since) {
    reply.status = 304;
    return;
  }
  if (!req.range.empty() && st.st_size == 0) {
    // No range of an empty file can be served.
    reply.status = 416;
    reply.headers.push_back({"Content-Range", "bytes */0"});
    return;
  }
  reply.status = 200;
  reply.headers.push_back({"Content-Type", contentType(where->rel(), where->abs())});
  reply.file = where->abs();
}

}  // namespace tevako::app
