/*
 * Builds a GTK open dialog and collects the paths picked in it. One entry point connects a
 * response handler and returns, the other blocks until there is an answer; both use makeDialog for
 * the setup and chosen for the result. The paths are read before the dialog is destroyed, because
 * the chooser holding them goes with it.
 */
#include "deskshell/internal/file_dialog.h"

#include <memory>

namespace tevako::deskshell::internal {

namespace {

GtkWidget* makeDialog(GtkWindow* parent, const OpenFilesOptions& opts) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(opts.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "取消", GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  for (const auto& f : opts.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    // "*.exe;*.bat": one pattern each. Patterns match case-sensitively in
    // GTK; Windows programs come as .EXE too, so letters match either case.
    std::string_view rest = f.pattern;
    // For "*.exe;*.bat" the first turn takes "*.exe" and leaves "*.bat"; the second finds no
    // semicolon, takes the remainder and empties rest, which ends the loop. Empty pieces, as in
    // "*.exe;;", are skipped.
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string one(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (one.empty()) continue;
      // "*.exe" becomes "*.[eE][xX][eE]"; anything but an ASCII letter is copied unchanged.
      std::string folded;
      for (char c : one) {
        if (g_ascii_isalpha(c)) {
          folded += '[';
          folded += g_ascii_tolower(c);
          folded += g_ascii_toupper(c);
          folded += ']';
        } else {
          folded += c;
        }
      }
      gtk_file_filter_add_pattern(filter, folded.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  return dialog;
}

std::vector<std::string> chosen(GtkWidget* dialog, gint response) {
  std::vector<std::string> out;
  if (response != GTK_RESPONSE_ACCEPT) return out;
  // The caller owns both the list and its strings: each name is freed once copied, the nodes after
  // the loop.
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* n = names; n; n = n->next) {
    out.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return out;
}

}  // namespace

void showFileDialog(GtkWindow* parent, const OpenFilesOptions& opts,
                    std::function<void(std::vector<std::string>)> done) {
  GtkWidget* dialog = makeDialog(parent, opts);
  using Done = std::function<void(std::vector<std::string>)>;
  // The handler's closure owns the heap copy of done, so a dialog that goes with its parent
  // unanswered frees it without calling it.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        std::vector<std::string> files = chosen(GTK_WIDGET(d), response);
        // Taken out before the destroy, which drops the handler and its data. The callback then
        // runs last, with the dialog already gone.
        Done fn = std::move(*static_cast<Done*>(data));
        gtk_widget_destroy(GTK_WIDGET(d));
        if (fn) fn(std::move(files));
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

std::vector<std::string> runFileDialogNow(GtkWindow* parent, const OpenFilesOptions& opts) {
  GtkWidget* dialog = makeDialog(parent, opts);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::vector<std::string> files = chosen(dialog, response);
  gtk_widget_destroy(dialog);
  return files;
}

}  // namespace tevako::deskshell::internal
