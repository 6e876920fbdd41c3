// OpenAL Soft's loopback device for bench_audio_mix (see OpenAlMixer.h).
#include "OpenAlMixer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#define AL_NO_PROTOTYPES
#define ALC_NO_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

namespace openal_mixer {
namespace {

// Entry points of the library, filled in by Open through dlsym and called by Play and Render. The
// LP* pointer types from the OpenAL headers keep each function's signature without linking to the
// library. The pointers start out null, so Open must have returned true before Play or Render is
// called.
struct Api {
  LPALCLOOPBACKOPENDEVICESOFT loopbackOpenDevice;
  LPALCISRENDERFORMATSUPPORTEDSOFT isRenderFormatSupported;
  LPALCRENDERSAMPLESSOFT renderSamples;
  LPALCCREATECONTEXT createContext;
  LPALCMAKECONTEXTCURRENT makeContextCurrent;
  LPALGENSOURCES genSources;
  LPALDELETESOURCES deleteSources;
  LPALGENBUFFERS genBuffers;
  LPALDELETEBUFFERS deleteBuffers;
  LPALBUFFERDATA bufferData;
  LPALSOURCEI sourcei;
  LPALSOURCEF sourcef;
  LPALSOURCE3F source3f;
  LPALSOURCEPLAY sourcePlay;
};
Api g_api;
ALCdevice* g_device = nullptr;
// Matched by index: voice v plays buffer g_buffers[v] on source g_sources[v]. Both stay empty
// until the first Play.
std::vector<ALuint> g_sources, g_buffers;

// F is deduced from the Api field passed in, so the cast gives the symbol that field's type. A
// name the library lacks stores null and returns false, which ends the && chain in Open.
template <typename F>
bool Find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace

bool Open(int32_t rate, std::string* problem) {
  // g_device is set only as the last step, so a call after a success returns here and its rate has
  // no effect, while a call after a failure goes through all the steps again.
  if (g_device != nullptr) return true;
  // Like for like with the runner's mixer: linear interpolation, no head-related filters. The
  // file is read as the library starts, in addition to the system's configuration.
  static const char* kConf = "/tmp/bench_audio_mix_alsoft.conf";
  // If the file cannot be written, ALSOFT_CONF is left as it was and opening carries on with the
  // configuration the library finds by itself.
  if (FILE* f = std::fopen(kConf, "w")) {
    std::fputs("[general]\nresampler = linear\nhrtf = false\n", f);
    std::fclose(f);
    setenv("ALSOFT_CONF", kConf, 1);
  }
  // RTLD_LOCAL keeps the library's al* names out of the global symbol scope, where they would meet
  // the runner's functions of the same names.
  void* library = dlopen("libopenal.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *problem = std::string("OpenAL Soft is not installed (libopenal-dev): ") + dlerror();
    return false;
  }
  Api& a = g_api;
  const bool found =
      Find(library, "alcLoopbackOpenDeviceSOFT", &a.loopbackOpenDevice) &&
      Find(library, "alcIsRenderFormatSupportedSOFT", &a.isRenderFormatSupported) &&
      Find(library, "alcRenderSamplesSOFT", &a.renderSamples) && Find(library, "alcCreateContext", &a.createContext) &&
      Find(library, "alcMakeContextCurrent", &a.makeContextCurrent) && Find(library, "alGenSources", &a.genSources) &&
      Find(library, "alDeleteSources", &a.deleteSources) && Find(library, "alGenBuffers", &a.genBuffers) &&
      Find(library, "alDeleteBuffers", &a.deleteBuffers) && Find(library, "alBufferData", &a.bufferData) &&
      Find(library, "alSourcei", &a.sourcei) && Find(library, "alSourcef", &a.sourcef) &&
      Find(library, "alSource3f", &a.source3f) && Find(library, "alSourcePlay", &a.sourcePlay);
  if (!found) {
    *problem = "OpenAL Soft lacks the loopback device";
    return false;
  }
  ALCdevice* device = a.loopbackOpenDevice(nullptr);
  if (device == nullptr || !a.isRenderFormatSupported(device, rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
    *problem = "OpenAL Soft's loopback device does not render float stereo";
    return false;
  }
  // Key and value pairs closed by a 0. The channel layout and sample type must be the ones just
  // checked, since Render hands over a plain float array.
  const ALCint attributes[] = {ALC_FREQUENCY, rate, ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_MONO_SOURCES, 512, 0};
  ALCcontext* context = a.createContext(device, attributes);
  if (context == nullptr || !a.makeContextCurrent(context)) {
    *problem = "OpenAL Soft made no context on its loopback device";
    return false;
  }
  g_device = device;
  return true;
}

void Play(const std::vector<Voice>& voices) {
  const Api& a = g_api;
  // Sources go before buffers, because OpenAL refuses to delete a buffer that is still attached to
  // a source.
  if (!g_sources.empty()) a.deleteSources(ALsizei(g_sources.size()), g_sources.data());
  if (!g_buffers.empty()) a.deleteBuffers(ALsizei(g_buffers.size()), g_buffers.data());
  g_sources.assign(voices.size(), 0);
  g_buffers.assign(voices.size(), 0);
  a.genSources(ALsizei(voices.size()), g_sources.data());
  a.genBuffers(ALsizei(voices.size()), g_buffers.data());
  for (size_t v = 0; v < voices.size(); ++v) {
    const Voice& voice = voices[v];
    // The size is in bytes: one 16-bit sample a frame, so 4,800 frames give 9,600. The mono format
    // matters, as OpenAL applies a source's position to mono buffers only.
    a.bufferData(g_buffers[v], AL_FORMAT_MONO16, voice.samples, voice.frames * 2, voice.rate);
    a.sourcei(g_sources[v], AL_BUFFER, ALint(g_buffers[v]));
    a.sourcei(g_sources[v], AL_LOOPING, AL_TRUE);
    a.sourcef(g_sources[v], AL_PITCH, voice.pitch);
    a.source3f(g_sources[v], AL_POSITION, voice.x, voice.y, voice.z);
    a.sourcePlay(g_sources[v]);
  }
}

// A frame is a left and right pair, so out must hold frames * 2 floats: 1,024 for 512 frames. The
// voices advance only through these calls.
void Render(float* out, int32_t frames) { g_api.renderSamples(g_device, out, frames); }

}  // namespace openal_mixer
