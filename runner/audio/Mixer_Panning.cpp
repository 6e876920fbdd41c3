// Mixer_Panning: speaker layouts of the output formats, the constant-power panning table of a
// device, the pan index of a direction and the share of each stereo channel in each output.
#include <cmath>
#include <cstdlib>

#include "audio/ALC_Device.h"
#include "audio/Mixer.h"

namespace {

// Builds the constant-power panning table of a device and orders its output channels.
// Device_InitPanning picks a layout from the format, fills one gain row per direction, records the
// channel count and finally has SetChannelMap put the speakers in output order. Table rows are
// indexed by speaker id and the speaker map by output channel, so reordering the map leaves the
// rows valid. Mixer_PanIndex turns a direction into a row number, and Mixer_ChannelGain reads the
// finished map, so it has to run after the setup.
enum class Layout { kMono, kStereo, kQuad, k51, k61, k71 };

// Bit depth plays no part here. A format that is not listed falls to stereo, so the device still
// gets a filled table and two channels.
Layout LayoutOf(int32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: return Layout::kMono;
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: return Layout::kQuad;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return Layout::k51;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return Layout::k61;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return Layout::k71;
    default: return Layout::kStereo;
  }
}

struct SpeakerAngle {
  Speaker speaker;
  int32_t degrees;
};

// The speakers of each layout's panning table, in angle order.
constexpr SpeakerAngle kMonoSpeakers[] = {{kSpeakerFrontCentre, 0}};
constexpr SpeakerAngle kStereoSpeakers[] = {{kSpeakerFrontLeft, -90}, {kSpeakerFrontRight, 90}};
constexpr SpeakerAngle kQuadSpeakers[] = {
    {kSpeakerBackLeft, -135}, {kSpeakerFrontLeft, -45}, {kSpeakerFrontRight, 45}, {kSpeakerBackRight, 135}};
constexpr SpeakerAngle k51Speakers[] = {{kSpeakerBackLeft, -110},
                                        {kSpeakerFrontLeft, -30},
                                        {kSpeakerFrontCentre, 0},
                                        {kSpeakerFrontRight, 30},
                                        {kSpeakerBackRight, 110}};
// Back centre is entered as 180 and not -180 to keep the angles ascending. Row 256 has the angle
// -180, which BuildTable lifts by a full turn so that it meets this speaker.
constexpr SpeakerAngle k61Speakers[] = {{kSpeakerSideLeft, -90},  {kSpeakerFrontLeft, -30},
                                        {kSpeakerFrontCentre, 0}, {kSpeakerFrontRight, 30},
                                        {kSpeakerSideRight, 90},  {kSpeakerBackCentre, 180}};
constexpr SpeakerAngle k71Speakers[] = {{kSpeakerBackLeft, -150},  {kSpeakerSideLeft, -90}, {kSpeakerFrontLeft, -30},
                                        {kSpeakerFrontCentre, 0},  {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90},
                                        {kSpeakerBackRight, 150}};

// The device's output order of each layout (mono and stereo keep the angle order); the platform's
// output device takes its channels in these same orders.
constexpr Speaker kQuadOrder[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight};
constexpr Speaker k51Order[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCentre,
                                kSpeakerLowFrequency, kSpeakerBackLeft,   kSpeakerBackRight};
constexpr Speaker k61Order[] = {kSpeakerFrontLeft,  kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency,
                                kSpeakerBackCentre, kSpeakerSideLeft,   kSpeakerSideRight};
constexpr Speaker k71Order[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency,
                                kSpeakerBackLeft,  kSpeakerBackRight,  kSpeakerSideLeft,    kSpeakerSideRight};

constexpr double kPi = 3.14159265358979323846;

// Direction of panning row k in radians: 0 ahead, positive to the right.
double RowAngle(int k) {
  if (k < 128) return std::atan(static_cast<double>(k) / (128 - k));
  if (k < 256) return std::atan(static_cast<double>(k - 128) / (256 - k)) + kPi / 2;
  if (k < 384) return std::atan(static_cast<double>(k - 256) / (384 - k)) - kPi;
  return std::atan(static_cast<double>(k - 384) / (512 - k)) - kPi / 2;
}

template <size_t N>
void BuildTable(ALCdevice_struct* d, const SpeakerAngle (&speakers)[N]) {
  // The search below needs the speakers in ascending angle order, since it tests neighbouring
  // pairs.
  double angle[N];
  for (size_t i = 0; i < N; ++i) angle[i] = speakers[i].degrees * kPi / 180.0;
  for (int k = 0; k < kPanningRows; ++k) {
    float* row = d->panning[k];
    for (int i = 0; i < kMaxOutputChannels; ++i) row[i] = 0;
    // One speaker has no neighbour to share with, so it takes the full gain in every row.
    if (N == 1) {
      row[speakers[0].speaker] = 1;
      continue;
    }
    double theta = RowAngle(k);
    bool found = false;
    for (size_t j = 0; j + 1 < N && !found; ++j) {
      // The interval is half open: a direction exactly on a speaker belongs to the pair that
      // starts there and gives that speaker cos(0) = 1.
      if (angle[j] <= theta && theta < angle[j + 1]) {
        // The position between the two speakers is stretched to a quarter turn, so the squares of
        // both gains add up to 1. In stereo, row 64 (45 degrees) lies 135 of 180 degrees along: a
        // is 67.5 degrees, left gets about 0.38 and right about 0.92.
        const double a = (theta - angle[j]) * (kPi / 2) / (angle[j + 1] - angle[j]);
        row[speakers[j].speaker] = static_cast<float>(std::cos(a));
        row[speakers[j + 1].speaker] = static_cast<float>(std::sin(a));
        found = true;
      }
    }
    if (found) continue;
    // Between the last speaker and the first, across the back (or the front) of the circle.
    if (theta < angle[0]) theta += 2 * kPi;
    // The gap runs from the last speaker to the first one plus a full turn. For 5.1 and row 256,
    // theta becomes 180 in a gap from 110 to 250 degrees, so a is 45 degrees and both back
    // speakers get about 0.707.
    const double a = (theta - angle[N - 1]) * (kPi / 2) / (angle[0] + 2 * kPi - angle[N - 1]);
    row[speakers[N - 1].speaker] = static_cast<float>(std::cos(a));
    row[speakers[0].speaker] = static_cast<float>(std::sin(a));
  }
  for (size_t i = 0; i < N; ++i) d->speakerMap[i] = speakers[i].speaker;
  d->channelCount = static_cast<int32_t>(N);
}

template <size_t N>
void CopyOrder(ALCdevice_struct* d, const Speaker (&order)[N]) {
  for (size_t i = 0; i < N; ++i) d->speakerMap[i] = order[i];
}

}  // namespace

const char* ALConfig_GetString(const char*, const char* fallback) { return fallback; }
bool ALConfig_GetBool(const char*, bool fallback) { return fallback; }

void Device_InitPanning(ALCdevice_struct* device) {
  // No configuration is offered: the lookups answer their defaults, so the angles above apply.
  (void)ALConfig_GetString("layout", "");
  (void)ALConfig_GetBool("stereodup", false);
  (void)ALConfig_GetBool("scalemix", false);
  // Clears the entries that a smaller layout will not overwrite.
  for (int i = 0; i < kMaxOutputChannels; ++i) device->speakerMap[i] = 0;
  bool lowFrequency = true;
  switch (LayoutOf(device->format)) {
    case Layout::kMono: BuildTable(device, kMonoSpeakers); lowFrequency = false; break;
    case Layout::kStereo: BuildTable(device, kStereoSpeakers); lowFrequency = false; break;
    case Layout::kQuad: BuildTable(device, kQuadSpeakers); lowFrequency = false; break;
    case Layout::k51: BuildTable(device, k51Speakers); break;
    case Layout::k61: BuildTable(device, k61Speakers); break;
    case Layout::k71: BuildTable(device, k71Speakers); break;
  }
  // The low-frequency speaker follows the table's speakers; it has no angle and no share of a row.
  if (lowFrequency) device->speakerMap[device->channelCount++] = kSpeakerLowFrequency;
  device->SetChannelMap();
}

// Rewrites the map only; each order has as many entries as the channel count set before, for
// example 5 table speakers plus low frequency for 5.1. Mono and stereo keep what BuildTable wrote.
void ALCdevice_struct::SetChannelMap() {
  switch (LayoutOf(format)) {
    case Layout::kQuad: CopyOrder(this, kQuadOrder); break;
    case Layout::k51: CopyOrder(this, k51Order); break;
    case Layout::k61: CopyOrder(this, k61Order); break;
    case Layout::k71: CopyOrder(this, k71Order); break;
    default: break;
  }
}

int32_t Mixer_PanIndex(float forward, float right) {
  const float f = std::fabs(forward), q = std::fabs(right);
  const float t = f + q;
  int32_t e = 0;
  if (t > 0) {
    // Within one quarter the row is the sideways share of the sum, rounded to nearest: forward 1
    // and right 1 give 64.5, cut to 64.
    const float x = q * 128 / t + 0.5f;
    e = x >= 0 && x <= 129 ? static_cast<int32_t>(x) : 0;  // NaN and infinities: straight ahead
  }
  // Mirrors the quarter to the back, then to the left. Ahead-left turns 64 into 448, behind-right
  // turns it into 192. The remainder brings 512 back to row 0.
  if (forward < 0) e = 256 - e;
  if (right < 0) e = 512 - e;
  return e % kPanningRows;
}

float Mixer_ChannelGain(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outputChannels,
                        int32_t sourceChannel, int32_t outputChannel) {
  // A mono source goes to each output at full share; only stereo sources are spread by speaker
  // below.
  if (sourceChannels == 1) return 1.0f;
  if (sourceChannels != 2) return 0.0f;
  // The constant is 0.707, not 1/sqrt(2).
  if (outputChannels == 1) return 0.707f;
  if (outputChannels == 3 || outputChannels == 5 || outputChannels > 8 || outputChannels < 1) return 0.0f;
  const int32_t sp = device->speakerMap[outputChannel];
  const bool left = sourceChannel == 0;
  if (sp == (left ? kSpeakerFrontLeft : kSpeakerFrontRight)) return 1.0f;
  if (outputChannels == 2) return 0.0f;
  if (sp == (left ? kSpeakerBackLeft : kSpeakerBackRight)) return 1.0f;
  if (outputChannels == 4) return 0.0f;
  // Centre speakers take both source channels at the same share. Low frequency matches no case and
  // ends at 0.
  if (sp == kSpeakerFrontCentre) return 0.707f;
  if (outputChannels == 7 && sp == kSpeakerBackCentre) return 0.707f;
  if (outputChannels == 8 && sp == (left ? kSpeakerSideLeft : kSpeakerSideRight)) return 0.5f;
  return 0.0f;
}
