#include "ops/step.h"

namespace tevako::ops {

std::string toJson(const Step& s) {
  core::json::Writer w;
  w.beginObject();
  w.key("session_id").string(s.SessionID);
  w.key("run_id").string(s.RunID);
  w.key("work_id").string(s.WorkID);
  w.key("step").string(s.Step);
  w.key("kind").string(s.Kind);
  w.key("fn").string(s.Fn);
  w.key("resource").string(s.Resource);
  w.key("action").string(s.Action);
  w.key("archive_dir").string(s.ArchiveDir);
  w.key("blob_hash").string(s.BlobHash);
  w.key("written_rel").string(s.WrittenRel);
  w.key("method").string(s.Method);
  w.key("path").string(s.Path);
  w.key("reversible").boolean(s.Reversible);
  w.key("covered").boolean(s.Covered);
  w.key("uncovered").string(s.Uncovered);
  w.key("failed").boolean(s.Failed);
  w.key("from").string(s.From);
  w.key("to").string(s.To);
  w.key("item_id").string(s.ItemID);
  w.endObject();
  return w.take();
}

core::Result<Step> stepFromJson(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json j, core::json::parse(text));
  TEVAKO_ASSIGN_OR_RETURN(core::json::ObjectReader r, core::json::ObjectReader::of(j));
  Step s;
  TEVAKO_RETURN_IF_ERROR(r.read("session_id", s.SessionID));
  TEVAKO_RETURN_IF_ERROR(r.read("run_id", s.RunID));
  TEVAKO_RETURN_IF_ERROR(r.read("work_id", s.WorkID));
  TEVAKO_RETURN_IF_ERROR(r.read("step", s.Step));
  TEVAKO_RETURN_IF_ERROR(r.read("kind", s.Kind));
  TEVAKO_RETURN_IF_ERROR(r.read("fn", s.Fn));
  TEVAKO_RETURN_IF_ERROR(r.read("resource", s.Resource));
  TEVAKO_RETURN_IF_ERROR(r.read("action", s.Action));
  TEVAKO_RETURN_IF_ERROR(r.read("archive_dir", s.ArchiveDir));
  TEVAKO_RETURN_IF_ERROR(r.read("blob_hash", s.BlobHash));
  TEVAKO_RETURN_IF_ERROR(r.read("written_rel", s.WrittenRel));
  TEVAKO_RETURN_IF_ERROR(r.read("method", s.Method));
  TEVAKO_RETURN_IF_ERROR(r.read("path", s.Path));
  TEVAKO_RETURN_IF_ERROR(r.read("reversible", s.Reversible));
  TEVAKO_RETURN_IF_ERROR(r.read("covered", s.Covered));
  TEVAKO_RETURN_IF_ERROR(r.read("uncovered", s.Uncovered));
  TEVAKO_RETURN_IF_ERROR(r.read("failed", s.Failed));
  TEVAKO_RETURN_IF_ERROR(r.read("from", s.From));
  TEVAKO_RETURN_IF_ERROR(r.read("to", s.To));
  TEVAKO_RETURN_IF_ERROR(r.read("item_id", s.ItemID));
  return s;
}

}  // namespace tevako::ops
