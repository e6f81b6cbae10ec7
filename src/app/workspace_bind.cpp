// The page calls of the preview server and of the site workspace.
#include "app/bind.h"

namespace tevako::app {

using std::string;

// Each entry ties a name the page calls to a lambda whose parameter list fixes the number, order
// and types of the arguments. The lambdas hold `this`, so the App must outlive the bindings. Many
// parameters are neighbouring strings, so swapping two of them still compiles and would pass, say,
// a title as a path.
void App::bindWorkspaceMethods(deskshell::Bindings& b) {
  // loopback preview and pasted images
  bindMethod(b, "PreviewBase", [this] { return core::Result<string>(PreviewBase()); });
  // Wrapped in a Result by hand, as PreviewBase is; the other lambdas hand on what their method
  // returns.
  bindMethod(b, "FindAsset", [this](string name) { return core::Result<string>(FindAsset(name)); });
  bindMethod(b, "SavePastedImage",
             [this](string name, string ext, string data) { return SavePastedImage(name, ext, data); });

  // resource tree, open and save with versions
  bindMethod(b, "LocalResources", [this] { return LocalResources(); });
  bindMethod(b, "ResourceTree", [this] { return ResourceTree(); });
  bindMethod(b, "OpenResource", [this](string r) { return OpenResource(r); });
  // Takes the same five arguments in the same order as SaveResource, so a change to one list has
  // to be weighed against the other.
  bindMethod(b, "CommitEdit", [this](string r, string content, string title, string path, string meta) {
    return CommitEdit(r, content, title, path, meta);
  });
  bindMethod(b, "SaveResource", [this](string r, string content, string title, string path, string meta) {
    return SaveResource(r, content, title, path, meta);
  });
  bindMethod(b, "OpenVersion", [this](string r, int64_t n) { return OpenVersion(r, n); });
  bindMethod(b, "DeleteVersion", [this](string r, int64_t n) { return DeleteVersion(r, n); });
  bindMethod(b, "CreateResourceFile", [this](string folder, string name) { return CreateResourceFile(folder, name); });
  bindMethod(b, "MakeResourceDir", [this](string parent, string name) { return MakeResourceDir(parent, name); });
  bindMethod(b, "ImportResourceFiles", [this](string folder) { return ImportResourceFiles(folder); });

  // drafts and pages on the CMS
  bindMethod(b, "DropToPages",
             [this](string source, string folder, bool overwrite) { return DropToPages(source, folder, overwrite); });
  bindMethod(b, "ConfirmDraft", [this](string path) { return ConfirmDraft(path); });
  bindMethod(b, "SetPagePath", [this](string path, string sitePath) { return SetPagePath(path, sitePath); });
  bindMethod(b, "SetInNav", [this](string path, bool on) { return SetInNav(path, on); });

  // moves, copies, renames, deletes and locks
  bindMethod(b, "MoveResource",
             [this](string source, string folder, bool overwrite) { return MoveResource(source, folder, overwrite); });
  // Has no `overwrite` flag, unlike MoveResource and DropToPages, so a call cannot carry the
  // answer to an overwrite question.
  bindMethod(b, "CopyResource", [this](string source, string folder) { return CopyResource(source, folder); });
  bindMethod(b, "RenameResource", [this](string path, string name) { return RenameResource(path, name); });
  bindMethod(b, "DeleteResource", [this](string path) { return DeleteResource(path); });
  bindMethod(b, "SetResourceLock", [this](string path, bool locked) { return SetResourceLock(path, locked); });
}

}  // namespace tevako::app
