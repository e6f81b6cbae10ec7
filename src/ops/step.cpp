/*
 * Turns a ledger step into JSON and back through a single field table. Both directions share the
 * table, so a key changed there changes what is written and what is read together, and text stored
 * under the old key no longer fills that field.
 */
#include "ops/step.h"

#include "core/json_fields.h"

namespace tevako::ops {

namespace {

namespace json = core::json;

// A step's JSON: every field, always, in this order.
constexpr json::Field<Step> kStepFields[] = {
    {"session_id", &Step::SessionID},
    {"run_id", &Step::RunID},
    {"work_id", &Step::WorkID},
    {"step", &Step::Step},
    {"kind", &Step::Kind},
    {"fn", &Step::Fn},
    {"resource", &Step::Resource},
    {"action", &Step::Action},
    {"archive_dir", &Step::ArchiveDir},
    {"blob_hash", &Step::BlobHash},
    {"written_rel", &Step::WrittenRel},
    {"method", &Step::Method},
    {"path", &Step::Path},
    {"reversible", &Step::Reversible},
    {"covered", &Step::Covered},
    {"uncovered", &Step::Uncovered},
    {"failed", &Step::Failed},
    {"from", &Step::From},
    {"to", &Step::To},
    {"item_id", &Step::ItemID},
};

}  // namespace

std::string toJson(const Step& s) {
  json::Writer w;
  json::writeRecord<Step>(w, s, kStepFields);
  return w.take();
}

// Text that does not parse returns before any field is read.
core::Result<Step> stepFromJson(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(json::Json j, json::parse(text));
  return json::readRecord<Step>(j, kStepFields);
}

}  // namespace tevako::ops
