// Image fixtures made at test time.
#pragma once

#include <cstdint>
#include <string>

namespace tevako::kernel::llm::testing {

// A w × h PNG or JPEG whose pixel (x, y) has red x % 256 and green y % 256.
std::string makePNG(int w, int h);
std::string makeJPEG(int w, int h);
// A GIF (87a, global colour table of four colours) with one 2 × 2 frame on
// a logical screen of w × h pixels (decoders paint the frame on the screen).
std::string makeGIF(uint16_t w = 2, uint16_t h = 2);
// A PNG signature and header that claim w × h pixels, with no image data.
std::string pngHeaderOnly(uint32_t w, uint32_t h);
// Width and height of a PNG, JPEG or GIF; {0, 0} when it cannot be read.
std::pair<int, int> imageSize(const std::string& bytes);

}  // namespace tevako::kernel::llm::testing
