// The script members of evaluation nodes as compiled scripts read and write them: the matrix rebuilt
// by transform writes, the flags that colour, matrix and text writes set, the colour order scripts
// see, the values by track type, and the error texts of bad indexes and arrays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Evaluate.h"
#include "core/Array_Class.h"
#include "core/error_fixture.h"
#include "gfx/Graphics_Matrix.h"
#include "objects/objects_fixture.h"
#include "script/Script.h"

namespace {
namespace sequence_node_members_test {

using script::Value;
using testing_core::ErrorOf;

// These declarations supply the var_ records whose addresses kMembers collects. The colour members
// come in two spellings, each with its own record.
QVL_VARIABLE(posx);
QVL_VARIABLE(posy);
QVL_VARIABLE(rotation);
QVL_VARIABLE(scalex);
QVL_VARIABLE(scaley);
QVL_VARIABLE(xorigin);
QVL_VARIABLE(yorigin);
QVL_VARIABLE(gain);
QVL_VARIABLE(pitch);
QVL_VARIABLE(falloff);
QVL_VARIABLE(imageindex);
QVL_VARIABLE(imagespeed);
QVL_VARIABLE(matrix);
QVL_VARIABLE(colormultiply);
QVL_VARIABLE(colourmultiply);
QVL_VARIABLE(coloradd);
QVL_VARIABLE(colouradd);
QVL_VARIABLE(spriteIndex);
QVL_VARIABLE(emitterIndex);
QVL_VARIABLE(soundIndex);
QVL_VARIABLE(instanceID);
QVL_VARIABLE(sequenceID);
QVL_VARIABLE(sequence);
QVL_VARIABLE(frameSizeX);
QVL_VARIABLE(frameSizeY);
QVL_VARIABLE(characterSpacing);
QVL_VARIABLE(lineSpacing);
QVL_VARIABLE(paragraphSpacing);
QVL_VARIABLE(track);
QVL_VARIABLE(parent);
QVL_VARIABLE(activeTracks);

// The 31 members in table order.
const NameIdRecord* const kMembers[] = {
    &var_posx,        &var_posy,         &var_rotation,       &var_scalex,         &var_scaley,
    &var_xorigin,     &var_yorigin,      &var_gain,           &var_pitch,          &var_falloff,
    &var_imageindex,  &var_imagespeed,   &var_matrix,         &var_colormultiply,  &var_colourmultiply,
    &var_coloradd,    &var_colouradd,    &var_spriteIndex,    &var_emitterIndex,   &var_soundIndex,
    &var_instanceID,  &var_sequenceID,   &var_sequence,       &var_frameSizeX,     &var_frameSizeY,
    &var_characterSpacing, &var_lineSpacing, &var_paragraphSpacing, &var_track,    &var_parent,
    &var_activeTracks};
// The values are positions in kMembers, so the two lists must keep the same order: kMatrix is 12
// and kMembers[12] is var_matrix. No check ties them together, and a name added to one list alone
// makes the later constants reach the wrong member.
enum : int32_t {
  kPosX, kPosY, kRotation, kScaleX, kScaleY, kXOrigin, kYOrigin, kGain, kPitch, kFalloff, kImageIndex, kImageSpeed,
  kMatrix, kColorMultiply, kColourMultiply, kColorAdd, kColourAdd, kSpriteIndex, kEmitterIndex, kSoundIndex,
  kInstanceId, kSequenceId, kSequence, kFrameSizeX, kFrameSizeY, kCharacterSpacing, kLineSpacing, kParagraphSpacing,
  kTrack, kParent, kActiveTracks
};

// node_get(node, k, index) and node_set(node, k, value, index): member k; index < 0 is the whole member.
QVL_SCRIPT(node_get) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real()), index = int32_t(script::Arg(argc, argv, 2).Real());
  // Zero stays a real index, so reading posx at 0 is an indexed read of a plain number and raises
  // an error. Only a negative number selects the whole member.
  return script::Return(result, script::Target(o, *kMembers[k], index < 0 ? kNoArrayIndex : index).Get());
}
QVL_SCRIPT(node_set) {
  QVL_FRAME;
  const Value o = script::Arg(argc, argv, 0);
  // The value to write is argument 2, which moves the index to argument 3, one place later than in
  // node_get.
  const int32_t k = int32_t(script::Arg(argc, argv, 1).Real()), index = int32_t(script::Arg(argc, argv, 3).Real());
  script::Target(o, *kMembers[k], index < 0 ? kNoArrayIndex : index) = script::Arg(argc, argv, 2);
  return script::Return(result, Value(0.0));
}

// Calls a compiled script with null for its first two parameters, so the node is reached only
// through the arguments. The vector is taken by value and does not grow after the pointers are
// taken, so they stay valid for the whole call.
Value RunScript(CompiledFunction f, std::vector<Value> args) {
  std::vector<RValue*> pointers;
  // The loop variable must be a reference: a copy would end with its iteration and leave a
  // dangling pointer in the list.
  for (Value& a : args) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  f(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}
Value Get(const Value& o, int32_t k, int32_t index = -1) {
  return RunScript(qvl_Script_node_get, {o, Value(double(k)), Value(double(index))});
}
void Set(const Value& o, int32_t k, const Value& v, int32_t index = -1) {
  RunScript(qvl_Script_node_set, {o, Value(double(k)), v, Value(double(index))});
}
std::vector<double> Numbers(const Value& array) {
  std::vector<double> out;
  // Anything but an array gives an empty vector, so a test comparing against expected numbers
  // fails plainly instead of reading pRefArray from another kind of value.
  if (RValue_GetKind(array.Raw()) != kKindArray) return out;
  for (int32_t i = 0; i < array.Raw()->pRefArray->m_length; ++i) out.push_back(RValue_ToReal(&array.Raw()->pRefArray->m_items[i]));
  return out;
}
Value Numbers(std::vector<double> items) {
  Value v;
  RValue_MakeArray(v.Raw());
  // Room has to be made before the loop below writes into m_items. EXPECT is used because gtest's
  // ASSERT macros return without a value, which a function returning Value cannot do.
  EXPECT_TRUE(v.Raw()->pRefArray->Grow(int32_t(items.size())));
  for (size_t i = 0; i < items.size(); ++i) RValue_InitReal(&v.Raw()->pRefArray->m_items[i], items[i]);
  return v;
}

class NodeMembersTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    Sequence_FreeAll();
  }
  // Runs in the reverse order of the set-up: the fixture's own node values are dropped first, then
  // the sequence state, then what the base fixture holds.
  void TearDown() override {
    nodes_.clear();
    Sequence_FreeAll();
    ObjectsTest::TearDown();
  }
  // A node of a new track of the type, as a struct value.
  Value Node(int32_t type, TrackEvalNode** out) {
    // The raw pointer goes back through out, so a test can set and check fields directly while its
    // scripts go through the struct value.
    auto* node = new TrackEvalNode();
    node->m_track = Sequence_NewTrack(type);
    Matrix_Identity(node->m_matrix);
    *out = node;
    RValue r;
    r.pObj = node;
    r.flags = 0;
    r.kind = kKindStruct;
    nodes_.emplace_back(r);
    // Returned by value, because a later call may move the vector's items. One test makes five
    // nodes and uses the first to the end.
    return nodes_.back();
  }
  std::vector<Value> nodes_;
};

// In m_matrix, elements 12 and 13 are the x and y translation and element 0 is the x scale. The
// position and scale writes leave both flag fields alone; the origin writes set bits in
// m_nodeFlags only.
TEST_F(NodeMembersTest, TransformWritesRebuildTheMatrixAndOriginsSetTheirFlags) {
  TrackEvalNode* n = nullptr;
  const Value node = Node(kSeqTrackGraphic, &n);
  Set(node, kPosX, Value(10.0));
  EXPECT_FLOAT_EQ(n->m_matrix[12], 10);
  EXPECT_FLOAT_EQ(n->m_matrix[13], 0);
  EXPECT_FLOAT_EQ(n->m_matrix[0], 1);
  EXPECT_EQ(Get(node, kPosX).Real(), 10);
  EXPECT_EQ(n->m_nodeFlags, 0);
  EXPECT_EQ(n->m_paramFlags, 0);
  // The origin comes off before the scale: (-3 x 2) + 10.
  Set(node, kScaleX, Value(2.0));
  Set(node, kXOrigin, Value(3.0));
  EXPECT_EQ(n->m_nodeFlags, 1);
  EXPECT_FLOAT_EQ(n->m_matrix[0], 2);
  EXPECT_FLOAT_EQ(n->m_matrix[12], 4);
  Set(node, kYOrigin, Value(1.0));
  // Bit 1 from the x origin is still set and the y origin adds bit 2, giving 3. Writes add to the
  // field and do not replace it.
  EXPECT_EQ(n->m_nodeFlags, 3);
  EXPECT_EQ(n->m_paramFlags, 0);
  // Image index and speed set their flags; gain, pitch and falloff none.
  Set(node, kImageIndex, Value(2.5));
  Set(node, kImageSpeed, Value(0.5));
  Set(node, kGain, Value(0.25));
  // The image index and speed are checked together here, so this line does not tell which of them
  // owns 4 and which owns 8.
  EXPECT_EQ(n->m_nodeFlags, 1 | 2 | 4 | 8);
  EXPECT_FLOAT_EQ(n->m_imageIndex, 2.5f);
  EXPECT_FLOAT_EQ(n->m_gain, 0.25f);
  EXPECT_EQ(n->m_paramFlags, 0);
}

TEST_F(NodeMembersTest, ColoursReadAlphaFirstAndWriteByIndexArrayOrPackedNumber) {
  TrackEvalNode* n = nullptr;
  const Value node = Node(kSeqTrackGraphic, &n);
  // Storage puts alpha last while scripts see it first: script index 0 is stored element 3, and
  // script index i above 0 is stored element i - 1. These fractions are exact in binary, so the
  // float values can be compared with doubles by plain equality.
  const float multiply[4] = {1, 0.5f, 0.25f, 0.75f};  // red, green, blue, alpha
  for (int32_t c = 0; c < 4; ++c) n->m_colourMultiply[c] = multiply[c];
  EXPECT_EQ(Numbers(Get(node, kColourMultiply)), (std::vector<double>{0.75, 1, 0.5, 0.25}));
  EXPECT_EQ(Numbers(Get(node, kColorMultiply)), (std::vector<double>{0.75, 1, 0.5, 0.25}));
  EXPECT_EQ(Get(node, kColorMultiply, 3).Real(), 0.25);
  // An element write changes that channel and no flag.
  Set(node, kColorMultiply, Value(0.125), 2);
  EXPECT_FLOAT_EQ(n->m_colourMultiply[1], 0.125f);
  EXPECT_EQ(n->m_paramFlags, 0);
  // A packed number (a script's hex literal, 64-bit): alpha, red, green, blue from the top byte down.
  Set(node, kColorAdd, Value::Int64(0xFFFF0000));
  EXPECT_FLOAT_EQ(n->m_colourAdd[3], 1);
  EXPECT_FLOAT_EQ(n->m_colourAdd[0], 1);
  EXPECT_FLOAT_EQ(n->m_colourAdd[1], 0);
  EXPECT_FLOAT_EQ(n->m_colourAdd[2], 0);
  EXPECT_EQ(n->m_paramFlags, 0x200);
  // A whole array, alpha first.
  Set(node, kColourMultiply, Numbers({0.5, 0.1, 0.2, 0.3}));
  EXPECT_FLOAT_EQ(n->m_colourMultiply[3], 0.5f);
  EXPECT_FLOAT_EQ(n->m_colourMultiply[0], 0.1f);
  EXPECT_FLOAT_EQ(n->m_colourMultiply[2], 0.3f);
  // Bit 0x200 remains from the packed write to the add colour, and 0x400 comes from this whole
  // write to the multiply colour. The single-element write earlier contributed nothing.
  EXPECT_EQ(n->m_paramFlags, 0x200 | 0x400);
}

TEST_F(NodeMembersTest, MatrixWritesSetTheTransformFlags) {
  TrackEvalNode* n = nullptr;
  const Value node = Node(kSeqTrackGraphic, &n);
  EXPECT_EQ(Numbers(Get(node, kMatrix)).size(), 16u);
  // Unlike a colour, the matrix sets its flags on an element write too, and they are the same
  // three bits that a whole write sets.
  Set(node, kMatrix, Value(7.0), 13);
  EXPECT_FLOAT_EQ(n->m_matrix[13], 7);
  EXPECT_EQ(n->m_paramFlags, 0x100 | 0x4000 | 0x8000);
  EXPECT_EQ(Get(node, kMatrix, 13).Real(), 7);
  // Cleared so that the last check shows the whole write setting the bits by itself. Element 13 is
  // 7 at this point and must come back as 0, which shows that the array replaces the earlier
  // element write.
  n->m_paramFlags = 0;
  std::vector<double> whole(16, 0.0);
  whole[0] = whole[5] = whole[10] = whole[15] = 2;
  Set(node, kMatrix, Numbers(whole));
  EXPECT_FLOAT_EQ(n->m_matrix[0], 2);
  EXPECT_FLOAT_EQ(n->m_matrix[13], 0);
  EXPECT_EQ(n->m_paramFlags, 0x100 | 0x4000 | 0x8000);
}

TEST_F(NodeMembersTest, TypedValuesReadByTrackTypeAndTextWritesOnlyTakeOnTextNodes) {
  TrackEvalNode *graphic = nullptr, *text = nullptr, *audio = nullptr, *instance = nullptr, *nested = nullptr;
  const Value g = Node(kSeqTrackGraphic, &graphic), t = Node(kSeqTrackText, &text), a = Node(kSeqTrackAudio, &audio),
              i = Node(kSeqTrackInstance, &instance), s = Node(kSeqTrackSequence, &nested);
  graphic->m_spriteIndex = 3;
  audio->m_emitterIndex = 4;
  audio->m_soundIndex = 5;
  instance->m_instanceId = 100001;
  nested->m_nestedIndex = 2;
  struct Case {
    const Value* node;
    int32_t member;
    double expected;
  };
  // A member that does not fit the node's track type reads as -1, except instanceID, which reads
  // as -4. The sequence node also gives -1 for sequence, since only its nested index was filled
  // in, and parent gives -1 while there is none.
  const Case cases[] = {
      {&g, kSpriteIndex, 3},  {&t, kSpriteIndex, -1},    {&a, kEmitterIndex, 4},  {&a, kSoundIndex, 5},
      {&g, kSoundIndex, -1},  {&i, kInstanceId, 100001}, {&g, kInstanceId, -4},   {&s, kSequenceId, 2},
      {&g, kSequenceId, -1},  {&g, kSequence, -1},       {&s, kSequence, -1},     {&g, kFrameSizeX, -1},
      {&g, kLineSpacing, -1}, {&g, kParent, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(*c.node, c.member).Real(), c.expected) << c.member;
  EXPECT_EQ(Get(g, kTrack).Object(), graphic->m_track);
  // frameSizeX on a graphic node: nothing stored, nothing reported, still -1.
  EXPECT_EQ(ErrorOf([&] { Set(g, kFrameSizeX, Value(30.0)); }), "");
  EXPECT_FLOAT_EQ(graphic->m_frameSizeX, 0);
  EXPECT_EQ(graphic->m_paramFlags, 0);
  EXPECT_EQ(Get(g, kFrameSizeX).Real(), -1);
  // On a text node each takes its value and its flag.
  const struct {
    int32_t member;
    int32_t bit;
  } text_cases[] = {{kFrameSizeX, 0x100000}, {kFrameSizeY, 0x100000}, {kCharacterSpacing, 0x200000},
                    {kLineSpacing, 0x400000}, {kParagraphSpacing, 0x800000}};
  for (const auto& c : text_cases) {
    // Starting from 0 in each round makes the comparison exact: the write must set its own bit and
    // no other. The two frame sizes share one bit.
    text->m_paramFlags = 0;
    Set(t, c.member, Value(12.0));
    EXPECT_EQ(text->m_paramFlags, c.bit) << c.member;
    EXPECT_EQ(Get(t, c.member).Real(), 12) << c.member;
  }
  // Children in list order.
  graphic->m_firstChild = text;
  text->m_next = audio;
  text->m_parent = audio->m_parent = graphic;
  EXPECT_EQ(Get(g, kActiveTracks, 1).Object(), audio);
  EXPECT_EQ(Get(t, kParent).Object(), graphic);
  const Value children = Get(g, kActiveTracks);
  ASSERT_EQ(children.Kind(), uint32_t(kKindArray));
  EXPECT_EQ(children.Raw()->pRefArray->m_length, 2);
  // The hand-made links are undone here, so no node is let go while it still points to another.
  graphic->m_firstChild = nullptr;
  text->m_next = nullptr;
  text->m_parent = audio->m_parent = nullptr;
}

TEST_F(NodeMembersTest, BadIndexesAndArraysAreReportedAndChangeNothing) {
  TrackEvalNode* n = nullptr;
  const Value node = Node(kSeqTrackGraphic, &n);
  n->m_matrix[0] = 1;
  // Out-of-range reads begin with a small letter and writes with a capital, while the message for
  // indexing a plain member is the same for both. A bad array given to colourAdd is reported under
  // the name colorAdd. A single number is refused for the whole matrix, though a colour accepts
  // one as a packed value.
  const struct {
    std::function<void()> run;
    const char* error;
  } cases[] = {
      {[&] { Get(node, kPosX, 0); }, "trying to index a property which is not an array"},
      {[&] { Set(node, kGain, Value(1.0), 0); }, "trying to index a property which is not an array"},
      {[&] { Get(node, kSpriteIndex, 1); }, "trying to index a property which is not an array"},
      {[&] { Get(node, kColourMultiply, 4); }, "trying to access index 4 from an array with 4 elements"},
      {[&] { Set(node, kColorAdd, Value(1.0), 4); }, "Trying to access index 4 from an array with 4 elements"},
      {[&] { Get(node, kMatrix, 16); }, "trying to access index 16 from an array with 16 elements"},
      {[&] { Set(node, kMatrix, Value(5.0), 16); }, "Trying to access index 16 from an array with 16 elements"},
      {[&] { Set(node, kColorMultiply, Numbers({1, 2, 3})); }, "Invalid array passed to colorMultiply property"},
      {[&] { Set(node, kColourAdd, Numbers({1, 2, 3, 4, 5})); }, "Invalid array passed to colorAdd property"},
      {[&] { Set(node, kMatrix, Numbers({1, 2})); }, "Invalid array passed to matrix property"},
      {[&] { Set(node, kMatrix, Value(3.0)); }, "Invalid array passed to matrix property"},
      {[&] { Get(node, kActiveTracks, 5); }, "trying to access index 5 from an array with 0 elements"},
  };
  // The cases share one node, so a refused write that still stored something or set a flag would
  // show in the checks after the loop. Multiply is expected at its starting 1 and add at its
  // starting 0.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.run), c.error);
  EXPECT_EQ(n->m_paramFlags, 0);
  EXPECT_FLOAT_EQ(n->m_matrix[0], 1);
  EXPECT_FLOAT_EQ(n->m_colourMultiply[0], 1);
  EXPECT_FLOAT_EQ(n->m_colourAdd[0], 0);
  // Read-only members refuse writes in the runtime.
  EXPECT_EQ(ErrorOf([&] { Set(node, kSpriteIndex, Value(1.0)); }), "Unable to set property");
}

}  // namespace sequence_node_members_test
}  // namespace
