// Scaling large images down before they are sent to a self-hosted vision
// model, which would otherwise spend its context on pixels.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/llm/wire.h"

namespace tevako::kernel::llm {

namespace {

// Only PNG, JPEG and GIF are decoded; WebP, BMP and the rest go as they are.
bool decodable(std::string_view b) {
  return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(0, 3) == "\xFF\xD8\xFF" ||
         b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a";
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

void appendBytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string downscaleImageIfNeeded(std::string_view bytes, long maxPixels) {
  std::string same(bytes);
  if (bytes.empty() || maxPixels <= 0 || !decodable(bytes)) return same;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return same;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp) || w <= 0 || h <= 0) return same;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  if (pixels <= maxPixels) return same;
  // A small file whose header claims a huge picture (a decompression bomb)
  // would take gigabytes to decode; it goes as it is, within the byte cap.
  if (pixels > kMaxDecodePixels) return same;

  std::unique_ptr<stbi_uc, StbFree> src(stbi_load_from_memory(data, len, &w, &h, &comp, 4));
  if (!src) return same;
  const double s = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels));
  const int nw = std::max(1, static_cast<int>(w * s));
  const int nh = std::max(1, static_cast<int>(h * s));
  std::string target(static_cast<size_t>(nw) * nh * 4, '\0');
  for (int y = 0; y < nh; ++y) {
    const int sy = std::min(static_cast<int>(std::floor(y / s)), h - 1);
    const stbi_uc* row = src.get() + static_cast<size_t>(sy) * w * 4;
    char* out = target.data() + static_cast<size_t>(y) * nw * 4;
    for (int x = 0; x < nw; ++x) {
      const int sx = std::min(static_cast<int>(std::floor(x / s)), w - 1);
      std::copy_n(row + static_cast<size_t>(sx) * 4, 4, out + static_cast<size_t>(x) * 4);
    }
  }
  std::string png;
  if (!stbi_write_png_to_func(appendBytes, &png, nw, nh, 4, target.data(), nw * 4) || png.empty()) return same;
  return png;
}

}  // namespace tevako::kernel::llm
