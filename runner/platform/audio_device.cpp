// Platform audio output over SDL2's audio device, a null device on the clock, and a test device.
#include "platform/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace plat {

// Plays and captures sound through interchangeable tables of functions, one set for output and one
// for capture. A caller fetches the current table, opens a device through it and gets an opaque
// pointer, which the table's functions cast back to their own struct. A device must therefore go
// back to the table that opened it, even if another has been installed since. Samples move through
// a callback and user pointer stored at open: SDL's thread, the null device's own thread or the
// calling test runs it. The test forms keep their open devices and next settings in shared state
// under a mutex.
struct AudioDevice {
  virtual ~AudioDevice() = default;
};

// Bytes for one sample of one channel; a format that is neither float nor 16-bit counts as one
// byte.
static int32_t BytesPerSample(AudioSampleFormat f) { return f == kAudioF32 ? 4 : f == kAudioS16 ? 2 : 1; }

// ---- SDL2 ----

namespace {

struct SdlDevice : AudioDevice {
  SDL_AudioDeviceID id = 0;
  AudioDeviceCallback callback = nullptr;
  void* user = nullptr;
};

// While SDL probes its ALSA backend on a machine without a sound card, ALSA writes a line to
// stderr for every configuration step that fails; the runner says once that it falls back on the
// null device. ALSA's error handler is silenced for the probe: through the library SDL loads
// itself (dlopen gives the same instance), so the runner needs no ALSA headers or link.
class QuietAlsa {
 public:
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  QuietAlsa() {
    // The static handle is loaded once and kept for the life of the process, since m_set points
    // into the library. If the library or the symbol is absent, m_set stays null and both
    // constructor and destructor do nothing.
    static void* const library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (library != nullptr) m_set = reinterpret_cast<int (*)(Handler)>(dlsym(library, "snd_lib_error_set_handler"));
    if (m_set != nullptr) m_set(Silent);
  }
  ~QuietAlsa() {
    if (m_set != nullptr) m_set(nullptr);  // ALSA's default handler again
  }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  static void Silent(const char*, int, const char*, int, const char*, ...) {}
  int (*m_set)(Handler) = nullptr;
};

// SDL hands back the device given as userdata in SdlOpen; len is already in bytes, as the callback
// expects.
void SdlTrampoline(void* userdata, Uint8* stream, int len) {
  auto* d = static_cast<SdlDevice*>(userdata);
  d->callback(d->user, stream, len);
}

SDL_AudioFormat SdlFormat(AudioSampleFormat f) {
  return f == kAudioF32 ? AUDIO_F32SYS : f == kAudioS16 ? AUDIO_S16SYS : AUDIO_U8;
}

AudioDevice* SdlOpen(const AudioDeviceSpec& wanted, bool allowChannelChange, AudioDeviceSpec* obtained,
                     AudioDeviceCallback callback, void* user, std::string* error) {
  // Lives until the function returns, so ALSA stays silent through both the subsystem start and
  // the device open, on failure paths too.
  const QuietAlsa quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = std::string("SDL_InitSubSystem: ") + SDL_GetError();
    return nullptr;
  }
  // Allocated before the open because SDL needs its address as userdata. SDL opens devices paused,
  // so the callback cannot run before the id below is stored.
  auto* d = new SdlDevice();
  d->callback = callback;
  d->user = user;
  SDL_AudioSpec want{};
  want.freq = wanted.frequency;
  want.format = SdlFormat(wanted.format);
  // SDL holds the channel count in 8 bits and the block size in 16, so wanted values must fit: at
  // most 255 channels and 65535 frames.
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = static_cast<Uint16>(wanted.frames);
  want.callback = SdlTrampoline;
  want.userdata = d;
  SDL_AudioSpec have{};
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | (allowChannelChange ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
  d->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, allowed);
  if (d->id == 0) {
    // The error text is copied before the subsystem is shut down. SDL counts subsystem starts, so
    // each successful start needs exactly one quit, here or in SdlClose.
    if (error) *error = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  obtained->frequency = have.freq;
  obtained->channels = have.channels;
  obtained->format = wanted.format;  // format changes are not allowed, so SDL converts for us
  obtained->frames = have.samples;
  return d;
}

void SdlPause(AudioDevice* device, bool paused) {
  SDL_PauseAudioDevice(static_cast<SdlDevice*>(device)->id, paused ? 1 : 0);
  // SDL takes the device lock around every callback: once we hold it, none is running.
  if (paused) {
    SDL_LockAudioDevice(static_cast<SdlDevice*>(device)->id);
    SDL_UnlockAudioDevice(static_cast<SdlDevice*>(device)->id);
  }
}

AudioDeviceStatus SdlStatus(AudioDevice* device) {
  switch (SDL_GetAudioDeviceStatus(static_cast<SdlDevice*>(device)->id)) {
    case SDL_AUDIO_PLAYING: return kAudioDevicePlaying;
    case SDL_AUDIO_PAUSED: return kAudioDevicePaused;
    // SDL reports a device that was lost while open as stopped, which lands here.
    default: return kAudioDeviceStopped;
  }
}

void SdlClose(AudioDevice* device) {
  auto* d = static_cast<SdlDevice*>(device);
  // Must come before the delete, because a callback still running reads the device through its
  // userdata.
  SDL_CloseAudioDevice(d->id);  // waits for the callback thread
  delete d;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const AudioDeviceOps kRealOps = {SdlOpen, SdlPause, SdlStatus, SdlClose};

// ---- null: blocks consumed on the clock by a thread of its own ----

int64_t ClockMicros() {
  const ClockOps& c = Clock_Ops();
  const int64_t f = c.frequency();
  if (f <= 0) return c.tickMs() * 1000;
  const int64_t n = c.counter();
  // Whole seconds and the remainder are scaled apart, because n * 1000000 would overflow 64 bits
  // after about 2.5 hours at a billion counts per second. With f = 1000000000 and n = 1234567890
  // this gives 1000000 + 234567 = 1234567.
  return n / f * 1000000 + n % f * 1000000 / f;
}

struct NullDevice : AudioDevice {
  AudioDeviceSpec spec;
  AudioDeviceCallback callback = nullptr;
  void* user = nullptr;
  // One callback block, allocated at open and reused for each call; its contents are never played.
  std::vector<uint8_t> block;
  std::atomic<bool> stop{false};
  // Non-null exactly while the device counts as playing: NullPause and NullStatus decide by it.
  NativeThread* thread = nullptr;
};

// Keeps the mixing clock in real time: after a delay it catches up with several blocks at once.
void NullThread(void* arg) {
  auto* d = static_cast<NullDevice*>(arg);
  const int64_t frames = d->spec.frames, rate = d->spec.frequency;
  // Time counts from the start of this thread, so a pause is not caught up after resuming.
  int64_t t0 = ClockMicros();
  while (!d->stop.load(std::memory_order_acquire)) {
    // Frames that should have been consumed since t0. At 48000 Hz and 1600 frames a block, 20 ms
    // gives 960, so the thread sleeps; 100 ms gives 4800, so three blocks run in a row.
    int64_t due = (ClockMicros() - t0) * rate / 1000000;
    if (due < frames) {
      Thread_SleepMs(1);
      continue;
    }
    // Stop is tested again before each block, so a long catch-up delays NullStop by one callback
    // at most.
    while (due >= frames && !d->stop.load(std::memory_order_acquire)) {
      d->callback(d->user, d->block.data(), static_cast<int32_t>(d->block.size()));
      // t0 moves by the length of one block, not to the present, so time beyond the block counts
      // towards the next one.
      t0 += frames * 1000000 / rate;
      due -= frames;
    }
  }
}

AudioDevice* NullOpen(const AudioDeviceSpec& wanted, bool, AudioDeviceSpec* obtained, AudioDeviceCallback callback,
                      void* user, std::string*) {
  auto* d = new NullDevice();
  d->spec = wanted;
  // Zero or negative settings get defaults, which keeps the rate usable as a divisor in NullThread
  // and the block from being empty.
  if (d->spec.frequency <= 0) d->spec.frequency = 48000;
  if (d->spec.channels <= 0) d->spec.channels = 2;
  if (d->spec.frames <= 0) d->spec.frames = kNullAudioFrames;
  d->callback = callback;
  d->user = user;
  // Widened to size_t first so the product is not computed in 32 bits. 1600 frames of stereo float
  // take 1600 x 2 x 4 = 12800 bytes.
  d->block.assign(static_cast<size_t>(d->spec.frames) * d->spec.channels * BytesPerSample(d->spec.format), 0);
  *obtained = d->spec;
  return d;
}

// Raises the flag and joins the thread, so no callback runs after the return. Does nothing when
// already stopped. Must not be called from the callback, which would make the thread wait for
// itself.
void NullStop(NullDevice* d) {
  if (d->thread == nullptr) return;
  d->stop.store(true, std::memory_order_release);
  Thread_Ops().join(d->thread);
  d->thread = nullptr;
}

void NullPause(AudioDevice* device, bool paused) {
  auto* d = static_cast<NullDevice*>(device);
  if (paused) return NullStop(d);
  // A second start keeps the running thread; two would both write into the same block.
  if (d->thread != nullptr) return;
  // An earlier NullStop left the flag set, and a new thread would leave its loop at once.
  d->stop.store(false, std::memory_order_release);
  int error = 0;
  d->thread = Thread_Ops().create(NullThread, d, "ALCdevice_null thread", &error);
}

AudioDeviceStatus NullStatus(AudioDevice* device) {
  return static_cast<NullDevice*>(device)->thread != nullptr ? kAudioDevicePlaying : kAudioDevicePaused;
}

void NullClose(AudioDevice* device) {
  auto* d = static_cast<NullDevice*>(device);
  NullStop(d);
  delete d;
}

const AudioDeviceOps kNullOps = {NullOpen, NullPause, NullStatus, NullClose};

// ---- test: no thread; the test renders blocks by hand ----

struct TestDevice : AudioDevice {
  AudioDeviceSpec spec;
  AudioDeviceCallback callback = nullptr;
  void* user = nullptr;
  bool paused = true;
  bool lost = false;
  std::vector<uint8_t> block;
};

struct TestState {
  // Guards the settings and the list of open devices; callbacks are run without it.
  std::mutex lock;
  AudioDeviceSpec next;
  bool fail = false;
  std::vector<TestDevice*> open;
};
TestState& Test() {
  static TestState s;
  return s;
}

AudioDevice* TestOpen(const AudioDeviceSpec& wanted, bool allowChannelChange, AudioDeviceSpec* obtained,
                      AudioDeviceCallback callback, void* user, std::string* error) {
  TestState& s = Test();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.fail) {
    if (error) *error = "test device refused to open";
    return nullptr;
  }
  auto* d = new TestDevice();
  d->spec = s.next;  // the format too: a test device may take only 16-bit or 8-bit samples
  // Without permission to change channels the caller gets the count it asked for, whatever was
  // configured.
  if (!allowChannelChange) d->spec.channels = wanted.channels;
  d->callback = callback;
  d->user = user;
  *obtained = d->spec;
  s.open.push_back(d);
  return d;
}

void TestPause(AudioDevice* device, bool paused) { static_cast<TestDevice*>(device)->paused = paused; }

AudioDeviceStatus TestStatus(AudioDevice* device) {
  auto* d = static_cast<TestDevice*>(device);
  // Loss outranks pause: a lost device reports stopped even while paused.
  return d->lost ? kAudioDeviceStopped : d->paused ? kAudioDevicePaused : kAudioDevicePlaying;
}

void TestClose(AudioDevice* device) {
  TestState& s = Test();
  std::lock_guard<std::mutex> hold(s.lock);
  for (size_t i = 0; i < s.open.size(); ++i)
    if (s.open[i] == device) s.open.erase(s.open.begin() + static_cast<std::ptrdiff_t>(i));
  delete static_cast<TestDevice*>(device);
}

const AudioDeviceOps kTestOps = {TestOpen, TestPause, TestStatus, TestClose};

std::atomic<const AudioDeviceOps*> g_ops{&kRealOps};

}  // namespace

const AudioDeviceOps& AudioDevice_RealOps() { return kRealOps; }
const AudioDeviceOps& AudioDevice_NullOps() { return kNullOps; }
const AudioDeviceOps& AudioDevice_TestOps() { return kTestOps; }
// Swaps only the pointer, so the table must outlive its use; devices already open are unaffected.
void AudioDevice_SetOps(const AudioDeviceOps* ops) { g_ops.store(ops ? ops : &kRealOps); }
const AudioDeviceOps& AudioDevice_Ops() { return *g_ops.load(); }

void AudioDevice_TestConfigure(const AudioDeviceSpec& obtained, bool fail) {
  TestState& s = Test();
  std::lock_guard<std::mutex> hold(s.lock);
  s.next = obtained;
  s.fail = fail;
}

const uint8_t* AudioDevice_TestRender(int32_t frames) {
  TestDevice* d = nullptr;
  {
    TestState& s = Test();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.open.empty()) d = s.open.back();
  }
  // The most recently opened device is used, and the lock is released by now, so the callback may
  // call functions that take it.
  if (d == nullptr || d->paused || d->lost || frames <= 0) return nullptr;
  // 480 frames of 16-bit stereo make 480 x 2 x 2 = 1920 bytes. The returned pointer holds until
  // the next render or the close of this device.
  d->block.assign(static_cast<size_t>(frames) * d->spec.channels * BytesPerSample(d->spec.format), 0xCD);
  d->callback(d->user, d->block.data(), static_cast<int32_t>(d->block.size()));
  return d->block.data();
}

// ---- capture over SDL2 ----

namespace {

struct SdlCapture : AudioDevice {
  SDL_AudioDeviceID id = 0;
  AudioCaptureCallback callback = nullptr;
  void* user = nullptr;
};

void SdlCaptureTrampoline(void* userdata, Uint8* stream, int len) {
  auto* d = static_cast<SdlCapture*>(userdata);
  d->callback(d->user, stream, len);
}

// Names are copied while the audio subsystem is up: SDL frees its list when the subsystem ends.
void SdlCaptureList(std::vector<std::string>* names) {
  // Cleared first, so a failed start of the subsystem yields an empty list, not the caller's old
  // names.
  names->clear();
  const QuietAlsa quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
  const int n = SDL_GetNumAudioDevices(1);
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 1);
    // A device without a name still gets an entry, so positions match SDL's indexes.
    names->push_back(name != nullptr ? name : "");
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

AudioDevice* SdlCaptureOpen(const char* name, const AudioCaptureSpec& wanted, AudioCaptureSpec* obtained,
                            AudioCaptureCallback callback, void* user, std::string* error) {
  const QuietAlsa quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = std::string("SDL_InitSubSystem: ") + SDL_GetError();
    return nullptr;
  }
  auto* d = new SdlCapture();
  d->callback = callback;
  d->user = user;
  SDL_AudioSpec want{};
  want.freq = wanted.frequency;
  // Format changes are not among the allowed ones below, so SDL converts whatever the hardware
  // records to float.
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = 1024;
  want.callback = SdlCaptureTrampoline;
  want.userdata = d;
  SDL_AudioSpec have{};
  d->id = SDL_OpenAudioDevice(name, 1, &want, &have,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (d->id == 0) {
    if (error) *error = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
    delete d;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  obtained->frequency = have.freq;
  obtained->channels = have.channels;
  // Started only after the id and the obtained spec are filled in. Packets may reach the callback
  // before this function has returned to its caller.
  SDL_PauseAudioDevice(d->id, 0);
  return d;
}

void SdlCaptureClose(AudioDevice* device) {
  auto* d = static_cast<SdlCapture*>(device);
  SDL_CloseAudioDevice(d->id);  // waits for the callback thread
  delete d;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const AudioCaptureOps kCaptureRealOps = {SdlCaptureList, SdlCaptureOpen, SdlCaptureClose};

// ---- capture test form: packets pushed by the test ----

struct TestCapture : AudioDevice {
  AudioCaptureCallback callback = nullptr;
  void* user = nullptr;
};

struct CaptureTestState {
  std::mutex lock;
  std::vector<std::string> names;
  AudioCaptureSpec next;
  std::vector<TestCapture*> open;
};
CaptureTestState& CaptureTest() {
  static CaptureTestState s;
  return s;
}

void TestCaptureList(std::vector<std::string>* names) {
  CaptureTestState& s = CaptureTest();
  std::lock_guard<std::mutex> hold(s.lock);
  *names = s.names;
}

AudioDevice* TestCaptureOpen(const char* name, const AudioCaptureSpec&, AudioCaptureSpec* obtained,
                             AudioCaptureCallback callback, void* user, std::string* error) {
  CaptureTestState& s = CaptureTest();
  std::lock_guard<std::mutex> hold(s.lock);
  bool listed = false;
  // A null name matches nothing, so it fails like an unknown one.
  for (const std::string& n : s.names) listed = listed || (name != nullptr && n == name);
  if (!listed) {
    if (error) *error = "no such test capture device";
    return nullptr;
  }
  auto* d = new TestCapture();
  d->callback = callback;
  d->user = user;
  *obtained = s.next;
  s.open.push_back(d);
  return d;
}

void TestCaptureClose(AudioDevice* device) {
  CaptureTestState& s = CaptureTest();
  std::lock_guard<std::mutex> hold(s.lock);
  for (size_t i = 0; i < s.open.size(); ++i)
    if (s.open[i] == device) s.open.erase(s.open.begin() + static_cast<std::ptrdiff_t>(i));
  delete static_cast<TestCapture*>(device);
}

const AudioCaptureOps kCaptureTestOps = {TestCaptureList, TestCaptureOpen, TestCaptureClose};

std::atomic<const AudioCaptureOps*> g_captureOps{&kCaptureRealOps};

}  // namespace

const AudioCaptureOps& AudioCapture_RealOps() { return kCaptureRealOps; }
const AudioCaptureOps& AudioCapture_TestOps() { return kCaptureTestOps; }
void AudioCapture_SetOps(const AudioCaptureOps* ops) { g_captureOps.store(ops ? ops : &kCaptureRealOps); }
const AudioCaptureOps& AudioCapture_Ops() { return *g_captureOps.load(); }

void AudioCapture_TestConfigure(const std::vector<std::string>& names, const AudioCaptureSpec& obtained) {
  CaptureTestState& s = CaptureTest();
  std::lock_guard<std::mutex> hold(s.lock);
  s.names = names;
  s.next = obtained;
}

bool AudioCapture_TestPush(const void* data, int32_t bytes) {
  TestCapture* d = nullptr;
  {
    CaptureTestState& s = CaptureTest();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.open.empty()) d = s.open.back();
  }
  if (d == nullptr) return false;
  // Runs on the calling thread with the lock released; data goes through uncopied, null included.
  d->callback(d->user, static_cast<const uint8_t*>(data), bytes);
  return true;
}

int32_t AudioCapture_TestOpenCount() {
  CaptureTestState& s = CaptureTest();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.open.size());
}

void AudioDevice_TestLose() {
  TestState& s = Test();
  std::lock_guard<std::mutex> hold(s.lock);
  // Marks the most recently opened device; nothing clears the mark, so only a newly opened one
  // plays again.
  if (!s.open.empty()) s.open.back()->lost = true;
}

int32_t AudioDevice_TestOpenCount() {
  TestState& s = Test();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.open.size());
}

}  // namespace plat
