// Fuzz target: arbitrary bytes as a JPEG image (decode and size probe).
#include "fuzz/image_fuzz_common.h"
#include "gfx/Image_Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (image_fuzz::Setup(), true);
  (void)ready;
  int32_t w = 0, h = 0;
  image_fuzz::Consume(ReadJPEG(data, size, &w, &h), w, h);
  Image_ProbeJPEGSize(data, size, &w, &h);
  return 0;
}
