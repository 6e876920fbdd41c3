// Fuzz target: arbitrary bytes as the runner's own images: "qoif", "qoz2" (the first bytes
// are forced to one of the two magics half of the time) and "RAW " pages.
#include <cstring>
#include <vector>

#include "fuzz/image_fuzz_common.h"
#include "gfx/Image_Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (image_fuzz::Setup(), true);
  (void)ready;
  int32_t w = 0, h = 0;
  image_fuzz::Consume(Image_DecodeQOI(data, size, &w, &h), w, h);
  if (size >= 5) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> copy(data + 1, data + size);
    static const char* const kMagics[] = {"fioq", "2zoq", "RAW "};
    std::memcpy(copy.data(), kMagics[data[0] % 3], 4);
    image_fuzz::Consume(Image_DecodeQOI(copy.data(), copy.size(), &w, &h), w, h);
    RawImage raw{};
    if (Image_ReadRaw(copy.data(), copy.size(), &raw)) {
      volatile uint8_t last = raw.pixels[static_cast<size_t>(raw.width) * raw.height * (raw.kind == 1 ? 2 : 4) - 1];
      (void)last;
    }
  }
  Image_ProbeQOISize(data, size, &w, &h);
  return 0;
}
