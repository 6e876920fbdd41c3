// make_arena_assets: draws the arena game's images and synthesises its sounds from code, and writes
// them as PNG and WAVE files into one folder (the committed copies live in assets/arena/).
//
// Everything is deterministic: shapes from integer geometry, tones from fixed formulas and a fixed
// linear congruential noise source, PNGs through the packer's own encoder. Running it again gives
// the same bytes, which the arena tests check against the committed files.
//
//   make_arena_assets OUTPUT_FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "datapack/TexturePacker.h"

namespace {

namespace fs = std::filesystem;

// ---- images ----

struct Rgba {
  uint8_t r, g, b, a;
};
constexpr Rgba kClear{0, 0, 0, 0};

class Image {
 public:
  Image(int32_t w, int32_t h, Rgba fill = kClear) : w_(w), h_(h), px_(size_t(w) * size_t(h), fill) {}
  int32_t Width() const { return w_; }
  int32_t Height() const { return h_; }
  void Set(int32_t x, int32_t y, Rgba c) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[size_t(y) * size_t(w_) + size_t(x)] = c;
  }
  void Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgba c) {  // inclusive corners
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) Set(x, y, c);
  }
  // Pixels whose centre lies within [inner, outer] of the point (cx, cy) (doubled coordinates keep
  // half-pixel centres in integers).
  void Ring(int32_t cx2, int32_t cy2, int32_t inner2, int32_t outer2, Rgba c) {
    for (int32_t y = 0; y < h_; ++y)
      for (int32_t x = 0; x < w_; ++x) {
        const int64_t dx = 2 * x + 1 - cx2, dy = 2 * y + 1 - cy2;
        const int64_t d = dx * dx + dy * dy;
        if (d >= int64_t(inner2) * inner2 && d <= int64_t(outer2) * outer2) Set(x, y, c);
      }
  }
  void Disc(int32_t cx2, int32_t cy2, int32_t r2, Rgba c) { Ring(cx2, cy2, 0, r2, c); }
  void Diamond(int32_t cx, int32_t cy, int32_t r, Rgba c) {
    for (int32_t y = cy - r; y <= cy + r; ++y)
      for (int32_t x = cx - r; x <= cx + r; ++x)
        if (std::abs(x - cx) + std::abs(y - cy) <= r) Set(x, y, c);
  }
  void Paste(const Image& src, int32_t ox, int32_t oy) {
    for (int32_t y = 0; y < src.h_; ++y)
      for (int32_t x = 0; x < src.w_; ++x)
        if (src.px_[size_t(y) * size_t(src.w_) + size_t(x)].a != 0) Set(ox + x, oy + y, src.px_[size_t(y) * size_t(src.w_) + size_t(x)]);
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    out.reserve(px_.size() * 4);
    for (const Rgba& p : px_) out.insert(out.end(), {p.r, p.g, p.b, p.a});
    return out;
  }

 private:
  int32_t w_, h_;
  std::vector<Rgba> px_;
};

// The palette.
constexpr Rgba kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kPlayerBlue{64, 128, 255, 255},
    kPlayerDark{24, 48, 128, 255}, kSkin{240, 200, 160, 255}, kEnemyRed{220, 40, 40, 255},
    kEnemyDark{110, 16, 16, 255}, kWallGrey{128, 128, 128, 255}, kWallLight{176, 176, 176, 255},
    kWallDark{80, 80, 80, 255}, kGold{255, 208, 32, 255}, kGoldDark{176, 128, 0, 255},
    kOrange{255, 128, 0, 255}, kPurple{176, 64, 255, 255}, kCyan{0, 255, 255, 255},
    kHazard{255, 224, 0, 255}, kHazardDark{48, 48, 0, 255}, kGreen{48, 200, 64, 255},
    kBlockerBrown{120, 80, 40, 255}, kObstacleTeal{32, 120, 120, 255}, kTitleBlue{16, 24, 64, 255};
Rgba WithAlpha(Rgba c, uint8_t a) { return Rgba{c.r, c.g, c.b, a}; }

// The player, 16 x 16 with its origin in the middle: a body, a head and two legs; the walking
// frames move the legs, the dead frame lies on its side.
Image Player(int32_t pose) {
  Image im(16, 16);
  if (pose == 3) {  // dead: lying down
    im.Rect(2, 10, 11, 13, kPlayerBlue);
    im.Rect(12, 10, 14, 13, kSkin);
    im.Rect(2, 14, 11, 14, kPlayerDark);
    return im;
  }
  im.Rect(5, 1, 10, 5, kSkin);
  im.Rect(4, 6, 11, 11, kPlayerBlue);
  const int32_t left = pose == 1 ? 3 : 5, right = pose == 2 ? 12 : 9;
  im.Rect(left, 12, left + 1, 15, kPlayerDark);
  im.Rect(right, 12, right + 1, 15, kPlayerDark);
  im.Rect(9, 2, 9, 3, kBlack);  // the eye looks right
  return im;
}

Image Enemy() {
  Image im(16, 16);
  im.Disc(16, 18, 14, kEnemyRed);
  im.Rect(4, 13, 11, 15, kEnemyDark);
  im.Rect(9, 5, 10, 7, kWhite);
  im.Rect(12, 5, 13, 7, kWhite);
  return im;
}

Image Spawner() {
  Image im(16, 16);
  im.Ring(16, 16, 10, 16, WithAlpha(kEnemyRed, 200));
  im.Diamond(8, 8, 3, kEnemyDark);
  return im;
}

// A 16 x 16 block with a bevel: the walls, the sight blocker and the path obstacle.
Image Block(Rgba face, Rgba light, Rgba dark) {
  Image im(16, 16, face);
  im.Rect(0, 0, 15, 0, light);
  im.Rect(0, 0, 0, 15, light);
  im.Rect(0, 15, 15, 15, dark);
  im.Rect(15, 0, 15, 15, dark);
  return im;
}

Image Hazard() {
  Image im(16, 16, kHazardDark);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      if (((x + y) / 4) % 2 == 0) im.Set(x, y, kHazard);
  return im;
}

Image Money() {
  Image im(8, 8);
  im.Disc(8, 8, 8, kGold);
  im.Rect(3, 2, 4, 5, kGoldDark);
  return im;
}

Image Mine(bool armed) {
  Image im(8, 8);
  im.Disc(8, 8, 8, kWallDark);
  im.Rect(3, 3, 4, 4, armed ? kEnemyRed : kGreen);
  return im;
}

Image C4() {
  Image im(8, 8);
  im.Rect(0, 2, 7, 6, kOrange);
  im.Rect(2, 3, 5, 5, kBlack);
  return im;
}

Image Explosive() {
  Image im(8, 8);
  im.Rect(1, 1, 6, 6, kWallDark);
  return im;
}

// A burst of radius 64: rings fading outwards.
Image Burst(Rgba inner, Rgba outer) {
  Image im(128, 128);
  im.Ring(128, 128, 96, 128, WithAlpha(outer, 96));
  im.Ring(128, 128, 48, 96, WithAlpha(outer, 160));
  im.Disc(128, 128, 48, WithAlpha(inner, 224));
  return im;
}

Image Shockwave() {
  Image im(128, 128);
  im.Ring(128, 128, 116, 128, WithAlpha(kCyan, 200));
  im.Ring(128, 128, 100, 108, WithAlpha(kCyan, 96));
  return im;
}

Image Flash(int32_t size, Rgba c) {
  Image im(size, size);
  im.Diamond(size / 2, size / 2, size / 2 - 1, WithAlpha(c, 160));
  im.Diamond(size / 2, size / 2, size / 4, kWhite);
  return im;
}

Image Sparkle() {
  Image im(4, 4);
  im.Rect(1, 0, 2, 3, kGold);
  im.Rect(0, 1, 3, 2, kGold);
  im.Rect(1, 1, 2, 2, kWhite);
  return im;
}

// The item icons, 28 x 28 on a dark tile: 0 mine, 1 C4, 2 quick teleport, 3 shockwave.
Image Icon(int32_t item) {
  Image im(28, 28, Rgba{32, 32, 40, 255});
  im.Rect(0, 0, 27, 0, kWallLight);
  im.Rect(0, 27, 27, 27, kWallLight);
  im.Rect(0, 0, 0, 27, kWallLight);
  im.Rect(27, 0, 27, 27, kWallLight);
  switch (item) {
    case 0:
      im.Disc(28, 28, 18, kWallDark);
      im.Rect(12, 12, 15, 15, kEnemyRed);
      break;
    case 1:
      im.Rect(5, 9, 22, 18, kOrange);
      im.Rect(9, 12, 18, 15, kBlack);
      break;
    case 2:
      im.Diamond(14, 14, 9, kPurple);
      im.Diamond(14, 14, 4, kWhite);
      break;
    default:
      im.Ring(28, 28, 12, 20, kCyan);
      im.Disc(28, 28, 5, kWhite);
      break;
  }
  return im;
}

// The title animation, 640 x 360: a ring that grows over the four frames.
Image TitleFrame(int32_t frame) {
  Image im(640, 360, kTitleBlue);
  const int32_t r = 40 + 60 * frame;
  im.Ring(640, 360, 2 * r - 12, 2 * r, kCyan);
  im.Disc(640, 360, 24, kWhite);
  return im;
}

// The title picture, 640 x 352: "ARENA" in blocks of 16 pixels on a dark band.
Image TitlePicture() {
  Image im(640, 352, Rgba{8, 8, 24, 255});
  static const char* const kLetters[5] = {
      // A      R      E      N      A  (5 x 5 cells each)
      ".###.|#...#|#####|#...#|#...#", "####.|#...#|####.|#..#.|#...#", "#####|#....|####.|#....|#####",
      "#...#|##..#|#.#.#|#..##|#...#", ".###.|#...#|#####|#...#|#...#"};
  const int32_t cell = 16, left = (640 - (5 * 5 + 4) * cell) / 2, top = (352 - 5 * cell) / 2;
  for (int32_t l = 0; l < 5; ++l)
    for (int32_t row = 0; row < 5; ++row)
      for (int32_t col = 0; col < 5; ++col)
        if (kLetters[l][row * 6 + col] == '#') {
          const int32_t x = left + (l * 6 + col) * cell, y = top + row * cell;
          im.Rect(x, y, x + cell - 2, y + cell - 2, kGold);
          im.Rect(x, y + cell - 3, x + cell - 2, y + cell - 2, kGoldDark);
        }
  im.Rect(0, 300, 639, 303, kEnemyRed);
  return im;
}

// ---- sounds ----

constexpr int32_t kRate = 22050;

// Sample t of a tone: a sine (or a square for buzzes) with a linear attack and decay envelope.
struct Tone {
  double from_hz, to_hz, seconds, volume;
  bool square = false;
  double noise = 0;  // share of noise mixed in
};

std::vector<int16_t> Synthesise(const std::vector<Tone>& tones) {
  std::vector<int16_t> out;
  uint32_t lcg = 12345;
  for (const Tone& t : tones) {
    const int32_t n = int32_t(t.seconds * kRate);
    double phase = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double u = double(i) / n;
      const double hz = t.from_hz + (t.to_hz - t.from_hz) * u;
      phase += hz / kRate;
      phase -= std::floor(phase);
      double s = t.square ? (phase < 0.5 ? 1.0 : -1.0) : std::sin(2 * M_PI * phase);
      lcg = lcg * 1664525u + 1013904223u;
      const double noise = double(lcg >> 8) / double(1u << 24) * 2 - 1;
      s = s * (1 - t.noise) + noise * t.noise;
      const double attack = std::min(1.0, i / (0.005 * kRate));
      const double env = attack * (1 - u);
      out.push_back(int16_t(std::lround(s * env * t.volume * 32767)));
    }
  }
  return out;
}

std::vector<uint8_t> Wave(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  auto u16 = [&](uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  tag("RIFF");
  u32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(dataBytes);
  for (int16_t s : samples) u16(uint16_t(s));
  return out;
}

// The music: a short loop of a bass line under a melody.
std::vector<Tone> Music() {
  static const double kNotes[] = {220, 262, 330, 262, 196, 247, 294, 247};
  std::vector<Tone> tones;
  for (double hz : kNotes) tones.push_back(Tone{hz, hz, 0.25, 0.3});
  return tones;
}

// ---- output ----

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_arena_assets OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "sprites", ec);
  fs::create_directories(out / "sounds", ec);
  bool ok = true;
  auto png = [&](const std::string& name, const Image& im) {
    ok = WriteFile(out / "sprites" / (name + ".png"), datapack::EncodePngRGBA(im.Width(), im.Height(), im.Bytes())) && ok;
  };
  auto wav = [&](const std::string& name, const std::vector<Tone>& tones) {
    ok = WriteFile(out / "sounds" / (name + ".wav"), Wave(Synthesise(tones))) && ok;
  };

  png("player_walk_0", Player(1));
  png("player_walk_1", Player(2));
  png("player_idle", Player(0));
  png("player_dead", Player(3));
  for (int32_t f = 0; f < 4; ++f) png("title_" + std::to_string(f), TitleFrame(f));
  png("title_picture", TitlePicture());
  png("enemy", Enemy());
  png("spawner", Spawner());
  png("wall", Block(kWallGrey, kWallLight, kWallDark));
  png("blocker", Block(kBlockerBrown, kWallLight, kWallDark));
  png("obstacle", Block(kObstacleTeal, kWallLight, kWallDark));
  png("hazard", Hazard());
  png("money", Money());
  png("mine_0", Mine(false));
  png("mine_1", Mine(true));
  png("c4", C4());
  png("explosive", Explosive());
  png("explosion", Burst(kGold, kOrange));
  png("explosion_c4", Burst(kWhite, kEnemyRed));
  png("shockwave", Shockwave());
  png("tpeffect", Flash(24, kPurple));
  png("enemydie", Flash(16, kEnemyRed));
  png("sparkle", Sparkle());
  for (int32_t k = 0; k < 4; ++k) png("icon_" + std::to_string(k), Icon(k));

  wav("snd_music", Music());
  wav("snd_place", {{660, 440, 0.08, 0.5}});
  wav("snd_teleport", {{300, 1500, 0.25, 0.4}});
  wav("snd_title", {{262, 262, 0.3, 0.4}, {330, 330, 0.3, 0.4}, {392, 392, 0.6, 0.4}});
  wav("snd_shockwave", {{180, 60, 0.4, 0.6, false, 0.3}});
  wav("snd_enemy_die", {{500, 120, 0.2, 0.5, true}});
  wav("snd_gameover", {{392, 392, 0.3, 0.4}, {330, 330, 0.3, 0.4}, {262, 196, 0.8, 0.4}});
  wav("snd_money", {{988, 988, 0.06, 0.4}, {1319, 1319, 0.12, 0.4}});
  wav("snd_shockwave_ready", {{660, 880, 0.12, 0.4}});
  wav("snd_spawner", {{440, 880, 0.3, 0.4, true}});
  wav("snd_refuse", {{110, 110, 0.2, 0.4, true}});
  wav("snd_explosion", {{120, 40, 0.6, 0.8, false, 0.8}});
  wav("snd_arm", {{2000, 2000, 0.02, 0.5, true}});
  wav("snd_hurt", {{300, 150, 0.2, 0.6, true, 0.2}});
  if (!ok) {
    std::fprintf(stderr, "make_arena_assets: could not write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
