// Fuzz target: arbitrary bytes as a GIF image (decode with and without bleeding, size probe).
#include "fuzz/image_fuzz_common.h"
#include "gfx/Image_Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (image_fuzz::Setup(), true);
  (void)ready;
  int32_t w = 0, h = 0;
  image_fuzz::Consume(ReadGIF(data, size, &w, &h, 0, size % 2 == 0), w, h);
  Image_ProbeGIFSize(data, size, &w, &h);
  return 0;
}
