/*
 * Collects the references a work item produces into the Env's proof record. Both noteWorkAPI and
 * noteListArtifact feed addWorkRef, which removes repeats and moves the bare ids to an artifact
 * once the list is full. The record must be armed before those two add anything, while addWorkRef
 * itself does not check for that.
 */
#include "kernel/tool/refs.h"

#include <algorithm>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "kernel/tool/artifact.h"

namespace tevako::kernel::tool {

namespace {

using core::text::trim;

}  // namespace

void addWorkRef(Env* e, std::string_view ref) {
  std::string r(trim(ref));
  if (!e || r.empty()) return;
  std::vector<std::string>& refs = e->WorkProof.Refs;
  if (std::find(refs.begin(), refs.end(), r) != refs.end()) return;
  if (refs.size() < kMaxWorkRefs) {
    refs.push_back(std::move(r));
    return;
  }
  // Works on a copy, because Refs may only change once the artifact has been written.
  std::vector<std::string> all = refs;
  all.push_back(r);
  auto saved = WriteIDListArtifact(e, "refs-overflow", all);
  if (!saved.ok() || saved->empty()) return;
  // Bare identifiers now live only in the artifact; files stay visible.
  std::vector<std::string> kept;
  for (const std::string& x : refs) {
    if (x.starts_with("file:")) kept.push_back(x);
  }
  // With 60 bare ids and 4 files held, the 65th reference leaves 5 entries: the 4 files and this
  // artifact, unless it was already one of them.
  std::string self = "file:" + *saved;
  if (std::find(kept.begin(), kept.end(), self) == kept.end()) kept.push_back(std::move(self));
  refs = std::move(kept);
}

void noteWorkAPI(Env* e, std::string_view method, std::string_view result) {
  if (!e || !e->WorkProof.armed) return;
  ++e->WorkProof.APIHits;
  std::string_view m = trim(method);
  if (m.empty() || m == "GET" || m == "HEAD") return;
  // QuotationIDs is ordered, so new ids are added in ascending order.
  for (const std::string& id : e->QuotationIDs) {
    // Refs can lose its bare ids to the artifact, so quoteAt, not Refs, keeps a later call from
    // reporting the same quotation again.
    if (e->WorkProof.quoteAt.contains(id)) continue;
    addWorkRef(e, id);
    e->WorkProof.quoteAt.insert(id);
  }
  // A result without a usable uuid yields "", which addWorkRef ignores.
  addWorkRef(e, topLevelUUID(result));
}

void noteListArtifact(Env* e, std::string_view name, std::string_view text) {
  if (!e || trim(text).empty()) return;
  auto saved = SaveArtifact(e, name, text);
  if (!saved.ok() || saved->empty()) {
    e->lastListRel.clear();
    return;
  }
  e->lastListRel = *saved;
  if (e->WorkProof.armed) addWorkRef(e, "file:" + *saved);
}

std::string topLevelUUID(std::string_view text) {
  auto parsed = core::json::parse(trim(text));
  if (!parsed.ok() || !parsed->is_object()) return {};
  auto it = parsed->find("uuid");
  if (it == parsed->end() || !it->is_string()) return {};
  return std::string(trim(it->get_ref<const std::string&>()));
}

}  // namespace tevako::kernel::tool
