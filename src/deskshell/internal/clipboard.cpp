/*
 * Moves text and PNG images between the program and the GTK clipboard. Setting text is done when
 * the call returns, while reading text and offering an image finish later in GTK callbacks, so
 * those two keep their data on the heap and hand GTK the pointer. Image bytes are checked before
 * the clipboard is touched.
 */
#include "deskshell/internal/clipboard.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/text.h"

namespace tevako::deskshell::internal {

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Reads four bytes, most significant first, as PNG stores numbers: 00 00 01 00 gives 256. The
// caller guarantees that at + 3 lies inside the string.
uint32_t bigEndian32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

void setClipboardText(std::string_view text) {
  std::string valid = core::text::repairUtf8(text);
  gtk_clipboard_set_text(clipboard(), valid.data(), static_cast<gint>(valid.size()));
}

void readClipboardText(std::function<void(std::string)> done) {
  auto* heap = new std::function<void(std::string)>(std::move(done));
  gtk_clipboard_request_text(
      clipboard(),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> fn(static_cast<std::function<void(std::string)>*>(data));
        (*fn)(text ? std::string(text) : std::string());
      },
      heap);
}

core::Status setClipboardPng(std::string png) {
  // The signature, then the IHDR chunk with width and height: enough to
  // refuse what is no PNG, and images too large for anyone to paste, before
  // the bytes are offered to other programs.
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes are the signature (8) plus the whole IHDR chunk: length 4, type 4, data 13, checksum
  // 4. This also makes the reads at 16 and 20 safe.
  if (png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) {
    return core::Error(kErrBadImage);
  }
  // 64 bits wide, so the product cannot overflow. 8192 x 8192 is exactly the limit and passes;
  // 8193 x 8192 is refused.
  uint64_t width = bigEndian32(png, 16), height = bigEndian32(png, 20);
  if (width == 0 || height == 0 || width * height > kMaxClipboardPixels) return core::Error(kErrBadImage);

  static GtkTargetEntry kTargets[] = {{const_cast<gchar*>("image/png"), 0, 0}};
  auto* bytes = new std::string(std::move(png));
  gboolean ok = gtk_clipboard_set_with_data(
      clipboard(), kTargets, 1,
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
        const auto* b = static_cast<const std::string*>(data);
        gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8,
                               reinterpret_cast<const guchar*>(b->data()), static_cast<gint>(b->size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, bytes);
  // GTK ignores both callbacks when it fails, so the bytes are still owned here.
  if (!ok) {
    delete bytes;
    return core::Error("剪贴板不可用");
  }
  return core::okStatus();
}

}  // namespace tevako::deskshell::internal
