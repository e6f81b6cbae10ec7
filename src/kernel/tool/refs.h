// Proof references: what came out of the current work item's work besides
// changed files — the identifiers and artifact files it produced — and the
// count of its successful back-office calls. The site API tools report each
// successful call and each list they read, the list results the lists they
// show, the datapipe and export tools the files they write. A reference is a
// bare identifier (a uuid) or "file:" and a site-relative path.
#pragma once

#include <string>
#include <string_view>

#include "kernel/tool/env.h"

namespace tevako::kernel::tool {

// The most references the proof holds before it spills them into an
// id-list artifact.
inline constexpr size_t kMaxWorkRefs = 64;

// Adds a reference (trimmed) to the proof's Refs unless it is blank or
// already there. The 65th distinct one writes all references and the new one
// into the id-list artifact "refs-overflow"; Refs then keeps its "file:"
// references and "file:" + that artifact. When the artifact cannot be
// written the new reference is dropped and Refs stays as it was.
void addWorkRef(Env* e, std::string_view ref);

// Records a successful back-office call while the proof is armed: one more
// APIHits for every method; for a method other than GET and HEAD (and not
// blank) also the quotation ids learned since arming, in ascending order,
// then the top-level "uuid" of the result.
void noteWorkAPI(Env* e, std::string_view method, std::string_view result);

// Saves a list result (not blank) as an artifact under `name`; on success
// remembers its path in lastListRel and, while armed, adds "file:" + path
// to the references. A failed save clears lastListRel, so that an earlier
// list's file is not shown for this one.
void noteListArtifact(Env* e, std::string_view name, std::string_view text);

// The top-level "uuid" of a JSON object text, trimmed; "" when the text is
// no object or its "uuid" is no string.
std::string topLevelUUID(std::string_view text);

}  // namespace tevako::kernel::tool
