// Profiler: the call tree, block stack and overhead correction, the frame calls, the sample
// stream, the debugger link's figures and the dump report.
#include "vm/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Code_Class.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Header.h"
#include "data/GameData_Load.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "data/Support.h"

namespace {

// An item's key holds the kind in its top 4 bits and the id in the lower 28: kind 2 with id 5 is
// 0x20000005.
constexpr uint32_t kKindShift = 28;
constexpr uint32_t kIdMask = (1u << kKindShift) - 1;
// The debugger link's key code of an item: kind x this + id.
constexpr uint32_t kKeyCodeKindScale = 100000;
constexpr int64_t kMicrosPerSecond = 1000000;
// This platform's name in the report's first line.
constexpr const char* kPlatformName = "Linux";

// Looked up by phase number, so the order has to follow the numbering of the phases. The compiler
// refuses a name too many, but one too few would leave a null pointer at the end.
const char* const kPhaseNames[kPhaseCount] = {
    "HandleCollision",   "Collision_Instance", "Compute_BoundingBox",
    "PreciseCollision",  "HandleStep",         "HandleInstanceMovement",
    "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm",
    "HandleMouse",       "HandleOther",        "ParticleSystem_UpdateAll",
    "DrawRoom",          "DrawTheRoom",        "GraphicsFlush",
    "SpriteDraw",        "SpriteDrawSimple",   "SoundTick",
    "ProcessMessages",   "Mainloop_Process",   "RoomSpeedSync",
    "DoAStep",           "RoundTrip",          "ProfileCode",
    "TickDebugger",      "Start_Frame",        "End_Frame"};

// A node of the call tree. Links are indexes into Profiler::items, not pointers, because the
// vector moves its items as it grows. The same key under two parents makes two items, so time is
// kept by call path.
struct ProfilerItem {
  uint32_t key;
  uint64_t calls;
  uint64_t total;       // microseconds
  int32_t firstChild;   // -1: none
  int32_t nextSibling;  // -1: none
  int32_t frameTime;    // microseconds in the current frame, until the frame's samples take it
};

// One open block, from Profiler_Begin to its Profiler_End; item is the index of its tree node.
struct ProfilerBlock {
  uint32_t kind;
  uint32_t id;
  uint32_t item;
  int64_t start;  // microseconds minus the overhead when the block began
};

// Everything that Profiler_Init and Profiler_Free reset in one assignment. Times are microseconds
// unless a field says otherwise.
struct Profiler {
  int64_t overhead = 0;  // microseconds spent in Profiler_Begin during the current frame
  std::vector<ProfilerBlock> blocks;
  std::vector<ProfilerItem> items;
  // frameOpen is true from a collected frame's begin to its end, and holds back the debugger link
  // meanwhile. streamOn and dumpMode are never both set.
  bool initialised = false, enabled = false, paused = false, frameOpen = false, streamOn = false, dumpMode = false;
  std::string dumpPath;
  bool dumpInSaveArea = false;  // the path was a bare name, resolved into the save area
  int64_t lastDump = 0;  // 0: no dump interval started yet
  int32_t interval = 0;  // seconds
  std::vector<std::string> codeNames;  // by code index, filled by the first dump
  bool codeNamesFilled = false;
  int32_t frameCount = 0, builtinCount = 0, codeCount = 0;
  // A frameStart of 0 means that the last frame was not collected. totalFrame runs from begin to
  // end without the overhead, totalFrameToFrame from one begin to the next with it.
  int64_t frameStart = 0, totalFrame = 0, totalFrameToFrame = 0, frameBlockStart = 0, totalStep = 0, lastStep = 0;
  // Index of the innermost open block's item, or 0, the root, when no block is open.
  int32_t current = 0;
  // Sample words waiting for the debugger: three for each frame, then three for each item once the
  // tree has more than its root.
  std::vector<int32_t> stream;
};

Profiler g_profiler;
int64_t g_previousOverhead = 0;  // the overhead of the previous collected frame

uint32_t KeyOf(uint32_t kind, uint32_t id) { return kind << kKindShift | (id & kIdMask); }
uint32_t KindOf(uint32_t key) { return key >> kKindShift; }
uint32_t IdOf(uint32_t key) { return key & kIdMask; }
// Kind 2 with id 5 gives 200005. Codes of different kinds stay apart as long as ids are below
// 100000.
uint32_t KeyCode(uint32_t key) { return KindOf(key) * kKeyCodeKindScale + IdOf(key); }

constexpr ProfilerItem kRootItem = {0, 0, 0, -1, -1, 0};

// Compiled code's function records keep number entries only while the profiler is idle (each call
// of a builtin is timed by its routine's call): each switch makes them look again.
void SetCollecting(bool on) {
  // Without a real switch there is nothing to forget, so calling this on every frame costs little.
  if (g_DebugMarks.collecting == on) return;
  g_DebugMarks.collecting = on;
  CompiledCode_ForgetNumberEntries();
}

// The open blocks go as well, since they hold indexes of items that no longer exist. The root must
// be item 0: current and Profiler_End fall back on that index.
void ResetTree() {
  Profiler& p = g_profiler;
  p.blocks.clear();
  p.items.clear();
  p.items.push_back(kRootItem);
  p.current = 0;
}

// The child of the current item with this key, appended (and linked last) when there is none.
int32_t FindOrAddItem(uint32_t kind, uint32_t id) {
  Profiler& p = g_profiler;
  const uint32_t key = KeyOf(kind, id);
  int32_t last = -1;
  // Only direct children are searched, and last ends up as the final sibling, to which a new item
  // is linked. Children thus stay in order of first appearance.
  for (int32_t c = p.items[size_t(p.current)].firstChild; c != -1; c = p.items[size_t(c)].nextSibling) {
    if (p.items[size_t(c)].key == key) return c;
    last = c;
  }
  // Doubles the space early. Items may move here, so a reference to an item must not be held
  // across this call; its index stays valid.
  if (p.items.size() + 1 >= p.items.capacity()) p.items.reserve(p.items.capacity() * 2);
  const auto added = int32_t(p.items.size());
  p.items.push_back({key, 0, 0, -1, -1, 0});
  if (last == -1) p.items[size_t(p.current)].firstChild = added;
  else p.items[size_t(last)].nextSibling = added;
  return added;
}

// Adds one frame to the stream: frame time, step time and item count, then key code, frame time
// and links for each item, root included. A reader relies on the count to find the next frame.
void AppendSamples(int64_t frameTime) {
  Profiler& p = g_profiler;
  const auto count = int32_t(p.items.size());
  p.stream.push_back(int32_t(frameTime));
  p.stream.push_back(int32_t(p.lastStep));
  p.stream.push_back(count);
  // With only the root there are no item words, just the three of the header.
  if (count < 2) return;
  for (ProfilerItem& item : p.items) {
    p.stream.push_back(int32_t(KeyCode(item.key)));
    p.stream.push_back(item.frameTime);
    // Next sibling in the upper 16 bits, first child in the lower; -1 becomes 0xFFFF. No sibling
    // and first child 3 give 0xFFFF0003.
    p.stream.push_back(int32_t(uint32_t(item.nextSibling & 0xFFFF) << 16 | uint32_t(item.firstChild & 0xFFFF)));
    // Taken by this frame's sample, so the next frame counts from zero.
    item.frameTime = 0;
  }
}

// A report line, cut to its longest length.
void PrintLine(std::FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintLine(std::FILE* f, const char* format, ...) {
  char line[kProfilerLineChars + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The line break is written separately, so a line that was cut still ends with one.
  std::fprintf(f, "%s\n", line);
}

void FillCodeNames() {
  Profiler& p = g_profiler;
  p.codeNames.assign(size_t(std::max(p.codeCount, 0)), std::string());
  for (CCode* c = Code_FirstEntry(); c != nullptr; c = c->m_next) {
    // Compiled entries carry their function's name.
    const char* name = c->m_name != nullptr && *c->m_name != 0 ? c->m_name : c->m_functionName;
    // The first entry met for a code index keeps its place; later ones with the same index do not
    // replace its name.
    if (c->m_codeIndex >= 0 && c->m_codeIndex < p.codeCount && name != nullptr && p.codeNames[size_t(c->m_codeIndex)].empty())
      p.codeNames[size_t(c->m_codeIndex)] = name;
  }
  p.codeNamesFilled = true;
}

std::string NameOf(uint32_t key) {
  const Profiler& p = g_profiler;
  const uint32_t id = IdOf(key);
  switch (KindOf(key)) {
    case kProfilerKindPhase:
      return "[" + std::string(Profiler_PhaseName(id)) + "]";
    case kProfilerKindCode:
      // Needs FillCodeNames to have run, since codeNames is empty before that; Profiler_Dump sees
      // to it.
      if (id < uint32_t(p.codeCount) && !p.codeNames[id].empty()) return p.codeNames[id];
      return "<?>";
    case kProfilerKindBuiltin:
      // The id must lie below both the count taken at initialisation and the present one.
      if (id < uint32_t(p.builtinCount) && id < uint32_t(g_BuiltinCount) && g_BuiltinRecords[id].name != nullptr)
        return g_BuiltinRecords[id].name;
      return "<?>";
    default:
      return "<?>";
  }
}

// A total per frame; no frame yet reads as 0 rather than a division by zero.
double PerFrame(double value) { return g_profiler.frameCount > 0 ? value / g_profiler.frameCount : 0.0; }

}  // namespace

const char* Profiler_PhaseName(uint32_t phase) { return phase < kPhaseCount ? kPhaseNames[phase] : "?"; }

void Profiler_Init(const char* dumpPath, int32_t intervalSeconds) {
  Profiler& p = g_profiler;
  const bool dump = dumpPath != nullptr && *dumpPath != 0;
  // Drops everything from an earlier run, including tree, totals and waiting samples.
  // g_previousOverhead lies outside and is kept.
  p = Profiler{};
  p.initialised = true;
  p.dumpMode = dump;
  // Samples are streamed only when no dump is wanted and the game data is not second generation.
  p.streamOn = !dump && !GameData_Header().secondGeneration;
  p.interval = intervalSeconds;
  p.blocks.reserve(kProfilerBlockStep);
  p.builtinCount = g_BuiltinCount;
  // Code indexes number the game data's code entries: the compiled ones and, past them, those that
  // run as bytecode.
  const CompiledScriptInfo* compiled = Code_GetCompiledScriptInfo();
  // Two counts of one numbering, so the larger is taken: 120 compiled scripts and 150 code entries
  // give 150.
  p.codeCount = std::max(compiled != nullptr ? compiled->scriptCount : 0, int32_t(GameData_CodeEntries().size()));
  // Reserved before ResetTree adds the root. Clearing a vector keeps its capacity, so later resets
  // do not allocate again.
  p.items.reserve(kProfilerFirstItems);
  ResetTree();
  SetCollecting(false);
  if (p.streamOn) p.stream.reserve(kProfilerFirstSamples);
  if (dump) {
    // A dump run collects from the first frame; otherwise nothing is collected until
    // Profiler_SetEnabled.
    p.enabled = true;
    p.dumpPath = dumpPath;
    char* folder = Support_GetDirectory(dumpPath, false);
    // A path without a folder is moved to the save area. If it cannot be resolved, it is used as
    // given.
    if (folder[0] == 0) {
      char resolved[kLoadSavePathMax];
      if (LoadSave_ResolveSavePath(resolved, sizeof resolved, dumpPath) == 0 && resolved[0] != 0) {
        p.dumpPath = resolved;
        p.dumpInSaveArea = true;
      }
    }
    // The directory text was allocated for the caller, so it is freed on both paths.
    QV_FREE(folder);
  }
}

bool Profiler_IsInitialised() { return g_profiler.initialised; }

void Profiler_Begin(uint32_t kind, uint32_t id) {
  Profiler& p = g_profiler;
  const int64_t t0 = Timing_GetMicroseconds();
  // Looked up under the current item and then made current, so that blocks begun before the
  // matching end become its children.
  const int32_t item = FindOrAddItem(kind, id);
  p.current = item;
  if (p.blocks.size() == p.blocks.capacity()) p.blocks.reserve(p.blocks.capacity() + kProfilerBlockStep);
  // Pushed with a start of 0 that is filled in below, so that the time spent on the push still
  // counts as overhead.
  p.blocks.push_back({kind, id, uint32_t(item), 0});
  const int64_t t1 = Timing_GetMicroseconds();
  p.overhead += t1 - t0;
  // Start is on a clock that leaves out overhead. With t0 = 1000, t1 = 1004 and 10 of overhead
  // before, overhead becomes 14 and start 990.
  p.blocks.back().start = t1 - p.overhead;
}

void Profiler_End() {
  Profiler& p = g_profiler;
  // Read before any other work, so that this function's own cost does not enter the block being
  // closed.
  const int64_t t = Timing_GetMicroseconds();
  // An end without an open block is ignored, as happens when Profiler_FrameBegin has cleared the
  // stack in between.
  if (p.blocks.empty()) return;
  const ProfilerBlock block = p.blocks.back();
  p.blocks.pop_back();
  // Takes out what nested begins cost. From a start of 990 and an overhead of 14, ending at 1100
  // gives 96; had a nested begin cost 5 more, overhead would be 19 and the result 91. The time of
  // nested blocks themselves stays in.
  const int64_t elapsed = t - p.overhead - block.start;
  ProfilerItem& item = p.items[block.item];
  ++item.calls;
  item.total += uint64_t(elapsed);
  item.frameTime += int32_t(elapsed);
  p.current = p.blocks.empty() ? 0 : int32_t(p.blocks.back().item);
}

// Tests the flag as it is now: if collecting stopped after the begin, the block stays on the stack
// until the next collected frame clears it.
void Profiler_EndIfEnabled() {
  if (g_DebugMarks.collecting) Profiler_End();
}

void Profiler_FrameBegin() {
  Profiler& p = g_profiler;
  // Collecting is switched on in this function only, so enabling or resuming takes effect at a
  // frame's start and never halfway through one.
  if (!p.initialised || !p.enabled || p.paused) {
    SetCollecting(false);
    // Makes the next collected frame skip the frame-to-frame sum, which would otherwise include
    // the whole pause.
    p.frameStart = 0;
    return;
  }
  SetCollecting(true);
  g_previousOverhead = p.overhead;
  p.frameOpen = true;
  p.overhead = 0;
  // Blocks left open were started against the old overhead, which has just been set to 0, so their
  // times would be wrong. The items stay: their totals run on over many frames.
  p.blocks.clear();
  p.current = 0;
  const int64_t t = Timing_GetMicroseconds();
  // Frames beginning at 5000 and 21600 add 16600.
  if (p.frameStart != 0) p.totalFrameToFrame += t - p.frameStart;
  p.frameStart = t;
}

void Profiler_BeginFrameBlock() {
  Profiler& p = g_profiler;
  p.frameBlockStart = Timing_GetMicroseconds() - p.overhead;
  // A frame that ends before this block is closed then samples a step time of 0, not the previous
  // step's.
  p.lastStep = 0;
  Profiler_Begin(kProfilerKindPhase, kPhaseDoAStep);
}

void Profiler_EndFrameBlock() {
  Profiler& p = g_profiler;
  // Closes the phase block before the step time is taken. The cost of all begins since the frame
  // block started is in p.overhead by now and is left out of d.
  Profiler_End();
  const int64_t d = Timing_GetMicroseconds() - p.overhead - p.frameBlockStart;
  p.totalStep += d;
  p.lastStep = d;
}

void Profiler_FrameEnd() {
  Profiler& p = g_profiler;
  p.frameOpen = false;
  // The flag is off if the profiler was paused or disabled during the frame; such a partial frame
  // is not counted.
  if (g_DebugMarks.collecting) {
    ++p.frameCount;
    // The overhead was 0 when frameStart was taken, so subtracting all of it leaves the frame's
    // time without the cost of the begins.
    const int64_t frameTime = Timing_GetMicroseconds() - p.overhead - p.frameStart;
    p.totalFrame += frameTime;
    if (p.streamOn) AppendSamples(frameTime);
  }
  // With an interval of 0 no report is written while the game runs; Profiler_DumpAtExit can still
  // write one.
  if (p.dumpMode && p.interval > 0) {
    const int64_t now = Timing_GetMicroseconds();
    // The first frame only starts the clock. With an interval of 5, a dump follows at the first
    // frame end more than 5000000 microseconds later.
    if (p.lastDump == 0) {
      p.lastDump = now;
    } else if (now - p.lastDump > int64_t(p.interval) * kMicrosPerSecond) {
      // A dump that could not be written is tried again an interval later.
      Profiler_Dump();
      p.lastDump = now;
    }
  }
}

bool Profiler_IsCollecting() { return g_DebugMarks.collecting; }
int64_t Profiler_PreviousOverhead() { return g_previousOverhead; }
int32_t Profiler_FrameCount() { return g_profiler.frameCount; }

// Enabling only notes the wish, and the next Profiler_FrameBegin acts on it; disabling stops
// collecting at once. Profiler_SetPaused behaves likewise.
void Profiler_SetEnabled(bool on) {
  g_profiler.enabled = on;
  if (!on) SetCollecting(false);
}

void Profiler_SetPaused(bool on) {
  g_profiler.paused = on;
  if (on) SetCollecting(false);
}

void Profiler_WriteToDebugger(IBuffer* buffer) {
  Profiler& p = g_profiler;
  // A lone 0 stands for no figures. Between frames no collected block is half timed; during a
  // frame the figures are kept for a later call.
  if (p.frameOpen || p.frameCount == 0) {
    buffer->WriteNumber(eBuffer_S32, 0);
    return;
  }
  buffer->WriteNumber(eBuffer_S32, p.frameCount);
  buffer->WriteNumber(eBuffer_F32, double(p.totalFrame) / 1000.0);
  buffer->WriteNumber(eBuffer_F32, double(p.totalStep) / 1000.0);
  buffer->WriteNumber(eBuffer_F32, double(p.totalFrameToFrame) / 1000.0);
  const auto count = int32_t(p.items.size());
  buffer->WriteNumber(eBuffer_S32, count);
  // A tree with only its root sends the count 1 and no item records, so the reader must apply the
  // same test.
  if (count >= 2) {
    for (const ProfilerItem& item : p.items) {
      buffer->WriteNumber(eBuffer_U32, KeyCode(item.key));
      buffer->WriteNumber(eBuffer_U32, double(uint32_t(item.calls)));
      buffer->WriteNumber(eBuffer_U32, double(uint32_t(item.total)));
      buffer->WriteNumber(eBuffer_S32, item.firstChild);
      buffer->WriteNumber(eBuffer_S32, item.nextSibling);
    }
  }
  if (p.streamOn) {
    buffer->WriteNumber(eBuffer_U32, 1);
    // Negative entries, such as packed links with the top bit set, go out as their 32-bit pattern.
    for (int32_t entry : p.stream) buffer->WriteNumber(eBuffer_U32, double(uint32_t(entry)));
    p.stream.clear();
  } else {
    buffer->WriteNumber(eBuffer_U32, 0);
  }
  // Figures sent are not sent again: each write covers the frames since the last one. A later
  // Profiler_Dump also sees only what came after.
  p.frameCount = 0;
  p.totalFrame = p.totalStep = p.totalFrameToFrame = 0;
  ResetTree();
}

void Profiler_Dump() {
  Profiler& p = g_profiler;
  // The save area's folder is made on first use, as for the game's own saves.
  if (p.dumpInSaveArea) LoadSave_CreateFolderOf(p.dumpPath.c_str());
  // Opened for writing from the start, so a periodic dump replaces the one before. Nothing is
  // reset below, so each report covers all that has been collected so far.
  std::FILE* f = LoadSave_OpenCrtFile(p.dumpPath.c_str(), "w");
  DebugConsole->Output("Dumping profile data to %s\n", p.dumpPath.c_str());
  if (f == nullptr) {
    DebugConsole->Output("...FAILED to open file\n");
    return;
  }
  if (!p.codeNamesFilled) FillCodeNames();

  struct Record {
    uint32_t key;
    uint64_t calls;
    uint64_t total;
  };
  std::vector<Record> records;
  // Starts at 1 to leave out the root, which is never timed.
  for (size_t i = 1; i < p.items.size(); ++i) {
    const ProfilerItem& item = p.items[i];
    // Joins the items of one key from all call paths: 3 calls of 40 microseconds in all under one
    // script and 2 calls of 10 under another become 5 calls and 50. Totals include nested blocks,
    // so the report's lines overlap and do not add up to the frame time.
    auto same = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.key == item.key; });
    if (same == records.end()) {
      records.push_back({item.key, item.calls, item.total});
    } else {
      same->calls += item.calls;
      same->total += item.total;
    }
  }
  // Equal totals keep their first-appearance order.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.total > b.total; });

  const char* game = GameData_GameFile();
  const double frameMs = double(p.totalFrame) / 1000.0;
  PrintLine(f, "%s (%s)", game != nullptr ? game : "", kPlatformName);
  PrintLine(f, "%-30s %d", "Frame Count:", p.frameCount);
  // Whole milliseconds, cut rather than rounded: 1999 microseconds print as 1.
  PrintLine(f, "%-30s %d", "Frame total ms:", int32_t(p.totalFrame / 1000));
  PrintLine(f, "%-30s %.2f", "Average frame time(ms):", PerFrame(frameMs));
  PrintLine(f, "%-30s %.2f", "Average step time(ms):", PerFrame(double(p.totalStep) / 1000.0));
  PrintLine(f, "%s", "");
  PrintLine(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
  for (const Record& r : records) {
    // From microseconds to milliseconds: 50 over 5 calls is 0.010 per call, and over 10 frames
    // 0.005 per frame with 0.5 calls. An item whose block never ended has no calls and shows 0.
    const double perCall = r.calls > 0 ? double(r.total) / double(r.calls) * 0.001 : 0.0;
    PrintLine(f, "%-50s %-12.3f %-12.3f %.3f", NameOf(r.key).c_str(), PerFrame(double(r.total)) * 0.001, perCall,
              PerFrame(double(r.calls)));
  }
  std::fclose(f);
}

// Writes the last report whatever the interval, covering the time since the previous periodic one.
void Profiler_DumpAtExit() {
  const Profiler& p = g_profiler;
  if (p.initialised && p.dumpMode && !p.dumpPath.empty()) Profiler_Dump();
}

void Profiler_Free() {
  if (!g_profiler.initialised) return;
  // Collecting goes off before the tree is dropped, since Profiler_Begin needs at least the root
  // item.
  SetCollecting(false);
  g_profiler = Profiler{};
}

// Sets only the pointers; g_DebugMarks.collecting, switched at frame starts, tells when blocks are
// to be timed.
void Profiler_InstallMarks() {
  g_DebugMarks.begin = Profiler_Begin;
  g_DebugMarks.end = Profiler_End;
}
