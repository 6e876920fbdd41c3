// Layer_Functions_Sequences: the builtins on sequence elements and their playing instances, which
// they reach through the layer neighbours' sequence-instance table.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

using builtins::SetBool;
using builtins::SetReal;
using layer_args::FindElement;
using layer_args::FindLayer;
using layer_args::WrongCount;

namespace {

// Script builtins that create, place, play and query sequence elements on layers. Placement
// (position, scale, angle) is kept in the element, and its setters raise bits in changedFlags;
// playback state belongs to a separate playing instance, reached through the function table in
// g_LayerNeighbours.sequences. ElementFor seeds the result and finds the element, InstanceFor adds
// the state of its instance, and most routines are thin layers over one of the two.
// Layer_RegisterSequenceBuiltins makes them callable by name.
#define LAYER_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

using SE = CLayerSequenceElement;
// Passed to FindElement as the wanted kind; the static_casts to SE rely on getting no other kind
// back.
constexpr LayerElementType kSE = eLayerElementType_Sequence;
// Bits of an element's changed flags that scripts set.
constexpr int32_t kChangedRotation = 0x100;
// Shared by x and y, so the bit does not tell which coordinate was set; the scale bit is shared by
// both axes in the same way.
constexpr int32_t kChangedPosition = 0x4000;
constexpr int32_t kChangedScale = 0x8000;
// Raised when layer_sequence_headpos really moves the head, not by the direction, speed, pause or
// play builtins.
constexpr int32_t kChangedHead = 0x4000000;

// A table of function pointers. Only find, sequenceFromArgument and callEvent are tested for null
// before use; the others are called after find has succeeded, so whoever sets find must set them
// as well.
const LayerSequenceInstances& Instances() { return g_LayerNeighbours.sequences; }

// The sequence element named by argument 0 after the count check (the result holds `missing`, or
// -1 after a wrong count); null when there is none.
SE* ElementFor(const char* name, RValue* result, int32_t argc, const RValue* args, int32_t expected, double missing,
               double wrongCount = -1) {
  // Written before the count check so that a wrong count also leaves a defined result; the value
  // for a missing element replaces it only once the count is right.
  SetReal(result, wrongCount);
  if (WrongCount(name, argc, expected)) return nullptr;
  SetReal(result, missing);
  return static_cast<SE*>(FindElement(Layer_GetTargetRoom(), args, 0, kSE));
}

// The element and the state of its instance; false when either is missing.
bool InstanceFor(const char* name, RValue* result, int32_t argc, const RValue* args, int32_t expected, double missing,
                 SE** element, LayerSequenceState* state, double wrongCount = -1) {
  *element = ElementFor(name, result, argc, args, expected, missing, wrongCount);
  // The order of the tests matters: the element must be known before its instanceId is read, and
  // find must be set before it is called. Callers read the state only after a true answer.
  return *element != nullptr && Instances().find != nullptr && Instances().find((*element)->instanceId, state);
}

// A placement setter: the element's field, its changed bit, and a console line for a missing element.
template <class Set>
void Place(const char* name, const char* invalid, RValue* result, int32_t argc, const RValue* args, Set set) {
  SE* e = ElementFor(name, result, argc, args, 2, -1);
  // ElementFor returns null for a wrong count as well as for a missing element. The count is
  // tested again here so that the console line appears for the missing element alone.
  if (argc != 2) return;
  if (e == nullptr) {
    DebugConsole->Output("%s", invalid);
    return;
  }
  set(e);
}

LAYER_BUILTIN(F_SequenceCreate) {
  SetReal(result, -1);
  if (WrongCount("layer_sequence_create", argc, 4)) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = FindLayer(room, args, 0);
  if (layer == nullptr) {
    Code_ReportError("layer_sequence_create() - could not find specified layer in current room");
    return;
  }
  // Without a resolver in the table the sequence counts as not found. The check comes before
  // Layer_NewElement, so a refused call leaves no unattached element behind.
  const int32_t sequence = Instances().sequenceFromArgument != nullptr ? Instances().sequenceFromArgument(&args[3]) : -1;
  if (sequence < 0) {
    Code_ReportError("layer_sequence_create() - couldn't find specified sequence\n");
    return;
  }
  auto* e = static_cast<SE*>(Layer_NewElement(kSE));
  e->sequenceIndex = sequence;
  // The element starts without a playing instance; this routine does not make one itself.
  e->instanceId = -1;
  e->x = float(Code_GetArgReal(args, 1));
  e->y = float(Code_GetArgReal(args, 2));
  // The element is filled in completely before it is handed to the layer; what AddElement returns
  // replaces the -1 seeded above.
  SetReal(result, layer_args::AddElement(room, layer, e));
}

LAYER_BUILTIN(F_SequenceDestroy) {
  SetReal(result, -1);
  if (WrongCount("layer_sequence_destroy", argc, 1)) return;
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  const int32_t id = Code_GetArgInt32(args, 0);
  // The event call has to come before the removal, because the instance id is read from the
  // element. It is skipped when the id names no sequence element or the table has no callEvent.
  if (auto* e = static_cast<SE*>(FindElement(room, args, 0, kSE)); e != nullptr && Instances().callEvent != nullptr)
    Instances().callEvent(e->instanceId, 1);
  Layer_RemoveElement(room, id, true, false);
}

LAYER_BUILTIN(F_SequenceExists) {
  SetReal(result, 0);
  if (WrongCount("layer_sequence_exists", argc, 2)) return;
  CLayer* layer = FindLayer(Layer_GetTargetRoom(), args, 0);
  if (layer == nullptr) return;
  // The search covers the given layer only, so a sequence element on another layer answers 0, and
  // so does an element of a different kind with this id.
  CLayerElement* e = layer_args::FirstWithId(layer, Code_GetArgInt32(args, 1));
  if (e != nullptr && e->type == kSE) SetReal(result, 1);
}

// The five placement setters work alike: the new value goes into the element, the matching bit is
// raised, and the result stays -1 even on success.
LAYER_BUILTIN(F_SequenceX) {
  Place("layer_sequence_x", "layer_sequence_x() - invalid sequence element specified", result, argc, args, [&](SE* e) {
    // The value and its bit are set together, since the value alone would not show that a script
    // changed it.
    e->x = Code_GetArgFloat(args, 1);
    e->changedFlags |= kChangedPosition;
  });
}
LAYER_BUILTIN(F_SequenceY) {
  Place("layer_sequence_y", "layer_sequence_y() - invalid sequence element specified", result, argc, args, [&](SE* e) {
    e->y = Code_GetArgFloat(args, 1);
    e->changedFlags |= kChangedPosition;
  });
}
LAYER_BUILTIN(F_SequenceXScale) {
  Place("layer_sequence_xscale", "layer_sequence_xscale() - invalid sequence element specified", result, argc, args,
        [&](SE* e) {
          e->xScale = Code_GetArgFloat(args, 1);
          e->changedFlags |= kChangedScale;
        });
}
LAYER_BUILTIN(F_SequenceYScale) {
  Place("layer_sequence_yscale", "layer_sequence_yscale() - invalid sequence element specified", result, argc, args,
        [&](SE* e) {
          e->yScale = Code_GetArgFloat(args, 1);
          e->changedFlags |= kChangedScale;
        });
}
LAYER_BUILTIN(F_SequenceAngle) {
  Place("layer_sequence_angle", "layer_sequence_angle() - invalid sequence element specified", result, argc, args,
        [&](SE* e) {
          // Stored as given, with no wrapping here: 450 is not turned into 90.
          e->angle = Code_GetArgFloat(args, 1);
          e->changedFlags |= kChangedRotation;
        });
}

LAYER_BUILTIN(F_SequenceHeadPos) {
  SE* e = nullptr;
  LayerSequenceState s;
  if (!InstanceFor("layer_sequence_headpos", result, argc, args, 2, -1, &e, &s)) return;
  float p = Code_GetArgFloat(args, 1);
  // Written as a negated test so that NaN becomes 0 as well as negative positions; a plain p < 0
  // would let NaN through.
  if (!(p > 0)) p = 0;
  // The upper bound is the sequence's length, both ends allowed: with length 60, 75 becomes 60 and
  // 60 stays. An instance without a sequence has no upper bound.
  if (s.hasSequence && !(s.length > p)) p = s.length;
  // Both positions must already equal the target before the call is skipped. A head that has just
  // gone from 9 to 10 is still set when a script asks for 10, because its previous position
  // differs.
  if (s.headPosition == p && s.previousHeadPosition == p) return;
  Instances().setHead(e->instanceId, p);
  e->changedFlags |= kChangedHead;
}
LAYER_BUILTIN(F_SequenceHeadDir) {
  SE* e = nullptr;
  LayerSequenceState s;
  if (!InstanceFor("layer_sequence_headdir", result, argc, args, 2, -1, &e, &s)) return;
  const double d = Code_GetArgReal(args, 1);
  // Only the sign counts: 2.5 sets 1 and -0.1 sets -1, while 0 and NaN leave the direction as it
  // was.
  if (d > 0) Instances().setDirection(e->instanceId, 1);
  else if (d < 0) Instances().setDirection(e->instanceId, -1);
}
LAYER_BUILTIN(F_SequenceSpeedScale) {
  SE* e = nullptr;
  LayerSequenceState s;
  // Handed on unbounded, unlike the head position: zero and negative scales are not filtered here.
  if (InstanceFor("layer_sequence_speedscale", result, argc, args, 2, -1, &e, &s))
    Instances().setSpeedScale(e->instanceId, Code_GetArgFloat(args, 1));
}
LAYER_BUILTIN(F_SequencePause) {
  SE* e = nullptr;
  LayerSequenceState s;
  // The result is -1 whether or not an instance was found to pause; the same goes for playing.
  if (InstanceFor("layer_sequence_pause", result, argc, args, 1, -1, &e, &s)) Instances().pause(e->instanceId);
}
LAYER_BUILTIN(F_SequencePlay) {
  SE* e = nullptr;
  LayerSequenceState s;
  if (InstanceFor("layer_sequence_play", result, argc, args, 1, -1, &e, &s)) Instances().play(e->instanceId);
}

// A getter of the instance's state: `missing` without element or instance.
#define INSTANCE_GET(fn, name, missing, expr)                                   \
  LAYER_BUILTIN(fn) {                                                           \
    SE* e = nullptr;                                                            \
    LayerSequenceState s;                                                       \
    if (InstanceFor(name, result, argc, args, 1, missing, &e, &s, missing)) {   \
      SetReal(result, expr);                                                    \
    }                                                                           \
  }
// The paused and finished getters have three answers: 1, 0, or -1 when there is no element or
// instance to ask. The direction getter falls back to 1 instead, which a forward direction also
// gives, so its answer does not prove that the element exists.
INSTANCE_GET(F_SequenceIsPaused, "layer_sequence_is_paused", -1, s.paused ? 1 : 0)
INSTANCE_GET(F_SequenceIsFinished, "layer_sequence_is_finished", -1, s.finished ? 1 : 0)
INSTANCE_GET(F_SequenceGetHeadPos, "layer_sequence_get_headpos", -1, s.headPosition)
INSTANCE_GET(F_SequenceGetHeadDir, "layer_sequence_get_headdir", 1, s.headDirection)
INSTANCE_GET(F_SequenceGetSpeedScale, "layer_sequence_get_speedscale", -1, s.speedScale)

LAYER_BUILTIN(F_SequenceGetLength) {
  SE* e = nullptr;
  LayerSequenceState s;
  // An instance can be there without a sequence; its length is then not reported and the -1 stays.
  if (InstanceFor("layer_sequence_get_length", result, argc, args, 1, -1, &e, &s) && s.hasSequence)
    SetReal(result, s.length);
}
LAYER_BUILTIN(F_SequenceGetInstance) {
  SE* e = nullptr;
  LayerSequenceState s;
  // The table writes the script value into the result itself instead of returning a number for
  // SetReal, so it also decides the value's kind. The sequence getter below works the same way.
  if (InstanceFor("layer_sequence_get_instance", result, argc, args, 1, -1, &e, &s))
    Instances().instanceValue(e->instanceId, result);
}
LAYER_BUILTIN(F_SequenceGetSequence) {
  SE* e = nullptr;
  LayerSequenceState s;
  if (InstanceFor("layer_sequence_get_sequence", result, argc, args, 1, -1, &e, &s))
    Instances().sequenceValue(e->instanceId, result);
}

// A getter of the element's placement: -1 without the element.
#define ELEMENT_GET(fn, name, expr)                                   \
  LAYER_BUILTIN(fn) {                                                 \
    SE* e = ElementFor(name, result, argc, args, 1, -1);              \
    if (e != nullptr) SetReal(result, expr);                          \
  }
// These read the element's own fields and need no playing instance, unlike the head and speed
// getters. After layer_sequence_x sets 40, layer_sequence_get_x answers 40 at once.
ELEMENT_GET(F_SequenceGetX, "layer_sequence_get_x", e->x)
ELEMENT_GET(F_SequenceGetY, "layer_sequence_get_y", e->y)
ELEMENT_GET(F_SequenceGetXScale, "layer_sequence_get_xscale", e->xScale)
ELEMENT_GET(F_SequenceGetYScale, "layer_sequence_get_yscale", e->yScale)
ELEMENT_GET(F_SequenceGetAngle, "layer_sequence_get_angle", e->angle)

LAYER_BUILTIN(F_SequenceInstanceExists) {
  SetBool(result, false);
  if (WrongCount("sequence_instance_exists", argc, 1)) return;
  const int32_t sequence = Code_GetArgInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  // The room keeps its own list of sequence element ids, so the layers need not be walked.
  for (int32_t id : room->m_sequenceElements) {
    const CLayerElement* e = Layer_FindElement(room, id);
    // An id that no longer resolves, or resolves to another kind, is passed over. The argument is
    // compared with the element's sequence index, not its instance id, so an element counts even
    // if nothing is playing for it.
    if (e != nullptr && e->type == kSE && static_cast<const SE*>(e)->sequenceIndex == sequence) {
      SetBool(result, true);
      return;
    }
  }
}

// One registration row: script name, routine and the argument count, which must match the one the
// routine checks.
struct Entry {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};

// In the order of the interface table of the sequence element builtins.
constexpr Entry kSequenceBuiltins[] = {
    {"layer_sequence_create", F_SequenceCreate, 4},
    {"layer_sequence_destroy", F_SequenceDestroy, 1},
    {"layer_sequence_exists", F_SequenceExists, 2},
    {"layer_sequence_x", F_SequenceX, 2},
    {"layer_sequence_y", F_SequenceY, 2},
    {"layer_sequence_xscale", F_SequenceXScale, 2},
    {"layer_sequence_yscale", F_SequenceYScale, 2},
    {"layer_sequence_angle", F_SequenceAngle, 2},
    {"layer_sequence_headpos", F_SequenceHeadPos, 2},
    {"layer_sequence_headdir", F_SequenceHeadDir, 2},
    {"layer_sequence_speedscale", F_SequenceSpeedScale, 2},
    {"layer_sequence_pause", F_SequencePause, 1},
    {"layer_sequence_play", F_SequencePlay, 1},
    {"layer_sequence_is_paused", F_SequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_SequenceIsFinished, 1},
    {"layer_sequence_get_x", F_SequenceGetX, 1},
    {"layer_sequence_get_y", F_SequenceGetY, 1},
    {"layer_sequence_get_xscale", F_SequenceGetXScale, 1},
    {"layer_sequence_get_yscale", F_SequenceGetYScale, 1},
    {"layer_sequence_get_angle", F_SequenceGetAngle, 1},
    {"layer_sequence_get_headpos", F_SequenceGetHeadPos, 1},
    {"layer_sequence_get_headdir", F_SequenceGetHeadDir, 1},
    {"layer_sequence_get_speedscale", F_SequenceGetSpeedScale, 1},
    {"layer_sequence_get_length", F_SequenceGetLength, 1},
    {"layer_sequence_get_instance", F_SequenceGetInstance, 1},
    {"layer_sequence_get_sequence", F_SequenceGetSequence, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};

}  // namespace

// The routines are local to this source, so scripts can name them only after this has run.
void Layer_RegisterSequenceBuiltins() {
  for (const Entry& e : kSequenceBuiltins) Function_Add(e.name, e.routine, e.argc, false);
}
