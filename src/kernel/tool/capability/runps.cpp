/*
 * Runs a PowerShell script inside bubblewrap and returns its trimmed standard output. The script
 * is trimmed and measured, then screened by denyPSScript on a copy that stripPSComments has
 * cleaned; that copy serves the screening alone, and the file that runs keeps its comments. runPS
 * next finds both programs, tries the sandbox with an idle command, writes the script to a
 * temporary file and starts pwsh under the same plan with that file added. The first failing step
 * ends the run, so the script is not written until the probe has passed.
 */
#include "kernel/tool/capability/runps.h"

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "core/duration.h"
#include "core/files.h"
#include "core/process.h"
#include "core/regex.h"
#include "core/tempdir.h"
#include "core/text.h"
#include "kernel/tool/capability/internal/extproc.h"
#include "kernel/tool/capability/internal/sandbox.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::capability {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::text::trim;

constexpr size_t kMaxScriptChars = 80000;
constexpr size_t kOutputCap = size_t{1} << 20;
constexpr auto kScriptTimeout = 120s;

// The temporary script file, removed when the run ends.
struct scriptFile {
  // Empty until the file exists, so the destructor does not unlink a name that was never created.
  std::string path;
  ~scriptFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// A path that the prologue can quote: a line break would end the literal
// here-string and let the rest of the path be read as commands.
bool quotable(std::string_view path) {
  // The unsigned type matters: as signed chars, the bytes of a UTF-8 folder name would be negative
  // and fail the test below 0x20.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Falls back to the path as given when it cannot be resolved, so callers get a usable string and
// no error.
std::string realPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real.string();
}

core::Result<std::string> writeScript(scriptFile& file, std::string_view site, std::string_view script) {
  auto dir = core::privateTempDir("quarn-runps");
  if (!dir.ok()) return core::Error(fmt::format("无法写临时脚本：{}", dir.error().message()));
  std::string name = *dir + "/quarn-runps-XXXXXX.ps1";
  // Replaces the six X in place, so name holds the real path afterwards; 4 is the length of the
  // ".ps1" suffix that must stay.
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return core::Error(fmt::format("无法写临时脚本：{}", core::osError("creating " + name, errno).message()));
  // Set before the first write, so a failed write or close still leaves the destructor a file to
  // remove.
  file.path = name;
  // The byte order mark makes PowerShell read the text as UTF-8, and 'Stop' turns errors it would
  // otherwise step over into a failed run. The single-quoted here-string expands nothing, so a
  // folder such as /srv/it's $new is taken literally; its closing '@ must stand at the start of a
  // line.
  std::string text = "\xEF\xBB\xBF$ErrorActionPreference = 'Stop'\nSet-Location -LiteralPath @'\n";
  text.append(site).append("\n'@\n").append(script).append("\n");
  int werr = core::writeAll(fd, text);
  // The sandbox reads it as whoever the script runs as.
  if (werr == 0 && ::fchmod(fd, 0644) != 0) werr = errno;
  // Closed even after a failed write, so the descriptor does not leak; the write error is reported
  // first.
  int cerr = ::close(fd) == 0 ? 0 : errno;
  if (werr != 0) return core::osError("writing " + name, werr);
  if (cerr != 0) return core::osError("closing " + name, cerr);
  return name;
}

std::string exitText(const core::ProcessResult& r) {
  if (r.signal != 0) return fmt::format("signal: {}", ::strsignal(r.signal));
  return fmt::format("exit status {}", r.exitCode);
}

}  // namespace

std::string stripPSComments(std::string_view script) {
  std::string s(script);
  for (size_t open = s.find("<#"); open != std::string::npos; open = s.find("<#")) {
    // Searching from open + 2 keeps the "#" of the opener from serving as the closer too, as it
    // would in "<#>".
    size_t close = s.find("#>", open + 2);
    if (close == std::string::npos) {
      s.erase(open);
      break;
    }
    // The blank keeps the neighbours apart: "a<#x#>b" becomes "a b", not "ab".
    s.replace(open, close + 2 - open, " ");
  }
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    bool single = false, dbl = false;
    size_t keep = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      // A quote of one kind inside the other is plain text: in "it's #1" with double quotes the
      // apostrophe toggles nothing, and the "#" is kept.
      if (c == '\'' && !dbl) single = !single;
      else if (c == '"' && !single) dbl = !dbl;
      else if (c == '#' && !single && !dbl) {
        keep = i;
        break;
      }
    }
    // The last line gets a line feed too, so even an empty script yields "\n"; denyPSScript
    // therefore trims before it tests for emptiness.
    out.append(line.substr(0, keep)).push_back('\n');
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string denyPSScript(std::string_view script) {
  std::string text = stripPSComments(script);
  if (trim(text).empty()) return "脚本是空的";
  for (const psDenyRow& row : tables().psDeny) {
    if (core::partialMatch(row.Re, text)) return row.Message;
  }
  if (text.find("\\\\") != std::string::npos) return "禁止 UNC 路径";
  return "";
}

core::Result<std::string> lookPowerShell() { return internal::lookPath("pwsh"); }

core::Result<std::string> runPS(Env* e, std::string_view script) {
  if (e == nullptr || trim(e->Dir).empty()) return core::Error("没有站点目录");
  std::string_view body = trim(script);
  if (size_t n = core::text::count(body); n > kMaxScriptChars) {
    return core::Error(fmt::format("脚本超过 {} 字（当前 {}）。转换逻辑写短，数据用相对路径读站点文件", kMaxScriptChars, n));
  }
  if (std::string refusal = denyPSScript(body); !refusal.empty()) {
    return core::Error(refusal + "。改用不在禁令里的命令，文件只用相对路径；删文件用 deletefile");
  }
  std::error_code ec;
  std::string site = fs::absolute(std::string(e->Dir), ec).lexically_normal().string();
  if (ec) return core::Error(fmt::format("站点目录无效：{}", ec.message()));
  // lexically_normal keeps a trailing slash: "/srv/./site/" becomes "/srv/site/" and here
  // "/srv/site". The size test leaves "/" alone.
  if (site.size() > 1 && site.ends_with('/')) site.pop_back();
  if (!quotable(site)) return core::Error("站点目录无效：路径里有换行或控制字符，不能安全写进脚本");
  auto pwsh = lookPowerShell();
  if (!pwsh.ok()) return core::Error("本机没有 PowerShell");
  auto bwrap = internal::lookPath("bwrap");
  if (!bwrap.ok()) return core::Error("本机没有 bubblewrap（bwrap），脚本不能隔离运行，已拒绝");

  internal::sandboxPlan plan{site, realPath(site), {}};
  // PowerShell's own folder, where the search path found it and where that
  // link leads.
  std::string pwshDir = fs::path(*pwsh).parent_path().string();
  // Each read-only entry pairs the resolved path with the name it is to have. If /usr/bin/pwsh
  // links to /opt/ps/pwsh, this adds /usr/bin and the entry below adds /opt/ps; the link and the
  // program behind it both have to be reachable.
  plan.readOnly.emplace_back(realPath(pwshDir), pwshDir);
  std::string pwshRealDir = fs::path(realPath(*pwsh)).parent_path().string();
  if (pwshRealDir != pwshDir) plan.readOnly.emplace_back(pwshRealDir, pwshRealDir);

  // The sandbox is tried first with a command that does nothing, so that a
  // machine where it cannot be set up refuses the script instead of running
  // it unconfined or reporting the sandbox's failure as the script's.
  core::ProcessOptions probe;
  probe.argv.push_back(*bwrap);
  for (std::string& a : internal::sandboxArgs(plan)) probe.argv.push_back(std::move(a));
  probe.argv.push_back("true");
  probe.envMode = core::EnvMode::kReplace;
  probe.env = internal::sandboxEnv();
  probe.stdoutCap = probe.stderrCap = 64 << 10;
  probe.timeout = 30s;
  core::Context c = ctx(e);
  auto tried = core::runProcess(c, probe);
  // Tested before the failure below, so that a cancelled probe is not reported as a broken
  // sandbox.
  if (tried.ok() && tried->cancelled) return c.err().value_or(core::Error("已取消"));
  if (!tried.ok() || !tried->succeeded()) {
    std::string why = tried.ok() ? internal::firstLine(tried->err) : tried.error().message();
    if (why.empty() && tried.ok()) why = exitText(*tried);
    return core::Error(fmt::format("无法建立脚本的隔离环境（{}），已拒绝运行", why));
  }

  // Lives to the end of runPS, so the file outlasts the process that reads it and goes on each
  // return below.
  scriptFile file;
  TEVAKO_ASSIGN_OR_RETURN(std::string path, writeScript(file, site, body));
  // The probe's arguments were built without this entry, so sandboxArgs has to be called again
  // below.
  plan.readOnly.emplace_back(realPath(path), path);

  core::ProcessOptions o;
  o.argv.push_back(*bwrap);
  for (std::string& a : internal::sandboxArgs(plan)) o.argv.push_back(std::move(a));
  o.argv.push_back(*pwsh);
  for (const char* a : {"-NoProfile", "-NonInteractive", "-NoLogo", "-ExecutionPolicy", "Bypass", "-File"}) {
    o.argv.emplace_back(a);
  }
  o.argv.push_back(path);
  o.dir = site;
  o.envMode = core::EnvMode::kReplace;
  o.env = internal::sandboxEnv();
  // Room for the blanks that trimming drops before the 1 MiB cut.
  o.stdoutCap = 2 * kOutputCap;
  o.stderrCap = 64 << 10;
  o.timeout = kScriptTimeout;
  auto r = core::runProcess(c, o);
  if (!r.ok()) return core::Error(fmt::format("无法启动 PowerShell：{}", r.error().message()));
  if (r->cancelled) return c.err().value_or(core::Error("已取消"));
  if (r->timedOut) return core::Error(fmt::format("脚本超时（{}），已结束", core::formatDuration(kScriptTimeout)));

  std::string out(trim(r->out));
  // Captured output can be cut at 2 MiB and still trim to less than 1 MiB; outTruncated then adds
  // the notice, and std::min keeps resize from padding the short text with null characters.
  if (out.size() > kOutputCap || r->outTruncated) {
    out.resize(std::min(out.size(), kOutputCap));
    out += "\n…（输出过长已截断）";
  }
  if (r->exitCode != 0) {
    std::string line = internal::firstLine(r->err);
    std::string msg = "脚本失败：" + (line.empty() ? exitText(*r) : line);
    return core::Error::withPayload(kErrScriptFailed, std::move(msg), psOutput{std::move(out)});
  }
  if (out.empty()) return std::string("脚本已结束，没有标准输出。若已写入站点文件，用路径向用户说明，不要再把全文读进模型。");
  return out;
}

}  // namespace tevako::kernel::tool::capability
