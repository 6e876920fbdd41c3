// IO_InputPlayback: the scripted input recorder and its three builtins.
#include "input/IO_InputPlayback.h"

#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Random.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "input/IO_Main.h"
#include "library/DS_Map.h"

namespace {

constexpr int32_t kRecordBufferSize = 1024;
constexpr int32_t kSystemEvent = 75;  // the asynchronous System Event's sub-event
// Playback ends once the read position is this close to the end of the data.
constexpr int32_t kEndMargin = 16;
// Must match what WriteFrame and ReadFrame handle for a device: position and two button codes,
// three flags per button, two wheel flags. FrameValues relies on it to find where a frame ends.
constexpr int32_t kValuesPerDevice = 4 + 3 * kIOMouseButtons + 2;
// Two key codes, three flags per key and the three any flags; it has to change together with the
// keyboard half of WriteFrame and ReadFrame.
constexpr int32_t kKeyboardValues = 2 + 3 * kIOKeyCount + 3;
// The fixed part of a recording's header: version, seed, index, the generator's words, the reserved
// value, the frame count and the flags, four bytes each (the text follows).
constexpr int32_t kHeaderFixedBytes = 4 * (1 + 2 + kRandomStateWords + 3);

// The one state shared by recorder and player. playing and recording are never both true, because
// each start function refuses while the other runs. A buffer index of -1 means none.
struct InputPlayback {
  char* text = nullptr;  // the header text of the last load
  int32_t reserved = 0;
  int32_t recordBuffer = -1;
  int32_t playBuffer = -1;
  // Frames recorded so far, or the count from the loaded header. Playback does not stop by it but
  // by the read position.
  int32_t frameCount = 0;
  // Byte offset of the frame count in the record buffer, kept so that saving can fill in the
  // number.
  int32_t countPosition = 0;
  int32_t playSize = 0;
  // Chooses which devices and whether the keyboard are in a frame. Frames carry no marks of their
  // own, so they can only be read with the flags they were written with.
  int32_t flags = 0;
  int32_t framesDone = 0;
  bool playing = false;
  bool recording = false;
};
InputPlayback g_playback;

// The devices a frame holds: 0..9, device 0 or none.
int32_t DeviceCount(int32_t flags) {
  // The all-devices flag wins when both device flags are set.
  if ((flags & kInputPlaybackAllDevices) != 0) return kIOMouseDevices;
  return (flags & kInputPlaybackDevice0) != 0 ? 1 : 0;
}
int32_t FrameValues(int32_t flags) {
  return DeviceCount(flags) * kValuesPerDevice + ((flags & kInputPlaybackKeyboard) != 0 ? kKeyboardValues : 0);
}

void Put(IBuffer* b, int32_t type, double value) { b->WriteNumber(type, value); }
void PutS32(IBuffer* b, double value) { Put(b, eBuffer_S32, value); }
int32_t GetS32(IBuffer* b) { return int32_t(b->ReadNumber(eBuffer_S32)); }
// Any nonzero value becomes 1, so the visible state holds only 0 or 1 after a replayed frame.
uint8_t GetBool(IBuffer* b) { return GetS32(b) != 0 ? 1 : 0; }

// Every value, flags included, takes four bytes. ReadFrame must read in this same order, released
// before pressed; a changed layout needs a new kInputPlaybackVersion, or older recordings would be
// misread.
void WriteFrame(IBuffer* b, int32_t flags) {
  const IOVisibleState& v = g_IO;
  for (int32_t d = 0; d < DeviceCount(flags); ++d) {
    PutS32(b, v.deviceX[d]);
    PutS32(b, v.deviceY[d]);
    PutS32(b, v.mouseLastButton[d]);
    PutS32(b, v.mouseButton[d]);
    for (int32_t button = 0; button < kIOMouseButtons; ++button) {
      const int32_t i = d * kIOMouseButtons + button;
      PutS32(b, v.mouseDown[i]);
      PutS32(b, v.mouseReleased[i]);
      PutS32(b, v.mousePressed[i]);
    }
    PutS32(b, v.wheelUp[d]);
    PutS32(b, v.wheelDown[d]);
  }
  if ((flags & kInputPlaybackKeyboard) == 0) return;
  PutS32(b, v.lastKey);
  PutS32(b, v.keyboardKey);
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    PutS32(b, v.keyDown[k]);
    PutS32(b, v.keyReleased[k]);
    PutS32(b, v.keyPressed[k]);
  }
  PutS32(b, v.anyPressed);
  PutS32(b, v.anyReleased);
  PutS32(b, v.anyHeld);
}

// Overwrites g_IO only for the parts the flags name; a keyboard-only recording leaves the mouse
// state live.
void ReadFrame(IBuffer* b, int32_t flags) {
  IOVisibleState& v = g_IO;
  for (int32_t d = 0; d < DeviceCount(flags); ++d) {
    v.deviceX[d] = GetS32(b);
    v.deviceY[d] = GetS32(b);
    v.mouseLastButton[d] = GetS32(b);
    v.mouseButton[d] = GetS32(b);
    for (int32_t button = 0; button < kIOMouseButtons; ++button) {
      const int32_t i = d * kIOMouseButtons + button;
      v.mouseDown[i] = GetBool(b);
      v.mouseReleased[i] = GetBool(b);
      v.mousePressed[i] = GetBool(b);
    }
    v.wheelUp[d] = GetBool(b);
    v.wheelDown[d] = GetBool(b);
  }
  if ((flags & kInputPlaybackKeyboard) == 0) return;
  v.lastKey = GetS32(b);
  v.keyboardKey = GetS32(b);
  for (int32_t k = 0; k < kIOKeyCount; ++k) {
    v.keyDown[k] = GetBool(b);
    v.keyReleased[k] = GetBool(b);
    v.keyPressed[k] = GetBool(b);
  }
  v.anyPressed = GetBool(b);
  v.anyReleased = GetBool(b);
  v.anyHeld = GetBool(b);
}

void DropPlayBuffer() {
  if (g_playback.playBuffer >= 0) Buffer_Delete(g_playback.playBuffer);
  g_playback.playBuffer = -1;
  g_playback.playSize = 0;
}

// The play buffer stays loaded with its read position where it stopped, so playing the recording
// again takes a new load.
void EndPlayback() {
  DebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n", g_playback.playSize);
  g_playback.playing = false;
  const int32_t map = DsMap_CreateFromPairs(1, "type", 0.0, "ReplayPlaybackStopped");
  Async_PostEvent(map, kSystemEvent);
}

void F_RecordInputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  InputPlayback_StartRecording(Code_GetArgInt32(args, 0));
}
void F_SaveInputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  InputPlayback_Save(Code_GetArgString(args, 0));
}
void F_InputPlayback(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The start follows whether or not the load worked; a load that leaves no play buffer shows up
  // as the missing-buffer message of InputPlayback_PlayFrame.
  InputPlayback_Load(Code_GetArgString(args, 0));
  InputPlayback_Start();
}

}  // namespace

void InputPlayback_StartRecording(int32_t flags) {
  InputPlayback& p = g_playback;
  if (p.playing) return DebugConsole->Output("Input already playing back, can't record\n");
  if (p.recording) return DebugConsole->Output("Input already recording, can't record\n");
  // A save that failed keeps its buffer, so a new recording is refused until a save succeeds or
  // InputPlayback_Reset runs.
  if (p.recordBuffer >= 0) return DebugConsole->Output("Record buffer already set, can't record\n");
  p.recordBuffer = Buffer_Create(kRecordBufferSize, eBuffer_Grow, 1);
  p.recording = true;
  p.flags = flags;
  IBuffer* b = Buffer_Get(p.recordBuffer);
  RandomState state;
  // The generator's state goes into the header so that a replay draws the same random numbers as
  // the recorded run.
  Random_GetState(&state);
  PutS32(b, kInputPlaybackVersion);
  Put(b, eBuffer_U32, state.seed);
  Put(b, eBuffer_U32, state.index);
  for (uint32_t word : state.words) Put(b, eBuffer_U32, word);
  PutS32(b, p.reserved);
  // Noted before the placeholder 0 is written, since the number of frames is known only when
  // saving.
  p.countPosition = b->m_Position;
  p.frameCount = 0;
  PutS32(b, 0);
  PutS32(b, flags);
  b->WriteString(p.text);
  p.framesDone = 0;
}

void InputPlayback_RecordFrame() {
  InputPlayback& p = g_playback;
  if (!p.recording) return DebugConsole->Output("Not recording, can't record frame\n");
  IBuffer* b = Buffer_Get(p.recordBuffer);
  if (b == nullptr) return DebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
  // The count lives only in memory while recording; the header keeps its 0 until the save.
  ++p.frameCount;
  ++p.framesDone;
  WriteFrame(b, p.flags);
}

void InputPlayback_Save(const char* name) {
  InputPlayback& p = g_playback;
  // Recording stops even if a later step fails. The buffer is deleted only after the write, so a
  // failed compression can be followed by another save.
  p.recording = false;
  IBuffer* b = Buffer_Get(p.recordBuffer);
  if (b == nullptr) return DebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
  // Goes back to the placeholder, replaces it (after 120 frames, 0 becomes 120) and returns to the
  // end before packing.
  b->Seek(0, p.countPosition);
  PutS32(b, p.frameCount);
  b->Seek(2, 0);
  int32_t size = 0;
  uint8_t* packed = b->Compress(0, b->m_UsedSize, &size);
  if (packed == nullptr) return DebugConsole->Output("Unable to Compress buffer\n");
  LoadSave_WriteSaveFile(name, packed, size);
  MemoryManager::Free(packed);
  Buffer_Delete(p.recordBuffer);
  p.recordBuffer = -1;
}

void InputPlayback_Load(const char* name) {
  InputPlayback& p = g_playback;
  int32_t size = 0;
  void* bytes = LoadSave_ReadBundleFile(name, &size);
  // The bundle is tried first, so a bundled file hides a saved recording of the same name.
  if (bytes == nullptr) bytes = LoadSave_ReadSaveFile(name, &size);
  if (bytes == nullptr) return DebugConsole->Output("Unable to load file unable to playback input %s\n", name);
  // A new load replaces the previous recording (mended: the earlier buffer was left behind).
  DropPlayBuffer();
  const int32_t packed = Buffer_CreateFromData(bytes, size, true, eBuffer_Fixed, 1);
  int32_t plainSize = 0;
  uint8_t* plain = Buffer_Get(packed)->Decompress(&plainSize);
  Buffer_Delete(packed);
  // Mended: data that does not decompress, or a recording of another version, leaves no playback
  // buffer behind, so playing reports the missing buffer instead of reading garbage.
  if (plain == nullptr) return DebugConsole->Output("Unable to decompress input playback %s\n", name);
  // Mended: a header cut short would read the buffer's past-the-end value (-3) into the generator's
  // unsigned words; such data is refused as undecodable.
  if (plainSize < kHeaderFixedBytes) {
    // No buffer holds the plain data yet, so this path has to free it itself.
    MemoryManager::Free(plain);
    return DebugConsole->Output("Input playback %s is too short to hold its header\n", name);
  }
  p.playBuffer = Buffer_CreateFromData(plain, plainSize, true, eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(p.playBuffer);
  const int32_t version = GetS32(b);
  // Checked before the generator is touched, so a recording of another version leaves the random
  // sequence as it was.
  if (version != kInputPlaybackVersion) {
    DebugConsole->Output("Version mismatch in input playback %d to %d \n", version, kInputPlaybackVersion);
    DropPlayBuffer();
    return;
  }
  RandomState state;
  state.seed = uint32_t(b->ReadNumber(eBuffer_U32));
  state.index = uint32_t(b->ReadNumber(eBuffer_U32));
  for (uint32_t& word : state.words) word = uint32_t(b->ReadNumber(eBuffer_U32));
  // Takes effect at load, not at the first frame; random numbers drawn in between would shift the
  // replayed sequence.
  Random_SetState(&state);
  // Read only to move past it; skipping this would take the reserved value for the frame count.
  GetS32(b);  // reserved
  p.frameCount = GetS32(b);
  p.flags = GetS32(b);
  // g_playback owns the text, so the previous load's copy is freed before being replaced.
  MemoryManager::Free(p.text);
  p.text = b->ReadString();
  p.playSize = plainSize;
  p.framesDone = 0;
  DebugConsole->Output("Found input playback of %d frames \n", p.frameCount);
}

void InputPlayback_Start() {
  InputPlayback& p = g_playback;
  if (p.playing) return DebugConsole->Output("Input already playing back\n");
  if (p.recording) return DebugConsole->Output("Input already recording, can't playback\n");
  p.playing = true;
}

void InputPlayback_PlayFrame() {
  InputPlayback& p = g_playback;
  IBuffer* b = Buffer_Get(p.playBuffer);
  if (b == nullptr) return DebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
  // Mended: a frame is read only when it lies wholly inside the data; a last frame cut short ends
  // the playback as the end of the data does.
  const int64_t end = int64_t(b->m_Position) + int64_t(FrameValues(p.flags)) * 4;
  // With playSize 1000 and frames of 400 bytes, a frame at 600 ends at exactly 1000 and plays, and
  // the next update ends playback. At 700 the frame would reach 1100, so playback ends there
  // unread.
  if (b->m_Position >= p.playSize - kEndMargin || end > p.playSize) return EndPlayback();
  ++p.framesDone;
  ReadFrame(b, p.flags);
}

// Recording copies g_IO as it stands and playback overwrites it, so this belongs after the frame's
// input is in g_IO and before the event passes read it.
void InputPlayback_Update() {
  if (g_playback.recording) InputPlayback_RecordFrame();
  else if (g_playback.playing) InputPlayback_PlayFrame();
}

// The buffers and text are released before the assignment, which would otherwise lose the only
// references to them. A running playback ends without its stopped event.
void InputPlayback_Reset() {
  InputPlayback& p = g_playback;
  if (p.recordBuffer >= 0) Buffer_Delete(p.recordBuffer);
  DropPlayBuffer();
  MemoryManager::Free(p.text);
  p = InputPlayback{};
}

bool InputPlayback_Playing() { return g_playback.playing; }
bool InputPlayback_Recording() { return g_playback.recording; }
int32_t InputPlayback_FrameCount() { return g_playback.frameCount; }
int32_t InputPlayback_PlayBuffer() { return g_playback.playBuffer; }
int32_t InputPlayback_RecordBuffer() { return g_playback.recordBuffer; }

void InitInputPlaybackFunctions() {
  Function_Add("kzc_record_input_playback", F_RecordInputPlayback, 1, true);
  Function_Add("kzc_save_input_playback", F_SaveInputPlayback, 1, true);
  Function_Add("kzc_input_playback", F_InputPlayback, 1, true);
}
