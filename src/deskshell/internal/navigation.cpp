// What the web view may load: the page's own files in the top frame, and
// anything in frames inside it (the page shows previews of other sites).
#include <string>
#include <string_view>

#include "core/log.h"
#include "deskshell/internal/browser.h"
#include "deskshell/internal/shell_impl.h"

namespace tevako::deskshell::internal {

namespace {

bool ownPage(std::string_view uri) {
  return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

void refused(const std::string& uri) {
  core::logStep("", "拒绝离开界面", uri);
  if (probes().navigationRefused) probes().navigationRefused(uri);
}

}  // namespace

gboolean ShellImpl::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // No second window ever; a link the user opened in a new window on
      // purpose goes to the system browser instead.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (webkit_navigation_action_is_user_gesture(action) && browserURL(uri)) {
        if (core::Status st = openInBrowser(uri); !st.ok()) core::logStep("", "打开浏览器失败", st.error().message());
      } else {
        refused(uri);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Navigation decisions do not say which frame they are for, so the top
      // frame is held to the page's own files here, before anything of
      // another address is shown in it.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (ownPage(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      refused(uri);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

gboolean ShellImpl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  // A refused or failed load of another address keeps the page as it was,
  // without WebKit's error page in its place.
  return uri && !ownPage(uri);
}

void ShellImpl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* s = static_cast<ShellImpl*>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Addresses that bring no response of their own (about:blank) pass the
    // response check; should one ever replace the page, the page comes back.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && !ownPage(uri)) {
      refused(uri);
      s->loadPage();
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (probes().loadFinished) probes().loadFinished();
  }
}

}  // namespace tevako::deskshell::internal
