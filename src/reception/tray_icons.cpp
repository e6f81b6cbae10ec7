// The tray images, drawn in code rather than shipped as files: a rounded
// square in the program's blue with a white speech bubble, and for unread
// messages a red dot with a white ring in the upper right corner.
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "reception/alerts.h"

namespace tevako::reception {

namespace {

constexpr int kSize = 128;

struct Rgba {
  uint8_t r, g, b, a;
};

// Coverage of a pixel by a shape given as a signed distance (negative
// inside), smoothed over one pixel so edges are not jagged.
float cover(float dist) { return std::clamp(0.5f - dist, 0.0f, 1.0f); }

void blend(std::vector<uint8_t>& px, int x, int y, Rgba c, float a) {
  if (a <= 0) return;
  uint8_t* p = &px[(y * kSize + x) * 4];
  const float sa = a * c.a / 255.0f;
  const float da = p[3] / 255.0f;
  const float oa = sa + da * (1 - sa);
  if (oa <= 0) return;
  auto mix = [&](uint8_t s, uint8_t d) {
    return static_cast<uint8_t>(std::lround((s * sa + d * da * (1 - sa)) / oa));
  };
  p[0] = mix(c.r, p[0]);
  p[1] = mix(c.g, p[1]);
  p[2] = mix(c.b, p[2]);
  p[3] = static_cast<uint8_t>(std::lround(oa * 255));
}

float roundedBox(float x, float y, float cx, float cy, float hw, float hh, float r) {
  const float qx = std::fabs(x - cx) - hw + r;
  const float qy = std::fabs(y - cy) - hh + r;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// Signed distance to the triangle of the bubble's tail (inside negative,
// approximated by its three half-planes).
float tail(float x, float y) {
  const std::array<std::array<float, 2>, 3> p = {{{44, 80}, {62, 80}, {38, 98}}};
  float d = -1e9f;
  for (int i = 0; i < 3; ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % 3];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    const float len = std::hypot(ex, ey);
    // Outward normal for a clockwise triangle in screen coordinates.
    const float nx = ey / len, ny = -ex / len;
    d = std::max(d, (x - a[0]) * nx + (y - a[1]) * ny);
  }
  return d;
}

void appendBytes(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string draw(bool dot) {
  std::vector<uint8_t> px(kSize * kSize * 4, 0);
  const Rgba blue{0x1f, 0x6f, 0xeb, 0xff};
  const Rgba white{0xff, 0xff, 0xff, 0xff};
  const Rgba red{0xe5, 0x2b, 0x2b, 0xff};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float fx = x + 0.5f, fy = y + 0.5f;
      blend(px, x, y, blue, cover(roundedBox(fx, fy, 64, 64, 60, 60, 24)));
      const float bubble = std::min(roundedBox(fx, fy, 64, 58, 38, 28, 14), tail(fx, fy));
      blend(px, x, y, white, cover(bubble));
      // Three dots of typing inside the bubble.
      for (float cx : {46.0f, 64.0f, 82.0f}) blend(px, x, y, blue, cover(circle(fx, fy, cx, 58, 6)));
      if (dot) {
        blend(px, x, y, white, cover(circle(fx, fy, 104, 24, 24)));
        blend(px, x, y, red, cover(circle(fx, fy, 104, 24, 19)));
      }
    }
  }
  std::string png;
  stbi_write_png_to_func(appendBytes, &png, kSize, kSize, 4, px.data(), kSize * 4);
  return png;
}

}  // namespace

const std::string& trayIconNormal() {
  static const std::string png = draw(false);
  return png;
}

const std::string& trayIconUnread() {
  static const std::string png = draw(true);
  return png;
}

}  // namespace tevako::reception
