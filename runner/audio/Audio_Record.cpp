// Audio_Record: the recording-device list, recording slots and the recording pass.
#include "audio/Audio_Record.h"

#include <algorithm>
#include <cstring>

#include "audio/ALC_Capture.h"
#include "audio/Audio_Main.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/cArray.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "library/DS_Map.h"

namespace {

constexpr int32_t kBufferS16 = 4;   // buffer_s16
// The "channels" entry carries this code, not a count of channels: capture is in a mono format,
// yet the value reported is 0.
constexpr int32_t kChannelsMono = 0;
constexpr int32_t kBufferFast = 3;  // buffer_fast
constexpr float kMinEventSeconds = 0.1f;  // a slot posts once more than this has been captured

// One entry of the enumerated device list. It owns its name, a CopyName allocation, so the
// destructor frees it with the same memory manager.
struct SRecordingDevice {
  ~SRecordingDevice() { MemoryManager::Free(name); }
  char* name = nullptr;
};

// One open capture device. The slot keeps its own copy of the device name, so it stays valid when
// Audio_GetRecorderCount empties and rebuilds the device list. The destructor closes a device that
// is still set, so code that closes it earlier must null the pointer first.
struct SRecordingInfo {
  ~SRecordingInfo() {
    if (device != nullptr) alcCaptureCloseDevice(device);
    MemoryManager::Free(deviceName);
  }
  int32_t sampleRate = 0;
  int32_t format = 0;
  char* deviceName = nullptr;
  uint8_t recording = 0;
  ALCdevice_capture* device = nullptr;
};

// Two separate index spaces: scripts start a recording with an index into g_devices, but stop it,
// and see it in events, by an index into g_slots.
cOwningArrayDelete<SRecordingDevice*> g_devices;
cOwningArrayDelete<SRecordingInfo*> g_slots;

char* CopyName(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemoryManager::Alloc(n, "audio/Audio_Record.cpp", __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

int32_t DeviceCount() { return static_cast<int32_t>(g_devices.Length()); }

}  // namespace

int32_t Audio_GetRecorderCount() {
  g_devices.Clear();
  const char* names = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  // The capture list is a run of null-terminated names closed by an empty one: "A\0B\0\0" gives
  // two devices. A null list gives none.
  for (const char* n = names; n != nullptr && *n != '\0'; n += std::strlen(n) + 1) {
    auto* d = new SRecordingDevice();
    d->name = CopyName(n);
    const uint64_t at = g_devices.Length();
    g_devices.SetLength(at + 1);
    g_devices.Set(at, d);
  }
  return DeviceCount();
}

int32_t Audio_GetRecorderInfo(int32_t index) {
  if (index < 0 || index > DeviceCount()) {
    DebugConsole->Output("audio_get_recorder_info: device %d not available\n", index);
    return -1;
  }
  SRecordingDevice* d = g_devices.Get(static_cast<uint64_t>(index));
  if (d == nullptr) {
    DebugConsole->Output("audio_get_recorder_info: device %d no longer attached\n", index);
    return -1;
  }
  // Each entry is a key, a number and a string; a null string marks the entry as numeric, so only
  // "name" carries text.
  return DsMap_CreateFromPairs(5, "name", 0.0, d->name, "index", static_cast<double>(index), nullptr, "data_format",
                               static_cast<double>(kBufferS16), nullptr, "sample_rate",
                               static_cast<double>(kCaptureRate), nullptr, "channels",
                               static_cast<double>(kChannelsMono), nullptr);
}

int32_t Audio_StartRecording(int32_t index) {
  if (index < 0 || index > DeviceCount()) {
    DebugConsole->Output("audio_start_recording: device %d out of range\n", index);
    return -1;
  }
  SRecordingDevice* d = g_devices.Get(static_cast<uint64_t>(index));
  if (d == nullptr) {
    DebugConsole->Output("audio_start_recording: device %d not available\n", index);
    return -1;
  }
  SRecordingInfo* slot = nullptr;
  // An open slot is matched by device name, because a new enumeration can give the same device
  // another index.
  for (uint64_t i = 0; i < g_slots.Length() && slot == nullptr; ++i) {
    SRecordingInfo* s = g_slots.Get(i);
    if (s != nullptr && s->deviceName != nullptr && std::strcmp(s->deviceName, d->name) == 0) slot = s;
  }
  if (slot == nullptr) {
    // The first empty slot is reused, otherwise the table grows by one. Other slots never move, so
    // the indices scripts hold stay good: with slot 1 of 0 to 2 stopped, the next device started
    // gets 1.
    uint64_t at = g_slots.Length();
    for (uint64_t i = 0; i < g_slots.Length(); ++i)
      if (g_slots.Get(i) == nullptr) {
        at = i;
        break;
      }
    ALCdevice_capture* device = alcCaptureOpenDevice(d->name, kCaptureRate, AL_FORMAT_MONO16, kCaptureBufferSamples);
    Audio_CheckALError("alcCaptureOpenDevice");
    if (device == nullptr) {
      DebugConsole->Output("audio_start_recording : Unable to open recording device '%s'\n", d->name);
      return -1;
    }
    slot = new SRecordingInfo();
    slot->sampleRate = kCaptureRate;
    slot->format = AL_FORMAT_MONO16;
    slot->deviceName = CopyName(d->name);
    slot->device = device;
    if (at == g_slots.Length()) g_slots.SetLength(at + 1);
    g_slots.Set(at, slot);
  } else if (slot->recording) {
    DebugConsole->Output("audio_start_recording: device %d already recording\n", index);
    return -1;
  }
  alcCaptureStart(slot->device);
  Audio_CheckALError("alcCaptureStart");
  slot->recording = 1;
  for (uint64_t i = 0; i < g_slots.Length(); ++i)
    if (g_slots.Get(i) == slot) return static_cast<int32_t>(i);
  DebugConsole->Output("audio_start_recording: error finding recording device\n");
  return -1;
}

int32_t Audio_StopRecording(int32_t index) {
  // The sign is tested before the cast, which would turn -1 into a huge unsigned index.
  SRecordingInfo* slot = index >= 0 ? g_slots.Get(static_cast<uint64_t>(index)) : nullptr;
  if (slot == nullptr || !slot->recording) {
    DebugConsole->Output("audio_stop_recording : recorder %d is not currently recording\n", index);
    return -1;
  }
  alcCaptureStop(slot->device);
  alcCaptureCloseDevice(slot->device);
  // Nulled before the slot is cleared, so that the slot's destructor does not close the device a
  // second time. Samples captured since the last recording pass are not posted.
  slot->device = nullptr;
  g_slots.ClearSlot(static_cast<uint64_t>(index));
  return 0;
}

void Audio_RecordingPass() {
  for (uint64_t i = 0; i < g_slots.Length(); ++i) {
    SRecordingInfo* slot = g_slots.Get(i);
    if (slot == nullptr || !slot->recording) continue;
    // Stays -1 if the query writes nothing, which fails the length test below and skips the slot.
    int32_t n = -1;
    alcGetIntegerv(slot->device, ALC_CAPTURE_SAMPLES, 1, &n);
    // Shorter captures stay in the device and add up over frames. At a rate of 16000, for example,
    // 1600 samples still wait and 1601 are posted.
    if (!(static_cast<float>(n) / static_cast<float>(slot->sampleRate) > kMinEventSeconds)) continue;
    // Two bytes for each 16-bit mono sample, so 1601 samples make 3202 bytes, also sent as
    // "data_len".
    const int32_t b = Buffer_Create(2 * n, kBufferFast, 1);
    IBuffer* buffer = Buffer_Get(b);
    // Nothing has been read from the device yet, so a later pass can still pick these samples up.
    if (buffer == nullptr) continue;
    alcCaptureSamples(slot->device, buffer->m_pData, n);
    buffer->m_UsedSize = std::min(2 * n, buffer->m_Size);
    const int32_t map = DsMap_CreateFromPairs(3, "buffer_id", static_cast<double>(b), nullptr, "channel_index",
                                              static_cast<double>(i), nullptr, "data_len",
                                              static_cast<double>(2 * n), nullptr);
    Async_PostEventWithBuffer(map, b, kEventAudioRecording);
  }
}

void Audio_StopAllRecording() {
  for (uint64_t i = 0; i < g_slots.Length(); ++i)
    if (g_slots.Get(i) != nullptr && g_slots.Get(i)->recording) Audio_StopRecording(static_cast<int32_t>(i));
  g_slots.Clear();
}
