// The text library's test harness: one small game, packed with the writer from this executable's own
// compiled entry tables, is started once per process by the runner's start-up (its global scripts run
// the library's start-up); frames then run on a test clock, the output console is captured, the dialog
// table records message boxes, and a forced collection kills weak references.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "bench/compiled_game.h"
#include "datapack/FontRaster.h"
#include "datapack/Manifest.h"
#include "datapack/ShaderCompiler.h"
#include "input/Function_Interaction.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "testing/test_clock.h"
#include "platform/dialog.h"
#include "font_fixtures.h"
#include "bake_shaders.h"
#include "scripts/textlib/zavadizi.h"

namespace testing_textlib {

namespace fs = std::filesystem;
using script::Value;

// The members of a font's record in the library's font map, named at start-up as every script
// variable is.
namespace font_fields {
inline script::Variable v_grid("__glyph_data_grid"), v_glyphs("__glyphs_map"), v_kerning("__kerning_map"),
    v_msdf("__msdf"), v_msdf_pxrange("__msdf_pxrange"), v_is_krutidev("__is_krutidev"), v_superfont("__superfont"),
    v_source_sprite("__source_sprite"), v_scale("__scale"), v_height("__height"), v_runtime("__runtime");
}  // namespace font_fields

// The text of the library's error box for a message.
inline std::string Error(const std::string& text) { return "Zavadizi:\n" + text + "\n "; }

// The game around the library: a room at 60 frames per second and three sprites: one animated at 30
// frames per second and tagged as a Krutidev font, one animated in frames per game frame and tagged
// in capitals, one without tags; PackedGame adds one sound. Fonts rendered from DejaVu (fonts-dejavu-core)
// for the library's start-up to convert: the fallback font, a proportional font with kerning (an
// object bears its name), one tagged to be skipped, one named as the engine names run-time fonts, a
// Krutidev font, then a gap before the last fonts, which start-up leaves to the tests: one more
// font, fonts of several sizes and faces (one without smoothing, one a distance field) for the tests
// that draw every kind of font, and the fixtures' synthetic records after them. Font
// fixtures (font_fixtures.h): a sprite font's frames of A, B and C, an MSDF atlas tagged twice (its
// description beside the game), a blank 256-pixel sprite for MSDF descriptions the tests write, and a
// blank sprite of five frames for in-line sprites; AddTextShaders adds the library's two text shaders.
constexpr const char* kGame = R"({
  "header": { "version": 17, "name": "textlib", "secondGeneration": 2 },
  "tags": { "tags": ["Zavadizi Krutidev", "ZAVADIZI KRUTIDEV", "ZAVADIZI skip", "zavadizi msdf", "zavadizimsdf"],
            "assets": [{ "type": "sprite", "index": 0, "tags": ["other", "Zavadizi Krutidev"] },
                       { "type": "sprite", "index": 1, "tags": ["ZAVADIZI KRUTIDEV"] },
                       { "type": "font", "index": 2, "tags": ["ZAVADIZI skip"] },
                       { "type": "font", "index": 4, "tags": ["Zavadizi Krutidev"] },
                       { "type": "sprite", "index": 4, "tags": ["zavadizi msdf", "zavadizimsdf"] }] },
  "fonts": [
    { "name": "zavadizi_fallback_font", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 12 },
    { "name": "fnt_sans", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 24 },
    { "name": "fnt_skipped", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 8, "last": 40 },
    { "name": "__newfont_packed", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 8, "last": 40 },
    { "name": "fnt_krutidev", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 8, "last": 70 },
    null,
    { "name": "fnt_after_gap", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 8, "last": 40 },
    { "name": "fnt_sans_14", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 14 },
    { "name": "fnt_mono_9", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "size": 9 },
    { "name": "fnt_pixel", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 12, "antialias": 0 },
    { "name": "fnt_sdf", "file": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 24, "sdfSpread": 6 }
  ],
  "objects": [{ "name": "fnt_sans" }],
  "sprites": [
    { "name": "spr_fps", "width": 4, "height": 4, "frames": 1, "layout": 1, "speed": 30, "speedType": 0 },
    { "name": "spr_frames", "width": 4, "height": 4, "frames": 1, "layout": 1, "speed": 0.25, "speedType": 1 },
    { "name": "spr_plain", "width": 4, "height": 4, "frames": 1 },
    { "name": "spr_font_abc", "width": 8, "height": 10, "origin": [1, 2], "frames": ["abc_0.png", "abc_1.png", "abc_2.png"] },
    { "name": "spr_msdf", "width": 128, "height": 128, "frames": ["msdf_atlas.png"] },
    { "name": "spr_msdf_table", "width": 256, "height": 256, "frames": 1 },
    { "name": "spr_five", "width": 8, "height": 8, "frames": 5, "layout": 1, "speed": 1, "speedType": 1 }
  ],
  "sounds": [{ "name": "snd_beep", "file": "beep.wav" }, { "name": "snd_half", "file": "half.wav" }],
  "rooms": [{ "name": "rm_text", "width": 64, "height": 64, "speed": 60 }]
})";

// Sprites of 63, 64 and 65 frames for in-line sprites, each frame a 2 x 2 dot of its own on an 18 x 16
// sprite (frame k at column k % 9, row k / 9, in dots), so that one frame drawn lights 4 pixels and
// frames drawn together light 4 each. PackedGame appends them after kGame's sprites.
inline constexpr int32_t kDotSpriteWidth = 18, kDotSpriteHeight = 16, kDotFrames[] = {63, 64, 65};
inline std::string DotSpriteName(int32_t frames) { return "spr_dots_" + std::to_string(frames); }
inline std::string DotFrameFile(int32_t k) { return "dot_" + std::to_string(k) + ".png"; }
inline void WriteDotFrames(const fs::path& folder) {
  for (int32_t k = 0; k < 65; ++k) {
    std::vector<uint8_t> rgba(size_t(kDotSpriteWidth * kDotSpriteHeight * 4), 0);
    for (int32_t y = 2 * (k / 9); y < 2 * (k / 9) + 2; ++y)
      for (int32_t x = 2 * (k % 9); x < 2 * (k % 9) + 2; ++x)
        for (int32_t c = 0; c < 4; ++c) rgba[size_t((y * kDotSpriteWidth + x) * 4 + c)] = 255;
    font_fixtures::WritePng(folder / DotFrameFile(k), kDotSpriteWidth, kDotSpriteHeight, rgba);
  }
}
// kGame with the dot sprites after its last sprite: one frame a game frame.
inline std::string ManifestWithDotSprites() {
  std::string sprites;
  for (int32_t frames : kDotFrames) {
    sprites += ",\n    { \"name\": \"" + DotSpriteName(frames) + "\", \"layout\": 1, \"speed\": 1, \"speedType\": 1, \"frames\": [";
    for (int32_t k = 0; k < frames; ++k) sprites += (k > 0 ? ", \"" : "\"") + DotFrameFile(k) + "\"";
    sprites += "] }";
  }
  std::string manifest = kGame;
  const std::string lastSprite = "\"speed\": 1, \"speedType\": 1 }";
  const size_t at = manifest.find(lastSprite, manifest.find("\"spr_five\""));
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) manifest.insert(at + lastSprite.size(), sprites);
  return manifest;
}

// The game's sounds, by index.
constexpr int kSoundBeep = 0, kSoundHalf = 1, kSoundCount = 2;

// A mono 16-bit sine at 48000 samples a second, as a WAVE file.
inline std::vector<uint8_t> SineWav(double hertz, double seconds) {
  const int32_t frames = int32_t(48000 * seconds);
  std::vector<int16_t> samples(size_t(frames), 0);
  for (int32_t i = 0; i < frames; ++i)
    samples[size_t(i)] = int16_t(std::lround(16384 * std::sin(2 * 3.14159265358979 * hertz * i / 48000)));
  return datapack::MakeWav(1, 16, 48000, samples);
}

// The folder of the packed game and of the files beside it (the font fixtures).
inline fs::path& GameFolder() {
  static fs::path folder;
  return folder;
}

// The library's two text shaders at shader indexes 2 and 5, where the library draws with them.
inline void AddTextShaders(datapack::GameDescription& game) {
  auto source = [](const char* file) {
    std::ifstream in(std::string(QVL_SOURCE_DIR) + "/scripts/textlib/shaders/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The packed table has no gaps (the runner numbers the entries it reads): the other four places hold
  // the standard shader again under names of their own.
  game.shaders.emplace();
  for (int k = 0; k < 6; ++k) {
    datapack::ShaderInfo shader;
    shader.name = k == 2 ? "shd_zavadizi_text" : k == 5 ? "shd_zavadizi_text_msdf" : "shd_other_" + std::to_string(k);
    std::string error;
    EXPECT_TRUE(datapack::CompileShader(source("zavadizi_text.vsh"),
                                        source(k == 5 ? "zavadizi_text_msdf.fsh" : "zavadizi_text.fsh"), &shader, &error))
        << error;
    game.shaders->push_back(std::move(shader));
  }
}

// The packed game: the code entries, scripts and global scripts are the linked entry tables. The
// fixture files are written into `folder` first; `adjust`, when given, changes the description last
// (objects and instances of a test's own).
inline std::vector<uint8_t> PackedGame(const fs::path& folder,
                                       const std::function<void(datapack::GameDescription&)>& adjust = nullptr) {
  font_fixtures::WriteSpriteFontFrames(folder);
  font_fixtures::WriteMsdfAtlas(folder, "spr_msdf");
  WriteDotFrames(folder);
  const std::pair<const char*, std::vector<uint8_t>> sounds[] = {{"beep.wav", SineWav(880, 0.1)},
                                                                  {"half.wav", SineWav(440, 0.5)}};
  for (const auto& [file, wav] : sounds)
    std::ofstream(folder / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  datapack::GameDescription game;
  std::string error;
  EXPECT_TRUE(datapack::ParseManifest(ManifestWithDotSprites(), &game, &error, folder.string())) << error;
  font_fixtures::AddSyntheticFonts(game);
  // The distance-field shader the packer added for the distance-field font stays, after the
  // library's shaders.
  std::vector<datapack::ShaderInfo> packed;
  if (game.shaders)
    for (auto& shader : *game.shaders)
      if (shader && shader->name == datapack::kSDFShaderName) packed.push_back(std::move(*shader));
  AddTextShaders(game);
  AddBakeShaders(game);
  for (auto& shader : packed) game.shaders->push_back(std::move(shader));
  compiled_game::AddCompiledEntries(game);
  if (adjust) adjust(game);
  return datapack::BuildGameData(game);
}

// Whatever is asked of it, the clock says that a sixtieth of a second went by between two frames:
// the thread that starts the game moves it, the others leave it alone.
using TestClock = testing_clock::TestClock;
constexpr int64_t kFrameMicros = 16667;

// The test audio device: 48000 frames a second of float stereo.
inline plat::AudioDeviceSpec AudioSpec() {
  plat::AudioDeviceSpec spec;
  spec.frequency = 48000;
  spec.channels = 2;
  spec.format = plat::kAudioF32;
  spec.frames = 1024;
  return spec;
}

// Lines written to the output console, each with the number of message boxes shown before it.
struct Line {
  std::string text;
  size_t boxesBefore = 0;
};
class LineConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    char text[8192];
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    pending += text;
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      lines.push_back(Line{pending.substr(0, end), plat::Dialog_ScriptedShown().size()});
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    return out;
  }
  std::string pending;
  std::vector<Line> lines;
};

// The library's lines of the start-up (the output the runner wrote while the global scripts ran).
inline std::vector<std::string>& StartupLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Starts the game once per process; false when it did not start.
inline bool StartGame() {
  static const bool started = [] {
    GameFolder() = fs::temp_directory_path() / ("textlib_" + std::to_string(std::random_device{}()));
    fs::create_directories(GameFolder());
    const std::vector<uint8_t> image = PackedGame(GameFolder());
    const fs::path path = GameFolder() / "textlib.win";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    static std::string file = path.string();
    const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    TestClock::Install();
    // The thread-less audio device: voices move only when a test renders a block of it
    // (RenderAudio), and they end at the audio tick of the next frame after their last sample.
    plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
    plat::AudioDevice_TestConfigure(AudioSpec(), false);
    static std::string pending;
    g_pConsoleTextCallback = [](const char* text) {
      pending += text;
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        if (pending.compare(0, 8, "Zavadizi") == 0) StartupLines().push_back(pending.substr(0, end));
    };
    Runner_Init();
    const bool ok = Runner_LoadAndStart();
    // The runner's shut-down frees the game's tables and stops the audio device's thread before the
    // process's statics (the mixer's among them) are destroyed.
    std::atexit([] {
      Runner_Shutdown();
      std::error_code ignored;
      fs::remove_all(GameFolder(), ignored);
    });
    g_pConsoleTextCallback = nullptr;
    fs::remove(path);
    // "-headless" switches the collector off; the library's weak references need it.
    GC_SetHeadless(false);
    GC_SetEnabled(true);
    // Message boxes go to the dialog table, which records them.
    plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
    g_InteractionNeighbours.showMessageBox = [](const char* caption, const char* text) {
      plat::Dialog_Ops().messageBox(caption, text, true);
    };
    return ok;
  }();
  return started;
}

// A script of the library called as compiled code calls it, with the global object as self.
template <class... A>
Value Lib(CompiledFunction function, const A&... args) {
  TdObjectBase* global = GC_GetGlobalObject();
  return script::CallScript(function, global, global, args...);
}

// A builtin by name, called as compiled code calls it, with the global object as self.
inline Value Builtin(const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// Puts `standIn` in the place of the named builtin's routine; returns the routine it replaced (null,
// and a failure, when there is no such builtin).
inline BuiltinRoutine ReplaceBuiltin(const char* name, BuiltinRoutine standIn) {
  int32_t index = -1;
  if (!Function_Find(name, &index)) {
    ADD_FAILURE() << "no builtin " << name;
    return nullptr;
  }
  const char* found = nullptr;
  BuiltinRoutine original = nullptr;
  int32_t count = 0;
  Function_Get(index, &found, &original, &count);
  Function_ReplaceRoutine(name, standIn);
  return original;
}

// A builtin's routine replaced until Restore or the end of the scope (a failed assertion's early
// return included), so that no later test of the process meets the stand-in.
class ReplacedBuiltin {
 public:
  ReplacedBuiltin(const char* builtin, BuiltinRoutine standIn)
      : name(builtin), original(ReplaceBuiltin(builtin, standIn)) {}
  ReplacedBuiltin(const ReplacedBuiltin&) = delete;
  ReplacedBuiltin& operator=(const ReplacedBuiltin&) = delete;
  ~ReplacedBuiltin() { Restore(); }
  void Restore() const {
    if (original != nullptr) Function_ReplaceRoutine(name, original);
  }

  const char* const name;
  const BuiltinRoutine original;  // the routine the builtin had
};

// The message of the runtime error a call raised ("" when it raised none).
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const TdQVLException& e) {
    return e.Details() != nullptr ? e.Details()->message : std::string("<thrown value>");
  }
  return "";
}

// Text drawn into a surface and read back, pixel by pixel (0xAABBGGRR), with the measures the
// text tests take of it: a pixel is lit when its alpha is above 0x40.
struct TextPixels {
  int width = 0;
  std::vector<uint32_t> abgr;

  static bool IsLit(uint32_t p, uint32_t alpha = 0x40) { return (p >> 24) > alpha; }
  // Lit pixels (alpha above `alpha`) in the columns [x0, x1).
  int Lit(int x0 = 0, int x1 = 1 << 20, uint32_t alpha = 0x40) const {
    return Count(x0, x1, [](uint32_t, uint32_t, uint32_t) { return true; }, alpha);
  }
  // Lit pixels in the columns [x0, x1) that pass `test` on (r, g, b).
  template <class T>
  int Count(int x0, int x1, T&& test, uint32_t alpha = 0x40) const {
    int n = 0;
    for (size_t i = 0; i < abgr.size(); ++i) {
      const int x = int(i) % width;
      const uint32_t p = abgr[i];
      if (x >= x0 && x < x1 && IsLit(p, alpha) && test(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF)) ++n;
    }
    return n;
  }
  // The mean of one channel (0 red, 1 green, 2 blue, 3 alpha) over the lit pixels.
  double Mean(int channel) const {
    double sum = 0;
    int n = 0;
    for (uint32_t p : abgr)
      if (IsLit(p)) sum += (p >> (8 * channel)) & 0xFF, ++n;
    return n > 0 ? sum / n : 0;
  }
  uint32_t MaxAlpha() const {
    uint32_t best = 0;
    for (uint32_t p : abgr) best = std::max(best, p >> 24);
    return best;
  }
  int LeftMost() const {
    int best = width;
    for (size_t i = 0; i < abgr.size(); ++i)
      if (IsLit(abgr[i])) best = std::min(best, int(i) % width);
    return best;
  }
  int RightMost() const {
    int best = -1;
    for (size_t i = 0; i < abgr.size(); ++i)
      if (IsLit(abgr[i])) best = std::max(best, int(i) % width);
    return best;
  }
  // The topmost row with a pixel of alpha above 0x10, or -1.
  int Top() const {
    for (size_t i = 0; i < abgr.size(); ++i)
      if (IsLit(abgr[i], 0x10)) return int(i) / width;
    return -1;
  }
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartGame());
    saved_ = OutputConsole;
    OutputConsole = &console;
    plat::Dialog_ScriptedReset();
    self_ = GC_GetGlobalObject();
  }
  void TearDown() override { OutputConsole = saved_; }

  // n frames of the frame loop, each a sixtieth of a second long.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      TestClock::counter += kFrameMicros;
      Run_Frame();
    }
  }

  // A sixtieth of a second of the test audio device: its voices play on by as much.
  static void RenderAudio() { plat::AudioDevice_TestRender(AudioSpec().frequency / 60); }

  static Value Call(const char* name, std::initializer_list<Value> args = {}) { return Builtin(name, args); }

  // What `draw` draws into a w x h surface cleared to transparent, read back.
  template <class Draw>
  static TextPixels DrawnOnSurface(int w, int h, Draw&& draw) {
    const Value surface = Call("surface_create", {w, h});
    Call("surface_set_target", {surface});
    Call("draw_clear_alpha", {0, 0});
    draw();
    Call("surface_reset_target");
    TextPixels out;
    out.width = w;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.abgr.push_back(uint32_t(Call("surface_getpixel_ext", {surface, x, y}).ToInt64()));
    Call("surface_free", {surface});
    return out;
  }

  static Value Array(std::initializer_list<Value> items) {
    Value array = zavadizi::EmptyArray();
    int32_t i = 0;
    for (const Value& item : items) script::At(array, i++) = item;
    return array;
  }

  LineConsole console;
  TdObjectBase* self_ = nullptr;

 private:
  tagIConsole* saved_ = nullptr;
};

}  // namespace testing_textlib
