// The page calls of the visitor reception, each running where the method
// table says.
#include "app/bind.h"

namespace tevako::app {

// The lambdas capture a bare `this`, so App must outlive any call that can still arrive through
// `b`. Their arguments are taken by value, which keeps the strings and vectors alive in the lambda
// while the App method works on references to them.
void App::bindReceptionMethods(deskshell::Bindings& b) {
  bindMethod(b, "RefreshReception", [this] { return RefreshReception(); });
  bindMethod(b, "ListReception", [this](std::string filter) { return ListReception(filter); });
  bindMethod(b, "ListReceptionSlice", [this](std::string filter, int64_t offset, int64_t limit) {
    // Offset and limit go through as the page sent them; ListReceptionSlice itself replaces values
    // out of range.
    return ListReceptionSlice(filter, offset, limit);
  });
  bindMethod(b, "ListReceptionByUUIDs", [this](std::vector<std::string> uuids) { return ListReceptionByUUIDs(uuids); });
  bindMethod(b, "SearchReception", [this](std::string query) { return SearchReception(query); });
  bindMethod(b, "OpenReception", [this](std::string uuid) { return OpenReception(uuid); });
  // Differs from OpenReception only in starting no message pull; the conversation is still marked
  // read.
  bindMethod(b, "OpenReceptionQuiet", [this](std::string uuid) { return OpenReceptionQuiet(uuid); });
  bindMethod(b, "TakeoverReception", [this](std::string uuid) { return TakeoverReception(uuid); });
  bindMethod(b, "ReleaseReception", [this](std::string uuid) { return ReleaseReception(uuid); });
  bindMethod(b, "SendReception", [this](std::string uuid, std::string text) { return SendReception(uuid, text); });
  bindMethod(b, "ReceptionTrail", [this](std::string uuid) { return ReceptionTrail(uuid); });
  bindMethod(b, "SetReceptionStar", [this](std::string uuid, bool on) { return SetReceptionStar(uuid, on); });
  bindMethod(b, "SetReceptionInvalid", [this](std::string uuid, bool on) { return SetReceptionInvalid(uuid, on); });
  bindMethod(b, "SetReceptionNote", [this](std::string uuid, std::string note) { return SetReceptionNote(uuid, note); });
  bindMethod(b, "LookupGeoIP", [this](std::string ip) { return LookupGeoIP(ip); });
  bindMethod(b, "TranslateReception", [this](std::string text) { return TranslateReception(text); });
  // The count comes back as a plain number, so it is wrapped in a Result, the shape the list calls
  // above return.
  bindMethod(b, "ReceptionUnreadCount", [this] { return core::Result<int64_t>(ReceptionUnreadCount()); });
}

}  // namespace tevako::app
