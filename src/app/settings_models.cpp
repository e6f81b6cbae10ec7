// The managed models of the settings: the preset table, adding, changing,
// switching and deleting entries, the organisation route's switch and the
// current model id.
#include <algorithm>

#include "app/app.h"
#include "app/models.h"
#include "app/presets.h"
#include "app/settings.h"
#include "core/text.h"

namespace tevako::app {

namespace {

constexpr std::string_view kOfficial = "official";

struct Caps {
  bool text, image, video, vector, paint;
  bool any() const { return text || image || video || vector || paint; }
};

void setCaps(session::LLM& m, const Caps& c) {
  m.Text = c.text;
  m.Image = c.image;
  m.Paint = c.paint;
  m.Video = c.video;
  m.Vector = c.vector;
}

session::LLM entryOf(const ModelPreset& p, std::string token, const Caps& c, bool off) {
  session::LLM m;
  m.ID = p.id;
  m.Name = p.name;
  m.BaseURL = p.baseURL;
  m.Model = p.model;
  m.Token = std::move(token);
  setCaps(m, c);
  m.Off = off;
  return m;
}

session::LLM* findEntry(session::State& st, std::string_view id) {
  for (auto& m : st.Models) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

// A settings change answers with the view also when it failed, so the page
// can repaint; the bridge carries one of the two, so the error wins.
core::Result<View> viewOr(App& app, core::Status s) {
  if (!s.ok()) return std::move(s).error();
  return app.view();
}

}  // namespace

std::vector<ModelPreset> App::ModelPresets() {
  std::span<const ModelPreset> rows = modelPresets();
  return {rows.begin(), rows.end()};
}

std::vector<ManagedModel> App::ManagedModels() {
  std::vector<ManagedModel> out;
  for (const session::LLM& m : snapshot().Models) {
    if (m.ID.empty() || m.ID == kOfficial) continue;
    out.push_back({m.ID, m.Name, m.BaseURL, m.Model, maskSecret(m.Token), m.Text, m.Image, m.Paint, m.Video,
                   m.Vector, !m.Off});
  }
  return out;
}

core::Result<View> App::AddModel(const std::string& presetID, const std::string& token, bool text, bool image,
                                 bool video, bool vector, bool paint) {
  const ModelPreset* p = findPreset(core::text::trim(presetID));
  if (p == nullptr) return viewOr(*this, errString("请选择模型"));
  const std::string tok(core::text::trim(token));
  if (tok.empty()) return viewOr(*this, errString("请填写 token"));
  const Caps caps{text, image, video, vector, paint};
  if (!caps.any()) return viewOr(*this, errString("请至少选择一种能力"));
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    if (session::LLM* m = findEntry(st, p->id)) {
      // Adding a preset again refreshes its entry; its switch and context
      // size are the operator's and stay.
      m->Name = p->name;
      m->BaseURL = p->baseURL;
      m->Model = p->model;
      m->Token = keepMasked(tok, m->Token);
      setCaps(*m, caps);
    } else {
      st.Models.push_back(entryOf(*p, tok, caps, false));
    }
    if (st.Model.empty()) st.Model = p->id;
    return st;
  });
  if (s.ok() && paint) clearPaintDown();
  return viewOr(*this, std::move(s));
}

core::Result<View> App::UpdateModel(const std::string& modelID, const std::string& presetID,
                                    const std::string& token, bool text, bool image, bool video, bool vector,
                                    bool paint) {
  const std::string id(core::text::trim(modelID));
  if (id.empty() || id == kOfficial) return viewOr(*this, errString("不能修改官方模型"));
  const std::string tok(core::text::trim(token));
  if (tok.empty()) return viewOr(*this, errString("请填写 token"));
  const Caps caps{text, image, video, vector, paint};
  if (!caps.any()) return viewOr(*this, errString("请至少选择一种能力"));
  const std::string pid(core::text::trim(presetID));
  const ModelPreset* p = findPreset(pid);
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    session::LLM* m = findEntry(st, id);
    if (m == nullptr) return errString("没有这个模型");
    const std::string secret = keepMasked(tok, m->Token);
    if (p != nullptr && p->id != id) {
      // Another preset: the entry becomes that preset's, at the end of the
      // list, and everything that named the old id follows it.
      const bool off = m->Off;
      std::erase_if(st.Models, [&](const session::LLM& e) { return e.ID == id || e.ID == p->id; });
      st.Models.push_back(entryOf(*p, secret, caps, off));
      if (st.Model == id) st.Model = p->id;
      for (auto& [slot, model] : st.AgentModels) {
        if (model == id) model = p->id;
      }
    } else if (p != nullptr) {
      m->Name = p->name;
      m->BaseURL = p->baseURL;
      m->Model = p->model;
      m->Token = secret;
      setCaps(*m, caps);
    } else {
      // No such preset: only an entry made from no preset may be edited,
      // and only its token and capabilities.
      if (!pid.empty() && pid != id) return errString("请选择模型");
      m->Token = secret;
      setCaps(*m, caps);
    }
    return st;
  });
  if (s.ok() && paint) clearPaintDown();
  return viewOr(*this, std::move(s));
}

core::Result<View> App::DeleteModel(const std::string& modelID) {
  const std::string id(core::text::trim(modelID));
  if (id.empty() || id == kOfficial) return viewOr(*this, errString("不能删除官方模型"));
  // Read before the state lock: the briefs may need the network.
  const std::vector<ModelBrief> briefs = memberModelBriefs();
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    if (std::erase_if(st.Models, [&](const session::LLM& m) { return m.ID == id; }) == 0) {
      return errString("没有这个模型");
    }
    if (st.Model == id) st.Model = knownModel("", briefs, st);
    std::erase_if(st.AgentModels, [&](const auto& slot) { return slot.second == id; });
    return st;
  });
  return viewOr(*this, std::move(s));
}

core::Result<View> App::SetModelEnabled(const std::string& modelID, bool on) {
  std::string id(core::text::trim(modelID));
  if (id.empty()) id = kOfficial;
  const std::vector<ModelBrief> briefs = memberModelBriefs();
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    if (id == kOfficial) {
      st.OfficialOff = !on;
    } else {
      session::LLM* m = findEntry(st, id);
      if (m == nullptr) return errString("没有这个模型");
      m->Off = !on;
    }
    st.Model = knownModel(st.Model, briefs, st);
    return st;
  });
  return viewOr(*this, std::move(s));
}

core::Result<View> App::SetModel(const std::string& modelID) {
  const std::string given(core::text::trim(modelID));
  const std::vector<ModelBrief> qwen = filterMemberQwenBriefs(memberModelBriefs());
  std::vector<std::string> names;
  for (const auto& b : qwen) {
    auto [n, ok] = memberModelName(b.id);
    if (ok && !n.empty()) names.push_back(n);
  }
  // The centre configuration is read outside the state lock.
  const std::string picked = [&] {
    auto [name, member] = memberModelName(given);
    if (member && !name.empty() && isMemberQwenChat(name)) return std::string();
    return pickMemberQwenName(names, isMemberModelID(given) ? name : std::string());
  }();
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    std::string id = given;
    auto [name, member] = memberModelName(given);
    if (!(isMemberModelID(given) && member && !name.empty() && isMemberQwenChat(name))) {
      if (qwen.empty() || core::text::trim(picked).empty()) return errString("暂无可用的组织 Qwen 模型");
      id = "member:" + std::string(core::text::trim(picked));
    }
    if (!modelOn(id, st)) return errString("这个模型已关闭");
    st.Model = id;
    return st;
  });
  return viewOr(*this, std::move(s));
}

void App::clearPaintDown() {
  // Image generation may have been marked unavailable for the turn; a new
  // painting model makes it worth trying again. Failures change nothing
  // the operator could act on.
  core::Result<std::shared_ptr<kernel::run::Runner>> runner = kernelRunner();
  if (runner.ok() && *runner) (*runner)->ClearPaintDown();
}

}  // namespace tevako::app
