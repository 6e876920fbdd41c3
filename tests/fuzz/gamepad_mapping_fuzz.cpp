// Fuzz target: arbitrary bytes as controller mappings. The bytes are parsed as one mapping text and
// as a mapping file; every mapping's text is parsed again and must give the same text back; the
// standard controls are read through every mapping from raw values taken from the same bytes and
// must stay within -1..1; the marks of short raw tables stay in bounds; and the database is searched
// for the GUID of the first bytes. The target seeds the first corpus folder it is given with rows of
// the built-in text and with values the parser reads with care (short and long numbers, signs,
// inversion marks, hats).
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Console.h"
#include "input/Gamepad_Mapping.h"
#include "seed_folder.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// The database only grows while the runner runs; here it is emptied now and then.
constexpr int kInputsPerReset = 256;

void WriteSeed(const char* folder, int n, const std::string& text) {
  const std::string path = std::string(folder) + "/seed_" + std::to_string(n);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

void Setup(const char* seeds) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  if (seeds == nullptr) return;
  const std::string builtIn(kGamepadMappingBuiltin, size_t(kGamepadMappingBuiltinSize));
  int n = 0;
  for (size_t start = 0; start < builtIn.size() && n < 8;) {
    const size_t end = builtIn.find('\n', start);
    WriteSeed(seeds, n++, builtIn.substr(start, end - start));
    start = end + 1;
  }
  WriteSeed(seeds, n++, "g,n,righty:a10~,dpup:h10.4,a:b,b:b-1,+leftx:+a0,-leftx:-a0,x:q3,platform:Windows,");
  WriteSeed(seeds, n++, "g,n,a:b0,oops,b:b1\r\n#c\r\n\ng2,m,lefttrigger:a2,dpleft:-a3~,+righty:h0.1,platform:linux");
}

void Check(const GamepadMapping& m, const uint8_t* data, size_t size) {
  const std::string text = m.ToString();
  const std::unique_ptr<GamepadMapping> again(GamepadMapping_Parse(text.c_str()));
  if (again == nullptr || again->ToString() != text) std::abort();

  constexpr int32_t kRaw = 12;
  float axes[kRaw], buttons[kRaw];
  int32_t hats[kRaw];
  for (int32_t k = 0; k < kRaw; ++k) {
    const uint8_t b = size > 0 ? data[size_t(k) % size] : 0;
    axes[k] = float(b) / 127.5f - 1.0f;
    buttons[k] = float(b & 1);
    hats[k] = b & 15;
  }
  const int32_t counts = size > 0 ? data[0] % (kRaw + 1) : 0;
  for (int32_t key = 0; key < kGamepadMappingKeyCount; ++key) {
    const float v = getMappedPadValueForMappingInput(&m, key, axes, counts, buttons, counts, hats, counts);
    if (!std::isfinite(v) || v < -1.0f || v > 1.0f) std::abort();
  }
  uint8_t marks[kRaw + 1];
  marks[counts] = 0xAB;
  GamepadMapping_MarkAxes(&m, marks, counts);
  GamepadMapping_MarkButtons(&m, marks, counts);
  if (marks[counts] != 0xAB) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int inputs = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const std::unique_ptr<GamepadMapping> one(GamepadMapping_Parse(text.c_str())); one != nullptr)
    Check(*one, data, size);
  // The mappings this input added are at the head of the database.
  int32_t added = GamepadMapping_AddLines(text.data(), int32_t(text.size()));
  for (const GamepadMapping* m = GamepadMapping_Database(); m != nullptr && added-- > 0; m = m->next)
    Check(*m, data, size);
  if (size >= 16) GamepadMapping_FindByGUID(data);
  if (++inputs % kInputsPerReset == 0) GamepadMapping_FreeDatabase();
  return 0;
}
