// Shared set-up of the objects tests: the test scripts loaded with the event builtins and a few test
// builtins, object types packed with the writer and read by the OBJT reader, a current room whose
// instances the collector's container holds, and a record of the handlers that ran.
#pragma once
#include "core/capture_console.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/error_fixture.h"
#include "core/script_values.h"
#include "core/script_world.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Function_Event.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"
#include "script/Script.h"

namespace testing_objects {

// One handler run as the test builtin "test_note" saw it.
struct Note {
  std::string tag;
  int32_t self;          // instance id
  int32_t eventObject;   // event_object
  int32_t eventType;     // event_type
  int32_t eventNumber;   // event_number

  bool operator==(const Note&) const = default;
};
inline std::vector<Note> g_notes;
inline std::string NoteText(const Note& n) {
  return n.tag + "@" + std::to_string(n.self) + "/" + std::to_string(n.eventObject) + ":" + std::to_string(n.eventType) +
         "," + std::to_string(n.eventNumber);
}
inline std::vector<std::string> NoteTexts() {
  std::vector<std::string> out;
  for (const Note& n : g_notes) out.push_back(NoteText(n));
  return out;
}
inline std::vector<std::string> Tags() {
  std::vector<std::string> out;
  for (const Note& n : g_notes) out.push_back(n.tag + "@" + std::to_string(n.self));
  return out;
}

class ObjectsTest;
inline ObjectsTest* g_current = nullptr;

using TextConsole = testing_core::CaptureConsole;

inline int32_t Id(TdObjectBase* o) { return o != nullptr && o->m_kind == kObjInstance ? static_cast<CInstance*>(o)->m_id : -1; }

// A compiled event's code index (the writer stores it in the handler's action record).
inline uint32_t Code(const char* functionName) {
  const int32_t index = CompiledCode_FindCodeIndex(functionName);
  EXPECT_GE(index, 0) << functionName;
  return uint32_t(index);
}

inline datapack::ObjectEventInfo Handler(int32_t type, int32_t subtype, const char* functionName) {
  return datapack::ObjectEventInfo{type, subtype, Code(functionName), true};
}

// Locates a chunk of a built image.
inline uint8_t* ChunkAt(std::vector<uint8_t>& image, const char (&tag)[5], uint32_t* size) {
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t n;
    std::memcpy(&n, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, tag, 4) == 0) {
      *size = n;
      return image.data() + pos + 8;
    }
    pos += 8 + n;
  }
  ADD_FAILURE() << "no chunk " << tag;
  *size = 0;
  return nullptr;
}

class ObjectsTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    LoadScripts();
    g_pCurrentSelf = nullptr;
    savedOutput_ = OutputConsole;
    OutputConsole = &output;
    g_notes.clear();
    g_current = this;
    g_RoomChange = kRoomChangeNone;
    room_ = new CRoom();
    Run_Room = room_;
    Object_Init();
  }
  void TearDown() override {
    for (CInstance* i : created_) Free(i);
    created_.clear();
    Run_ClearPendingLists();
    // A frame that drew the room made the application surface: it goes with its texture.
    if (g_ApplicationSurface != kNoApplicationSurface) {
      AppSurface_Free();
      GR_Texture_FreeAll();
    }
    Run_Room = nullptr;
    delete room_;
    room_ = nullptr;
    g_RoomChange = kRoomChangeNone;
    CollisionTree_Free();
    Object_FreeEventLists();
    Object_FreeAll();
    Sprite_Init();
    Instance_ClearIdMap();
    OutputConsole = savedOutput_;
    g_current = nullptr;
    ErrorTest::TearDown();
  }

  // The event builtins and the test builtins are registered before the first binding of the names.
  static void LoadScripts() {
    static const bool registered = [] {
      InitEventFunctions();
      InitTimelineFunctions();
      InitTimeFunctions();
      Function_Add("test_note", [](RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
        RValue_InitUndefined(result);
        g_notes.push_back({RValue_GetStringText(&args[0]), Id(reinterpret_cast<TdObjectBase*>(self)),
                           g_ErrorContext.objectIndex, g_ErrorContext.eventType, g_ErrorContext.eventSubtype});
      }, 1, false);
      Function_Add("test_create", [](RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
        RValue_InitReal(result, g_current->Create(RValue_ToInt32(&args[0]))->m_id);
      }, 1, false);
      Function_Add("test_destroy", [](RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
        RValue_InitUndefined(result);
        if (CInstance* i = Instance_FindById(RValue_ToInt32(&args[0]))) Destroy(i);
      }, 1, false);
      return true;
    }();
    (void)registered;
    // The runner's globals, as the loader makes them: the global object in the oldest generation, a
    // root of full collections; the object container added once the names are bound, so that its
    // member name takes no global's id.
    const bool first = GC_GetGlobalObject() == nullptr;
    if (first) {
      const CompiledScriptInfo& t = CompiledCode_Tables();
      const int32_t generation = GC_GetAllocationGeneration();
      GC_SetAllocationGeneration(kGCOldestGeneration);
      GC_SetGlobalObject(TdObjectBase::Alloc(uint32_t(std::max(t.globalVariableCount, t.instanceVariableCount)),
                                             kKindUnset, kObjStruct, false));
      GC_RememberYoung(kGCOldestGeneration, GC_GetGlobalObject());
      testing_core::LoadTestScripts();
      g_ObjectContainer = new GCObjectContainer();
      GC_SetAllocationGeneration(generation);
      GC_GetGlobalObject()->AddObject("ObjectContainer", g_ObjectContainer, 0);
    } else {
      testing_core::LoadTestScripts();
    }
  }

  // Packs the objects as OBJT of the given bytecode version and reads them with the runner's reader.
  bool LoadObjects(const std::vector<std::optional<datapack::ObjectInfo>>& objects, uint8_t version = 17) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = version;
    header.gameName = "objects";
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteObjects(form.Add("OBJT"), objects, version);
    form.AddStrings();
    image_ = form.Build();
    uint32_t size = 0;
    uint8_t* gen8 = ChunkAt(image_, "GEN8", &size);
    const GameDataImage image{image_.data(), image_.size()};
    if (!GEN8_Load(gen8, size, image)) return false;
    uint8_t* objt = ChunkAt(image_, "OBJT", &size);
    Object_Init();
    return Object_Load(objt, size, image);
  }

  // Packs the sprites as SPRT (second-generation data) and reads them with the runner's reader; the
  // packed masks stay in spriteImage_.
  bool LoadSprites(const std::vector<std::optional<datapack::SpriteInfo>>& sprites) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "sprites";
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::WriteSprites(form.Add("SPRT"), sprites, header.secondGeneration >= 2);
    form.AddStrings();
    spriteImage_ = form.Build();
    uint32_t size = 0;
    uint8_t* gen8 = ChunkAt(spriteImage_, "GEN8", &size);
    const GameDataImage image{spriteImage_.data(), spriteImage_.size()};
    if (!GEN8_Load(gen8, size, image)) return false;
    uint8_t* sprt = ChunkAt(spriteImage_, "SPRT", &size);
    return Sprite_Load(sprt, size, image);
  }

  // A w x h sprite with the given origin, whole-image box and collision kind, one frame and no masks.
  static datapack::SpriteInfo Sprite(const char* name, int32_t w, int32_t h, int32_t ox = 0, int32_t oy = 0,
                                     int32_t kind = 0, int32_t frames = 1) {
    datapack::SpriteInfo s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.bboxRight = w - 1;
    s.bboxBottom = h - 1;
    s.xOrigin = ox;
    s.yOrigin = oy;
    s.collisionKind = kind;
    s.frameCount = frames;
    return s;
  }

  static datapack::ObjectInfo Object(const char* name, int32_t parent = -1,
                                     std::vector<datapack::ObjectEventInfo> events = {}) {
    datapack::ObjectInfo o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
  }

  // A new instance in the current room, its objects' lists and the id map, kept alive by the container.
  CInstance* Create(int32_t objectIndex, float x = 0, float y = 0) {
    auto* i = new CInstance(x, y, nextId_++, objectIndex, true);
    // Listed as the room lists it, without the room's own bookkeeping (collision tree, object flags).
    room_->m_Active.Append(i);
    GCObjectContainer::Add(i);
    Instance_AddToIdMap(i);
    created_.push_back(i);
    return i;
  }

  // What the rooms' destruction does to an instance: Destroy and Clean Up once, then removed.
  static void Destroy(CInstance* i) {
    if (i->m_Instflags & kInstDestroying) return;
    i->m_Instflags |= kInstDestroying;
    PerformEvent(i, i, i->i_objectindex, kEventDestroy, 0);
    PerformEvent(i, i, i->i_objectindex, kEventCleanUp, 0);
    i->m_Instflags |= kInstRemoved;
  }

  // The removal pass and the collector's release, done at once.
  void Free(CInstance* i) {
    Unlist(i);
    Instance_RemoveFromIdMap(i);
    GC_RemoveFromGenerations(i);
    GC_DropQueuedMark(i);
    i->FreeWeakRefs();
    TdObjectBase::FreeObject(i, false);
  }
  // Takes the instance out of the room and the container, leaving it to the collector.
  void Release(CInstance* i) {
    Unlist(i);
    Instance_RemoveFromIdMap(i);
    std::erase(created_, i);
  }

  // Out of whichever list of the room holds it, and out of the collector's container.
  void Unlist(CInstance* i) {
    if (i->m_Instflags & kInstInDeactivatedList) room_->m_Deactive.Unlink(i);
    else room_->m_Active.Unlink(i);
    GCObjectContainer::Remove(i);
  }

  TextConsole output;
  CRoom* room_ = nullptr;
  std::vector<CInstance*> created_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> spriteImage_;
  int32_t nextId_ = 100000;

 private:
  tagIConsole* savedOutput_ = nullptr;
};

}  // namespace testing_objects
