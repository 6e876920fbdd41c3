// Fuzz target: arbitrary bytes as a PNG image (decode with and without halving, the held
// decode, the size probe).
#include "fuzz/image_fuzz_common.h"
#include "gfx/Image_Decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (image_fuzz::Setup(), g_ImageTextureScale = 2, true);
  (void)ready;
  int32_t w = 0, h = 0;
  image_fuzz::Consume(Image_DecodePNG(data, size, &w, &h, size % 2 == 0), w, h);
  if (Image_LoadPNG(data, size, &w, &h, false) != nullptr) ReadPNG_Free();
  Image_ProbePNGSize(data, size, &w, &h);
  return 0;
}
