// The sync-test diff report for crafted states, read from the capturing debug console.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Memory_Manager.h"
#include "data/IBuffer.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_StateDiff.h"
#include "objects/objects_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kOpen = "============= Diff =============\n";
const std::string kClose = "=========== End Diff ===========\n";

// Points the global DebugConsole at a capturing console, so that the text printed by
// Rollback_StateDiff can be compared. A test takes State() before and after it changes the live
// instances and passes both byte copies to Report(), so a later change cannot disturb the earlier
// state.
class RollbackDiff : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    datapack::ObjectInfo managed = Object("obj_rbd");
    managed.managed = true;
    ASSERT_TRUE(LoadObjects({managed}));
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
  }
  void TearDown() override {
    // The console goes back before the base teardown runs. debug_ dies with the fixture, so the
    // global would otherwise be left pointing at a destroyed object.
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
  }

  // A whole state as the session listener writes it: frame, room, instance list, then a tail (the
  // input block and random state stand-in).
  static Bytes State(uint64_t frame, Bytes tail = {1, 2, 3}) {
    IBuffer b(64, eBuffer_Grow, 1);
    RValue f;
    RValue_InitInt64(&f, int64_t(frame));
    // The frame leads the state, so states of different frames already part within its eight
    // bytes. Frames 7 and 8 differ in the lowest byte, which is stored first, hence position 0 in
    // the test of frames below.
    b.Write(eBuffer_U64, &f);
    b.WriteNumber(eBuffer_S32, 0);
    int32_t* ids = nullptr;
    int32_t idsBytes = 0;
    int32_t count = 0;
    Rollback_SaveInstances(&b, &ids, &idsBytes, &count);
    // The id list comes back as a separate allocation that the caller must free. It is no part of
    // the bytes that are compared.
    MemoryManager::Free(ids);
    b.WriteData(tail.data(), 1, int32_t(tail.size()));
    // Only the used bytes are copied, since a growing buffer may have allocated more, and stray
    // bytes would change the length and the positions. The copy has to be made here because b is
    // destroyed on return.
    return Bytes(b.m_pData, b.m_pData + b.m_UsedSize);
  }
  std::string Report(const Bytes& base, const Bytes& rollback) {
    // Clearing first keeps a second Report() in the same test from returning the earlier text as
    // well.
    debug_.text.clear();
    Rollback_StateDiff diff;
    diff.Report(base.data(), int32_t(base.size()), rollback.data(), int32_t(rollback.size()));
    return debug_.text;
  }
  static std::string At(size_t n) { return "Diff at byte position " + std::to_string(n) + "\n"; }
  static size_t FirstDiff(const Bytes& a, const Bytes& b) {
    size_t p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
    return p;
  }
  // The lines between the byte position (and the length line, when the lengths differ) and the
  // closing line.
  static std::string Body(const std::string& text) {
    // The search starts after the opening line, so the newline it finds ends the byte position
    // line and the body begins one past it.
    size_t start = text.find('\n', kOpen.size()) + 1;
    // 19 is the length of the literal. A frame line would come before the length line and stop
    // this match, leaving both in the body, so callers pass states of the same frame.
    if (text.compare(start, 19, "Diff in state len: ") == 0) start = text.find('\n', start) + 1;
    return text.substr(start, text.size() - start - kClose.size());
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(RollbackDiff, IdenticalStatesAndStatesDifferingAfterTheInstancesPrintOnlyTheBytePosition) {
  Create(0, 4, 5)->AddReal("rbd_hp", 3, 0);
  const Bytes a = State(7);
  // Without a difference the position runs to the end, so it equals the size of the state.
  EXPECT_EQ(Report(a, a), kOpen + At(a.size()) + kClose);
  // The tails 1 2 3 and 1 9 3 part at their middle byte, which is the last but one of the state:
  // size - 2. No field line follows, because the instance records are equal.
  const Bytes b = State(7, {1, 9, 3});
  EXPECT_EQ(Report(a, b), kOpen + At(a.size() - 2) + kClose);
}

TEST_F(RollbackDiff, FramesLengthsAndInstanceCounts) {
  Create(0);
  const Bytes one = State(7);
  Create(0);
  const Bytes two = State(8);
  const std::string text = Report(one, two);
  // The whole text is compared, which also shows that no instance fields are listed once the
  // counts differ.
  EXPECT_EQ(text, kOpen + At(0) + "Diff in current frame: base: 7 rollback: 8\n" + "Diff in state len: base: " +
                      std::to_string(one.size()) + " rollback: " + std::to_string(two.size()) + "\n" +
                      "Diff in number of instances: 1 != 2\n" + kClose);
}

TEST_F(RollbackDiff, FieldsAreComparedInRecordOrderWithTheirLabels) {
  CInstance* i = Create(0, 1, 2);
  // NaN is unequal even to itself, so a comparison by value reports this field although both
  // states hold the same bits.
  i->i_imagealpha = std::nanf("");
  const Bytes base = State(3);
  i->i_x = 1.5f;
  i->i_bbox[2] = 10;  // right
  // Only alarm 2 changes, from the unset value -1 to 30. The label timer[] does not say which
  // alarm it was.
  i->SetAlarm(2, 30);
  i->m_nMouseOver = 0;
  // One bit gives two lines: the flags word differs as a whole, and persistent is reported again
  // as 0 against 1.
  i->m_Instflags |= kInstPersistent;
  const Bytes rollback = State(3);
  const std::string body = Body(Report(base, rollback));
  // NaN in both states is printed; the bounding box is computed before it is saved.
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in i_imagealpha: nan nan\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in i_x: 1.000000 1.500000\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in timer[]: -1 30\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in persistent: 0 1\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in m_nMouseOver: 2 0\n"), std::string::npos) << body;
  // The flags first (the persistent bit differs in them too).
  EXPECT_EQ(body.rfind("Instance 0 (obj_rbd) diff in m_Instflags: ", 0), 0u) << body;
  // In record order: flags first, alpha before x, the alarm before the mouse-over state.
  EXPECT_LT(body.find("i_imagealpha"), body.find("i_x"));
  EXPECT_LT(body.find("timer[]"), body.find("m_nMouseOver"));
}

TEST_F(RollbackDiff, PathsPresentOnOneSide) {
  CInstance* i = Create(0);
  const Bytes base = State(1);
  // Setting a position gives the instance path data it did not have when the base state was taken.
  i->SetPathPosition(0.5f);
  const Bytes rollback = State(1);
  // Only the presence line appears. With a path on one side there is nothing to compare its fields
  // against.
  EXPECT_EQ(Body(Report(base, rollback)), "Diff in paths 0: orig path exists: 0 rollback path exists: 1\n");
}

TEST_F(RollbackDiff, MembersByKindLabelAndPresence) {
  CInstance* i = Create(0);
  i->AddReal("rbd_a", 1, 0);
  i->AddString("rbd_s", "left", 0);
  i->AddReal("rbd_k", 1, 0);
  const Bytes base = State(1);
  // Adding under an existing name replaces the value, so both states have the same three members
  // and differ only in what these hold.
  i->AddReal("rbd_a", 2, 0);
  i->AddString("rbd_s", "right", 0);
  i->AddString("rbd_k", "1", 0);  // another kind: only the kind line
  const Bytes rollback = State(1);
  const std::string body = Body(Report(base, rollback));
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in varMap.rbd_a: 1.000000 2.000000\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in varMap.rbd_s: left right\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in kind of rvalues of varMap.rbd_k: 0 1\n"), std::string::npos)
      << body;
  // Three lines for three members: the changed kind of rbd_k must not be followed by a line for
  // its value.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 3) << body;
}

TEST_F(RollbackDiff, AMemberOnOneSideEndsTheWalkOfTheShorterMap) {
  CInstance* i = Create(0);
  const Bytes empty = State(1);
  i->AddReal("rbd_only", 1, 0);
  const Bytes one = State(1);
  const std::string body = Body(Report(empty, one));
  // rfind with position 0 tests for a prefix. The rollback iterator state after it is left open,
  // as the test does not depend on its number.
  EXPECT_EQ(body.rfind("Diff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: ", 0), 0u)
      << body;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << body;
}

TEST_F(RollbackDiff, NestedArraysAndStructsAreLabelledByTheirPath) {
  CInstance* i = Create(0);
  RValue list;
  RValue_InitUndefined(&list);
  RValue_MakeArray(&list);
  // The two new items read as real 0, which is why the base side of the report shows 0.000000 for
  // index 1.
  list.pRefArray->Grow(2);
  i->AddValue("rbd_list", &list, 0);
  RValue box;
  RValue_InitUndefined(&box);
  Code_CreateStruct(&box);
  box.pObj->AddReal("rbd_n", 1, 0);
  i->AddValue("rbd_box", &box, 0);
  const Bytes base = State(1);
  // The instance holds the same array as list, so writing through the local value changes what the
  // next State() saves. The struct in box is shared in the same way.
  RValue_InitReal(&list.pRefArray->m_items[1], 5);
  box.pObj->AddReal("rbd_n", 2, 0);
  const Bytes rollback = State(1);
  const std::string body = Body(Report(base, rollback));
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in varMap.rbd_list[1]: 0.000000 5.000000\n"), std::string::npos)
      << body;
  EXPECT_NE(body.find("Instance 0 (obj_rbd) diff in varMap.rbd_box.varMap.rbd_n: 1.000000 2.000000\n"),
            std::string::npos)
      << body;
  // Compared with the rollback state, only the length has changed, from 2 to 3, so the length line
  // is tested apart from the item values.
  list.pRefArray->Grow(3);
  const Bytes longer = State(1);
  EXPECT_NE(Body(Report(rollback, longer)).find("Instance 0 (obj_rbd) diff in varMap.rbd_list array lengths: 2 3\n"),
            std::string::npos);
  RValue_FreeIfManaged(&list);
}

TEST_F(RollbackDiff, ASharedStructAgainstTwoCopiesShowsTheGraphStructure) {
  CInstance* i = Create(0);
  RValue shared;
  RValue_InitUndefined(&shared);
  Code_CreateStruct(&shared);
  shared.pObj->AddReal("rbd_n", 1, 0);
  shared.pObj->AddReal("rbd_m", 2, 0);
  i->AddValue("rbd_one", &shared, 0);
  // Both names hold one struct, so in the base state the walk meets it a second time at rbd_two.
  i->AddValue("rbd_two", &shared, 0);
  const Bytes base = State(1);
  RValue copy;
  RValue_InitUndefined(&copy);
  Code_CreateStruct(&copy);
  copy.pObj->AddReal("rbd_n", 1, 0);
  copy.pObj->AddReal("rbd_m", 2, 0);
  // The copy has equal members, so no value line can appear. What differs is that the rollback
  // side has not seen this struct before, while the base side has.
  i->AddValue("rbd_two", &copy, 0);
  const Bytes rollback = State(1);
  const std::string body = Body(Report(base, rollback));
  const std::string graph =
      "Instance 0 (obj_rbd) diff in graph structure: orig instance seen: 1 rollback instance seens: 0\n";
  EXPECT_EQ(body, graph + graph) << body;  // one line per member of the struct, at the second holder
}

}  // namespace
