#include "kernel/llm/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "kernel/llm/mask.h"

namespace tevako::kernel::llm {

namespace {

namespace fs = std::filesystem;

// Lines this long are not trace entries anyone can read; they are skipped
// rather than held in memory.
constexpr size_t kMaxLine = 8 * 1024 * 1024;
constexpr size_t kTailChunk = 64 * 1024;

// Serialises appends of every site, from making the folder to closing the
// file, so concurrent turns never interleave or tear lines.
std::mutex& traceLock() {
  static std::mutex* mu = new std::mutex;  // never destroyed: appends may come late at exit
  return *mu;
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string dayName(core::SysTime t) {
  core::LocalParts p = core::localParts(t);
  return std::to_string(p.year) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day) + ".jsonl";
}

// Decodes one line; nullopt for a blank or undecodable one. An entry
// without a kind gets the kind its title and body give.
std::optional<ModelTrace> decodeLine(std::string_view line) {
  line = core::text::trim(line);
  if (line.empty()) return std::nullopt;
  auto j = core::json::parse(line);
  if (!j.ok() || !j->is_object()) return std::nullopt;
  auto t = traceFromJson(*j);
  if (!t.ok()) return std::nullopt;
  if (t->Kind.empty()) t->Kind = TraceKind(t->Title, t->Body);
  return std::move(*t);
}

// Opens `path` for reading; nullopt (no error) when it does not exist.
core::Result<std::optional<int>> openIfExists(const std::string& path) {
  auto fd = core::openCloexec(path, O_RDONLY);
  if (!fd.ok()) {
    if (fd.error().is(core::kFileNotFound)) return std::optional<int>();
    return fd.error();
  }
  return std::optional<int>(*fd);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

core::Error readError(const std::string& path, int err) {
  return core::osError("reading " + path, err);
}

// Every entry of one file, in file order.
core::Result<std::vector<ModelTrace>> readTraceFile(const std::string& path) {
  TEVAKO_ASSIGN_OR_RETURN(std::optional<int> opened, openIfExists(path));
  std::vector<ModelTrace> out;
  if (!opened) return out;
  Fd fd(*opened);
  std::string line;
  bool tooLong = false;
  auto endLine = [&] {
    if (!tooLong) {
      if (auto t = decodeLine(line)) out.push_back(std::move(*t));
    }
    line.clear();
    tooLong = false;
  };
  std::string buf(kTailChunk, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return readError(path, errno);
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      std::string_view part = chunk.substr(0, lf);
      // A line of kMaxLine bytes or more does not fit with its line feed.
      if (!tooLong && line.size() + part.size() >= kMaxLine) {
        tooLong = true;
        line.clear();
      }
      if (!tooLong) line.append(part);
      if (lf == std::string_view::npos) break;
      endLine();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty() || tooLong) endLine();
  return out;
}

// The day files of both logs, sorted as text by their whole path: the model
// log's days first, then the run log's.
std::vector<std::string> datedLogs(const std::string& site) {
  std::vector<std::string> out;
  for (const char* sub : {"/logo/model", "/logo/run"}) {
    std::error_code ec;
    fs::directory_iterator it(site + sub, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The last `count` lines of a file, in file order, read backwards in chunks
// so a long log costs only its tail.
core::Result<std::vector<std::string>> tailLines(const std::string& path, size_t count) {
  std::vector<std::string> out;
  if (count == 0) return out;
  TEVAKO_ASSIGN_OR_RETURN(std::optional<int> opened, openIfExists(path));
  if (!opened) return out;
  Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return readError(path, errno);
  off_t end = st.st_size;
  std::vector<std::string> chunks;  // newest first
  size_t lineFeeds = 0;
  size_t trailing = 0;  // line feeds at the very end of the file
  bool allTrailing = true;
  while (end > 0) {
    size_t len = static_cast<size_t>(std::min<off_t>(end, kTailChunk));
    std::string chunk(len, '\0');
    size_t got = 0;
    while (got < len) {
      ssize_t n = ::pread(fd.get(), chunk.data() + got, len - got, end - static_cast<off_t>(len) + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return readError(path, errno);
      if (n == 0) return readError(path, EIO);  // the file shrank under us
      got += static_cast<size_t>(n);
    }
    end -= static_cast<off_t>(len);
    for (size_t i = len; i-- > 0;) {
      if (chunk[i] != '\n') {
        allTrailing = false;
      } else if (allTrailing) {
        ++trailing;
      } else {
        ++lineFeeds;
      }
    }
    chunks.push_back(std::move(chunk));
    // Each line feed before the trailing ones ends a line that was read
    // whole from its start; `count` of them are enough.
    if (lineFeeds >= count) break;
  }
  std::string data;
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) data += *it;
  data.resize(data.size() - trailing);
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    size_t lf = data.find('\n', at);
    lines.push_back(std::string_view(data).substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  // Without the start of the file the first piece is the end of a line.
  if (end > 0) lines.erase(lines.begin());
  if (data.empty() && end == 0) lines.clear();
  size_t from = lines.size() > count ? lines.size() - count : 0;
  for (size_t i = from; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return out;
}

}  // namespace

std::string toJson(const ModelTrace& t) {
  core::json::Writer w;
  w.beginObject();
  w.key("time").string(t.Time);
  if (!t.Kind.empty()) w.key("kind").string(t.Kind);
  w.key("title").string(t.Title);
  w.key("body").string(t.Body);
  if (!t.SessionID.empty()) w.key("session_id").string(t.SessionID);
  if (!t.RunID.empty()) w.key("run_id").string(t.RunID);
  if (!t.WorkID.empty()) w.key("work_id").string(t.WorkID);
  if (!t.Step.empty()) w.key("step").string(t.Step);
  w.endObject();
  return w.take();
}

core::Result<ModelTrace> traceFromJson(const core::json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(j));
  ModelTrace t;
  TEVAKO_RETURN_IF_ERROR(in.read("time", t.Time));
  TEVAKO_RETURN_IF_ERROR(in.read("kind", t.Kind));
  TEVAKO_RETURN_IF_ERROR(in.read("title", t.Title));
  TEVAKO_RETURN_IF_ERROR(in.read("body", t.Body));
  TEVAKO_RETURN_IF_ERROR(in.read("session_id", t.SessionID));
  TEVAKO_RETURN_IF_ERROR(in.read("run_id", t.RunID));
  TEVAKO_RETURN_IF_ERROR(in.read("work_id", t.WorkID));
  TEVAKO_RETURN_IF_ERROR(in.read("step", t.Step));
  return t;
}

std::string TraceKind(std::string_view title, std::string_view body) {
  std::string_view t = core::text::trim(title);
  if (t.find("失败") != std::string_view::npos) return "fail";
  if (core::text::trim(body).substr(0, 6) == "失败") return "fail";
  auto begins = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
  if (begins("发给模型")) return "send";
  if (begins("模型返回")) return "reply";
  if (begins("工具")) return "tool";
  return "run";
}

void AppendEvent(std::string_view siteFolder, std::string_view title, std::string_view body,
                 std::string_view session, std::string_view run, std::string_view work,
                 std::string_view step, const core::Clock& clock) {
  std::string site(core::text::trim(siteFolder));
  if (site.empty()) return;
  core::SysTime now = clock.now();
  ModelTrace t;
  t.Time = core::formatRFC3339Local(now);
  t.Title = std::string(title);
  t.Body = SanitizeLog(body);
  t.Kind = TraceKind(t.Title, t.Body);
  t.SessionID = std::string(session);
  t.RunID = std::string(run);
  t.WorkID = std::string(work);
  t.Step = std::string(step);
  std::string line = toJson(t) + "\n";
  const std::string rel = t.Kind == "send" || t.Kind == "reply" ? "logo/model" : "logo/run";

  std::lock_guard lock(traceLock());
  // The folder as it really lies inside the site, looked at again once made:
  // a "logo" that is a link leading out takes no lines.
  auto folder = core::confine(site, rel);
  if (!folder.ok() || !core::makeDirs(*folder).ok()) return;
  folder = core::confine(site, rel);
  if (!folder.ok()) return;
  // Nor does a day file that is a link.
  auto fd = core::openCloexec(*folder + "/" + dayName(now), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                              core::kModeFile);
  if (!fd.ok()) return;
  (void)core::writeAll(*fd, line);
  ::close(*fd);
}

core::Result<std::vector<ModelTrace>> ReadTrace(std::string_view siteFolder) {
  std::string site(siteFolder);
  std::vector<std::string> files{site + "/logo/model.log"};
  for (std::string& f : datedLogs(site)) files.push_back(std::move(f));
  std::vector<ModelTrace> out;
  for (const std::string& f : files) {
    TEVAKO_ASSIGN_OR_RETURN(std::vector<ModelTrace> part, readTraceFile(f));
    std::move(part.begin(), part.end(), std::back_inserter(out));
  }
  return out;
}

core::Result<TracePage> ReadTracePage(std::string_view siteFolder, int offset, int limit) {
  if (limit <= 0) limit = 10;
  if (offset < 0) offset = 0;
  const size_t window = static_cast<size_t>(offset) + static_cast<size_t>(limit);
  std::vector<std::string> files = datedLogs(std::string(siteFolder));
  std::vector<std::string> collected;  // oldest first
  for (auto it = files.rbegin(); it != files.rend() && collected.size() <= window; ++it) {
    TEVAKO_ASSIGN_OR_RETURN(std::vector<std::string> tail, tailLines(*it, window - collected.size() + 1));
    tail.insert(tail.end(), std::make_move_iterator(collected.begin()), std::make_move_iterator(collected.end()));
    collected = std::move(tail);
  }
  bool older = collected.size() > window;
  if (older) collected.erase(collected.begin(), collected.end() - static_cast<ptrdiff_t>(window));
  TracePage page;
  if (static_cast<size_t>(offset) >= collected.size()) return page;
  size_t lines = collected.size() - static_cast<size_t>(offset);
  for (size_t i = 0; i < lines; ++i) {
    if (auto t = decodeLine(collected[i])) page.Entries.push_back(std::move(*t));
  }
  // Counted in lines, not entries: a damaged line must not make the next
  // page start inside this one (or, for a page of damaged lines, at it).
  if (older) page.Next = offset + static_cast<int>(lines);
  return page;
}

}  // namespace tevako::kernel::llm
