#include "images.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <vector>

namespace tevako::kernel::llm::testing {

namespace {

void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::vector<unsigned char> gradient(int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x % 256);
      p[1] = static_cast<unsigned char>(y % 256);
      p[2] = 128;
    }
  }
  return px;
}

void be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string makePNG(int w, int h) {
  std::string out;
  auto px = gradient(w, h);
  stbi_write_png_to_func(append, &out, w, h, 3, px.data(), w * 3);
  return out;
}

std::string makeJPEG(int w, int h) {
  std::string out;
  auto px = gradient(w, h);
  stbi_write_jpg_to_func(append, &out, w, h, 3, px.data(), 80);
  return out;
}

std::string makeGIF(uint16_t w, uint16_t h) {
  // Header, logical screen w×h with a 4-colour table, image descriptor of a
  // 2×2 frame and LZW data for the indices 0 1 / 2 3, trailer.
  const unsigned char gif[] = {
      'G', 'I', 'F', '8', '7', 'a',
      static_cast<unsigned char>(w & 0xff), static_cast<unsigned char>(w >> 8),
      static_cast<unsigned char>(h & 0xff), static_cast<unsigned char>(h >> 8), 0x81, 0, 0,  // screen, GCT of 4
      255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,                                      // red green blue white
      ',', 0, 0, 0, 0, 2, 0, 2, 0, 0,                                                      // image descriptor
      2, 3, 0x44, 0x34, 0x05, 0, ';'};
  return std::string(reinterpret_cast<const char*>(gif), sizeof gif);
}

std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  be32(out, 13);
  out += "IHDR";
  be32(out, w);
  be32(out, h);
  out += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  be32(out, 0);                                    // CRC (stb does not check it)
  return out;
}

std::pair<int, int> imageSize(const std::string& bytes) {
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                             &comp)) {
    return {0, 0};
  }
  return {w, h};
}

}  // namespace tevako::kernel::llm::testing
