// Outside programs as tools: executables of the operator's settings that
// describe themselves. Run with "-describe --format json", a program prints
// a manifest of its actions; each action that names a tool is offered to
// the models, and a call runs the program once with "--standalone
// --action <action>" and the call's arguments as flags. Its standard
// output is the answer; images that appear in its folder are copied into
// the image cache folder (browserCacheRoot) for the image tools.
//
// Discovery happens once per Env, on first need, and stays for its life.
// Runs of one program (by file name) are serialised across the process;
// each description and each run is bounded by 60 seconds, the turn's
// context ends a run, and the program's whole process group is killed
// with it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "kernel/tool/ext.h"

namespace tevako::kernel::tool::capability {

// The built-in registry over one Env's configured executables. Apply does
// nothing; Call runs RunExtTool with the Env's own context (the given one
// is not used).
class legacyExt : public ExtRegistry {
 public:
  explicit legacyExt(Env* e) : e_(e) {}
  void Apply(const std::vector<std::string>& paths) override;
  core::Result<ExtResult> Call(const core::Context& ctx, const std::string& name,
                               const std::map<std::string, std::string>& args) override;
  // One spec per offered action (a tool name, not a meta action), programs
  // in discovery order, actions in manifest order.
  std::vector<ExtSpec> Specs() override;
  // "ready" for every source of Summary.
  std::vector<SourceStatus> Status() override;
  // One source per program that offers an action.
  ExtSummary Summary() override;

 private:
  Env* e_;  // borrowed, may be null
};

// The Env's registry: Ext when set, else the built-in one over the same Env
// (kept with the discovered manifests). A null Env gets a registry that
// offers nothing and answers calls with "没有执行环境".
ExtRegistry& Exts(Env* e);

// Runs the action offered under the call's name (the id is not used).
// Errors: "没有执行环境", "没有这项外部工具：%s", "创建截图缓存目录失败：%v",
// and the program's failures (runExtProc). The answer is the output masked
// for credentials, with "\n[截图已缓存] recognizeimage 请用以下路径：" and the
// new image paths when images were copied; blank output gives "工具 <name>
// 执行完成，但没有输出".
core::Result<std::string> RunExtTool(Env* e, const llm::ToolCall& call);

}  // namespace tevako::kernel::tool::capability
