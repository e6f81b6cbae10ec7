// The page calls of the settings: managed models, agent model slots,
// outside tools and MCP servers, self-update.
#include "app/bind.h"

namespace tevako::app {

namespace {

// The lists the page reads answer null when empty.
core::json::Json pathList(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  return core::json::Json(paths);
}

}  // namespace

// Each handler captures the bare this pointer, so the App must outlive every call made through
// these bindings.
void App::bindSettings(deskshell::Bindings& b) {
  // ModelPresets returns a plain list and cannot fail, so it is wrapped in a Result that is always
  // ok; handlers that can fail pass their own Result through.
  bindMethod(b, "ModelPresets", [this] { return core::Result<std::vector<ModelPreset>>(ModelPresets()); });
  bindMethod(b, "ManagedModels", [this] { return core::Result<std::vector<ManagedModel>>(ManagedModels()); });
  // The flags run text, image, video, vector, paint, while ManagedModel holds paint before video.
  // All are bool, so a swapped pair would still compile and set the wrong capability.
  bindMethod(b, "AddModel",
             [this](std::string preset, std::string token, bool text, bool image, bool video, bool vector,
                    bool paint) { return AddModel(preset, token, text, image, video, vector, paint); });
  bindMethod(b, "UpdateModel",
             [this](std::string id, std::string preset, std::string token, bool text, bool image, bool video,
                    bool vector, bool paint) { return UpdateModel(id, preset, token, text, image, video, vector, paint); });

  bindMethod(b, "DeleteModel", [this](std::string id) { return DeleteModel(id); });
  bindMethod(b, "SetModelEnabled", [this](std::string id, bool on) { return SetModelEnabled(id, on); });
  bindMethod(b, "SetModel", [this](std::string id) { return SetModel(id); });
  bindMethod(b, "AgentModels", [this] { return core::Result<std::vector<AgentModelRow>>(AgentModels()); });
  bindMethod(b, "SetAgentModel", [this](std::string slot, std::string id) { return SetAgentModel(slot, id); });

  bindMethod(b, "AddExtTool", [this] { return AddExtTool(); });
  bindMethod(b, "RemoveExtTool", [this](std::string path) { return RemoveExtTool(path); });
  bindMethod(b, "ListExtTools", [this] { return core::Result<core::json::Json>(pathList(ListExtTools())); });
  bindMethod(b, "AddMCPServer", [this](std::string name, std::string url, std::string headers) {
    return AddMCPServer(name, url, headers);
  });
  bindMethod(b, "RemoveMCPServer", [this](std::string name) { return RemoveMCPServer(name); });
  // The list is written by toJson and parsed back, which keeps the server format in one place. An
  // empty list is written as null and arrives as null, and a failed parse gives null too. Header
  // values are already masked by ListMCPServers.
  bindMethod(b, "ListMCPServers", [this] {
    return core::Result<core::json::Json>(core::json::parse(toJson(ListMCPServers())).valueOr(nullptr));
  });

  bindMethod(b, "AppVersion", [this] { return core::Result<std::string>(AppVersion()); });
  // The return type is spelled out because the macro may leave early with an error while the last
  // line returns Json, and a lambda cannot deduce one type from both.
  bindMethod(b, "CheckForUpdate", [this]() -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(selfupdate::CheckResult r, CheckForUpdate());
    return core::json::Json(r.toJson());
  });
  bindMethod(b, "ApplyUpdate", [this](std::string version) { return ApplyUpdate(version); });
}

}  // namespace tevako::app
