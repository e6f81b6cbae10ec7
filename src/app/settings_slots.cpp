// The agent model slots of the settings: the rows with their options and
// still valid choices, and storing one slot's choice.
#include <utility>

#include "app/app.h"
#include "app/models.h"
#include "core/text.h"

namespace tevako::app {

std::vector<AgentModelRow> App::AgentModels() {
  const session::State st = snapshot();
  std::vector<AgentModelRow> rows;
  for (const Slot& slot : kernel::agent::ModelSlots()) {
    AgentModelRow row{slot.Name, slot.Desc, slot.Image, slot.Vector, "", {}};
    if (!slot.Image && !slot.Vector && !st.OfficialOff) {
      // Every organisation model, embeddings included: the operator knows
      // what a text slot can take. Read outside the state lock.
      for (const ModelBrief& b : memberModelBriefs()) row.options.push_back({b.id, b.name});
    }
    for (const session::LLM& m : st.Models) {
      if (!usableFor(slot, m)) continue;
      std::string name(core::text::trim(m.Name));
      row.options.push_back({m.ID, name.empty() ? m.Model : name});
    }
    auto it = st.AgentModels.find(slot.Name);
    if (it != st.AgentModels.end()) {
      std::string id(core::text::trim(it->second));
      bool valid = isMemberModelID(id) ? modelOn(id, st) : agentModelOf(slot, st).has_value();
      if (!id.empty() && valid) row.modelID = id;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

core::Result<std::vector<AgentModelRow>> App::SetAgentModel(const std::string& slotName,
                                                            const std::string& modelID) {
  const std::string id(core::text::trim(modelID));
  std::optional<Slot> slot = findSlot(slotName);
  // A refusal answers the error; the page fetches the rows again then.
  if (!slot) return errString("没有这个 Agent");
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    if (id.empty()) {
      st.AgentModels.erase(slot->Name);
      return st;
    }
    if (isMemberModelID(id)) {
      if (slot->Image || slot->Vector) return errString("组织模型不能用于配图或记忆向量");
      if (st.OfficialOff || !modelOn(id, st)) return errString("组织模型已关闭或不可用");
      st.AgentModels[slot->Name] = id;
      return st;
    }
    for (const session::LLM& m : st.Models) {
      if (m.ID == id && usableFor(*slot, m)) {
        st.AgentModels[slot->Name] = id;
        return st;
      }
    }
    if (slot->Image) return errString("这个模型不能出图或已关闭");
    if (slot->Vector) return errString("这个模型不能出向量或已关闭");
    return errString("这个模型不能对话或已关闭");
  });
  if (!s.ok()) return std::move(s).error();
  return AgentModels();
}

}  // namespace tevako::app
