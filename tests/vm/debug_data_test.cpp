// The debugger's data requests seen from a debugger: a client on 127.0.0.1 asks for values,
// instances, structs, arrays, data-structure windows, buffer chunks, element writes, the frame
// update, the state, the game description and watches, and checks each reply field by field;
// requests that name nothing or claim more than they carry are answered with the forms for absent
// things.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"
#include "core/Timing.h"
#include "app/Function_Game.h"
#include "library/Function_Array.h"
#include "core/error_fixture.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "platform/socket.h"
#include "net/net_peer.h"
#include "debug_request.h"
#include "testing/test_clock.h"
#include "objects/Collision_Tree.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Request.h"
#include "vm/Debug_Values.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"
#include "vmasm/Snippet.h"

namespace {
namespace debug_data_test {

using testing_net::Peer;
using testing_net::Words;

using debug_request::Request;
using debug_request::ResidentBytes;
using debug_request::U64;
std::string F64(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return U64(bits);
}
std::string Text(const std::string& s) { return Words({uint32_t(s.size() + 1)}) + s + std::string(1, '\0'); }

// Reads a reply's fields in turn.
class Fields {
 public:
  explicit Fields(std::string bytes) : b_(std::move(bytes)) {}
  uint32_t U32() { return Take<uint32_t>(); }
  int32_t S32() { return Take<int32_t>(); }
  uint16_t U16() { return Take<uint16_t>(); }
  uint8_t U8() { return Take<uint8_t>(); }
  uint64_t U64() { return Take<uint64_t>(); }
  float F32() { return Take<float>(); }
  double F64() { return Take<double>(); }
  std::string String() {
    const uint32_t n = U32();
    if (n == 0 || at_ + n > b_.size()) {
      ADD_FAILURE() << "string of " << n << " bytes at " << at_;
      at_ = b_.size();
      return "";
    }
    std::string s = b_.substr(at_, n - 1);
    EXPECT_EQ(b_[at_ + n - 1], '\0');
    at_ += n;
    return s;
  }
  // A value: its kind, and its number or text.
  struct Value {
    uint32_t kind = 0;
    double number = 0;
    std::string text;
    uint64_t payload = 0;
  };
  Value Val() {
    Value v;
    v.kind = U32();
    switch (v.kind & 0x0FFFFFFFu) {
      case 0: case 13: v.number = F64(); break;
      case 1: v.text = String(); break;
      case 2: case 3: case 10: case 15: v.payload = U64(); break;
      case 6: v.payload = U64(); S32(); break;
      case 7: v.number = S32(); break;
      default: break;
    }
    return v;
  }
  void Skip(size_t n) { at_ += n; }
  size_t Left() const { return b_.size() - at_; }
  size_t At() const { return at_; }

 private:
  template <class T>
  T Take() {
    T v{};
    if (at_ + sizeof(T) > b_.size()) {
      ADD_FAILURE() << "reply ends at " << b_.size() << ", field at " << at_;
      at_ = b_.size();
      return v;
    }
    std::memcpy(&v, b_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::string b_;
  size_t at_ = 0;
};

class DebugDataTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    VM_Install();
    ObjectModel_InstallValueSeams();
    Debug_InstallLink();
    ASSERT_TRUE(Debug_InitRemoteInterface(-1, false));
    room_ = new CRoom();
    Run_Room = room_;
    Connect();
  }
  void TearDown() override {
    Debug_Shutdown();
    g_DebugLinkNeighbours = {};
    Run_Room = nullptr;
    room_->Clear();
    delete room_;
    Instance_ClearIdMap();
    CollisionTree_Free();
    DS_DestroyAll();
    Buffer_FreeAll();
    Debug_ForgetObjects();
    ErrorTest::TearDown();
  }

  std::string Exchange(size_t count) {
    return debug_request::ServeAndReceive(peer_, count, [] { Debug_Update(); });
  }
  void Connect() {
    ASSERT_TRUE(peer_.Connect(uint16_t(Debug_ServerPort())));
    ASSERT_EQ(Exchange(kHandshakeHelloSize).size(), size_t(kHandshakeHelloSize));
    ASSERT_TRUE(peer_.Send(Words({kHandshakeSig1, kHandshakeSig2, 16, 0})));
    ASSERT_EQ(Exchange(kHandshakeReplySize).size(), size_t(kHandshakeReplySize));
    for (int i = 0; i < 50 && !Debug_IsConnected(); ++i) Debug_Update();
    ASSERT_TRUE(Debug_IsConnected());
    Debug_TakeOutput();
  }

 public:
  // Sends the request and returns the reply's payload (after the magic, length and command).
  Fields Ask(uint32_t command, const std::string& fields = "") {
    EXPECT_TRUE(peer_.Send(Request(command, fields)));
    const std::string head = Exchange(8);
    if (head.size() < 8) {
      ADD_FAILURE() << "no reply to command " << command;
      return Fields("");
    }
    uint32_t magic, length;
    std::memcpy(&magic, head.data(), 4);
    std::memcpy(&length, head.data() + 4, 4);
    EXPECT_EQ(magic, Debug_PacketMagic);
    const std::string rest = Exchange(length - 8);
    EXPECT_EQ(rest.size(), size_t(length - 8));
    Fields f(rest);
    EXPECT_EQ(f.U32(), command);
    return f;
  }

  Peer peer_;
  CRoom* room_ = nullptr;
};

RValue Number(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

// ---- single values ----

TEST_F(DebugDataTest, ValuesHaveTheirLayouts) {
  RValue nullString;
  nullString.pRefString = nullptr;
  nullString.flags = 0;
  nullString.kind = kKindString;
  RValue text;
  Code_InitString(&text, "abc");
  RValue undefined, int32, int64, boolean, unset;
  RValue_InitUndefined(&undefined);
  RValue_InitInt32(&int32, -7);
  RValue_InitInt64(&int64, 1234567890123ll);
  RValue_InitBool(&boolean, true);
  RValue_InitUnset(&unset);
  unset.flags = 0;
  RValue structValue;
  Code_CreateStruct(&structValue);
  const struct {
    const char* what;
    RValue value;
    std::string bytes;
  } cases[] = {
      {"a string without text", nullString, Words({1}) + Text("<null>")},
      {"a string", text, Words({1}) + Text("abc")},
      {"undefined", undefined, Words({5})},
      {"a number", Number(2.5), Words({0}) + F64(2.5)},
      {"int32", int32, Words({7, uint32_t(-7)})},
      {"int64", int64, Words({10}) + U64(1234567890123ull)},
      {"bool", boolean, Words({13}) + F64(1)},
      {"unset", unset, Words({0xFFFFFF})},
      {"a struct", structValue,
       Words({6}) + U64(reinterpret_cast<uintptr_t>(structValue.pObj)) + Words({uint32_t(structValue.pObj->m_kind)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    DebugWriter w(out);
    Debug_WriteValue(&c.value, w);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
  EXPECT_EQ(cases[0].bytes.size(), 15u);  // kind and "<null>" with its 7-byte count
  EXPECT_EQ(cases[3].bytes.size(), 12u);
  EXPECT_EQ(cases[8].bytes.size(), 16u);
  RValue_Free(&text);
}

// ---- data structures ----

int32_t ListOf(int32_t n) {
  const int32_t h = DsList_Create();
  for (int32_t i = 0; i < n; ++i) {
    RValue v = Number(i);
    DsList_Find(h)->Add(&v);
  }
  return h;
}

int32_t GridOf(int32_t w, int32_t h) {
  const int32_t handle = DS_GridTable().Reserve();
  auto* grid = new CDS_Grid(w, h);
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y) {
      RValue v = Number(x * 100 + y);
      grid->Store(x, y, &v);
    }
  DS_GridTable().Fill(handle, grid);
  return handle;
}

std::string Window(uint32_t kind, int32_t handle, int32_t start) {
  return Words({1, kind, uint32_t(handle), uint32_t(start)});
}

TEST_F(DebugDataTest, ListWindowsSendAtMostFiftyEntries) {
  const int32_t big = ListOf(120), small = ListOf(30);
  const struct {
    int32_t handle, start;
    uint32_t total, count;
    int32_t first;
  } cases[] = {
      {big, 100, 120, 20, 100}, {big, 0, 120, 50, 0}, {big, -1, 120, 0, 0}, {small, -1, 30, 30, 0}, {small, 29, 30, 1, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handle << " from " << c.start);
    Fields f = Ask(13, Window(0, c.handle, c.start));
    EXPECT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U32(), 0u);
    EXPECT_EQ(f.U32(), uint32_t(c.handle));
    EXPECT_EQ(f.U32(), uint32_t(std::max(c.start, 0)));
    EXPECT_EQ(f.U32(), c.total);
    EXPECT_EQ(f.U32(), c.count);
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(f.Val().number, c.first + int32_t(i));
    EXPECT_EQ(f.Left(), 0u);
  }
  // A start past the end: a negative count and no entries.
  Fields past = Ask(13, Window(0, small, 40));
  past.Skip(16);
  EXPECT_EQ(past.U32(), 30u);
  EXPECT_EQ(past.S32(), -10);
  EXPECT_EQ(past.Left(), 0u);
}

TEST_F(DebugDataTest, GridWindowsSendColumnsOnlyInsideTheGrid) {
  const int32_t ten = GridOf(10, 10), wide = GridOf(30, 20);
  const struct {
    int32_t handle, start;
    uint32_t width, height, columns;
    int32_t firstColumn;
  } cases[] = {
      {ten, -1, 10, 10, 10, 0}, {wide, -1, 30, 20, 0, 0}, {wide, 29, 30, 20, 1, 29}, {wide, 30, 30, 20, 0, 0},
      {wide, 1000000, 30, 20, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.start);
    Fields f = Ask(13, Window(5, c.handle, c.start));
    f.Skip(16);
    EXPECT_EQ(f.U32(), c.width);
    EXPECT_EQ(f.U32(), c.height);
    EXPECT_EQ(f.U32(), c.columns);
    for (uint32_t x = 0; x < c.columns; ++x)
      for (uint32_t y = 0; y < c.height; ++y) ASSERT_EQ(f.Val().number, (c.firstColumn + int32_t(x)) * 100 + int32_t(y));
    EXPECT_EQ(f.Left(), 0u);
  }
}

TEST_F(DebugDataTest, StacksQueuesPriorityQueuesAndMapsInTheirOrder) {
  const int32_t stack = DsStack_Create(), queue = DsQueue_Create(), priority = DsPriority_Create(), map = DsMap_Create(4);
  for (int32_t i = 1; i <= 3; ++i) {
    RValue v = Number(i), p = Number(i * 10);
    DsStack_Find(stack)->Push(&v);
    DsQueue_Find(queue)->Enqueue(&v);
    DsPriority_Find(priority)->Add(&v, &p);
    RValue key;
    Code_InitString(&key, ("k" + std::to_string(i)).c_str());
    DsMap_Get(map)->Add(&key, &v);
    RValue_Free(&key);
  }
  Fields s = Ask(13, Window(2, stack, 0));
  s.Skip(16);
  EXPECT_EQ(s.U32(), 3u);
  EXPECT_EQ(s.U32(), 3u);
  for (double expected : {3, 2, 1}) EXPECT_EQ(s.Val().number, expected);  // from the top
  Fields q = Ask(13, Window(3, queue, 1));
  q.Skip(16);
  EXPECT_EQ(q.U32(), 3u);
  EXPECT_EQ(q.U32(), 2u);
  for (double expected : {2, 3}) EXPECT_EQ(q.Val().number, expected);  // after the head
  Fields p = Ask(13, Window(4, priority, 0));
  p.Skip(16);
  EXPECT_EQ(p.U32(), 3u);
  EXPECT_EQ(p.U32(), 3u);
  for (int i = 0; i < 3; ++i) {
    const double value = p.Val().number;
    EXPECT_EQ(p.F64(), value * 10);
  }
  Fields m = Ask(13, Window(1, map, 0));
  m.Skip(16);
  EXPECT_EQ(m.U32(), 3u);
  EXPECT_EQ(m.U32(), 3u);
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    const std::string key = m.Val().text;
    EXPECT_EQ(m.Val().number, key[1] - '0');
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k3"}));
  // Handles that name nothing, and a kind that is none, in one request.
  Fields bad = Ask(13, Words({4, 0, 99, 0, 1, uint32_t(-1), 0, 5, 7, 0, 9, 0, 0}));
  EXPECT_EQ(bad.U32(), 4u);
  for (uint32_t kind : {0u, 1u, 5u}) {
    EXPECT_EQ(bad.U32(), kind);
    bad.Skip(8);
    EXPECT_EQ(bad.U32(), 0xFFFFFFFFu);
  }
  EXPECT_EQ(bad.U32(), 9u);
  bad.Skip(8);
  EXPECT_EQ(bad.Left(), 0u);
  // A count far beyond the entries the packet carries: only those it carries are answered.
  Fields cut = Ask(13, Words({1000000, 0, uint32_t(stack), 0}));
  EXPECT_EQ(cut.U32(), 2u);  // the entry and the zero padding of the smallest packet
}

TEST_F(DebugDataTest, ElementWritesNeedAnExistingPosition) {
  const int32_t list = ListOf(2), queue = DsQueue_Create(), map = DsMap_Create(4), grid = GridOf(3, 2),
                stack = DsStack_Create();
  for (int32_t i = 0; i < 3; ++i) {
    RValue v = Number(i);
    DsQueue_Find(queue)->Enqueue(&v);
    DsStack_Find(stack)->Push(&v);
    RValue key = Number(i + 10);
    DsMap_Get(map)->Add(&key, &v);
  }
  const auto number = [](uint32_t kind, int32_t handle, int32_t index, int32_t row, double d) {
    return Words({kind, uint32_t(handle), uint32_t(index), uint32_t(row), 0}) + F64(d);
  };
  const struct {
    const char* what;
    std::string fields;
    uint32_t written;
  } cases[] = {
      {"list element 1", number(0, list, 1, 0, 7), 1},
      {"list element 2 of 2", number(0, list, 2, 0, 7), 0},
      {"a negative index", number(0, list, -1, 0, 7), 0},
      {"queue element 3 of 3", number(3, queue, 3, 0, 7), 0},
      {"queue element 2", number(3, queue, 2, 0, 8), 1},
      {"stack element 0 (the top)", number(2, stack, 0, 0, 9), 1},
      {"map entry 0", number(1, map, 0, 0, 5), 1},
      {"grid cell (2, 1)", number(5, grid, 2, 1, 6), 1},
      {"grid row 2 of 2", number(5, grid, 0, 2, 6), 0},
      {"a list that does not exist", number(0, 77, 0, 0, 1), 0},
      {"a kind that is none", number(8, list, 0, 0, 1), 0},
      {"a string", Words({0, uint32_t(list), 0, 0, 1}) + Text("new"), 1},
      {"a string longer than the packet", Words({0, uint32_t(list), 0, 0, 1, 100000}) + "abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f = Ask(17, c.fields);
    EXPECT_EQ(f.U32(), c.written);
    EXPECT_EQ(f.Left(), 0u);
  }
  EXPECT_STREQ(RValue_StringText(DsList_Find(list)->GetItem(0)), "new");
  EXPECT_EQ(DsList_Find(list)->GetItem(1)->val, 7);
  EXPECT_EQ(DsList_Find(list)->Size(), 2);
  EXPECT_EQ(DsQueue_Find(queue)->Tail()->val, 8);
  EXPECT_EQ(DsStack_Find(stack)->Top()->val, 9);
  EXPECT_EQ(static_cast<CDS_Grid*>(DS_GridTable().Get(grid))->Cell(2, 1)->val, 6);
  // The first entry in the map's own order got the new value; its key stayed.
  RValue* first = DsMap_Get(map)->FindFirst();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DsMap_Get(map)->Find(first)->value.val, 5);
}

// The work of one serve pass is bounded and map windows start where they are asked: windows and
// writes near the end of a 100,000-entry map walk the map once a pass, however many a request
// holds (each answered in full, entries in the map's walk order); a request beyond the pass's
// work is answered in its layout with what was done before it ran out (its count says how many
// entries follow, a batch stops, a write is not applied) and the console output says so; the next
// pass answers again.
TEST_F(DebugDataTest, OnePassWalksAMapOnceAndBoundsItsWork) {
  constexpr int32_t kEntries = 100000;
  const int32_t map = DsMap_Create(CDS_Map::kDefaultBuckets);
  for (int32_t i = 0; i < kEntries; ++i) {
    RValue key = Number(i), value = Number(-i);
    DsMap_Get(map)->Add(&key, &value);
  }
  std::vector<double> order;  // the keys in the map's walk order
  DsMap_Get(map)->ForEachEntry([&](DsMapEntry* e) { order.push_back(e->key.val); });
  // A 6 x 400,000 grid of undefined cells: a column is 400,000 entries of work in 1.6 MB of reply.
  const int32_t grid = DS_GridTable().Reserve();
  auto* tall = new CDS_Grid(6, 400000);
  RValue undefined;
  RValue_InitUndefined(&undefined);
  for (int32_t x = 0; x < 6; ++x)
    for (int32_t y = 0; y < 400000; ++y) tall->Store(x, y, &undefined);
  DS_GridTable().Fill(grid, tall);
  // One column of 350,000 cells: after four of the others it leaves less work than a walk of the map.
  const int32_t grid2 = DS_GridTable().Reserve();
  auto* single = new CDS_Grid(1, 350000);
  for (int32_t y = 0; y < 350000; ++y) single->Store(0, y, &undefined);
  DS_GridTable().Fill(grid2, single);
  const int32_t list = ListOf(2);

  const auto times = [](uint32_t n, const std::string& entry) {
    std::string out = Words({n});
    for (uint32_t i = 0; i < n; ++i) out += entry;
    return out;
  };
  constexpr int32_t kNearEnd = kEntries - 50;
  std::string writes = Words({1000});
  for (uint32_t i = 0; i < 1000; ++i)
    writes += Words({17, 1, uint32_t(map), uint32_t(kEntries - 1000 + int32_t(i)), 0, 0}) + F64(1000 + i);
  const std::string columns = times(6, Words({5, uint32_t(grid), 0}));
  std::string sixColumns = Words({6});
  for (uint32_t x = 0; x < 6; ++x) sixColumns += Words({5, uint32_t(grid), x});
  const std::string listWrite = Words({17, 0, uint32_t(list), 0, 0, 0}) + F64(42);
  std::string mapAfterColumns = Words({7});
  for (uint32_t x = 0; x < 4; ++x) mapAfterColumns += Words({5, uint32_t(grid), x});
  mapAfterColumns += Words({5, uint32_t(grid2), 0, 1, uint32_t(map), uint32_t(kNearEnd), 1, uint32_t(map), 0});

  const struct {
    const char* what;
    uint32_t command;
    std::string fields;
    uint32_t asked;     // entries of the request
    uint32_t answered;  // entries of the reply (0: fewer than asked, more than none)
    bool outOfWork;     // the console output says the pass ran out of work
  } rows[] = {
      {"1,000 windows near the end of a 100,000-entry map (a 12 KB request)", 13,
       times(1000, Words({1, uint32_t(map), uint32_t(kNearEnd)})), 1000, 1000, false},
      {"10,000 such windows (a 120 KB request)", 13, times(10000, Words({1, uint32_t(map), uint32_t(kNearEnd)})), 10000,
       10000, false},
      {"1,000 writes near the map's end in one batch", 19, writes, 1000, 1000, false},
      {"six columns of 400,000 cells: five fit the pass's work", 13, sixColumns, 6, 5, true},
      {"a batch of those columns, then a write", 19, Words({2, 13}) + sixColumns + listWrite, 2, 1, true},
      {"a map window with less work left than the map's walk: answered whole, the next one not", 13, mapAfterColumns,
       7, 6, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Debug_TakeOutput();
    Fields f = Ask(row.command, row.fields);
    const uint32_t held = f.U32();
    if (row.answered != 0) {
      EXPECT_EQ(held, row.answered);
    } else {
      EXPECT_GT(held, 0u);
      EXPECT_LT(held, row.asked);
    }
    const std::string out = Debug_TakeOutput();
    EXPECT_EQ(out.find("asked for more work than one frame does") != std::string::npos, row.outOfWork) << out;
    if (row.command == 13 && row.fields.size() > 16 && row.fields[4] == 1) {
      // Every window holds the map's last 50 entries in its walk order.
      for (uint32_t w = 0; w < held && f.Left() > 0; ++w) {
        EXPECT_EQ(f.U32(), 1u);
        EXPECT_EQ(f.U32(), uint32_t(map));
        EXPECT_EQ(f.U32(), uint32_t(kNearEnd));
        EXPECT_EQ(f.U32(), uint32_t(kEntries));
        ASSERT_EQ(f.U32(), 50u);
        for (int32_t i = 0; i < 50; ++i) {
          const double key = f.Val().number;
          const double value = f.Val().number;
          ASSERT_EQ(key, order[size_t(kNearEnd + i)]) << "window " << w << " entry " << i;
          ASSERT_EQ(value, -key);
        }
      }
      EXPECT_EQ(f.Left(), 0u);
    }
    if (row.command == 19 && row.answered == 1000) {
      for (uint32_t i = 0; i < held; ++i) {
        EXPECT_EQ(f.U32(), 17u) << i;
        EXPECT_EQ(f.U32(), 1u) << i;  // written
      }
    }
    if (row.asked == 7) {
      for (uint32_t c = 0; c < 5; ++c) {
        EXPECT_EQ(f.U32(), 5u);
        f.Skip(12);
        const uint32_t height = f.U32();
        EXPECT_EQ(f.U32(), 1u);
        f.Skip(size_t(height) * 4);
      }
      EXPECT_EQ(f.U32(), 1u);
      f.Skip(8);
      EXPECT_EQ(f.U32(), uint32_t(kEntries));
      ASSERT_EQ(f.U32(), 50u);
      for (int32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(f.Val().number, order[size_t(kNearEnd + i)]);
        f.Val();
      }
      EXPECT_EQ(f.Left(), 0u);
    }
    if (row.command == 13 && row.answered == 5) {
      for (uint32_t c = 0; c < held; ++c) {
        EXPECT_EQ(f.U32(), 5u);
        f.Skip(8);
        EXPECT_EQ(f.U32(), 6u);
        EXPECT_EQ(f.U32(), 400000u);
        EXPECT_EQ(f.U32(), 1u);  // one column
        f.Skip(400000 * 4);
      }
      EXPECT_EQ(f.Left(), 0u);
    }
  }
  // The writes reached the entries they named, in the map's walk order.
  size_t at = 0;
  DsMap_Get(map)->ForEachEntry([&](DsMapEntry* e) {
    if (at >= size_t(kEntries - 1000)) { EXPECT_EQ(e->value.val, double(1000 + (at - (kEntries - 1000)))) << at; }
    ++at;
  });
  // The write past the pass's work was not applied; the next pass answers the window again.
  EXPECT_NE(DsList_Find(list)->GetItem(0)->val, 42);
  Fields next = Ask(13, Window(1, map, kNearEnd));
  EXPECT_EQ(next.U32(), 1u);
  next.Skip(12);
  EXPECT_EQ(next.U32(), uint32_t(kEntries));
  EXPECT_EQ(next.U32(), 50u);
}

// ---- buffers ----

TEST_F(DebugDataTest, BuffersComeInChunksOfAThousandTwentyFourBytes) {
  const int32_t big = Buffer_Create(2500, 0, 1), empty = Buffer_Create(0, 1, 1);
  for (int32_t i = 0; i < 2500; ++i) Buffer_Get(big)->m_pData[i] = uint8_t(i * 7);
  Buffer_Get(big)->Seek(0, 12);
  const struct {
    int32_t index;
    uint32_t chunk;
    uint32_t offset, bytes;
  } cases[] = {{big, 7, 2048, 452}, {big, 0, 0, 1024}, {big, 2, 2048, 452}, {big, 0xFFFFFFFFu, 2048, 452}, {empty, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " chunk " << c.chunk);
    Fields f = Ask(16, Words({1, uint32_t(c.index), c.chunk}));
    EXPECT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U32(), uint32_t(c.index));
    EXPECT_EQ(f.U32(), c.index == big ? 2500u : 0u);
    EXPECT_EQ(f.U32(), c.index == big ? 0u : 1u);  // type
    EXPECT_EQ(f.U32(), 1u);                        // alignment
    EXPECT_EQ(f.U32(), c.index == big ? 12u : 0u);  // position
    EXPECT_EQ(f.U32(), c.offset);
    EXPECT_EQ(f.U32(), c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i) ASSERT_EQ(f.U8(), uint8_t((c.offset + i) * 7)) << i;
    EXPECT_EQ(f.Left(), 0u);
  }
  Fields missing = Ask(16, Words({2, 99, 0, uint32_t(-1), 0}));
  EXPECT_EQ(missing.U32(), 2u);
  EXPECT_EQ(missing.U32(), 99u);
  EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(missing.Left(), 0u);
}

// ---- structs and arrays ----

// The address a window of a one-element list hands out for the value stored in it.
uint64_t HandOut(DebugDataTest* t, const RValue* value) {
  const int32_t list = DsList_Create();
  DsList_Find(list)->Add(value);
  Fields f = t->Ask(13, Window(0, list, 0));
  f.Skip(24);
  return f.Val().payload;
}

TEST_F(DebugDataTest, StructsAndArraysAreReadOnlyAtAddressesTheLinkSent) {
  RValue object;
  Code_CreateStruct(&object);
  object.pObj->AddReal("dbg_x", 3, 0);
  object.pObj->AddString("dbg_name", "box", 0);
  // Its chain: a "[[Method]]" object (left out) and a struct whose members are sent.
  RValue method, base;
  Code_CreateStruct(&method);
  Code_CreateStruct(&base);
  method.pObj->AddReal("dbg_hidden", 1, 0);
  method.pObj->m_className = "[[Method]]";
  base.pObj->AddReal("dbg_inherited", 2, 0);
  object.pObj->SetPrototype(method.pObj);
  method.pObj->SetPrototype(base.pObj);
  const uint64_t address = HandOut(this, &object);
  ASSERT_EQ(address, reinterpret_cast<uintptr_t>(object.pObj));

  Fields f = Ask(8, Words({3}) + U64(address) + U64(reinterpret_cast<uintptr_t>(base.pObj)) + U64(0));
  EXPECT_EQ(f.U32(), 3u);
  EXPECT_EQ(f.U64(), address);
  EXPECT_EQ(f.U32(), 1u);
  const uint32_t members = f.U32();
  std::vector<std::string> names;
  for (uint32_t i = 0; i < members; ++i) {
    const std::string name = f.String();
    const Fields::Value v = f.Val();
    names.push_back(name + "=" + (v.kind == kKindString ? v.text : std::to_string(int(v.number))));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dbg_inherited=2", "dbg_name=box", "dbg_x=3"}));
  // The prototype's address was never sent, and 0 names nothing: the null form.
  EXPECT_EQ(f.U64(), reinterpret_cast<uintptr_t>(base.pObj));
  EXPECT_EQ(f.U32(), 0u);
  EXPECT_EQ(f.U64(), 0u);
  EXPECT_EQ(f.U32(), 0u);
  EXPECT_EQ(f.Left(), 0u);

  RefDynamicArrayOfRValue* array = Code_NewArray();
  ASSERT_TRUE(array->Grow(3));
  for (int32_t i = 0; i < 3; ++i) RValue_InitReal(array->GetItem(i), i + 0.5);
  RValue arrayValue;
  arrayValue.pRefArray = array;
  arrayValue.flags = 0;
  arrayValue.kind = kKindArray;
  const uint64_t arrayAddress = HandOut(this, &arrayValue);
  ASSERT_EQ(arrayAddress, reinterpret_cast<uintptr_t>(array));
  Fields a = Ask(12, Words({3}) + U64(arrayAddress) + Words({5}) + U64(address) + Words({0}) + U64(12345) + Words({0}));
  EXPECT_EQ(a.U32(), 3u);
  EXPECT_EQ(a.U64(), arrayAddress);
  EXPECT_EQ(a.U32(), 3u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Val().number, i + 0.5);  // from index 0, whatever the start
  // A struct's address is no array, and an address never sent reads nothing: length 0.
  for (uint64_t other : {address, uint64_t(12345)}) {
    EXPECT_EQ(a.U64(), other);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 0u);
  }
  EXPECT_EQ(a.Left(), 0u);
  // A count the packet cannot hold reads only what it carries.
  Fields cut = Ask(8, Words({0x7FFFFFFF}) + U64(address));
  EXPECT_EQ(cut.U32(), 3u);  // the address and two zero addresses of the padding
}

// A struct reads alike whoever built it: a literal and a struct the engine set up show their members
// and not the "toString" they share; an engine object's native properties are read from the object
// itself, as a script reads them (a curve point's posx and value).
TEST_F(DebugDataTest, StructsOfEveryBuilderAndNativePropertiesReadAsAScriptReadsThem) {
  RValue literal, engine, point;
  JS_NewObject(&literal);
  Code_CreateStruct(&engine);
  auto* p = new CCurvePoint();
  p->m_posx = 0.25f;
  p->m_value = 3;
  point.pObj = p;
  point.flags = 0;
  point.kind = kKindStruct;
  literal.pObj->AddReal("dbg_a", 1, 0);
  engine.pObj->AddReal("dbg_a", 1, 0);
  const struct {
    const char* what;
    RValue* value;
    std::vector<std::string> expected;
  } rows[] = {
      {"a struct literal", &literal, {"dbg_a=1"}},
      {"an engine struct", &engine, {"dbg_a=1"}},
      {"a curve point", &point, {"posx=0.25", "value=3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t address = HandOut(this, row.value);
    Fields f = Ask(8, Words({1}) + U64(address));
    EXPECT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U64(), address);
    EXPECT_EQ(f.U32(), 1u);
    std::vector<std::string> names;
    for (uint32_t n = f.U32(), i = 0; i < n && f.Left() > 0; ++i) {
      const std::string name = f.String();
      const Fields::Value v = f.Val();
      char number[32];
      std::snprintf(number, sizeof number, "%g", v.number);
      names.push_back(name + "=" + (v.kind == kKindNumber ? number : "kind " + std::to_string(v.kind)));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, row.expected);
  }
}

// A prototype chain that loops back on itself is read once around: every level's member comes once,
// whether the loop closes on the struct itself, on its first prototype or deeper in the chain.
TEST_F(DebugDataTest, AChainThatLoopsIsReadOnceAround) {
  const struct {
    const char* what;
    int32_t levels;  // structs in the chain, level i named dbg_level<i>
    int32_t loopTo;  // the level the last one's prototype is (-1: none)
  } rows[] = {
      {"a struct that is its own prototype", 1, 0},
      {"two structs, each the other's prototype", 2, 0},
      {"a loop of three after two levels", 5, 2},
      {"a loop closing on the last level", 4, 3},
      {"a chain without a loop", 4, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<RValue> levels(size_t(row.levels));
    for (int32_t i = 0; i < row.levels; ++i) {
      Code_CreateStruct(&levels[size_t(i)]);
      levels[size_t(i)].pObj->AddReal(("dbg_level" + std::to_string(i)).c_str(), i, 0);
    }
    for (int32_t i = 0; i + 1 < row.levels; ++i) levels[size_t(i)].pObj->SetPrototype(levels[size_t(i) + 1].pObj);
    levels.back().pObj->SetPrototype(row.loopTo >= 0 ? levels[size_t(row.loopTo)].pObj : nullptr);
    const uint64_t address = HandOut(this, &levels.front());
    Fields f = Ask(8, Words({1}) + U64(address));
    EXPECT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U64(), address);
    EXPECT_EQ(f.U32(), 1u);
    std::vector<std::string> names;
    for (uint32_t n = f.U32(), i = 0; i < n && f.Left() > 0; ++i) {
      names.push_back(f.String());
      f.Val();
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int32_t i = 0; i < row.levels; ++i) expected.push_back("dbg_level" + std::to_string(i));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(f.Left(), 0u);
    // The loop is opened again, so that the collector's walks of the chain end.
    levels.back().pObj->SetPrototype(nullptr);
  }
}

// ---- instances ----

TEST_F(DebugDataTest, InstancesAreSentWithTheirRecord) {
  CInstance* inst = room_->AddInstance(10, 20, -1);
  inst->AddReal("dbg_score", 42, 0);
  inst->SetAlarm(3, 17);
  const int32_t id = inst->m_id;
  Fields f = Ask(7, Words({3, uint32_t(id), 99999, uint32_t(-1)}));
  EXPECT_EQ(f.U32(), 3u);
  EXPECT_EQ(f.U32(), uint32_t(id));
  EXPECT_EQ(f.U32(), 1u);
  const size_t record = f.At();
  auto field = [&](int n) { return record + size_t(n - 1) * 4; };
  std::vector<uint32_t> words(79);
  for (uint32_t& w : words) w = f.U32();
  auto word = [&](int n) { return words[size_t(n - 1)]; };
  auto real = [&](int n) {
    float x;
    std::memcpy(&x, &words[size_t(n - 1)], 4);
    return x;
  };
  (void)field;
  EXPECT_EQ(word(1), uint32_t(id));
  EXPECT_EQ(real(3), 10.0f);
  EXPECT_EQ(real(4), 20.0f);
  EXPECT_EQ(word(23), 0xFFFFFFFFu);  // alarm 0 off
  EXPECT_EQ(word(26), 17u);          // alarm 3
  // Without a path-and-timeline record: the defaults.
  EXPECT_EQ(word(35), 0xFFFFFFFFu);
  EXPECT_EQ(real(39), 1.0f);
  EXPECT_EQ(word(75), 0xFFFFFFFFu);
  EXPECT_EQ(real(77), -1.0f);
  EXPECT_EQ(real(78), -1.0f);
  EXPECT_EQ(real(42), 10.0f);  // xstart
  EXPECT_EQ(word(46), (inst->m_Instflags & kInstVisible) ? 1u : 0u);
  for (int n = 57; n <= 74; ++n) EXPECT_EQ(word(n), 0u) << n;  // no physics body
  if (GameData_Header().secondGeneration) f.F32();
  f.Val();  // sequence_instance
  // Its own variables: before any description every name comes with it.
  EXPECT_EQ(f.U32(), 1u);
  EXPECT_EQ(f.S32(), -1);
  EXPECT_EQ(f.String(), "dbg_score");
  EXPECT_EQ(f.Val().number, 42);
  for (uint32_t missing : {99999u, 0xFFFFFFFFu}) {
    EXPECT_EQ(f.U32(), missing);
    EXPECT_EQ(f.U32(), 0u);
  }
  EXPECT_EQ(f.Left(), 0u);
}

// ---- frame update and state ----

bool g_limiter = true;
TEST_F(DebugDataTest, TheFrameUpdateSwitchesProfilingAndPacing) {
  g_DebugLinkNeighbours.setFrameLimiter = [](bool on) { g_limiter = on; };
  // No frame-rate sample since the last update: an average of 0 (or no samples).
  {
    g_DebugLink.frameRateCount = 0;
    g_DebugLink.frameRateSum = 0;
    g_DebugLink.frameRateSumCount = 0;
    const std::string fields = Words({9, 0});
    std::vector<uint8_t> reply;
    DebugReader request(reinterpret_cast<const uint8_t*>(fields.data()), int32_t(fields.size()));
    Debug_WriteRequestReply(1, reply, request);
    Fields f(std::string(reply.begin(), reply.end()));
    f.U32();
    EXPECT_EQ(f.U32(), 9u);
    EXPECT_EQ(f.U32(), 0u);
  }
  Debug_AppendOutput("hello\n");
  for (uint32_t flags : {3u, 0u}) {
    SCOPED_TRACE(flags);
    Fields f = Ask(1, Words({77, flags}));
    EXPECT_EQ(f.U32(), 0u);   // running
    EXPECT_EQ(f.U32(), 77u);  // the token
    if (GameData_Header().secondGeneration) {
      const uint32_t n = f.U32();
      for (uint32_t i = 0; i < n; ++i) f.F32();
    }
    f.S32();  // the average, or fps
    f.U32();
    f.U64();
    if (GameData_Header().secondGeneration) {
      const uint16_t events = f.U16();
      for (uint16_t i = 0; i < events; ++i) {
        f.U16();
        f.String();
      }
    }
    EXPECT_EQ(f.String(), flags == 3 ? "hello\n" : "");
    EXPECT_EQ(g_limiter, flags == 0);
    EXPECT_GE(f.Left(), 4u);  // the profiler's figures
  }
}

TEST_F(DebugDataTest, TheStateWhilePausedAndWhileRunning) {
  CInstance* inst = room_->AddInstance(1, 2, -1);
  Fields running = Ask(11, Words({1}));
  EXPECT_EQ(running.U32(), 0u);
  EXPECT_EQ(running.U32(), 0u);  // globals not asked for
  for (int i = 0; i < 6; ++i) running.U32();
  EXPECT_EQ(running.U32(), 1u);
  EXPECT_EQ(running.U32(), uint32_t(inst->m_id));
  EXPECT_EQ(running.U32(), 0u);
  EXPECT_EQ(running.Left(), 0u);

  ASSERT_TRUE(peer_.Send(Request(3)));
  for (int i = 0; i < 20 && !Debug_IsPaused(); ++i) Debug_Update();
  ASSERT_TRUE(Debug_IsPaused());
  g_DebugLink.lastError = "the error";
  const int32_t lists = DsList_Create();
  Fields f = Ask(11, Words({0}));
  EXPECT_EQ(f.U32(), 1u);
  f.U32();
  f.U64();
  EXPECT_EQ(f.U64(), 0xFFFFFFFFFFFFFFFFull);  // no interpreter frame
  EXPECT_EQ(f.U32(), 0u);                     // globals
  EXPECT_EQ(f.String(), "");
  EXPECT_EQ(f.U32(), uint32_t(DS_ListTable().Count()));
  EXPECT_GT(lists + 1, 0);
  for (int i = 0; i < 5; ++i) f.U32();
  EXPECT_EQ(f.U32(), 0u);  // instances
  EXPECT_EQ(f.U32(), 0u);  // render state
  EXPECT_EQ(f.U32(), 0u);  // textures
  EXPECT_EQ(f.U32(), 0u);  // surfaces
  EXPECT_EQ(f.String(), "the error");
  EXPECT_EQ(f.Left(), 0u);
  EXPECT_EQ(g_DebugLink.lastError, "");
  // The render state: 38 words.
  Fields r = Ask(11, Words({2}));
  r.Skip(4 + 4 + 8 + 8 + 4);
  r.String();
  r.Skip(24 + 4);
  EXPECT_EQ(r.U32(), 38u);
  r.Skip(38 * 4);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.String(), "");
  EXPECT_EQ(r.Left(), 0u);
}

// ---- the game description ----

TEST_F(DebugDataTest, TheGameDescriptionHoldsItsSevenSections) {
  ASSERT_TRUE(peer_.Send(Request(2)));
  const std::string head = Exchange(12);
  ASSERT_EQ(head.size(), 12u);
  uint32_t length;
  std::memcpy(&length, head.data() + 4, 4);
  Fields f(Exchange(length - 12));
  EXPECT_EQ(f.U32(), 0x5645525Fu);
  EXPECT_EQ(f.U32(), 17u);
  EXPECT_EQ(f.U32(), 0u);
  EXPECT_EQ(f.U32(), 0x434F4445u);
  const uint32_t codes = f.U32();
  for (uint32_t i = 0; i < codes; ++i) {
    f.U32();
    f.String();
  }
  EXPECT_EQ(f.U32(), 0x4F424A5Fu);
  const uint32_t objects = f.U32();
  for (uint32_t i = 0; i < objects; ++i) {
    f.Skip(24);
    f.String();
    for (int type = 0; type < 15; ++type) {
      const uint32_t n = f.U32();
      for (uint32_t e = 0; e < n; ++e) {
        f.Skip(16);
        f.String();
      }
    }
  }
  EXPECT_EQ(f.U32(), 0x53435254u);
  const uint32_t scripts = f.U32();
  for (uint32_t i = 0; i < scripts; ++i) {
    if (f.U32() != 0xFFFFFFFFu) f.Skip(16);
    f.String();
  }
  EXPECT_EQ(f.U32(), 0x46554E43u);
  const uint32_t functions = f.U32();
  EXPECT_EQ(int32_t(functions), Function_Count());
  for (uint32_t i = 0; i < functions; ++i) f.String();
  const int32_t variables = f.S32();
  for (int32_t i = 0; i < variables; ++i) {
    EXPECT_GE(f.S32(), 100000);
    f.String();
  }
  EXPECT_EQ(f.U32(), 0x43434F44u);
  EXPECT_EQ(f.U32(), uint32_t(std::max(Room_GetCount(), 0)));
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    f.String();
    if (f.U32() != 0xFFFFFFFFu) f.U64();
    const uint32_t n = f.U32();
    for (uint32_t i = 0; i < n; ++i) {
      f.Skip(12);
      f.String();
      f.U32();
    }
  }
  EXPECT_EQ(f.U32(), 0x544D4C4Eu);
  f.U32();
  EXPECT_EQ(f.Left(), 0u);
  EXPECT_EQ(g_DebugKnownVariableLimit, 100000 + Variable_MemberNameCount());
  // Known names now come as their ids alone.
  CInstance* inst = room_->AddInstance(0, 0, -1);
  inst->AddReal("dbg_known", 1, 0);
  const int32_t known = Variable_FindIdByKind("dbg_known", 0);
  ASSERT_GE(known, 100000);
  std::vector<uint8_t> out;
  DebugWriter w(out);
  g_DebugKnownVariableLimit = known + 1;
  Debug_WriteInstanceVariables(w, inst, true);
  EXPECT_EQ(std::string(out.begin(), out.end()), Words({1, uint32_t(known), 0}) + F64(1));
  g_DebugKnownVariableLimit = 0;
}

// ---- watches ----

std::string Watch(uint32_t id, const std::string& text, vmasm::Symbols symbols = {}) {
  symbols.referenceUnknownFunctions = true;
  const vmasm::Result code = vmasm::Assemble(text, symbols);
  EXPECT_TRUE(code.ok()) << code.error;
  return Words({id}) + vmasm::SnippetPacket(code, false);
}

TEST_F(DebugDataTest, WatchesRunWithoutAFrameAndFailQuietly) {
  vmasm::Symbols symbols;
  symbols.variables["dbg_never"] = Variable_FindOrAddName("dbg_never");
  symbols.variables["dbg_local"] = Variable_FindOrAddName("dbg_local");
  // A snippet whose variable reference lies past its code.
  const std::string outside = Words({9}) + Text("w") + Words({8}) + Words({0xC0020000u, 1}) + Words({1}) + Text("dbg_never") +
                              Words({1, 0, 1000, 0, 0, 0});
  const struct {
    const char* what;
    std::string watch;
    uint32_t kind;
    double number;
    const char* text;
  } cases[] = {
      {"arithmetic", Watch(1, " push.i.e 2\n push.i.e 3\n add.i.i\n conv.i.v\n ret.v\n"), 0, 5, nullptr},
      {"a string constant", Watch(2, " push.s \"hi\"\n conv.s.v\n ret.v\n"), 1, 0, "hi"},
      {"an int32 division by 0", Watch(3, " push.i.e 7\n push.i.e 0\n div.i.i\n conv.i.v\n ret.v\n"), 1, 0,
       "Unable to evaluate"},
      {"an instance variable never set", Watch(4, " push.v self.$dbg_never$\n ret.v\n", symbols), 1, 0, "Unable to evaluate"},
      {"a local of a fresh Locals struct", Watch(5, " push.v local.$dbg_local$\n ret.v\n", symbols), 1, 0,
       "Unable to evaluate"},
      {"a function that binds to nothing", Watch(6, " call.i dbg_no_function argc=0\n ret.v\n"), 1, 0, "Unable to evaluate"},
      {"a builtin that binds", Watch(7, " push.d -2.5\n conv.d.v\n call.i abs argc=1\n ret.v\n"), 0, 2.5, nullptr},
      {"a reference past the code", outside, 1, 0, "Unable to evaluate"},
      // Ended by the snippets' instruction budget, not the game held for ever.
      {"a branch to itself", Watch(9, "top:\n push.i.e 1\n popz.i\n b top\n"), 1, 0, "Unable to evaluate"},
  };
  int32_t absId = -1;
  const bool hasAbs = Function_Find("abs", &absId);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a builtin that binds" && !hasAbs) continue;
    Fields f = Ask(10, Words({1}) + c.watch);
    EXPECT_EQ(f.U32(), 1u);
    f.U32();
    const Fields::Value v = f.Val();
    if (c.text != nullptr) {
      EXPECT_EQ(v.kind, c.kind);
      EXPECT_EQ(v.text, c.text);
    } else {
      EXPECT_EQ(v.number, c.number);
    }
    EXPECT_EQ(f.Left(), 0u);
  }
  EXPECT_EQ(testing_core::g_dialog.calls, 0);
  EXPECT_FALSE(g_bErrorsSuppressed);
  EXPECT_FALSE(g_bErrorHappened);
  // The failed reads left the game's access flags as they were.
  EXPECT_FALSE(g_bVariableNoInstance);
  EXPECT_FALSE(g_ArrayIndexError.failed);
  // Count 0 answers 0; a count above what the request carries answers what it carries.
  Fields none = Ask(10, Words({0}));
  EXPECT_EQ(none.U32(), 0u);
  EXPECT_EQ(none.Left(), 0u);
  Fields two = Ask(10, Words({1000}) + cases[0].watch.substr(0) + cases[1].watch);
  EXPECT_EQ(two.U32(), 2u);
  EXPECT_EQ(two.U32(), 1u);
  EXPECT_EQ(two.Val().number, 5);
  EXPECT_EQ(two.U32(), 2u);
  EXPECT_EQ(two.Val().text, "hi");
  EXPECT_EQ(two.Left(), 0u);
}

// The watches of one request run on one budget together: 200 endless watches (a 12 KB request)
// spend what one may run, and a cheap watch after them in the same request is not run at all; the
// next request has a budget of its own.
TEST_F(DebugDataTest, OneRequestsWatchesShareOneBudget) {
  const std::string cheap = Watch(2, " push.i.e 2\n push.i.e 3\n add.i.i\n conv.i.v\n ret.v\n");
  std::string fields = Words({201});
  for (int i = 0; i < 200; ++i) fields += Watch(1, "top:\n push.i.e 1\n popz.i\n b top\n");
  fields += cheap;
  Fields f = Ask(10, fields);
  ASSERT_EQ(f.U32(), 201u);
  for (int i = 0; i < 201; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.U32(), i < 200 ? 1u : 2u);
    const Fields::Value v = f.Val();
    EXPECT_EQ(v.kind, 1u);
    EXPECT_EQ(v.text, "Unable to evaluate");
  }
  EXPECT_EQ(f.Left(), 0u);
  Fields next = Ask(10, Words({1}) + cheap);
  EXPECT_EQ(next.U32(), 1u);
  EXPECT_EQ(next.U32(), 2u);
  EXPECT_EQ(next.Val().number, 5);
}

// A 24 KB request naming a 100,000-element array 2,000 times: the reply stops growing at its limit
// (the arrays past it are not sent: its count says how many it holds, and the last may be cut, its
// own count saying how many elements follow), arrives whole although the socket takes far less at
// once, says so in the console output, and leaves the resident set well under 64 MB larger.
TEST_F(DebugDataTest, AReplyStopsAtItsLimitAndArrivesWhole) {
  RefDynamicArrayOfRValue* array = Code_NewArray();
  constexpr int32_t kElements = 100000;
  ASSERT_TRUE(array->Grow(kElements));
  for (int32_t i = 0; i < kElements; ++i) RValue_InitReal(array->GetItem(i), i);
  RValue arrayValue;
  arrayValue.pRefArray = array;
  arrayValue.flags = 0;
  arrayValue.kind = kKindArray;
  const uint64_t address = HandOut(this, &arrayValue);
  std::string fields = Words({2000});
  for (int i = 0; i < 2000; ++i) fields += U64(address) + Words({0});
  [[maybe_unused]] const int64_t before = ResidentBytes();
  Fields f = Ask(12, fields);
  EXPECT_LT(f.Left(), kDebugReplyLimit + 1024);
  const uint32_t held = f.U32();
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, 2000u);
  for (uint32_t i = 0; i < held && f.Left() > 0; ++i) {
    EXPECT_EQ(f.U64(), address);
    EXPECT_EQ(f.U32(), uint32_t(kElements));
    EXPECT_EQ(f.U32(), 0u);
    const uint32_t n = f.U32();
    if (i + 1 < held) { EXPECT_EQ(n, uint32_t(kElements)); }
    f.Skip(size_t(n) * 12);  // a number: its kind word and eight bytes
  }
  EXPECT_EQ(f.Left(), 0u);
  EXPECT_NE(Debug_TakeOutput().find("asked for more than a reply holds"), std::string::npos);
  // The link keeps no reply's memory once it is sent; the resident set is judged where the
  // sanitizer's quarantine of the test's own copies does not count.
  EXPECT_LT(g_DebugLink.reply.capacity() + g_DebugLink.unsent.capacity(), kDebugReplyLimit / 4);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(ResidentBytes() - before, int64_t(64) << 20);
#endif
  // The link goes on answering.
  EXPECT_EQ(Ask(15).U32(), 0xFFFFFFFFu);
}

// Every reply kind stops at the limit: requests of a few kilobytes to 4 MB that name large things
// again and again (a 300 x 300 grid's columns, windows of long strings, an array, an instance, a
// struct, buffer chunks, watches, a batch) get a reply that ends at 16 MB, passing it by one entry
// at most, whose count says how many entries it holds; the console output says it was cut, and the
// link answers the next request.
// On a machine so busy that a frame's time passes between any two readings of the clock (the test's
// clock moves 20 ms at each), the watches an expression makes still answer: a floor of instructions
// the clock cannot take away. A watch that loops still ends, and the next frame answers again.
TEST_F(DebugDataTest, CheapWatchesAnswerOnAClockThatRaces) {
  struct RacingClock {
    RacingClock() { testing_clock::TestClock::Install({.stepPerRead = 20000}); }
    ~RacingClock() { testing_clock::TestClock::Uninstall(); }
  } racing;
  const std::string sum = Watch(1, " push.i.e 2\n push.i.e 3\n add.i.i\n conv.i.v\n ret.v\n");
  std::string twenty = Words({20});
  for (int i = 0; i < 20; ++i) twenty += sum;
  const struct {
    const char* what;
    std::string watches;
    uint32_t count;
    bool answers;  // each answers 5; else "Unable to evaluate"
  } rows[] = {
      {"2 + 3", Words({1}) + sum, 1, true},
      {"twenty of them in one request", twenty, 20, true},
      {"a branch to itself", Words({1}) + Watch(9, "top:\n push.i.e 1\n popz.i\n b top\n"), 1, false},
      {"2 + 3 in the next frame", Words({1}) + sum, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Fields f = Ask(10, row.watches);
    ASSERT_EQ(f.U32(), row.count);
    for (uint32_t i = 0; i < row.count; ++i) {
      f.U32();
      const Fields::Value v = f.Val();
      if (row.answers) {
        EXPECT_EQ(v.kind, 0u);
        EXPECT_EQ(v.number, 5);
      } else {
        EXPECT_EQ(v.text, "Unable to evaluate");
      }
    }
  }
}

// A builtin whose one call does much work: 2 ms of the processor, and 2 ms of the test's clock.
int32_t g_costlyCalls = 0;
void CostlyBuiltin(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  ++g_costlyCalls;
  const auto cpu = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  };
  for (const int64_t until = cpu() + 2000; cpu() < until;) {
  }
  testing_clock::TestClock::Advance(2000);
  RValue_InitReal(result, 0);
}

// No watch holds a frame much beyond the frame's 16 ms for the debugger's code: a watch looping
// around a costly builtin ends after about the frame's time of the processor (not the floor's long
// limit), and a watch whose callbacks sleep inside a builtin ends at the frame's time, its sleeps
// cut there (the test's clock moves only by the sleeps and the costly calls). A cheap watch in
// the next frame answers.
TEST_F(DebugDataTest, CostlyAndSleepingWatchesEndNearTheFramesBudget) {
  int32_t id = -1;
  if (!Function_Find("sleep", &id)) InitGameFunctions();
  if (!Function_Find("array_create_ext", &id)) InitArrayFunctions();
  if (!Function_Find("array_foreach", &id)) InitArrayRangeFunctions();
  if (!Function_Find("dbg_costly", &id)) Function_Add("dbg_costly", CostlyBuiltin, 0, false);
  int32_t sleepId = -1;
  ASSERT_TRUE(Function_Find("sleep", &sleepId));
  struct Clock {
    Clock() { testing_clock::TestClock::Install({.stepPerRead = 0}); }
    ~Clock() { testing_clock::TestClock::Uninstall(); }
  } clock;
  const std::string sleep = " push.d " + std::to_string(sleepId) + ".0\n conv.d.v\n";
  const std::string ones = " push.d 1.0\n conv.d.v\n push.d 100000.0\n conv.d.v\n call.i array_create argc=2\n";
  const std::string sum = Watch(1, " push.i.e 2\n push.i.e 3\n add.i.i\n conv.i.v\n ret.v\n");
  const struct {
    const char* what;
    std::string code;
  } rows[] = {
      {"a loop around a costly builtin", "top:\n call.i dbg_costly argc=0\n popz.v\n b top\n"},
      {"array_create_ext(1000000, sleep)",
       sleep + " push.d 1000000.0\n conv.d.v\n call.i array_create_ext argc=2\n ret.v\n"},
      {"array_sort(array_create(100000, 1), sleep)", sleep + ones + " call.i array_sort argc=2\n ret.v\n"},
      {"array_foreach(array_create(100000, 1), sleep)", sleep + ones + " call.i array_foreach argc=2\n ret.v\n"},
      {"array_filter(array_create(100000, 1), sleep)", sleep + ones + " call.i array_filter argc=2\n ret.v\n"},
      {"array_map(array_create(100000, 1), sleep)", sleep + ones + " call.i array_map argc=2\n ret.v\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_costlyCalls = 0;
    const int64_t before = Timing_GetMicroseconds();
    Fields f = Ask(10, Words({1}) + Watch(9, row.code));
    const int64_t held = Timing_GetMicroseconds() - before;
    ASSERT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U32(), 9u);
    EXPECT_EQ(f.Val().text, "Unable to evaluate");
    // The frame's 16 ms and one call or sleep past it (the floor's limit was a second).
    EXPECT_LE(held, 40000);
    EXPECT_LE(g_costlyCalls, 20);
    Fields next = Ask(10, Words({1}) + sum);
    ASSERT_EQ(next.U32(), 1u);
    next.U32();
    EXPECT_EQ(next.Val().number, 5);
  }
}

// The socket layer with an address that never answers: a connect to it goes on for ever, and each
// poll of its handle waits out its whole time on the test's clock.
constexpr uint16_t kSilentPort = 5000;  // at 10.9.8.7
plat::SocketHandle g_silentHandle = plat::kInvalidSocket;
bool g_silentConnect = false;
int32_t SilentConnect(plat::SocketHandle s, uint32_t ip, uint16_t port) {
  g_silentConnect = port == kSilentPort;
  if (!g_silentConnect) return plat::Socket_RealOps().connect(s, ip, port);
  g_silentHandle = s;
  return -1;
}
int32_t SilentLastError() {
  return g_silentConnect ? int32_t(plat::kWsaEWOULDBLOCK) : plat::Socket_RealOps().lastError();
}
int32_t SilentPoll(plat::SocketPoll* entries, int32_t count, int32_t timeoutMs) {
  if (count != 1 || entries[0].handle != g_silentHandle) return plat::Socket_RealOps().poll(entries, count, timeoutMs);
  testing_clock::TestClock::Advance(int64_t(std::max(timeoutMs, 0)) * 1000);
  entries[0].ready = 0;
  return 0;
}
// A watch connecting to an address that never answers ends at the frame's budget for the
// debugger's code, whatever the connect time-out (the default 50 s, or raised to 85 s): the wait
// is the debugger's code's, and ends as sleep's does.
// The network builtins are registered before the debugger connects, as the runner's start-up does:
// registering them clears the socket table, which holds the debugger's own connection.
class DebugDataNetworkTest : public DebugDataTest {
 protected:
  void SetUp() override {
    int32_t id = -1;
    if (!Function_Find("network_connect_raw", &id)) InitNetworkFunctions();
    DebugDataTest::SetUp();
  }
  // The sockets the watches made are freed as the game's end frees them.
  void TearDown() override {
    DebugDataTest::TearDown();
    FreeAllSockets();
  }
};

TEST_F(DebugDataNetworkTest, AWatchsConnectWaitEndsAtTheBudget) {
  static plat::SocketOps silent = plat::Socket_RealOps();
  silent.connect = SilentConnect;
  silent.lastError = SilentLastError;
  silent.poll = SilentPoll;
  plat::Socket_SetOps(&silent);
  struct Restore {
    int32_t timeout = g_network_connect_timeout;
    Restore() { testing_clock::TestClock::Install({.stepPerRead = 0}); }
    ~Restore() {
      plat::Socket_SetOps(nullptr);
      g_network_connect_timeout = timeout;
      testing_clock::TestClock::Uninstall();
    }
  } restore;
  const std::string connect =
      " push.d 5000.0\n conv.d.v\n push.s \"10.9.8.7\"\n conv.s.v\n push.d 0.0\n conv.d.v\n"
      " call.i network_create_socket argc=1\n call.i network_connect_raw argc=3\n ret.v\n";
  for (const int32_t timeout : {50000, 85000}) {
    SCOPED_TRACE(timeout);
    g_network_connect_timeout = timeout;
    const int64_t before = Timing_GetMicroseconds();
    Fields f = Ask(10, Words({1}) + Watch(3, connect));
    EXPECT_LE(Timing_GetMicroseconds() - before, 40000);
    ASSERT_EQ(f.U32(), 1u);
    EXPECT_EQ(f.U32(), 3u);
    const Fields::Value v = f.Val();
    EXPECT_EQ(v.text, "Unable to evaluate") << v.kind << " " << v.number << " " << Debug_TakeOutput();
  }
}

TEST_F(DebugDataTest, EveryReplyKindStopsAtItsLimit) {
  const std::string longText(64 * 1024, 'q');
  RValue text;
  Code_InitString(&text, longText.c_str());
  const int32_t grid = GridOf(300, 300);
  const int32_t list = DsList_Create(), map = DsMap_Create(64), stack = DsStack_Create(), queue = DsQueue_Create(),
                priority = DsPriority_Create();
  for (int32_t i = 0; i < 50; ++i) {
    RValue key = Number(i), p = Number(i);
    DsList_Find(list)->Add(&text);
    DsMap_Get(map)->Add(&key, &text);
    DsStack_Find(stack)->Push(&text);
    DsQueue_Find(queue)->Enqueue(&text);
    DsPriority_Find(priority)->Add(&text, &p);
  }
  RefDynamicArrayOfRValue* array = Code_NewArray();
  ASSERT_TRUE(array->Grow(100000));
  for (int32_t i = 0; i < 100000; ++i) RValue_InitReal(array->GetItem(i), i);
  RValue arrayValue;
  arrayValue.pRefArray = array;
  arrayValue.flags = 0;
  arrayValue.kind = kKindArray;
  const uint64_t arrayAddress = HandOut(this, &arrayValue);
  RValue object;
  Code_CreateStruct(&object);
  object.pObj->AddString("dbg_long", longText.c_str(), 0);
  const uint64_t structAddress = HandOut(this, &object);
  CInstance* inst = room_->AddInstance(0, 0, -1);
  inst->AddString("dbg_long", longText.c_str(), 0);
  const int32_t buffer = Buffer_Create(1 << 20, eBuffer_Fixed, 1);
  // The watches read a long text from the instance they run on when no frame is paused.
  vmasm::Symbols symbols;
  symbols.variables["dbg_long"] = Variable_FindOrAddName("dbg_long");
  Ask(10, Words({1}) + Watch(1, " push.i.e 1\n conv.i.v\n ret.v\n"));
  ASSERT_NE(Debug_SnippetInstance(), nullptr);
  Debug_SnippetInstance()->AddString("dbg_long", longText.c_str(), 0);
  const std::string longWatch = Watch(1, " push.v self.$dbg_long$\n ret.v\n", symbols);

  const auto times = [](uint32_t n, const std::string& entry) {
    std::string out = Words({n});
    for (uint32_t i = 0; i < n; ++i) out += entry;
    return out;
  };
  std::string columns = Words({8000});
  for (uint32_t i = 0; i < 8000; ++i) columns += Words({5, uint32_t(grid), i % 300});
  // A column of 2,000,000 numbers (24 MB) does not fit even in an empty reply: it is taken back.
  const int32_t tall = DS_GridTable().Reserve();
  DS_GridTable().Fill(tall, new CDS_Grid(1, 2000000));
  const struct {
    const char* what;
    uint32_t command;
    std::string fields;
    uint32_t asked;
    bool full = true;  // the reply ends within an entry of its limit
  } rows[] = {
      {"grid columns (a 96 KB request)", 13, columns, 8000},
      {"list windows", 13, times(5000, Words({0, uint32_t(list), 0})), 5000},
      {"map windows", 13, times(5000, Words({1, uint32_t(map), 0})), 5000},
      {"stack windows", 13, times(5000, Words({2, uint32_t(stack), 0})), 5000},
      {"queue windows", 13, times(5000, Words({3, uint32_t(queue), 0})), 5000},
      {"priority windows", 13, times(5000, Words({4, uint32_t(priority), 0})), 5000},
      {"arrays (a 3.6 MB request)", 12, times(300000, U64(arrayAddress) + Words({0})), 300000},
      {"instances", 7, times(20000, Words({uint32_t(inst->m_id)})), 20000},
      {"structs", 8, times(20000, U64(structAddress)), 20000},
      {"buffer chunks", 16, times(20000, Words({uint32_t(buffer), 0})), 20000},
      {"watches", 10, times(2000, longWatch), 2000},
      {"a batch", 19, times(200, Words({12}) + Words({1}) + U64(arrayAddress) + Words({0})), 200},
      {"a grid column larger than a reply", 13, times(3, Words({5, uint32_t(tall), 0})), 3, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_LE(row.fields.size() + 16, size_t(kDebugPacketMaxBytes));
    Debug_TakeOutput();
    Fields f = Ask(row.command, row.fields);
    EXPECT_LT(f.Left(), kDebugReplyLimit + 1300 * 1024);  // one entry at most: an array of 1.2 MB
    if (row.full) { EXPECT_GT(f.Left(), kDebugReplyLimit - 1300 * 1024); }
    const uint32_t held = f.U32();
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, row.asked);
    EXPECT_NE(Debug_TakeOutput().find("asked for more than a reply holds"), std::string::npos);
    EXPECT_EQ(Ask(15).U32(), 0xFFFFFFFFu);
  }
  Buffer_Delete(buffer);
  RValue_Free(&text);
}

// ---- requests that claim more than they carry ----

TEST_F(DebugDataTest, EveryRequestCutShortIsAnsweredSafely) {
  for (uint32_t command : {1u, 7u, 8u, 10u, 11u, 12u, 13u, 16u, 17u, 18u}) {
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 3u}) {
      SCOPED_TRACE(testing::Message() << command << " count " << count);
      Fields f = Ask(command, Words({count, 0xFFFFFFFFu, 0xFFFFFFFFu}));
      EXPECT_LT(f.Left(), 4096u);
    }
  }
  EXPECT_TRUE(Debug_IsConnected());
}

}  // namespace debug_data_test
}  // namespace
