// Mixer: one period of the playing sources into device samples: per-source gains (distance, cone,
// listener, panning, doppler), linear resampling with 14-bit fractions, gain ramps into the bus
// buffers, the buses, conversion to the device format; then the advance of every playing source.
#include "audio/Mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/EndOfPlayback.h"
#include "core/Console.h"
#include "core/Timing.h"

namespace {

std::atomic<int64_t> g_lastMixTime{0};
// Read and written under the context lock.
std::vector<MixedBlock> g_lastMixed;

// ---- vectors ----
struct Vec3 {
  float x, y, z;
};
Vec3 V(const float* v) { return {v[0], v[1], v[2]}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// A zero vector stays zero.
Vec3 Normalise(Vec3 v) {
  const float len = std::sqrt(Dot(v, v));
  if (len > 0) return {v.x / len, v.y / len, v.z / len};
  return v;
}

// ---- sample readers ----
struct ReadU8 {
  static float At(const uint8_t* data, uint32_t index) { return (static_cast<float>(data[index]) - 128.0f) / 128.0f; }
};
struct ReadS16 {
  static float At(const uint8_t* data, uint32_t index) {
    int16_t v;
    std::memcpy(&v, data + static_cast<size_t>(index) * 2, 2);
    return static_cast<float>(v) / 32768.0f;
  }
};
struct ReadF32 {
  static float At(const uint8_t* data, uint32_t index) {
    float v;
    std::memcpy(&v, data + static_cast<size_t>(index) * 4, 4);
    return v;
  }
};

// Where the frame after p lies: the loop start of a looping source whose loop ends there, the first
// frame of the next queued buffer (of the same format) past the data, or p itself.
struct Partner {
  const ALbuffer* buffer;
  uint32_t frame;
};
Partner PartnerOf(const ALsource* s, const ALbuffer* b, uint32_t p) {
  if (s->looping && b->loopEnd == p + 1) return {b, b->loopStart};
  if (p + 1 >= b->frameCount) {
    const ALbuffer* n = b->queueNext;
    if (n != nullptr && n->frameCount > 0 && n->format == b->format) return {n, 0};
    return {b, p};
  }
  return {b, p + 1};
}

// The first position from which a frame needs more than "the next frame of this buffer": the loop
// end of a looping source, else the end of the data.
uint64_t EdgeOf(const ALsource* s, const ALbuffer* b) {
  return s->looping && b->loopEnd < b->frameCount ? b->loopEnd : b->frameCount;
}

// Four floats or 32-bit integers, for the loops that work four frames at a time. Each lane does the
// same single-precision operations in the same order as the scalar loops, so the samples are the
// same bit for bit.
typedef float V4f __attribute__((vector_size(16)));
typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));

// Where resampled frames go: stored into a block of Ch interleaved floats a frame (the routines of
// the table), or, for a mono source on two channels whose gains hold for the period, added straight
// into the output with those gains (the same additions Mixer_ApplyGains makes from the block).
template <int Ch>
struct StoreSink {
  float* out;
  void Put(uint64_t t, int c, float v) const { out[t * Ch + static_cast<uint64_t>(c)] = v; }
  void Put4(uint64_t t, V4f v) const { std::memcpy(out + t, &v, sizeof v); }  // mono only
};
struct StereoGainSink {
  float* out;
  float a0, a1;
  void Put(uint64_t t, int, float v) const {
    out[t * 2] += a0 * v;
    out[t * 2 + 1] += a1 * v;
  }
  void Put4(uint64_t t, V4f v) const {
    const V4f gains = {a0, a1, a0, a1};
    V4f first, second;
    std::memcpy(&first, out + t * 2, sizeof first);
    std::memcpy(&second, out + t * 2 + 4, sizeof second);
    first += gains * V4f{v[0], v[0], v[1], v[1]};
    second += gains * V4f{v[2], v[2], v[3], v[3]};
    std::memcpy(out + t * 2, &first, sizeof first);
    std::memcpy(out + t * 2 + 4, &second, sizeof second);
  }
};

// A run of k frames, written from frame t0 on, from frame p with fraction phi, every one of them
// between a frame and the next one of the same buffer (position + 1 before the edge): no partner
// frames, no loop or queue. Mono 16-bit samples, the common sound, go four frames at a time.
template <int Ch, typename Read, typename Sink>
void ResampleRun(const Sink& sink, uint64_t t0, uint64_t k, const uint8_t* data, uint64_t p, uint64_t phi,
                 uint64_t step) {
  constexpr float kScale = 1.0f / static_cast<float>(kFractionOne);
  constexpr uint64_t kMask = kFractionOne - 1;
  uint64_t t = 0;
  if constexpr (Ch == 1 && std::is_same_v<Read, ReadS16>) {
    const V4f scale = {kScale, kScale, kScale, kScale};
    const V4f one = {1.0f, 1.0f, 1.0f, 1.0f};
    // value / 32768 is exact as a product by 2^-15.
    const V4f toFloat = {1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f, 1.0f / 32768.0f};
    // Frames at and at + 1 in one 32-bit load: the first in the low half (little-endian).
    const auto pair = [data](uint64_t at) {
      int32_t v;
      std::memcpy(&v, data + at * 2, 4);
      return v;
    };
    const uint8_t* base = data + p * 2;
    // While every lane's position (phi + t x step) fits in 31 bits, the four positions advance
    // together as one vector and give their frames and fractions with one shift and one mask.
    if (phi + k * step < (uint64_t{1} << 31)) {
      const auto s = static_cast<uint32_t>(step);
      V4u u = V4u{0, s, 2 * s, 3 * s} + static_cast<uint32_t>(phi);
      const V4u advance = {4 * s, 4 * s, 4 * s, 4 * s};
      const V4u mask = {kMask, kMask, kMask, kMask};
      const auto pairAt = [base](uint32_t frame) {
        int32_t v;
        std::memcpy(&v, base + static_cast<size_t>(frame) * 2, 4);
        return v;
      };
      for (; t + 4 <= k; t += 4, u += advance) {
        const V4u frame = u >> kFractionBits;
        const V4i pairs = {pairAt(frame[0]), pairAt(frame[1]), pairAt(frame[2]), pairAt(frame[3])};
        const V4i a = (pairs << 16) >> 16, b = pairs >> 16;
        const V4f w = __builtin_convertvector(reinterpret_cast<V4i>(u & mask), V4f) * scale;
        const V4f x0 = __builtin_convertvector(a, V4f) * toFloat;
        const V4f x1 = __builtin_convertvector(b, V4f) * toFloat;
        sink.Put4(t0 + t, (one - w) * x0 + w * x1);
      }
    }
    for (; t + 4 <= k; t += 4) {
      const uint64_t u0 = phi + t * step, u1 = u0 + step, u2 = u1 + step, u3 = u2 + step;
      const uint64_t i0 = p + (u0 >> kFractionBits), i1 = p + (u1 >> kFractionBits), i2 = p + (u2 >> kFractionBits),
                     i3 = p + (u3 >> kFractionBits);
      const V4i fraction = {static_cast<int32_t>(u0 & kMask), static_cast<int32_t>(u1 & kMask),
                            static_cast<int32_t>(u2 & kMask), static_cast<int32_t>(u3 & kMask)};
      const V4i pairs = {pair(i0), pair(i1), pair(i2), pair(i3)};
      const V4i a = (pairs << 16) >> 16, b = pairs >> 16;  // arithmetic shifts keep the signs
      const V4f w = __builtin_convertvector(fraction, V4f) * scale;
      const V4f x0 = __builtin_convertvector(a, V4f) * toFloat;
      const V4f x1 = __builtin_convertvector(b, V4f) * toFloat;
      sink.Put4(t0 + t, (one - w) * x0 + w * x1);
    }
  }
  for (; t < k; ++t) {
    const uint64_t u = phi + t * step;
    const auto at = static_cast<uint32_t>(p + (u >> kFractionBits));
    const float w = static_cast<float>(u & kMask) * kScale;
    for (int c = 0; c < Ch; ++c) {
      const float x0 = Read::At(data, at * Ch + c);
      const float x1 = Read::At(data, (at + 1) * Ch + c);
      sink.Put(t0 + t, c, (1.0f - w) * x0 + w * x1);
    }
  }
}

// Resamples f frames of a source into out (C interleaved floats per frame) and returns the frames
// produced; works on copies of the position, so the source does not change. Frames whose partner
// is the next frame of the same buffer go in runs; the others one at a time.
template <int Ch, typename Read, typename Sink>
int32_t ResampleInto(const Sink& sink, int32_t f, const ALbuffer* b, const ALsource* s, const ALCdevice_struct* d) {
  const auto step = static_cast<uint64_t>(Mixer_Step(s, b, d));
  uint64_t p = s->playPosition;
  uint64_t phi = s->playFraction;
  // A position at or past the data (an offset set to the frame count) moves on first.
  while (p >= b->frameCount) {
    const ALbuffer* n = b->queueNext;
    if (n == nullptr || n->format != b->format) return 0;
    p -= b->frameCount;
    b = n;
  }
  uint64_t edge = EdgeOf(s, b);
  constexpr float kScale = 1.0f / static_cast<float>(kFractionOne);
  for (int32_t t = 0; t < f;) {
    uint64_t advance = 0;
    if (p + 1 < edge) {
      // The common case: a run of frames between a frame and the next one of the same buffer.
      // Frame t + j stays in it while phi + j x step < (edge - 1 - p) x one.
      const uint64_t room = ((edge - 1 - p) << kFractionBits) - phi;
      const uint64_t left = static_cast<uint64_t>(f - t);
      const uint64_t k = step == 0 ? left : std::min(left, (room + step - 1) / step);
      ResampleRun<Ch, Read>(sink, static_cast<uint64_t>(t), k, b->data, p, phi, step);
      const uint64_t u = phi + k * step;
      phi = u & (kFractionOne - 1);
      advance = u >> kFractionBits;
      t += static_cast<int32_t>(k);
    } else {
      const float w = static_cast<float>(phi) * kScale;
      const Partner partner = PartnerOf(s, b, static_cast<uint32_t>(p));
      for (int c = 0; c < Ch; ++c) {
        const float x0 = Read::At(b->data, static_cast<uint32_t>(p) * Ch + c);
        const float x1 = Read::At(partner.buffer->data, partner.frame * Ch + c);
        sink.Put(static_cast<uint64_t>(t), c, (1.0f - w) * x0 + w * x1);
      }
      const uint64_t u = phi + step;
      phi = u & (kFractionOne - 1);
      advance = u >> kFractionBits;
      ++t;
    }
    p += advance;
    if (p < edge) continue;
    const uint64_t loopEnd = b->loopEnd;
    if (s->looping && p >= loopEnd && p - advance < loopEnd && loopEnd > b->loopStart) {
      // A loop crossed by more than its length wraps as often as it needs.
      p = (p - loopEnd) % (loopEnd - b->loopStart) + b->loopStart;
    } else {
      while (p >= b->frameCount) {
        const ALbuffer* n = b->queueNext;
        // The frame written at the end of the data counts: a one-frame sound is heard.
        if (n == nullptr || n->format != b->format) return t;
        p -= b->frameCount;
        b = n;
      }
    }
    edge = EdgeOf(s, b);
  }
  return f;
}

// The routines of the table: frames stored into a block.
template <int Ch, typename Read>
int32_t Resample(float* out, int32_t f, const ALbuffer* b, const ALsource* s, const ALCdevice_struct* d) {
  return ResampleInto<Ch, Read>(StoreSink<Ch>{out}, f, b, s, d);
}

using ResampleFn = int32_t (*)(float*, int32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
// Indexed by channels (0..2) and bytes per sample (0..4).
constexpr ResampleFn kRoutines[3][5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, Resample<1, ReadU8>, Resample<1, ReadS16>, nullptr, Resample<1, ReadF32>},
    {nullptr, Resample<2, ReadU8>, Resample<2, ReadS16>, nullptr, Resample<2, ReadF32>},
};

float Attenuation(const ALsource* s, float d) {
  const float r = s->referenceDistance, x = s->maxDistance, k = s->rolloffFactor;
  const float dc = std::min(std::max(d, r), x);
  auto inverse = [&](float dist) {
    const float v = (dist - r) * k + r;
    return r > 0 && v > 0 ? r / v : 1.0f;
  };
  auto linear = [&](float dist) { return x != r ? 1.0f - (std::min(dist, x) - r) * k / (x - r) : 1.0f; };
  auto exponent = [&](float dist) {
    return dist > 0 && r > 0 ? static_cast<float>(std::pow(static_cast<double>(dist) / r, -static_cast<double>(k)))
                             : 1.0f;
  };
  auto fade = [&]() { return static_cast<float>(std::pow((static_cast<double>(x) - dc) / (x - r), dc / x)); };
  switch (s->distanceModel) {
    case AL_INVERSE_DISTANCE: return inverse(d);
    case AL_INVERSE_DISTANCE_CLAMPED: return r <= x ? inverse(dc) : 1.0f;
    case AL_LINEAR_DISTANCE: return linear(d);
    case AL_LINEAR_DISTANCE_CLAMPED: return r <= x ? linear(dc) : 1.0f;
    case AL_EXPONENT_DISTANCE: return exponent(d);
    case AL_EXPONENT_DISTANCE_CLAMPED: return r <= x ? exponent(dc) : 1.0f;
    case AL_INVERSE_DISTANCE_FADE: {
      const float v = (dc - r) * k + r;
      return r < x && r > 0 && v > 0 ? fade() * (r / v) : 1.0f;
    }
    case AL_EXPONENT_DISTANCE_FADE:
      return r < x && r > 0 ? fade() * static_cast<float>(std::pow(static_cast<double>(dc) / r, -static_cast<double>(k)))
                            : 1.0f;
    default: return 1.0f;
  }
}

float ConeGain(const ALsource* s, Vec3 toListener, Vec3 dir) {
  const float cosine = std::clamp(Dot(toListener, dir), -1.0f, 1.0f);
  const float angle = std::acos(cosine) * 180.0f / 3.1415927f;  // a zero direction gives 90 degrees
  const float i = s->coneInnerAngle, o = s->coneOuterAngle, go = s->coneOuterGain;
  if (angle >= i && angle <= o) return o > i ? 1.0f + (go - 1.0f) * (angle - i) / (o - i) : 1.0f;
  if (angle > o) return go;
  return 1.0f;
}

// The gains of a mono source on two channels when they hold for the whole period (no ramp) and
// both channels are heard: then one pass adds both channels, with the same additions as two.
bool SteadyMonoStereo(const ALCdevice_struct* d, const float* g0, const float* g1, int32_t r, float* a0, float* a1) {
  *a0 = Mixer_ChannelGain(d, 1, 2, 0, 0) * g0[0];
  *a1 = Mixer_ChannelGain(d, 1, 2, 0, 1) * g0[1];
  const float z0 = Mixer_ChannelGain(d, 1, 2, 0, 0) * g1[0], z1 = Mixer_ChannelGain(d, 1, 2, 0, 1) * g1[1];
  const bool steady = r < 1 || (std::fabs((z0 - *a0) / static_cast<float>(r)) <= 1.1920929e-7f &&
                                std::fabs((z1 - *a1) / static_cast<float>(r)) <= 1.1920929e-7f);
  return steady && std::fabs(*a0) > 0.001f && std::fabs(*a1) > 0.001f;
}

void AddWithGain(float* out, int32_t outStride, const float* in, int32_t inStride, float gain, int32_t from,
                 int32_t to) {
  int32_t t = from;
  for (; t + 4 <= to; t += 4) {
    out[t * outStride] += gain * in[t * inStride];
    out[(t + 1) * outStride] += gain * in[(t + 1) * inStride];
    out[(t + 2) * outStride] += gain * in[(t + 2) * inStride];
    out[(t + 3) * outStride] += gain * in[(t + 3) * inStride];
  }
  for (; t < to; ++t) out[t * outStride] += gain * in[t * inStride];
}

}  // namespace

int64_t Mixer_GetLastMixTime() { return g_lastMixTime.load(std::memory_order_relaxed); }
void Mixer_SetLastMixTime(int64_t micros) { g_lastMixTime.store(micros, std::memory_order_relaxed); }

int32_t Mixer_LastMixedBlocks(MixedBlock* out, int32_t capacity) {
  ALCcontext* c = CurrentALContext();
  if (c == nullptr) return 0;
  MutexLock hold(&c->lock);
  const int32_t n = std::min(capacity, static_cast<int32_t>(g_lastMixed.size()));
  for (int32_t i = 0; i < n; ++i) out[i] = g_lastMixed[static_cast<size_t>(i)];
  return n;
}

int64_t Mixer_Step(const ALsource* s, const ALbuffer* b, const ALCdevice_struct* d) {
  if (d->frequency <= 0) return 0;
  // Limited so that a period's advance stays far inside 64 bits whatever the pitch.
  double pitch = static_cast<double>(s->dopplerMultiplier) * s->pitch;
  if (!(pitch > 0)) return 0;
  pitch = std::min(pitch, static_cast<double>(kMaxEffectivePitch));
  return static_cast<int64_t>(pitch * b->frequency / d->frequency * kFractionOne);
}

namespace {

// The listener's axes, the same for every source of one period.
struct ListenerBasis {
  Vec3 at, up, right;
};
ListenerBasis BasisOf(const ALCcontext* l) {
  ListenerBasis b;
  b.at = Normalise(V(l->listenerAt));
  b.up = Normalise(V(l->listenerUp));
  b.right = Normalise(Cross(b.at, b.up));
  return b;
}

void CalcSourceParams(const ALsource* s, const ALCcontext* l, const ListenerBasis& basis, const ALCdevice_struct* d,
                      float g, MixerGains* r, bool spatial) {
  Vec3 p, vs, dir, vl;
  if (s->relative) {
    p = V(s->position);
    vs = V(s->velocity);
    dir = V(s->direction);
    vl = {0, 0, 0};
  } else {
    const Vec3 at = basis.at, up = basis.up, right = basis.right;
    auto project = [&](Vec3 v) { return Vec3{Dot(v, right), Dot(v, up), -Dot(v, at)}; };
    p = project(Sub(V(s->position), V(l->listenerPosition)));
    vs = project(V(s->velocity));
    dir = project(V(s->direction));
    vl = project(V(l->listenerVelocity));
  }
  const Vec3 toListener = Normalise({-p.x, -p.y, -p.z});
  dir = Normalise(dir);
  const float dist = std::sqrt(Dot(p, p));
  const float a = Attenuation(s, dist);
  const float cone = ConeGain(s, toListener, dir);
  float e = std::min(cone * a * g, s->maxGain);
  e = std::max(e, s->minGain) * l->listenerGain;

  for (float& gain : r->gains) gain = 0;
  const int32_t channels = std::min(d->channelCount, kMaxOutputChannels);
  if (s->unpanned) {
    r->doppler = 1;
    for (int32_t i = 0; i < channels; ++i) r->gains[i] = e;
    return;
  }
  const float f = s->dopplerFactor * l->dopplerFactor;
  if (f == 0) {
    r->doppler = 1;
  } else {
    const float c = l->speedOfSound * l->dopplerVelocity;
    const float lim = c / f;
    auto limit = [lim](float v) { return v >= lim ? lim - 1 : v <= -lim ? 1 - lim : v; };
    const float sv = limit(Dot(toListener, vs)), lv = limit(Dot(toListener, vl));
    r->doppler = (c - lv * f) / (c - sv * f);
  }
  const float h = std::max(dist, s->referenceDistance);
  const float px = h > 0 ? p.x / h : p.x, pz = h > 0 ? p.z / h : p.z;
  const int32_t index = Mixer_PanIndex(-pz, px);
  const float y = std::sqrt(px * px + pz * pz);
  const float ambient = (1 - y) / std::sqrt(static_cast<float>(d->channelCount));
  for (int32_t i = 0; i < channels; ++i) {
    const int32_t sp = d->speakerMap[i];
    r->gains[i] = sp == kSpeakerLowFrequency || !spatial ? e : (y * d->panning[index][sp] + ambient) * e;
  }
}

}  // namespace

void Mixer_CalcSourceParams(const ALsource* s, const ALCcontext* l, const ALCdevice_struct* d, float g,
                            MixerGains* r, bool spatial) {
  CalcSourceParams(s, l, BasisOf(l), d, g, r, spatial);
}

void Mixer_ApplyGains(const ALCdevice_struct* d, int32_t c, const float* input, int32_t C, float* output,
                      const float* g0, const float* g1, int32_t r, int32_t o, int32_t m) {
  float a0 = 0, a1 = 0;
  if (c == 1 && C == 2 && SteadyMonoStereo(d, g0, g1, r, &a0, &a1)) {
    const StereoGainSink sink{output + static_cast<int64_t>(o) * 2, a0, a1};
    int32_t t = 0;
    for (; t + 4 <= m; t += 4) {
      V4f in;
      std::memcpy(&in, input + t, sizeof in);
      sink.Put4(static_cast<uint64_t>(t), in);
    }
    for (; t < m; ++t) sink.Put(static_cast<uint64_t>(t), 0, input[t]);
    return;
  }
  for (int32_t j = 0; j < c; ++j) {
    for (int32_t k = 0; k < C; ++k) {
      const float w = Mixer_ChannelGain(d, c, C, j, k);
      float a = w * g0[k];
      const float z = w * g1[k];
      const float step = r >= 1 ? (z - a) / static_cast<float>(r) : 0.0f;
      float* out = output + static_cast<int64_t>(o) * C + k;
      const float* in = input + j;
      int32_t t = 0;
      if (std::fabs(step) > 1.1920929e-7f) {
        const int32_t ramp = std::min(m, r);
        for (; t < ramp; ++t) {
          out[t * C] += a * in[t * c];
          a += step;
        }
        if (t >= r) a = z;
      }
      // Pairs with a gain of 0.001 or less (every pair whose channel share is 0) add nothing.
      if (std::fabs(a) > 0.001f) AddWithGain(out, C, in, c, a, t, m);
    }
  }
}

bool Audio_Mix(ALCdevice_struct* d, void* output, int32_t n, bool spatial) {
  ALCcontext* ctx = CurrentALContext();
  AudioBusManager* buses = g_pAudioBusManager;
  if (ctx == nullptr || buses == nullptr || buses->MainBus() == nullptr || n <= 0) return false;
  AudioBusManager::Lock();
  Mutex_Lock(&ctx->lock);

  // Reused from period to period: no allocation once it has grown.
  static thread_local std::vector<ALsource*> sources;
  sources.clear();
  int32_t widest = 0;
  for (ALsource* s = ctx->sourceHead; s != nullptr; s = s->next) {
    if (s->state != AL_PLAYING || s->currentBuffer == nullptr || (s->listenerMask & d->listenerMask) == 0) continue;
    sources.push_back(s);
    widest = std::max(widest, Format_Channels(s->currentBuffer->format));
  }
  const int32_t C = std::min(d->channelCount, kMaxOutputChannels);
  const int32_t W = Format_BytesPerSample(d->format);
  buses->PrepareBuffers(widest, C, n);
  float* scratch = buses->GetMixBuffer()->data;
  const int64_t lastMix = Mixer_GetLastMixTime();
  const ListenerBasis basis = BasisOf(ctx);

  for (ALsource* s : sources) {
    if (s->bus == nullptr) s->bus = buses->MainBus();
    float* out = s->bus->GetBuffer()->data;
    const ALbuffer* b = s->currentBuffer;
    const int32_t c = Format_Channels(b->format), bytes = Format_BytesPerSample(b->format);
    int32_t m = n;
    s->framesMixed = 0;
    if (s->playPosition == 0 && lastMix > 0) {
      // A sound started by a script begins as far into the period as its frame's tick came after
      // the previous mix.
      const int64_t delay = (s->startTime - lastMix) * d->frequency / 1000000;
      if (delay > 0 && delay < n) {
        out += delay * C;
        m = n - static_cast<int32_t>(delay);
        s->framesMixed = static_cast<uint32_t>(m);
      }
    }
    const bool restarted = s->restart != 0;
    if (restarted) {
      s->appliedGain = s->gain;
      MixerGains start;
      CalcSourceParams(s, ctx, basis, d, s->gain, &start, spatial);
      std::memcpy(s->currentGains, start.gains, sizeof start.gains);
      s->currentDoppler = start.doppler;
      s->restart = 0;
    }
    MixerGains now;
    CalcSourceParams(s, ctx, basis, d, s->gain, &now, spatial);
    const ResampleFn routine = c >= 0 && c <= 2 && bytes >= 0 && bytes <= 4 ? kRoutines[c][bytes] : nullptr;
    if (routine == nullptr) {
      DebugConsole->Output("no mixing function for %d source channels %d source bytes\n", c, bytes);
      continue;
    }
    s->dopplerMultiplier = now.doppler;
    const int32_t ramp = restarted ? 0 : m;
    const float* startGains = spatial ? s->currentGains : now.gains;
    float a0 = 0, a1 = 0;
    if (c == 1 && bytes == 2 && C == 2 && SteadyMonoStereo(d, startGains, now.gains, ramp, &a0, &a1)) {
      // The common voice, mono 16-bit at steady gains: its frames go straight into the output with
      // the additions Mixer_ApplyGains would make from the block, without the block.
      ResampleInto<1, ReadS16>(StereoGainSink{out, a0, a1}, m, b, s, d);
    } else {
      const int32_t produced = routine(scratch, m, b, s, d);
      Mixer_ApplyGains(d, c, scratch, C, out, startGains, now.gains, ramp, 0, std::min(produced, m));
    }
    std::memcpy(s->currentGains, now.gains, sizeof now.gains);
    s->currentDoppler = now.doppler;
    s->appliedGain = s->gain;
  }

  AudioBuffer* block = buses->GetMixBuffer();
  block->Resize(static_cast<uint64_t>(C), static_cast<uint64_t>(n));
  buses->Mix(block->data, C, n);

  const int64_t count = static_cast<int64_t>(n) * C;
  bool wrote = true;
  if (W == 2) {
    auto* o = static_cast<int16_t*>(output);
    for (int64_t i = 0; i < count; ++i) {
      float v = block->data[i];
      if (v != v) v = 0;  // a NaN has no 16-bit value
      v *= 32768.0f;
      o[i] = static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v);
    }
  } else if (W == 4) {
    std::memcpy(output, block->data, static_cast<size_t>(count) * sizeof(float));
  } else {
    wrote = false;
  }
  g_lastMixed.push_back({output, n, C, W});
  Mixer_SetLastMixTime(Timing_GetMicroseconds());
  AudioBusManager::Unlock();
  Mutex_Unlock(&ctx->lock);
  return wrote;
}

void Mixer_AdvanceSources(ALCdevice_struct* d, int32_t n) {
  ALCcontext* ctx = CurrentALContext();
  if (ctx == nullptr) return;
  std::vector<uint32_t> stopped;  // allocates only in a period in which sources stop
  {
    MutexLock hold(&ctx->lock);
    for (ALsource* s = ctx->sourceHead; s != nullptr; s = s->next) {
      ALbuffer* b = s->currentBuffer;
      if (s->state != AL_PLAYING || b == nullptr) continue;
      // The listener mask plays no part: masked sources keep time.
      const int64_t frames = s->framesMixed > 0 ? s->framesMixed : n;
      const int64_t u = frames * Mixer_Step(s, b, d) + s->playFraction;
      const int64_t advance = u / kFractionOne;
      int64_t pos = static_cast<int64_t>(s->playPosition) + advance;
      s->playFraction = static_cast<uint32_t>(u % kFractionOne);
      bool stop = false;
      for (;;) {
        const int64_t loopEnd = b->loopEnd, loopStart = b->loopStart;
        if (s->looping && pos >= loopEnd && pos - advance < loopEnd && loopEnd > loopStart) {
          pos = (pos - loopEnd) % (loopEnd - loopStart) + loopStart;
          break;
        }
        if (pos < static_cast<int64_t>(b->frameCount)) break;
        if (s->queueHead == nullptr) {
          stop = true;  // keeps its buffer
          break;
        }
        pos -= b->frameCount;
        b = b->queueNext;
        s->currentBuffer = b;
        ++s->processed;
        if (b == nullptr) {
          stop = true;
          break;
        }
      }
      if (stop) {
        s->state = AL_STOPPED;
        pos = 0;
        s->playFraction = 0;
        stopped.push_back(s->id);
      }
      s->playPosition = static_cast<uint32_t>(pos);
    }
    g_lastMixed.clear();
  }
  if (!stopped.empty()) EndOfPlayback().SourcesEnded(stopped);
}
