// Saving and restoring the managed instances of a packed room with compiled test objects: the id
// list, removal of later instances, restoring in place, recreation, deferred destruction, layers,
// detached reads and the reference check.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/room_fixture.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "net/rollback/Rollback_Capture.h"
#include "room/Room_Layers.h"

namespace {

using testing_rooms::g_log;
using testing_rooms::Log;

enum : int32_t { kManaged, kPlain, kSolid };

QVL_EVENT(obj_rbc_m, Create, 0) { Log(self, "create"); }
QVL_EVENT(obj_rbc_m, Destroy, 0) { Log(self, "destroy"); }
QVL_EVENT(obj_rbc_m, CleanUp, 0) { Log(self, "cleanup"); }

using Bytes = std::vector<uint8_t>;
struct Saved {
  Bytes bytes;
  std::vector<int32_t> ids;  // the id list as handed out
  int32_t idsBytes = 0;
  int32_t count = 0;
};

RValue* Member(TdObjectBase* o, const char* name) {
  const int32_t id = Variable_FindSlot(name);
  return id < 0 ? nullptr : o->GetSlot(id);
}
bool HasMember(TdObjectBase* o, const char* name) {
  RValue* slot = Member(o, name);
  return slot != nullptr && RValue_GetKind(slot) != kKindUnset;
}
RValue InstanceValue(CInstance* i) {
  RValue v;
  v.pObj = i;
  v.flags = 0;
  v.kind = kKindStruct;
  return v;
}
RValue RefValue(int32_t id) {
  RValue v;
  v.v64 = int64_t(0x7FF8000000000000ull | uint32_t(id));
  v.flags = 0;
  v.kind = kKindRef;
  return v;
}

class RollbackCapture : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Runner_InstallRollbackNeighbours();  // a load destroys the instances its state does not name
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
  }
  void TearDown() override {
    Run_SetRollbackFrame(-1);
    DebugConsole = savedDebug_;
    RoomTest::TearDown();
  }

  // Room 0 holds the given instances of obj_rbc_m (managed), obj_rbc_u and obj_rbc_s (managed,
  // solid, invisible).
  void Enter(std::vector<datapack::RoomInstanceInfo> placed) {
    using testing_objects::Handler;
    datapack::ObjectInfo managed = Object("obj_rbc_m", -1,
                                          {Handler(kEventCreate, 0, "qvl_Object_obj_rbc_m_Create_0"),
                                           Handler(kEventDestroy, 0, "qvl_Object_obj_rbc_m_Destroy_0"),
                                           Handler(kEventCleanUp, 0, "qvl_Object_obj_rbc_m_CleanUp_0")});
    managed.managed = true;
    datapack::ObjectInfo solid = Object("obj_rbc_s");
    solid.managed = true;
    solid.solid = true;
    solid.visible = false;
    ASSERT_TRUE(Load({managed, Object("obj_rbc_u"), solid}, {Room("rm_rbc", std::move(placed))}, {0}));
    Object_BuildEventLists();
    Run_InitGame();
    ASSERT_NE(Run_Room, nullptr);
    g_RoomMaxId = 200000;  // new instances take ids after the placed ones, as the header's last id gives
    g_log.clear();
  }

  static Saved Save() {
    IBuffer b(128, eBuffer_Grow, 1);
    int32_t* ids = nullptr;
    Saved s;
    EXPECT_TRUE(Rollback_SaveInstances(&b, &ids, &s.idsBytes, &s.count));
    s.bytes.assign(b.m_pData, b.m_pData + b.m_UsedSize);
    s.ids.assign(ids, ids + s.count + 1);
    MemoryManager::Free(ids);
    return s;
  }
  static void Restore(Saved s, bool withIds = true) {
    IBuffer b(s.bytes.data(), int32_t(s.bytes.size()), false, eBuffer_Fixed, 1);
    EXPECT_TRUE(Rollback_LoadInstances(&b, withIds ? s.ids.data() : nullptr));
    EXPECT_EQ(b.m_Position, int32_t(s.bytes.size()));
  }
  static CInstance* Find(int32_t id) { return Instance_FindById(id); }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(RollbackCapture, AnEmptyRoomSavesCountZeroAndItsLoadRemovesLaterManagedInstances) {
  Enter({Place(kPlain, 100001)});
  const Saved empty = Save();
  EXPECT_EQ(empty.bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(empty.ids, (std::vector<int32_t>{0}));
  EXPECT_EQ(empty.idsBytes, 4);
  CInstance* later = Run_Room->AddInstance(5, 5, kManaged);
  const int32_t id = later->m_id;
  Restore(empty);
  // Clean Up only, at once; the unmanaged instance stays.
  EXPECT_EQ(g_log, (std::vector<std::string>{"cleanup@" + std::to_string(id)}));
  EXPECT_TRUE(later->m_Instflags & kInstRemoved);
  EXPECT_FALSE(Find(100001)->m_Instflags & kInstRemoved);
}

TEST_F(RollbackCapture, SavedInstancesAreRestoredInPlaceWithExactlyTheirSavedMembers) {
  Enter({Place(kManaged, 100001, 10, 20), Place(kPlain, 100002, 1, 1), Place(kManaged, 100003)});
  CInstance* a = Find(100001);
  CInstance* plain = Find(100002);
  CInstance* b = Find(100003);
  a->AddReal("rbc_hp", 1, 0);
  a->SetAlarm(3, 17);
  const Saved saved = Save();
  EXPECT_EQ(saved.ids, (std::vector<int32_t>{2, 100001, 100003}));
  EXPECT_EQ(saved.idsBytes, 12);
  // After the save: moved, a member changed and one gained; the other marked for a deferred destroy.
  a->i_x = 99;
  a->SetAlarm(3, -1);
  a->AddReal("rbc_hp", 2, 0);
  a->AddReal("rbc_new", 3, 0);
  b->m_Instflags |= kInstMarkedForDestroy;
  b->m_destroyFrame = 3;
  plain->i_x = 42;
  Restore(saved);
  EXPECT_EQ(Find(100001), a);
  EXPECT_EQ(a->i_x, 10.0f);
  EXPECT_EQ(a->GetAlarm(3), 17);
  EXPECT_EQ(Member(a, "rbc_hp")->val, 1.0);
  EXPECT_FALSE(HasMember(a, "rbc_new"));  // gained after the save: removed
  EXPECT_EQ(Find(100003), b);
  EXPECT_FALSE(b->m_Instflags & kInstMarkedForDestroy);  // the stored flags replace the mark
  EXPECT_EQ(plain->i_x, 42.0f);                            // unmanaged: untouched
  EXPECT_TRUE(g_log.empty());
}

TEST_F(RollbackCapture, LaterInstancesGoUnlessTheirDeferredDestructionIsDue) {
  struct Case {
    int64_t frame;  // the session's frame at the load
    bool destroyed;
  };
  for (const Case& c : {Case{3, true}, Case{5, false}}) {
    SCOPED_TRACE(c.frame);
    Enter({Place(kManaged, 100001)});
    const Saved saved = Save();
    Run_SetRollbackFrame(c.frame);
    CInstance* marked = Run_Room->AddInstance(0, 0, kManaged);
    marked->m_Instflags |= kInstMarkedForDestroy;
    marked->m_destroyFrame = 4;
    Restore(saved);
    EXPECT_EQ(bool(marked->m_Instflags & kInstRemoved), c.destroyed);
    EXPECT_EQ(g_log.size(), c.destroyed ? 1u : 0u);
    Run_FreeRunningRooms();
    Room_Init();
  }
}

TEST_F(RollbackCapture, AMissingInstanceIsRecreatedWithItsIdSoReferencesStillFindIt) {
  Enter({Place(kManaged, 100001), Place(kSolid, 100002)});
  CInstance* a = Find(100001);
  CInstance* s = Find(100002);
  s->m_Instflags &= ~kInstSolid;  // the stored flags say not solid
  s->i_y = 7;
  RValue friendValue = InstanceValue(s);
  a->AddValue("rbc_friend", &friendValue, 0);
  RValue ref = RefValue(s->m_id);
  a->AddValue("rbc_ref", &ref, 0);
  const Saved saved = Save();
  // The instance goes for good: destroyed and freed.
  Command_InstanceDestroy(s, s, -1, false, true);
  Room_RemoveDestroyedInstances();
  ASSERT_EQ(Find(100002), nullptr);
  Restore(saved);
  CInstance* back = Find(100002);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->i_objectindex, kSolid);
  EXPECT_EQ(back->i_y, 7.0f);
  // Solid and visible as the object says, whatever the stored flags were.
  EXPECT_TRUE(back->m_Instflags & kInstSolid);
  EXPECT_FALSE(back->m_Instflags & kInstVisible);
  EXPECT_TRUE(back->m_Instflags & kInstManaged);
  EXPECT_EQ(Member(a, "rbc_friend")->pObj, back);
  EXPECT_EQ(uint32_t(Member(a, "rbc_ref")->v64), 100002u);
  EXPECT_EQ(Run_Room->m_Active.m_Count, 2);
}

TEST_F(RollbackCapture, WithoutAnIdListEveryRecordIsRecreated) {
  Enter({Place(kManaged, 100001, 3, 4), Place(kManaged, 100002, 5, 6)});
  const Saved saved = Save();
  Restore(saved, false);
  // Both old ones went (Clean Up), two new ones hold the records.
  EXPECT_EQ(g_log, (std::vector<std::string>{"cleanup@100001", "cleanup@100002"}));
  std::vector<float> xs;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
    if (!(i->m_Instflags & kInstRemoved)) xs.push_back(i->i_x);
  EXPECT_EQ(xs, (std::vector<float>{3, 5}));
}

TEST_F(RollbackCapture, AnInstanceRestoredInPlaceGoesBackOnItsRecordedLayerWhenItExists) {
  Enter({Place(kManaged, 100001), Place(kManaged, 100002)});
  CLayer* recorded = Layer_Create(Run_Room, 10, "recorded");
  CLayer* later = Layer_Create(Run_Room, 20, "later");
  // Held by one layer while recording another.
  Layer_AddInstanceToLayer(Run_Room, later, Find(100001));
  Find(100001)->m_layerId = recorded->id;
  Find(100002)->m_layerId = 999;  // a layer the room does not have: it stays
  Restore(Save());
  EXPECT_EQ(Find(100001)->m_layerId, recorded->id);
  EXPECT_EQ(Layer_FindInstanceLayerID(Run_Room, 100001), recorded->id);
  EXPECT_EQ(later->elements.count, 0);
  EXPECT_EQ(Find(100002)->m_layerId, 999);
}

TEST_F(RollbackCapture, DetachedInstancesHoldTheRecordsWithoutJoiningTheRoom) {
  Enter({Place(kManaged, 100001, 11, 12), Place(kSolid, 100002)});
  Find(100001)->AddReal("rbc_hp", 6, 0);
  const Saved saved = Save();
  IBuffer b(const_cast<uint8_t*>(saved.bytes.data()), int32_t(saved.bytes.size()), false, eBuffer_Fixed, 1);
  std::vector<CInstance*> detached;
  ASSERT_TRUE(Rollback_LoadDetachedInstances(&b, &detached));
  ASSERT_EQ(detached.size(), 2u);
  EXPECT_EQ(detached[0]->i_x, 11.0f);
  EXPECT_EQ(detached[0]->i_objectindex, kManaged);
  EXPECT_EQ(Member(detached[0], "rbc_hp")->val, 6.0);
  EXPECT_EQ(detached[1]->i_objectindex, kSolid);
  EXPECT_EQ(Object_Get(kManaged)->m_exactInstances.count, 1);  // not in the object's lists
  EXPECT_EQ(Run_Room->m_Active.m_Count, 2);
  Rollback_FreeDetachedInstances(&detached);
  EXPECT_TRUE(detached.empty());
}

TEST_F(RollbackCapture, AHostileInstanceCountIsReported) {
  Enter({});
  const Bytes bytes = {0xFF, 0xFF, 0, 0};
  IBuffer b(const_cast<uint8_t*>(bytes.data()), 4, false, eBuffer_Fixed, 1);
  std::vector<CInstance*> detached;
  EXPECT_EQ(testing_core::ErrorOf([&] { Rollback_LoadDetachedInstances(&b, &detached); }),
            "Rollback data is malformed: a count of 65535 instances does not fit the 0 bytes left.");
  EXPECT_TRUE(detached.empty());
}

// A state names only members the game has: an unknown name refuses the state and adds no name.
TEST_F(RollbackCapture, AStateNamingAnUnknownMemberIsRefusedWithoutAddingTheName) {
  Enter({Place(kManaged, 100001)});
  Find(100001)->AddReal("rbc_hp", 6, 0);
  Saved saved = Save();
  const std::string known = "rbc_hp";
  const auto at = std::search(saved.bytes.begin(), saved.bytes.end(), known.begin(), known.end());
  ASSERT_NE(at, saved.bytes.end());
  std::copy_n("rbc_q7", known.size(), at);
  IBuffer b(saved.bytes.data(), int32_t(saved.bytes.size()), false, eBuffer_Fixed, 1);
  EXPECT_EQ(testing_core::ErrorOf([&] { Rollback_LoadInstances(&b, saved.ids.data()); }),
            "Rollback data is malformed: unknown member name 'rbc_q7'.");
  EXPECT_EQ(Variable_FindSlot("rbc_q7"), -1) << "the name was not added";
}

TEST_F(RollbackCapture, TheReferenceCheckWarnsOncePerReferenceItCannotKeep) {
  Enter({Place(kManaged, 100001), Place(kManaged, 100002), Place(kPlain, 100003)});
  CInstance* a = Find(100001);
  CInstance* b = Find(100002);
  a->m_Instflags |= kInstPersistent;
  b->m_Instflags |= kInstPersistent;
  RValue list;
  RValue_InitUndefined(&list);
  RValue_MakeArray(&list);
  list.pRefArray->Grow(2);
  list.pRefArray->m_items[0] = RefValue(100003);  // unmanaged
  list.pRefArray->m_items[1] = RefValue(100002);  // live and managed: fine
  a->AddValue("rbc_list", &list, 0);
  RValue box;
  RValue_InitUndefined(&box);
  Code_CreateStruct(&box);
  RValue gone = RefValue(123456);
  box.pObj->AddValue("rbc_inner", &gone, 0);
  RValue direct = InstanceValue(Find(100003));  // an instance held directly is not a ref: not checked
  box.pObj->AddValue("rbc_direct", &direct, 0);
  a->AddValue("rbc_box", &box, 0);
  b->AddValue("rbc_box", &box, 0);  // shared: walked once
  Rollback_CheckManagedReferences();
  const std::string tail =
      "' does not exist in the current room. Likely caused by creating the object in a different room. This "
      "reference will be replaced with 'undefined' in Rollback state.\n";
  std::string expected = "Warning! Object referenced in variable 'rbc_list" + tail +
                         "Warning! Object referenced in variable 'rbc_inner" + tail;
  // The member map's slot order decides which comes first.
  const std::string other = "Warning! Object referenced in variable 'rbc_inner" + tail +
                            "Warning! Object referenced in variable 'rbc_list" + tail;
  EXPECT_TRUE(debug_.text == expected || debug_.text == other) << debug_.text;
  RValue_FreeIfManaged(&list);
}

}  // namespace
