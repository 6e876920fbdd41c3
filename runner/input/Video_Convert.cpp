// Video_Convert: the BT.601 integer conversion of YUY2 groups into RGBA pixel pairs.
//
// The products of each channel value are looked up in tables built once; for every result the
// integer division by 256 of the formula and an arithmetic shift by 8 agree after the clamp
// (they differ only for negative sums, which both clamp to 0).
#include "input/Video_Convert.h"

#include <algorithm>

namespace {

struct Tables {
  int32_t y[256];   // 298 C + 128
  int32_t rv[256];  // 409 E
  int32_t gu[256];  // -100 D
  int32_t gv[256];  // -208 E
  int32_t bu[256];  // 516 D
  Tables() {
    for (int32_t i = 0; i < 256; ++i) {
      y[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
  }
};
const Tables kTables;

inline uint8_t Clamp(int32_t sum) { return uint8_t(std::clamp(sum >> 8, 0, 255)); }

inline void Pair(const uint8_t* g, uint8_t* out) {
  const Tables& t = kTables;
  const int32_t r = t.rv[g[3]], gr = t.gu[g[1]] + t.gv[g[3]], b = t.bu[g[1]];
  const int32_t y0 = t.y[g[0]], y1 = t.y[g[2]];
  out[0] = Clamp(y0 + r);
  out[1] = Clamp(y0 + gr);
  out[2] = Clamp(y0 + b);
  out[3] = 255;
  out[4] = Clamp(y1 + r);
  out[5] = Clamp(y1 + gr);
  out[6] = Clamp(y1 + b);
  out[7] = 255;
}

}  // namespace

void Video_ConvertYUY2(const uint8_t* sample, size_t length, size_t stride, uint32_t width, uint32_t height,
                       uint8_t* rgba) {
  const size_t groups = width / 2;
  for (size_t row = 0; row < height; ++row) {
    const size_t start = row * stride;
    // The groups of this row that lie wholly inside the sample.
    const size_t inside = start >= length ? 0 : std::min(groups, (length - start) / 4);
    const uint8_t* in = sample + start;
    uint8_t* out = rgba + row * size_t(width) * 4;
    for (size_t g = 0; g < inside; ++g) Pair(in + 4 * g, out + 8 * g);
    if (inside < groups) return;
  }
}
