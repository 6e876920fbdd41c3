// Debug_Describe: the one-time description of the game's code for the debugger (command 2): code
// entries, objects with their events, scripts, builtin function and variable names, rooms with
// their creation code, and timelines, each section under its four-character tag.
#include <cstdint>
#include <vector>

#include "core/Code_Class.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"
#include "data/GameData_DebugInfo.h"
#include "net/Network_Socket.h"
#include "objects/Event_Class.h"
#include "objects/Object_Main.h"
#include "objects/TimeLine_Main.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Request.h"
#include "vm/Debug_Values.h"
#include "vm/VM_Buffer.h"

namespace {

constexpr uint32_t kTagHeader = 0x5645525F;     // VER_
constexpr uint32_t kTagCode = 0x434F4445;       // CODE
constexpr uint32_t kTagObjects = 0x4F424A5F;    // OBJ_
constexpr uint32_t kTagScripts = 0x53435254;    // SCRT
constexpr uint32_t kTagFunctions = 0x46554E43;  // FUNC
constexpr uint32_t kTagRooms = 0x43434F44;      // CCOD
constexpr uint32_t kTagTimelines = 0x544D4C4E;  // TMLN
constexpr uint32_t kFormatVersion = 17;
constexpr int32_t kEventTypes = 15;
// Timeline slots looked at beyond the live count (a table with holes), at most.
constexpr int32_t kTimelineSlotLimit = 1 << 20;

uint64_t CodeAddress(const CCode* code) {
  const auto* buffer = code != nullptr ? static_cast<const VMBuffer*>(code->m_bytecode) : nullptr;
  return buffer != nullptr ? reinterpret_cast<uintptr_t>(buffer->m_code) : 0;
}

void WriteCodeEntries(DebugWriter& w) {
  w.U32(kTagCode);
  // The count says how many entries follow: those of the list of all code entries.
  const size_t at = w.Placeholder();
  uint32_t written = 0;
  for (CCode* c = Code_FirstEntry(); c != nullptr; c = c->m_next) {
    w.U32(uint32_t(c->m_codeIndex));
    w.String(c->m_name);
    ++written;
  }
  w.Patch(at, written);
  DebugConsole->Output("%d code buffers added (%d)\n", int32_t(written), int32_t(w.Size()));
}

void WriteObjects(DebugWriter& w) {
  w.U32(kTagObjects);
  const size_t at = w.Placeholder();
  uint32_t count = 0;
  Object_ForEach([&](CObjectDef* o) {
    w.U32(uint32_t(o->m_index));
    w.U32((o->m_flags & kObjectSolid ? 1u : 0u) | (o->m_flags & kObjectVisible ? 2u : 0u) |
          (o->m_flags & kObjectPersistent ? 4u : 0u));
    w.U32(uint32_t(o->m_spriteIndex));
    w.U32(uint32_t(o->m_maskIndex));
    w.U32(uint32_t(o->m_depth));
    w.U32(uint32_t(o->m_parentIndex));
    w.String(o->m_name);
    for (int32_t type = 0; type < kEventTypes; ++type) {
      const size_t events = w.Placeholder();
      uint32_t n = 0;
      if (o->m_events != nullptr) {
        EventMap::Entry* entries = o->m_events->Entries();
        for (int32_t i = 0; i < o->m_events->Capacity(); ++i) {
          if (entries[i].hash <= 0 || Event_KeyType(entries[i].key) != type) continue;
          const CEvent* e = entries[i].value;
          const CCode* code = e != nullptr ? e->m_code : nullptr;
          w.U32(uint32_t(Event_KeySubtype(entries[i].key)));
          w.U32(code != nullptr ? uint32_t(code->m_codeIndex) : 0xFFFFFFFFu);
          w.U64(CodeAddress(code));
          w.String(code != nullptr ? code->m_name : nullptr);
          ++n;
        }
      }
      w.Patch(events, n);
    }
    ++count;
  });
  w.Patch(at, count);
}

void WriteScripts(DebugWriter& w) {
  w.U32(kTagScripts);
  const int32_t count = Script_Count();
  w.U32(uint32_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const CScript* s = Script_Get(i);
    const CCode* code = s != nullptr ? s->GetCode() : nullptr;
    const auto* buffer = code != nullptr ? static_cast<const VMBuffer*>(code->m_bytecode) : nullptr;
    if (buffer == nullptr) {
      w.U32(0xFFFFFFFFu);
    } else {
      w.U32(uint32_t(code->m_codeIndex) & 0x7FFFFFFFu);
      w.U64(reinterpret_cast<uintptr_t>(buffer->m_code));
      w.U64(reinterpret_cast<uintptr_t>(buffer->m_code) + uint64_t(uint32_t(buffer->m_startOffset)));
    }
    w.String(s != nullptr ? s->m_name : nullptr);
  }
}

void WriteFunctionsAndVariables(DebugWriter& w) {
  w.U32(kTagFunctions);
  w.U32(uint32_t(Function_Count()));
  for (int32_t i = 0; i < Function_Count(); ++i) w.String(Function_Record(i)->name);
  const size_t at = w.Placeholder();
  const int32_t names = Variable_MemberNameCount();
  uint32_t m = 0;
  for (int32_t i = 0; i < names; ++i) {
    const char* name = Variable_GetMemberName(kFirstUserVariableId + i);
    if (name == nullptr || std::strcmp(name, "<unknown variable>") == 0) continue;
    w.S32(kFirstUserVariableId + i);
    w.String(name);
    ++m;
  }
  w.Patch(at, m);
  g_DebugKnownVariableLimit = kFirstUserVariableId + names;
}

void WriteRoomCode(DebugWriter& w) {
  w.U32(kTagRooms);
  const int32_t count = Room_GetCount();
  w.U32(uint32_t(count > 0 ? count : 0));
  uint32_t named = 0;
  for (int32_t r = 0; r < count; ++r) {
    const CRoom* room = Room_Get(r);
    w.String(room != nullptr ? room->m_name : nullptr);
    const CCode* creation = room != nullptr ? room->m_pCreationCode : nullptr;
    if (creation != nullptr) {
      w.U32(uint32_t(creation->m_codeIndex));
      w.U64(CodeAddress(creation));
    } else {
      w.U32(0xFFFFFFFFu);
    }
    const size_t at = w.Placeholder();
    uint32_t n = 0;
    if (room != nullptr)
      for (const RoomInstanceEntry& e : room->m_instanceEntries) {
        if (e.id < 0 || e.creationCode == -1) continue;
        const CCode* code = Code_GetEntry(e.creationCode);
        if (code == nullptr) continue;
        w.U32(uint32_t(code->m_codeIndex));
        w.U64(CodeAddress(code));
        // The debug-information file names them one record after another over all rooms.
        w.String(DebugInfo_InstanceCodeName(named++));
        w.U32(uint32_t(e.id));
        ++n;
      }
    w.Patch(at, n);
  }
}

void WriteTimelines(DebugWriter& w) {
  w.U32(kTagTimelines);
  const int32_t count = TimeLine_Count();
  w.U32(uint32_t(count > 0 ? count : 0));
  int32_t found = 0;
  for (int32_t index = 0; found < count && index < kTimelineSlotLimit; ++index) {
    const CTimeLine* t = TimeLine_Find(index);
    if (t == nullptr) continue;
    ++found;
    w.String(TimeLine_GetName(index));
    const int32_t moments = t->GetMomentCount();
    w.U32(uint32_t(moments));
    for (int32_t m = 0; m < moments; ++m) {
      w.U32(uint32_t(t->GetMomentTime(m)));
      const uintptr_t action = t->GetEvent(m);
      // An even entry is the moment's event; an odd one names a script.
      const CCode* code = nullptr;
      if (action != 0 && (action & 1) == 0) {
        code = reinterpret_cast<const CEvent*>(action)->m_code;
      } else if (action != 0) {
        const CScript* s = Script_Get(int32_t(action >> 1));
        code = s != nullptr ? s->GetCode() : nullptr;
      }
      w.U32(code != nullptr ? uint32_t(code->m_codeIndex) : 0xFFFFFFFFu);
      w.U64(CodeAddress(code));
    }
  }
}

}  // namespace

void Debug_WriteDataDescription(std::vector<uint8_t>& out) {
  out.clear();
  DebugWriter w(out);
  w.U32(Debug_PacketMagic);
  w.U32(0);
  w.U32(2);
  w.U32(kTagHeader);
  w.U32(kFormatVersion);
  w.U32(0);
  WriteCodeEntries(w);
  WriteObjects(w);
  WriteScripts(w);
  WriteFunctionsAndVariables(w);
  WriteRoomCode(w);
  WriteTimelines(w);
  w.Patch(4, uint32_t(out.size()));
}

void Debug_SendDataDescription(tdSocket* socket) {
  Debug_WriteDataDescription(g_DebugLink.reply);
  Debug_SendReply(socket, g_DebugLink.reply);
}
