// Sequence_NodeMembers: the script members of evaluation nodes: that frame's transform, colours, audio
// values and per-type results, read and overwritten by scripts before the frame is drawn.
#include <iterator>
#include <vector>

#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/GC_Cached.h"
#include "gfx/Graphics_Matrix.h"

namespace {

using sequence_members::GetObjects;
using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
using sequence_members::SetObject;

// One prototype serves all evaluation nodes; SetupScriptProperties passes it on for each node it
// sets up.
GCCachedObject g_nodePrototype;

// paramFlags bits a script write sets: colour add (kind 9), colour multiply (10), rotation (8),
// position (14), scale (15), and the text kinds: frame size (20) and the three spacings (21-23).
constexpr int32_t kColourAddBit = 0x200;
// Each bit is 1 shifted by its kind number, so kind 10 gives 0x400.
constexpr int32_t kColourMultiplyBit = 0x400;
// A matrix stands for rotation, position and scale together, so writing it marks all three kinds
// as present.
constexpr int32_t kMatrixBits = 0x100 | 0x4000 | 0x8000;
constexpr int32_t kFrameSizeBit = 0x100000;
constexpr int32_t kCharacterSpacingBit = 0x200000;
constexpr int32_t kLineSpacingBit = 0x400000;
constexpr int32_t kParagraphSpacingBit = 0x800000;
// nodeFlags: origins set by a script, image speed and image index present.
constexpr uint8_t kXOriginSet = 1, kYOriginSet = 2, kImageSpeedSet = 4, kImageIndexSet = 8;

// Scripts can call a member on any object, so the kind is checked before the cast. For anything
// but an evaluation node the accessors below return result as they received it, without an error.
TrackEvalNode* NodeOf(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjTrackEvalNode ? static_cast<TrackEvalNode*>(self) : nullptr;
}
// A node with no track reports type 0 instead of reading through a null pointer.
int32_t TrackType(const TrackEvalNode* n) { return n->m_track != nullptr ? n->m_track->m_type : 0; }

// The node's matrix from its origin, scale, rotation and position alone.
void RebuildMatrix(TrackEvalNode* n) {
  // Starts from identity so that nothing of the old matrix remains. A matrix a script wrote
  // earlier is therefore replaced as soon as it writes one of the position, rotation, scale or
  // origin members.
  Matrix_Identity(n->m_matrix);
  TrackEvalNode_BuildLocalMatrix(n);
}

// ---- numbers ----

enum class After { kNothing, kRebuild };

// Makes a getter and a setter for one float field. A getter finds the array index in args[0]; a
// setter finds the value there and the index in args[1], which is why RefuseIndex is given
// different positions. A refused write changes neither the field, the flags nor the matrix.
#define NODE_NUMBER(Name, field, flags, after)                                                         \
  RValue* Get##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {       \
    TrackEvalNode* n = NodeOf(self);                                                                   \
    return n == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(n->field));        \
  }                                                                                                    \
  RValue* Set##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {       \
    TrackEvalNode* n = NodeOf(self);                                                                   \
    if (n == nullptr || RefuseIndex(args, 1)) return result;                                           \
    n->field = float(RValue_ToReal(args[0]));                                                          \
    n->m_nodeFlags |= (flags);                                                                         \
    if ((after) == After::kRebuild) RebuildMatrix(n);                                                  \
    return result;                                                                                     \
  }
// The members the matrix is built from ask for a rebuild, because the matrix would otherwise still
// show the old values. The audio and image members have no part in it and skip that work.
NODE_NUMBER(PosX, m_posX, 0, After::kRebuild)
NODE_NUMBER(PosY, m_posY, 0, After::kRebuild)
NODE_NUMBER(Rotation, m_rotation, 0, After::kRebuild)
NODE_NUMBER(ScaleX, m_scaleX, 0, After::kRebuild)
NODE_NUMBER(ScaleY, m_scaleY, 0, After::kRebuild)
NODE_NUMBER(XOrigin, m_originX, kXOriginSet, After::kRebuild)
NODE_NUMBER(YOrigin, m_originY, kYOriginSet, After::kRebuild)
NODE_NUMBER(Gain, m_gain, 0, After::kNothing)
NODE_NUMBER(Pitch, m_pitch, 0, After::kNothing)
NODE_NUMBER(Falloff, m_falloff, 0, After::kNothing)
NODE_NUMBER(ImageIndex, m_imageIndex, kImageIndexSet, After::kNothing)
NODE_NUMBER(ImageSpeed, m_imageSpeed, kImageSpeedSet, After::kNothing)
#undef NODE_NUMBER

// ---- per-type values: -1 (instanceID -4) for a node of another track type, preset before the index
// check so that a refused indexed read leaves it in the result ----

#define NODE_TYPED(Name, type, expr, none)                                                             \
  RValue* Get##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {       \
    TrackEvalNode* n = NodeOf(self);                                                                   \
    if (n == nullptr) return result;                                                                   \
    SetNumber(result, none);                                                                           \
    if (RefuseIndex(args, 0)) return result;                                                           \
    return TrackType(n) == (type) ? SetNumber(result, double(expr)) : result;                          \
  }
NODE_TYPED(SpriteIndex, kSeqTrackGraphic, n->m_spriteIndex, -1)
NODE_TYPED(EmitterIndex, kSeqTrackAudio, n->m_emitterIndex, -1)
NODE_TYPED(SoundIndex, kSeqTrackAudio, n->m_soundIndex, -1)
NODE_TYPED(InstanceId, kSeqTrackInstance, n->m_instanceId, -4)
NODE_TYPED(SequenceId, kSeqTrackSequence, n->m_nestedIndex, -1)
NODE_TYPED(FrameSizeX, kSeqTrackText, n->m_frameSizeX, -1)
NODE_TYPED(FrameSizeY, kSeqTrackText, n->m_frameSizeY, -1)
NODE_TYPED(CharacterSpacing, kSeqTrackText, n->m_characterSpacing, -1)
NODE_TYPED(LineSpacing, kSeqTrackText, n->m_lineSpacing, -1)
NODE_TYPED(ParagraphSpacing, kSeqTrackText, n->m_paragraphSpacing, -1)
#undef NODE_TYPED

// Text-only writes: a node of another track type takes nothing and says nothing.
#define NODE_TEXT_SETTER(Name, field, bit)                                                             \
  RValue* Set##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {       \
    TrackEvalNode* n = NodeOf(self);                                                                   \
    if (n == nullptr || RefuseIndex(args, 1) || TrackType(n) != kSeqTrackText) return result;          \
    n->field = float(RValue_ToReal(args[0]));                                                          \
    n->m_paramFlags |= (bit);                                                                          \
    return result;                                                                                     \
  }
NODE_TEXT_SETTER(FrameSizeX, m_frameSizeX, kFrameSizeBit)
NODE_TEXT_SETTER(FrameSizeY, m_frameSizeY, kFrameSizeBit)
NODE_TEXT_SETTER(CharacterSpacing, m_characterSpacing, kCharacterSpacingBit)
NODE_TEXT_SETTER(LineSpacing, m_lineSpacing, kLineSpacingBit)
NODE_TEXT_SETTER(ParagraphSpacing, m_paragraphSpacing, kParagraphSpacingBit)
#undef NODE_TEXT_SETTER

RValue* GetSequence(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  if (n == nullptr) return result;
  // Preset to -1 before the index check, as for the per-type values above, so both a refused read
  // and a node of another track type leave -1.
  SetNumber(result, -1);
  if (RefuseIndex(args, 0)) return result;
  // A sequence node whose nested sequence is null gives -1 as well, through SetObject.
  return TrackType(n) == kSeqTrackSequence ? SetObject(result, n->m_nestedSequence) : result;
}
RValue* GetTrack(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  // SetObject hands the script the track object itself, not a copy, or -1 when the node has none.
  return n == nullptr || RefuseIndex(args, 0) ? result : SetObject(result, n->m_track);
}
RValue* GetParent(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  // A node without a parent gives -1, which is how a script walking upwards can tell that it has
  // reached the top.
  return n == nullptr || RefuseIndex(args, 0) ? result : SetObject(result, n->m_parent);
}
RValue* GetActiveTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  if (n == nullptr) return result;
  // The children form a linked list, so they are gathered into a vector first, in list order, even
  // when one element is wanted; GetObjects then checks the index against their number. A read of
  // the whole list gives a new array, and changing that array does not relink the nodes.
  std::vector<TdObjectBase*> children;
  for (TrackEvalNode* c = n->m_firstChild; c != nullptr; c = c->m_next) children.push_back(c);
  return GetObjects(result, args, children);
}

// ---- the matrix ----

RValue* GetMatrix(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  if (n == nullptr) return result;
  const int32_t index = IndexArg(args, 0);
  // With an index only that element is read, and no array is made.
  if (index != kNoArrayIndex) {
    if (index < 0 || index > 15) {
      Code_ReportError("trying to access index %d from an array with 16 elements", index);
      return result;
    }
    return SetNumber(result, n->m_matrix[index]);
  }
  // The old value is released before the array takes its place, or whatever it held would leak.
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  // If the array can't grow, it is returned as it is, and the loop below never writes into
  // elements that don't exist.
  if (!result->pRefArray->Grow(16)) return result;
  // The script gets a copy of the 16 numbers. Changing an element of that array leaves the node
  // alone until the array is assigned back to the member.
  for (int32_t i = 0; i < 16; ++i) RValue_InitReal(&result->pRefArray->m_items[i], n->m_matrix[i]);
  return result;
}
RValue* SetMatrix(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  if (n == nullptr) return result;
  // For a write, args[0] carries the value and args[1] the index, the reverse of what GetMatrix
  // finds in args[0].
  const int32_t index = IndexArg(args, 1);
  if (index != kNoArrayIndex) {
    if (index < 0 || index > 15) {
      Code_ReportError("Trying to access index %d from an array with 16 elements", index);
      return result;
    }
    // One element is replaced in place, and the other 15 keep their values.
    n->m_matrix[index] = float(RValue_ToReal(args[0]));
  } else {
    const RValue* value = args[0];
    const RefDynamicArrayOfRValue* array = RValue_GetKind(value) == kKindArray ? value->pRefArray : nullptr;
    // The array must hold exactly 16 elements. This is settled before the first element is copied,
    // so a refused array leaves the matrix whole.
    if (array == nullptr || array->m_items == nullptr || array->m_length != 16) {
      Code_ReportError("Invalid array passed to matrix property");
      return result;
    }
    for (int32_t i = 0; i < 16; ++i) n->m_matrix[i] = float(RValue_ToReal(&array->m_items[i]));
  }
  // Reached by both the element and the whole-array write. The separate position, rotation and
  // scale fields are not updated from the matrix, so reading posx afterwards still gives the
  // earlier number.
  n->m_paramFlags |= kMatrixBits;
  return result;
}

// ---- colours: scripts see alpha, red, green, blue; the node keeps red, green, blue, alpha ----

constexpr int32_t kScriptToNode[4] = {3, 0, 1, 2};

// Shared by both colour getters. It does its own index handling, since a colour may be read whole
// or by element, and maps each script index to the node's order: index 0, alpha, reads colour[3],
// and index 1, red, reads colour[0].
RValue* ReadColour(const float* colour, RValue* result, RValue** args) {
  const int32_t index = IndexArg(args, 0);
  if (index != kNoArrayIndex) {
    if (index < 0 || index > 3) {
      Code_ReportError("trying to access index %d from an array with 4 elements", index);
      return result;
    }
    return SetNumber(result, colour[kScriptToNode[index]]);
  }
  // As with the matrix, the script receives a fresh array of copied values, not a view of the
  // node's colour.
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  if (!result->pRefArray->Grow(4)) return result;
  for (int32_t i = 0; i < 4; ++i) RValue_InitReal(&result->pRefArray->m_items[i], colour[kScriptToNode[i]]);
  return result;
}

// Shared by both colour setters. A colour can arrive as one indexed element, an array of four, or
// a packed number. colour must point into n, since the flag bit is set on n; invalid is the error
// text for a bad array.
void WriteColour(TrackEvalNode* n, float* colour, int32_t bit, const char* invalid, RValue** args) {
  const int32_t index = IndexArg(args, 1);
  if (index != kNoArrayIndex) {
    // Both bounds are checked before the index is used on kScriptToNode, which has just four
    // entries.
    if (index < 0 || index > 3) {
      Code_ReportError("Trying to access index %d from an array with 4 elements", index);
      return;
    }
    // An element is stored as given, in the node's 0 to 1 scale, without division by 255 or
    // clamping.
    colour[kScriptToNode[index]] = float(RValue_ToReal(args[0]));
    return;
  }
  const RValue* value = args[0];
  // An array holds channels already in the 0 to 1 scale, in the script's order of alpha, red,
  // green, blue; anything else is converted to a number and unpacked.
  if (RValue_GetKind(value) == kKindArray) {
    const RefDynamicArrayOfRValue* array = value->pRefArray;
    // The length must be exactly 4, and the test comes before any write, so a bad array leaves the
    // old colour complete.
    if (array == nullptr || array->m_items == nullptr || array->m_length != 4) {
      Code_ReportError("%s", invalid);
      return;
    }
    for (int32_t i = 0; i < 4; ++i) colour[kScriptToNode[i]] = float(RValue_ToReal(&array->m_items[i]));
  } else {
    // A packed number: alpha in the top byte, then red, green and blue (not the keys' order).
    const uint32_t packed = uint32_t(RValue_ToInt32(value));
    // For 0xFF804020 the shifts 24, 16, 8 and 0 give alpha 1, red about 0.50, green about 0.25 and
    // blue about 0.13, stored at places 3, 0, 1 and 2.
    for (int32_t i = 0; i < 4; ++i) colour[kScriptToNode[i]] = float((packed >> (24 - 8 * i)) & 0xFF) / 255.0f;
  }
  // A refused array has already returned by now, so it doesn't mark the colour as present.
  n->m_paramFlags |= bit;
}

RValue* GetColourMultiply(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  // No RefuseIndex here, unlike the plain numbers, because an index is a valid way to read a
  // colour.
  return n == nullptr ? result : ReadColour(n->m_colourMultiply, result, args);
}
RValue* SetColourMultiply(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (TrackEvalNode* n = NodeOf(self))
    WriteColour(n, n->m_colourMultiply, kColourMultiplyBit, "Invalid array passed to colorMultiply property", args);
  return result;
}
RValue* GetColourAdd(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  TrackEvalNode* n = NodeOf(self);
  return n == nullptr ? result : ReadColour(n->m_colourAdd, result, args);
}
RValue* SetColourAdd(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (TrackEvalNode* n = NodeOf(self))
    WriteColour(n, n->m_colourAdd, kColourAddBit, "Invalid array passed to colorAdd property", args);
  return result;
}

// Pastes Name onto Get and Set, so a row compiles only when both functions exist under that exact
// name.
#define RW(name, Name) {name, reinterpret_cast<void*>(Get##Name), reinterpret_cast<void*>(Set##Name)}
// A null setter marks the member as read-only.
#define RO(name, Name) {name, reinterpret_cast<void*>(Get##Name), nullptr}
// The table that joins script names to accessors. Both spellings of the two colour members point
// to the same functions, so they always agree. The members naming assets, instances or other
// objects have no setter, so scripts can read them but not redirect the node through them.
const NativePropertyRow kNodeRows[] = {
    RW("posx", PosX),
    RW("posy", PosY),
    RW("rotation", Rotation),
    RW("scalex", ScaleX),
    RW("scaley", ScaleY),
    RW("xorigin", XOrigin),
    RW("yorigin", YOrigin),
    RW("gain", Gain),
    RW("pitch", Pitch),
    RW("falloff", Falloff),
    RW("imageindex", ImageIndex),
    RW("imagespeed", ImageSpeed),
    RW("matrix", Matrix),
    RW("colormultiply", ColourMultiply),
    RW("colourmultiply", ColourMultiply),
    RW("coloradd", ColourAdd),
    RW("colouradd", ColourAdd),
    RO("spriteIndex", SpriteIndex),
    RO("emitterIndex", EmitterIndex),
    RO("soundIndex", SoundIndex),
    RO("instanceID", InstanceId),
    RO("sequenceID", SequenceId),
    RO("sequence", Sequence),
    RW("frameSizeX", FrameSizeX),
    RW("frameSizeY", FrameSizeY),
    RW("characterSpacing", CharacterSpacing),
    RW("lineSpacing", LineSpacing),
    RW("paragraphSpacing", ParagraphSpacing),
    RO("track", Track),
    RO("parent", Parent),
    RO("activeTracks", ActiveTracks),
};
#undef RO
#undef RW
// Stops the build when a row is added or removed without this number being changed too.
static_assert(std::size(kNodeRows) == 31);

}  // namespace

// Hands the table to the shared prototype setup, with the row count taken from the table itself so
// the two can't drift apart.
void TrackEvalNode::SetupScriptProperties() {
  TdObjectBase::InitNativePrototype(this, &g_nodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeRows,
                                    int32_t(std::size(kNodeRows)));
}
