// Debug_Snippet: code snippets the debugger compiles itself (watch expressions and breakpoint
// conditions): reading one, binding its names to this game's variable and function ids in a
// private copy of the code, and running it in the paused frame's context with errors suppressed.
//
// Invariant: a snippet runs only when every reference offset lay inside its code and every name
// bound to something; otherwise it is refused before it runs and reads "Unable to evaluate".
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Budget.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Request.h"
#include "vm/Debug_Values.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"

namespace {

constexpr uint32_t kStringPushWord = 0xC0070000u;
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";
// The instructions all code the debugger runs in one frame of the running game may take together
// (watches of every pass of the frame, breakpoint conditions at every hit): a watch or condition
// that loops (a branch to itself) would otherwise hold the game for ever, and one budget per pass
// or per hit would let a looping condition on a hot instruction, or an endless watch sent every
// few frames, hold it nearly as long. Far above what an expression takes, about a frame's time.
constexpr int64_t kFrameInstructionBudget = 4000000;
// While the game is paused it is not held by the debugger's code: each pass of the paused loop may
// run this much (a fraction of a second), so a watch that loops still answers.
constexpr int64_t kPausedInstructionBudget = 20000000;
// The same budgets in time (a frame at 60 per second; a fraction of a second while paused): a
// builtin that does much work in one call (a grid of a million cells made and destroyed) takes
// milliseconds per instruction, and the instructions alone would let a loop around it hold the game
// for hours. The time is checked between instructions and between a builtin's calls back into code.
constexpr int64_t kFrameMicroseconds = 16000;
constexpr int64_t kPausedMicroseconds = 250000;
// The floor: the first instructions of each frame (or paused pass) that the time above cannot take
// away, so that the watches an expression makes always answer on a machine busy enough to spend a
// frame's time before they run (many watches of tens of instructions each). Code within it ends
// when, past the frame's time, it has also taken a quarter of the frame's time of the processor (a
// loop around costly builtins: a busy machine does not spend the processor's time, the code does;
// on a quiet one the frame's time ends it, the quarter having passed long before), or at the
// floor's long limit (a builtin that blocks). The floor's instructions take a small part of that.
constexpr int64_t kFloorInstructions = 100000;
constexpr int64_t kFloorMicroseconds = 1000000;
constexpr int64_t kFrameFloorCpuMicroseconds = kFrameMicroseconds / 4;
constexpr int64_t kPausedFloorCpuMicroseconds = kPausedMicroseconds / 4;

// How much of the budget one snippet may take: its instructions and its time, at most.
struct SnippetShare {
  int64_t instructions;
  int64_t microseconds;
};
constexpr SnippetShare kWholeBudget{INT64_MAX, INT64_MAX};
// One evaluation of a breakpoint condition takes at most a quarter of a frame's budget. A condition
// runs at every hit of its instruction: one that needs a quarter of a frame to answer once holds
// the game at a crawl and is taken for one that loops, so a looping condition costs the game that
// quarter before its breakpoint is disabled, not a whole frame, and leaves the rest of the frame's
// budget to the watches and conditions after it.
constexpr SnippetShare kConditionShare{kFrameInstructionBudget / 4, kFrameMicroseconds / 4};

// What the debugger's code may still run in this frame (or this pass of the paused loop).
struct DebugCodeBudget {
  int64_t instructions;
  int64_t floor;         // instructions left that the frame's time does not end
  int64_t microseconds;  // time left for code past the floor, and for waits
  int64_t floorMicroseconds;
  int64_t floorCpuMicroseconds;  // processor time left for the floor's code
  bool Spent() const {
    return instructions <= 0 || floorMicroseconds <= 0 ||
           (microseconds <= 0 && (floor <= 0 || floorCpuMicroseconds <= 0));
  }
};
constexpr DebugCodeBudget kFrameBudget{kFrameInstructionBudget, kFloorInstructions, kFrameMicroseconds, kFloorMicroseconds,
                                       kFrameFloorCpuMicroseconds};
constexpr DebugCodeBudget kPausedBudget{kPausedInstructionBudget, kFloorInstructions, kPausedMicroseconds,
                                        kFloorMicroseconds, kPausedFloorCpuMicroseconds};
DebugCodeBudget g_frameBudget = kFrameBudget;

// One snippet: its own copy of the code, bound, and its string table.
struct DebugSnippet {
  std::vector<uint8_t> code;
  std::vector<std::string> strings;
  bool refused = false;  // a reference outside the code or a name that binds to nothing
};

// The stand-in instance, tracked by itself: the collector moves objects between its slots, so the
// slot it had when it was made says nothing later. `g_dummySlot` only remembers where it was last
// seen; when that slot holds something else the collector's table is searched for the instance
// (it is read only once the table still holds it, and its creation stamp tells it from a new object
// made at the same address). The object container holds it for the run.
CInstance* g_dummy = nullptr;
uint32_t g_dummyStamp = 0;
int32_t g_dummySlot = -1;

void ForgetDummy() {
  g_dummy = nullptr;
  g_dummyStamp = 0;
  g_dummySlot = -1;
}

// The stand-in while the collector still holds that very instance, else null.
CInstance* LiveDummy() {
  if (g_dummy == nullptr) return nullptr;
  if (GC_ObjectAt(g_dummySlot) != g_dummy) {
    g_dummySlot = -1;
    for (int32_t s = 0, n = GC_TableCapacity(); s < n && g_dummySlot < 0; ++s)
      if (GC_ObjectAt(s) == g_dummy) g_dummySlot = s;
  }
  if (g_dummySlot < 0 || g_dummy->m_creationStamp != g_dummyStamp || g_dummy->m_gcSlot != g_dummySlot) {
    ForgetDummy();  // the collector let it go (a new run)
    return nullptr;
  }
  return g_dummy;
}

CInstance* DummyInstance() {
  // Made on first use; made again in a new run (the last one's went with its collector).
  if (CInstance* dummy = LiveDummy()) return dummy;
  g_dummy = new CInstance(0, 0, 0, 0, false);
  g_dummyStamp = g_dummy->m_creationStamp;
  g_dummySlot = g_dummy->m_gcSlot;
  if (g_ObjectContainer != nullptr) GCObjectContainer::Add(g_dummy);
  return g_dummy;
}

std::string ReadString(DebugReader& r) {
  const int32_t n = r.S32();
  const uint8_t* bytes = r.Bytes(n);
  if (bytes == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(bytes), size_t(n));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The word at offset, when the whole word lies inside the code.
bool WordInside(const DebugSnippet& s, int64_t offset) {
  return offset >= 0 && offset % 4 == 0 && offset + 4 <= int64_t(s.code.size());
}
uint32_t GetWord(const DebugSnippet& s, int64_t offset) {
  uint32_t w;
  std::memcpy(&w, s.code.data() + offset, 4);
  return w;
}
void PutWord(DebugSnippet& s, int64_t offset, uint32_t w) { std::memcpy(s.code.data() + offset, &w, 4); }

// Reads one snippet; false when the request ran out before its end (nothing after it can be read).
bool Debug_LoadSnippet(DebugReader& r, bool condition, DebugSnippet* s) {
  ReadString(r);  // the name
  const int32_t size = r.S32();
  const uint8_t* code = r.Bytes(size);
  if (code != nullptr) s->code.assign(code, code + size);
  const uint32_t variableGroups = r.U32();
  for (uint32_t g = 0; g < variableGroups && !r.Short(); ++g) {
    const std::string name = ReadString(r);
    const int32_t id = name.empty() ? -1 : Variable_FindIdByKind(name.c_str(), 0);
    const uint32_t refs = r.U32();
    for (uint32_t i = 0; i < refs && !r.Short(); ++i) {
      const int32_t kind = r.S32();
      const int64_t offset = int64_t(r.U32()) + 4;
      if (r.Short()) break;
      const int32_t bound = kind == 0 ? id : Variable_FindIdByKind(name.c_str(), kind);
      if (bound < 0 || !WordInside(*s, offset)) {
        s->refused = true;
        continue;
      }
      PutWord(*s, offset, (GetWord(*s, offset) & ~kVariableIdMask) | (uint32_t(bound) & kVariableIdMask));
    }
  }
  const uint32_t functionGroups = r.U32();
  for (uint32_t g = 0; g < functionGroups && !r.Short(); ++g) {
    const std::string name = ReadString(r);
    int32_t id = -1;
    const bool found = !name.empty() && Function_Find(name.c_str(), &id);
    const uint32_t refs = r.U32();
    for (uint32_t i = 0; i < refs && !r.Short(); ++i) {
      const int64_t offset = int64_t(r.U32()) + (condition ? 4 : 0);
      if (r.Short()) break;
      if (!found || id < 0 || !WordInside(*s, offset)) {
        s->refused = true;
        continue;
      }
      PutWord(*s, offset, uint32_t(id));
    }
  }
  const uint32_t stringCount = r.U32();
  for (uint32_t i = 0; i < stringCount && !r.Short(); ++i) s->strings.push_back(ReadString(r));
  const uint32_t stringRefs = r.U32();
  for (uint32_t i = 0; i < stringRefs && !r.Short(); ++i) {
    const int64_t offset = int64_t(r.U32()) - 4;
    if (r.Short()) break;
    if (!WordInside(*s, offset) || !WordInside(*s, offset + 4)) {
      s->refused = true;
      continue;
    }
    PutWord(*s, offset, kStringPushWord);
  }
  if (code == nullptr || size <= 0) s->refused = true;
  return !r.Short();
}

// Runs a bound snippet on what is left of the budget, at most its share of it, and leaves the rest;
// result (raw storage) receives its value, or "Unable to evaluate". A spent budget runs nothing.
// True when the snippet was ended by its budget running out (its count, its time or a stop signal).
bool Debug_ExecuteSnippet(DebugSnippet& s, RValue* result, DebugCodeBudget* budget, SnippetShare share) {
  bool ranOut = false;
  if (budget->Spent()) s.refused = true;
  CInstance* dummy = DummyInstance();
  RValue_InitUnset(result);
  result->flags = 0;
  const bool savedSuppressed = g_bErrorsSuppressed, savedDialog = g_bShowErrorDialog;
  // A failed read inside the snippet leaves the access flags as the game's own code had them.
  const bool savedNoInstance = g_bVariableNoInstance;
  const ArrayIndexError savedIndexError = g_ArrayIndexError;
  g_bErrorsSuppressed = true;
  g_bShowErrorDialog = false;
  g_bErrorHappened = s.refused;
  if (!s.refused) {
    VMFrame* frame = g_pCurrentVMFrame;
    TdObjectBase* self = frame != nullptr ? frame->self : dummy;
    TdObjectBase* other = frame != nullptr ? frame->other : dummy;
    TdObjectBase* locals = frame != nullptr ? VM_FrameLocals(frame) : nullptr;
    VMBuffer buffer;
    buffer.m_code = s.code.data();
    buffer.m_size = int32_t(s.code.size());
    buffer.m_name = "watch";
    CCode code(-1, 0);
    code.m_name = "watch";
    code.m_bytecode = &buffer;
    std::vector<const char*> table;
    for (const std::string& t : s.strings) table.push_back(t.c_str());
    const int32_t savedStep = g_StepMode;
    // The interpreter must not serve the link from inside a snippet: the reply is being built.
    const int64_t savedServed = g_VMDebuggerLastServed;
    g_VMDebuggerLastServed = INT64_MAX / 2;
    Debug_SetStepMode(-1);
    VM_SetDebuggerStrings(table.data(), int32_t(table.size()));
    const CodeBudget saved = g_CodeBudget;
    const int64_t started = Timing_GetMicroseconds();
    const int64_t allowed = std::min(budget->instructions, share.instructions);
    g_CodeBudget.instructions = allowed;
    g_CodeBudget.clockFrom = std::max<int64_t>(allowed - budget->floor, 0);
    g_CodeBudget.deadline = started + std::min(budget->microseconds, share.microseconds);
    g_CodeBudget.floorDeadline = started + budget->floorMicroseconds;
    g_CodeBudget.floorCpu = std::max<int64_t>(budget->floorCpuMicroseconds, 1);
    g_CodeBudget.cpuMark = 0;
    g_CodeBudget.cpuUsed = 0;
    g_CodeBudget.waitCut = false;
    if (buffer.Prepare()) {
      try {
        VM_Exec(&code, self, other, result, locals, 0, nullptr);
      } catch (...) {
        g_bErrorHappened = true;
      }
    } else {
      g_bErrorHappened = true;
    }
    // The loop leaves -1 once the budget is spent (by its count, its time or a stop signal).
    // Code that ran out is charged its whole share.
    ranOut = g_CodeBudget.instructions < 0;
    const int64_t used = ranOut ? allowed : allowed - g_CodeBudget.instructions;
    const int64_t elapsed = Timing_GetMicroseconds() - started;
    budget->floor = std::max<int64_t>(budget->floor - used, 0);
    budget->instructions -= used;
    budget->microseconds -= elapsed;
    budget->floorMicroseconds -= elapsed;
    budget->floorCpuMicroseconds -= g_CodeBudget.cpuUsed;
    g_CodeBudget = saved;
    VM_SetDebuggerStrings(nullptr, 0);
    buffer.FreeCache();
    code.m_bytecode = nullptr;
    g_pCurrentVMFrame = frame;
    Debug_SetStepMode(savedStep);
    g_VMDebuggerLastServed = savedServed;
    // The code may have changed maps the link walked in this pass.
    Debug_ForgetMapWalks();
  }
  if (g_bErrorHappened) {
    RValue_FreeIfManaged(result);
    Code_InitString(result, kUnableToEvaluate);
  }
  g_bErrorsSuppressed = savedSuppressed;
  g_bShowErrorDialog = savedDialog;
  g_bVariableNoInstance = savedNoInstance;
  g_ArrayIndexError = savedIndexError;
  return ranOut;
}

}  // namespace

// A breakpoint's condition: pauses when it fails to evaluate or its number is above 0.5.
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, double* number, DebugBudgetUse* use) {
  DebugReader r(bytes, size);
  DebugSnippet s;
  Debug_LoadSnippet(r, true, &s);
  RValue result;
  const bool hadBudget = !g_frameBudget.Spent();
  const bool ranOut = Debug_ExecuteSnippet(s, &result, &g_frameBudget, kConditionShare);
  if (use != nullptr)
    *use = !hadBudget ? DebugBudgetUse::kNoneLeft : ranOut ? DebugBudgetUse::kRanOut : DebugBudgetUse::kWithin;
  const bool failed = g_bErrorHappened;
  g_bErrorHappened = false;
  const uint32_t kind = RValue_GetKind(&result);
  *number = kind == kKindNumber || kind == kKindBool ? result.val
            : kind == kKindInt32                     ? result.v32
            : kind == kKindInt64                     ? double(result.v64)
                                                     : 0;
  RValue_FreeIfManaged(&result);
  return !failed;
}

void Debug_RenewSnippetBudget(bool paused) {
  g_frameBudget = paused ? kPausedBudget : kFrameBudget;
}

void Debug_ReleaseSnippetInstance() {
  if (CInstance* dummy = LiveDummy()) {
    // The collector frees it later, after the objects and the collision tree: out of its object's
    // lists and the tree now, and out of the container.
    dummy->ReleaseEngineLinks();
    if (g_ObjectContainer != nullptr) GCObjectContainer::Remove(dummy);
  }
  ForgetDummy();
}

// The instance snippets stand in with (null before the first snippet and after the release).
CInstance* Debug_SnippetInstance() { return LiveDummy(); }

void Debug_EvaluateWatches(DebugReader& request, DebugWriter& w) {
  const uint32_t count = request.U32();
  DebugReplyList list(w);
  // Each watch is at least an id and a snippet's five counts; a reply at its limit runs no more.
  for (uint32_t i = 0; i < count && request.Remaining() >= 24 && list.Next(); ++i) {
    const uint32_t id = request.U32();
    DebugSnippet s;
    if (!Debug_LoadSnippet(request, false, &s)) s.refused = true;
    RValue result;
    Debug_ExecuteSnippet(s, &result, &g_frameBudget, kWholeBudget);
    g_bErrorHappened = false;
    w.U32(id);
    Debug_WriteValue(&result, w);
    RValue_FreeIfManaged(&result);
    if (request.Short()) break;
  }
}
