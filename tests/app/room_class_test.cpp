// Rooms as data: the ROOM record read back from the writer, damaged records, the room table and
// order, batched removal with the collision tree, the room block of saved games, and the room,
// view and background builtin variables.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Run_Main.h"
#include "room/Variable_BuiltIn_Room.h"
#include "core/Variable_BuiltIn.h"
#include "data/IBuffer.h"
#include "room_fixture.h"

namespace {

using testing_rooms::RoomTest;

// The save test writes a real through this variable and a string through the next one, so both
// kinds of value pass through the saved block.
script::Variable v_score("rc_score");
script::Variable v_name("rc_name");

// The body can stay empty: the event exists so that looking up "qvl_Object_rc_room_Code_0" gives
// the room record a creation code to point at.
QVL_EVENT(rc_room, Code, 0) {}

class RoomClassTest : public RoomTest {
 protected:
  // The positions in this list are the object indexes that Place takes: 0 is obj_rc_a and 1 is
  // obj_rc_b. Neither has event handlers, so entering a room runs no object code.
  std::vector<std::optional<datapack::ObjectInfo>> Objects() { return {Object("obj_rc_a"), Object("obj_rc_b")}; }
};

TEST_F(RoomClassTest, TheRecordReadsBackFieldByField) {
  // The middle entry names object -1. It still counts as one of the three entries read back, but
  // entering the room makes no instance of it.
  datapack::RoomInfo r = Room("rm_full", {Place(0, 100010, 5, 6), Place(-1, 100011), Place(1, 100012)});
  r.width = 1024;
  r.height = 768;
  r.speed = 60;
  r.colour = 0x123456;
  r.showColour = false;
  r.enableViews = true;
  r.clearWindow = true;
  r.clearDisplay = false;
  r.physics = true;
  // Both gravity values have a fraction because the room keeps whole numbers, cut toward zero: 9.8
  // becomes 9, and -3.5 becomes -3 where rounding down would give -4.
  r.gravityX = 9.8f;
  r.gravityY = -3.5f;
  r.pixelsToMetres = 0.25f;
  r.format = 3;
  r.creationCode = int32_t(testing_objects::Code("qvl_Object_rc_room_Code_0"));
  datapack::RoomBackgroundInfo b;
  b.visible = true;
  b.index = 4;
  b.x = -7;
  b.hspeed = 2;
  b.htiled = false;
  r.backgrounds = {b};
  datapack::RoomViewInfo v;
  v.visible = true;
  v.xview = 10;
  v.wport = 320;
  v.object = 1;
  // Two views fill slots 0 and 1. Slot 1 then proves that the second list element is read, and
  // slot 2 shows the default port width of 640.
  r.views = {v, v};
  r.instances[0].xscale = 2;
  // The top byte is the alpha and the rest the blend colour: 0x80FF0000 gives the instance blend
  // 0xFF0000 and alpha 128 / 255. The tile colour below splits the same way, its 0xFF giving alpha
  // 1.
  r.instances[0].colour = 0x80FF0000;
  r.instances[0].angle = 45;
  datapack::RoomTileInfo t;
  t.x = 32;
  t.id = 10000001;
  t.colour = 0xFF00FF00;
  r.tiles = {t};
  datapack::RoomInfo format1 = Room("rm_one");
  datapack::RoomInfo format2 = Room("rm_two");
  format2.format = 2;
  // The empty slot keeps its index, so four rooms are counted and three exist. The order {2, 0, 3}
  // differs from index order, which shows that the first and last room come from the order and not
  // from the table.
  ASSERT_TRUE(Load(Objects(), {r, std::nullopt, format1, format2}, {2, 0, 3}));

  EXPECT_EQ(Room_GetCount(), 4);
  EXPECT_EQ(Room_CountExisting(), 3);
  EXPECT_STREQ(Room_GetName(1), "<undefined>");
  EXPECT_EQ(Room_FindByName("rm_two"), 3);
  const CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  EXPECT_STREQ(room->m_caption, "caption of rm_full");
  EXPECT_EQ(room->m_width, 1024);
  EXPECT_EQ(room->m_speed, 60);
  EXPECT_EQ(room->m_colour, 0x123456);
  EXPECT_FALSE(room->m_showColour);
  EXPECT_TRUE(room->m_enableViews && room->m_clearWindow && !room->m_clearDisplay);
  EXPECT_TRUE(room->m_physics);
  EXPECT_EQ(room->m_gravityX, 9);  // truncated
  EXPECT_EQ(room->m_gravityY, -3);
  EXPECT_FLOAT_EQ(room->m_pixelsToMetres, 0.25f);
  EXPECT_EQ(room->m_roomFormat, 3);
  EXPECT_NE(room->m_pCreationCode, nullptr);
  EXPECT_TRUE(room->m_backgrounds[0].visible && !room->m_backgrounds[0].htiled);
  EXPECT_EQ(room->m_backgrounds[0].index, 4);
  EXPECT_EQ(room->m_backgrounds[0].x, -7);
  EXPECT_EQ(room->m_backgrounds[1].index, -1);  // the defaults for slots the list leaves out
  EXPECT_EQ(room->m_views[1].xview, 10);
  EXPECT_EQ(room->m_views[1].wport, 320);
  EXPECT_EQ(room->m_views[2].wport, 640);
  ASSERT_EQ(room->m_instanceEntries.size(), 3u);
  EXPECT_EQ(room->m_tileEntries.size(), 1u);
  EXPECT_EQ(Room_Get(2)->m_roomFormat, 1);
  EXPECT_EQ(Room_Get(3)->m_roomFormat, 2);
  EXPECT_EQ(Room_First(), 2);
  EXPECT_EQ(Room_Last(), 3);

  // Entering it: the entry with object -1 makes nothing; the others carry their entry's fields.
  // (The physics flag makes no world here: this test installs no physics module.)
  Run_StartRoom(0, false);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100010, 100012}));
  const CInstance* first = Instance_FindById(100010);
  EXPECT_EQ(first->i_x, 5);
  EXPECT_EQ(first->i_imagescalex, 2);
  EXPECT_EQ(first->i_imageblend, 0xFF0000u);
  EXPECT_NEAR(first->i_imagealpha, 128 / 255.0, 1e-6);
  EXPECT_EQ(first->i_imageangle, 45);
  ASSERT_EQ(Run_Room->m_tiles.size(), 1u);
  EXPECT_EQ(Run_Room->m_tiles[0].x, 32);
  EXPECT_EQ(Run_Room->m_tiles[0].blend, 0x00FF00);
  EXPECT_FLOAT_EQ(Run_Room->m_tiles[0].alpha, 1);
}

TEST_F(RoomClassTest, DamagedRecordsFailTheLoadWithTheReason) {
  ASSERT_TRUE(Load(Objects(), {Room("rm_ok", {Place(0, 100001)})}, {0}));
  uint32_t size = 0;
  uint8_t* room = testing_objects::ChunkAt(image_, "ROOM", &size);
  // The second word of the chunk holds the first room's record offset, counted from the start of
  // the image. The cases can therefore add a field offset to it and index the image directly.
  const uint32_t record = GameData_ReadU32(room + 4);
  const GameDataImage image{image_.data(), image_.size()};
  struct Case {
    const char* name;
    uint32_t at;  // offset in the image to overwrite
    uint32_t value;
    const char* message;
  };
  const Case cases[] = {
      {"instance list outside", record + 0x30, 0xFFFFFF00u, "ROOM chunk: room instance list lies outside the file"},
      {"view list zero", record + 0x2C, 0, "ROOM chunk: room view list lies outside the file"},
      {"record outside", uint32_t(room - image_.data()) + 4, 0xFFFFFFF0u, "ROOM chunk: room record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so exactly one word is wrong and the message found belongs
    // to that word.
    std::vector<uint8_t> copy = image_;
    GameData_WriteU32(copy.data() + c.at, c.value);
    const GameDataImage damaged{copy.data(), copy.size()};
    GameData_ClearLoadErrors();
    // `room` points into image_, so its distance from the start is applied to the copy. Passing
    // the old pointer would read the undamaged chunk.
    EXPECT_FALSE(Room_Load(copy.data() + (room - image_.data()), size, damaged));
    // This has to stop the test on null, because the next line builds a std::string from the
    // pointer.
    ASSERT_NE(GameData_LastLoadError(), nullptr);
    EXPECT_NE(std::string(GameData_LastLoadError()).find(c.message), std::string::npos) << GameData_LastLoadError();
  }
  // A count that runs past the file.
  std::vector<uint8_t> copy = image_;
  // The record holds the offset of the instance list, and the list starts with its count. At 4
  // bytes an entry, 0x40000000 entries take 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so
  // a bounds check multiplying in 32 bits would miss it.
  const uint32_t instances = GameData_ReadU32(copy.data() + record + 0x30);
  GameData_WriteU32(copy.data() + instances, 0x40000000u);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Room_Load(copy.data() + (room - image_.data()), size, GameDataImage{copy.data(), copy.size()}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("runs past the file"), std::string::npos);
  (void)image;
}

TEST_F(RoomClassTest, OrderNamesAddAndDuplicate) {
  // Rooms 0 and 2 are left out of the order. Such a room has neither a next nor a previous one, so
  // both calls answer -1 for it, as they do for the index -1.
  ASSERT_TRUE(Load(Objects(), {Room("r0"), Room("r1"), Room("r2"), Room("r3"), Room("r4")}, {3, 1, 4}));
  struct Step {
    int32_t index, next, previous;
  };
  for (const Step& s : {Step{3, 1, -1}, Step{1, 4, 3}, Step{4, -1, 1}, Step{2, -1, -1}, Step{-1, -1, -1}}) {
    EXPECT_EQ(Room_Next(s.index), s.next) << s.index;
    EXPECT_EQ(Room_Previous(s.index), s.previous) << s.index;
  }
  EXPECT_STREQ(Room_GetName(-1), "<undefined>");
  EXPECT_STREQ(Room_GetName(5), "<undefined>");
  EXPECT_EQ(Room_Add(), 5);
  EXPECT_STREQ(Room_GetName(5), "__newroom5");
  // A duplicate copies the source's contents, here the caption, but gets a default name built from
  // its own index.
  EXPECT_EQ(Room_Duplicate(0), 6);
  EXPECT_STREQ(Room_GetName(6), "__newroom6");
  EXPECT_STREQ(Room_Get(6)->m_caption, "caption of r0");
  EXPECT_EQ(Room_Duplicate(99), -1);
  EXPECT_EQ(Room_Duplicate(-1), -1);
  EXPECT_EQ(Room_FindByName("R0"), -1);  // case-sensitive
  // A room added at run time takes placed instances for its next start.
  const int32_t id = Room_Get(5)->AddInstanceRecord(3.7f, 4.2f, 1);
  EXPECT_GT(id, 100000);
  // An assigned room takes the source's entries; its instances are made when it is entered, once.
  EXPECT_TRUE(Room_Assign(2, 5));
  EXPECT_FALSE(Room_Assign(2, 77));
  // Assigning replaces the contents but leaves the target its own name.
  EXPECT_STREQ(Room_GetName(2), "r2");
  EXPECT_EQ(Instance_FindById(id), nullptr);
  Run_StartRoom(2, false);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{id}));
  // The record was added at x 3.7, and the instance stands at the whole number below it.
  EXPECT_EQ(Instance_FindById(id)->i_x, 3);
  // The header's order offset follows the bytecode version.
  EXPECT_EQ(GameData_RoomOrderWord(17) * 4, 128u);
}

TEST_F(RoomClassTest, MoreThan250RemovalsRebuildTheCollisionTreeOnce) {
  ASSERT_TRUE(Load(Objects(), {Room("rm")}, {0}));
  Run_StartRoom(0, false);
  // A rebuilt tree starts from the room's active instances: the deactivated one loses its tree flag.
  // Without a rebuild the flag stays as it was set.
  CInstance* parked = Run_Room->AddInstance(0, 0, 0);
  // Deactivating only marks the instance. Room_ApplyActivation then moves it off the active list,
  // which a rebuild starts from and which the count of 3 below relies on.
  parked->Deactivate();
  Room_ApplyActivation();
  // The two sizes stand on either side of the limit: 250 removals leave the tree alone, and 251
  // rebuild it.
  for (int32_t batch : {250, 251}) {
    parked->m_Instflags |= kInstInTree;
    std::vector<CInstance*> made;
    // Three more instances are made than are removed, so both rounds end with three active: 253 -
    // 250 and 254 - 251.
    for (int32_t k = 0; k < batch + 3; ++k) made.push_back(Run_Room->AddInstance(0, 0, 0));
    for (int32_t k = 0; k < batch; ++k) Room_MarkRemoved(made[size_t(k)]);
    Run_Room->RemoveDestroyedInstances(false);
    EXPECT_EQ(Run_Room->m_Active.m_Count, 3) << batch;
    EXPECT_EQ((parked->m_Instflags & kInstInTree) == 0, batch > 250) << batch;
    // The counter has to return to 0 after each batch. Otherwise the removals of one round would
    // count toward the limit in the next.
    EXPECT_EQ(g_RemovedInstanceCount, 0);
    Run_Room->ClearActive();
  }
  // A rebuild in the second round has already cleared this flag. The line matters when that
  // expectation fails, since EXPECT lets the test go on with a flag that was set by hand.
  parked->m_Instflags &= ~kInstInTree;
  // Creating an instance with the counter at n gives n + 1.
  g_RoomMaxId = 200000;
  EXPECT_EQ(Run_Room->AddInstance(0, 0, 1)->m_id, 200001);
}

TEST_F(RoomClassTest, SavedRoomsComeBackWithTheirInstancesAndVariables) {
  ASSERT_TRUE(Load(Objects(), {Room("rm_save", {Place(0, 100001, 1, 2), Place(1, 100002), Place(0, 100003)})}, {0}));
  Run_StartRoom(0, false);
  script::Member(Instance_FindById(100001), v_score) = 42.0;
  script::Member(Instance_FindById(100003), v_name) = script::Value("third");
  // With one instance deactivated, the block has to carry both instance lists, and each instance
  // must return to the list it came from.
  Instance_FindById(100002)->Deactivate();
  Room_ApplyActivation();
  // The fraction is there to be lost: the view position comes back from the block as 10.
  Run_Room->m_views[0].xview = 10.75f;
  // This tile is not in the ROOM record, so finding its id 77 after loading shows that tiles come
  // from the saved block.
  Run_Room->m_tiles.push_back(RTile{});
  Run_Room->m_tiles.back().id = 77;

  IBuffer buffer(64, eBuffer_Grow, 1);
  ASSERT_TRUE(Run_SerialiseRooms(&buffer));
  const int32_t used = buffer.m_UsedSize;
  // Writing left the position at the end of the block, and reading starts from the position. The
  // check moves it to the end again, so it is rewound once more before the load.
  buffer.m_Position = 0;
  ASSERT_TRUE(Run_CheckSavedRooms(&buffer, 0));
  EXPECT_EQ(buffer.m_Position, used);
  buffer.m_Position = 0;
  ASSERT_TRUE(Run_DeserialiseRooms(&buffer, 0));
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003}));
  ASSERT_EQ(Run_Room->m_Deactive.m_Count, 1);
  EXPECT_EQ(Run_Room->m_Deactive.m_pFirst->m_id, 100002);
  EXPECT_TRUE(Run_Room->m_Deactive.m_pFirst->m_Instflags & kInstInDeactivatedList);
  EXPECT_EQ(Run_Room->m_views[0].xview, 10);
  ASSERT_EQ(Run_Room->m_tiles.size(), 1u);
  EXPECT_EQ(Run_Room->m_tiles[0].id, 77);
  // The instance is looked up again after the load instead of using a pointer from before it. The
  // refusals below compare against this pointer to show that the room was not replaced.
  CInstance* first = Instance_FindById(100001);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->i_x, 1);
  EXPECT_EQ(script::Member(first, v_score).Get().Real(), 42.0);
  EXPECT_EQ(script::Member(Instance_FindById(100003), v_name).Get().Text(), std::string("third"));
  EXPECT_EQ(TimesListed(first), 1);
  EXPECT_STREQ(Run_Room->m_caption, "caption of rm_save");

  // A block whose counts the bytes left cannot hold is refused, the rooms left as they were.
  for (int32_t cut : {used / 2, used / 3, 12}) {
    // The buffer is allocated at the full size and only its used size is cut. The check must
    // therefore go by the used size, as the allocation would still seem to hold the whole block.
    IBuffer truncated(used, eBuffer_Fixed, 1);
    buffer.Copy(0, cut, &truncated, 0);
    truncated.m_UsedSize = cut;
    truncated.m_Position = 0;
    EXPECT_FALSE(Run_CheckSavedRooms(&truncated, 0)) << cut;
    EXPECT_EQ(Instance_FindById(100001), first);
  }
  IBuffer huge(64, eBuffer_Grow, 1);
  // Four 32-bit values at alignment 1 make 16 bytes, and the buffer ends right after them.
  for (double v : {1.0, 0.0, 0.0, 1.0}) {
    RValue n;
    RValue_InitReal(&n, v);
    huge.Write(eBuffer_S32, &n);
  }
  EXPECT_EQ(huge.m_UsedSize, 16);
  huge.m_Position = 0;
  EXPECT_FALSE(Run_CheckSavedRooms(&huge, -1));

  // A room with physics cannot be saved: the save fails and writes nothing.
  Run_Room->m_physics = true;
  IBuffer refused(64, eBuffer_Grow, 1);
  // With exceptions enabled the error report would throw out of the call. Turned off, the report
  // returns and the result can be tested. The flag is global, so it is set back straight
  // afterwards.
  g_bExceptionsEnabled = false;
  EXPECT_FALSE(Run_SerialiseRooms(&refused));
  g_bExceptionsEnabled = true;
  EXPECT_EQ(refused.m_UsedSize, 0);
  EXPECT_NE(output.text.find("ERROR: game_save unavailable for rooms using physics"), std::string::npos);
}

// Reads and writes builtin variables by name, as scripts reach them.
double Read(const char* name, int32_t index = kNoArrayIndex) {
  RValue r;
  RValue_InitUndefined(&r);
  EXPECT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find(name), index, &r)) << name;
  // A string answers NaN, which equals nothing, so an expectation on a number fails instead of
  // comparing converted text.
  const double d = RValue_GetKind(&r) == kKindString ? std::nan("") : RValue_ToReal(&r);
  RValue_FreeIfManaged(&r);
  return d;
}
// This also expects the write to be accepted, which holds even when no room is running and the
// value goes nowhere. Read-only variables have to be tested with BuiltinVar_Set directly.
void Write(const char* name, double value, int32_t index = kNoArrayIndex) {
  RValue v;
  RValue_InitReal(&v, value);
  EXPECT_TRUE(BuiltinVar_Set(nullptr, BuiltinVar_Find(name), index, &v)) << name;
}

TEST_F(RoomClassTest, RoomViewAndBackgroundVariables) {
  // The builtin table outlives a single test, so the variables are added only if they are not in
  // it yet.
  if (BuiltinVar_Find("view_xview") < 0) {
    BuiltinVar_AddRoomVariables();
    BuiltinVar_AddRoomStateVariables();
    BuiltinVar_AddRoomViewVariables();
  }
  // Without a room: the no-room values, and writes change nothing (and reach no room).
  ASSERT_EQ(Run_Room, nullptr);
  for (const char* name : {"view_xview", "view_wport", "view_visible", "background_x", "background_colour",
                           "room_width", "room_persistent", "instance_count", "view_enabled"})
    EXPECT_EQ(Read(name, 3), -1) << name;
  EXPECT_EQ(Read("view_camera"), 0);
  EXPECT_EQ(Read("instance_id", 0), -4);
  for (const char* name : {"view_xview", "view_camera", "background_alpha", "room_caption", "room_width"})
    Write(name, 5, 2);

  ASSERT_TRUE(Load(Objects(), {Room("rm_vars", {Place(0, 100001), Place(1, 100002)})}, {0}));
  Run_StartRoom(0, false);
  struct Case {
    const char* write;
    double value;
    int32_t writeIndex;
    const char* read;
    int32_t readIndex;
    double expect;
  };
  // Integer variables round halves to the even neighbour: 320.5 gives 320, 321.5 gives 322 and 3.5
  // gives 4. Booleans become true above 0.5, so 0.5 itself reads back as 0. View positions and
  // alpha keep their fraction.
  const Case cases[] = {
      {"view_xview", 100, 8, "view_xview", 0, 100},  // out of range selects view 0
      {"view_yview", 7.5, 2, "view_yview", 2, 7.5},
      {"view_visible", 0.5, 3, "view_visible", 3, 0},
      {"view_visible", 0.6, 3, "view_visible", 3, 1},
      {"view_wport", 320.5, 1, "view_wport", 1, 320},
      {"view_wport", 321.5, 1, "view_wport", 1, 322},
      {"background_colour", 255, kNoArrayIndex, "background_color", kNoArrayIndex, 255},
      {"background_showcolor", 0, kNoArrayIndex, "background_showcolour", kNoArrayIndex, 0},
      {"background_index", 3.5, 4, "background_index", 4, 4},
      {"background_alpha", 0.25, 4, "background_alpha", 4, 0.25},
      {"room_width", 800.5, kNoArrayIndex, "room_width", kNoArrayIndex, 800},
      {"room_persistent", 0.6, kNoArrayIndex, "room_persistent", kNoArrayIndex, 1},
  };
  for (const Case& c : cases) {
    Write(c.write, c.value, c.writeIndex);
    EXPECT_EQ(Read(c.read, c.readIndex), c.expect) << c.write << "[" << c.writeIndex << "]";
  }
  EXPECT_EQ(Read("background_width", 0), 0);
  EXPECT_EQ(Read("instance_count"), 2);
  EXPECT_EQ(Read("instance_id", 1), 100002);
  // Two instances fill indexes 0 and 1, so index 2 is past the end and answers -4, the same as
  // without a room.
  EXPECT_EQ(Read("instance_id", 2), -4);
  EXPECT_EQ(Read("room"), 0);
  EXPECT_EQ(Read("room_first"), 0);
  // Read-only variables refuse writes; room writes ask for a room change.
  RValue v;
  RValue_InitReal(&v, 1);
  g_bExceptionsEnabled = false;
  EXPECT_FALSE(BuiltinVar_Set(nullptr, BuiltinVar_Find("instance_count"), kNoArrayIndex, &v));
  g_bExceptionsEnabled = true;
  Write("room", 0);
  // Naming the room already running still records a request. Nothing in this test carries it out,
  // so the global is reset afterwards.
  EXPECT_EQ(g_RoomChange, 0);
  g_RoomChange = kRoomChangeNone;
}

}  // namespace

namespace {

TEST_F(RoomClassTest, AChangedObjectMovesBetweenObjectListsAtTheFlushFromTheFirstObjectOfTheFrame) {
  ASSERT_TRUE(Load({Object("obj_ch_a"), Object("obj_ch_b"), Object("obj_ch_c")}, {Room("rm_ch", {Place(0, 100001)})}, {0}));
  Run_StartRoom(0, false);
  CInstance* i = Instance_FindById(100001);
  // The original object is kept here because the instance's own pointer moves on with each change,
  // and its old list has to be searched after the flush.
  CObjectDef* a = i->m_pObject;
  i->ChangeObject(1);
  i->ChangeObject(2);
  EXPECT_EQ(i->i_objectindex, 2);
  EXPECT_TRUE(i->m_Instflags & kInstObjectChanged);
  EXPECT_EQ(i->m_pPreviousObject, a);  // the first object of the frame stays recorded
  EXPECT_EQ(TimesListed(i), 0);        // not yet in the new object's lists
  Run_FlushPendingLists();
  EXPECT_EQ(TimesListed(i), 1);
  EXPECT_FALSE(i->m_Instflags & kInstObjectChanged);
  EXPECT_EQ(i->m_pPreviousObject, nullptr);
  for (SLinkedListNode* n = a->m_exactInstances.first; n != nullptr; n = n->next) EXPECT_NE(n->item, i);
  // An index that names no object leaves the instance without one; the relink adds it nowhere.
  i->ChangeObject(55);
  EXPECT_EQ(i->m_pObject, nullptr);
  EXPECT_EQ(i->i_objectindex, 55);
  // TimesListed cannot be used after this flush, because it reads the list through the instance's
  // object, which is null here.
  Run_FlushPendingLists();
  EXPECT_EQ(i->m_pPreviousObject, nullptr);
}

}  // namespace
