// Rollback_Listener: the engine's session listener: game states saved, loaded, printed and compared,
// the frame run on request, and session events turned into Rollback Events (Other 78).
#include <cstring>
#include <vector>

#include "room/Room_Class.h"
#include "room/Room_Run.h"
#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Main.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "data/IBuffer.h"
#include "draw/Sprite_Class.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Game.h"
#include "net/rollback/Rollback_Input.h"
#include "net/rollback/Rollback_StateDiff.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

constexpr const char kSourcePath[] = "net/rollback/Rollback_Listener";
// This is the starting capacity only: the buffer is of the growing kind, so a state longer than
// 128 bytes still fits.
constexpr int32_t kStateBufferStart = 128;
// LogGameState breaks the line after bytes 31, 63 and so on.
constexpr int32_t kSummaryBytesPerLine = 32;

// The text of an event's data from byte `at`, bounded by the record.
std::string EventText(const RollbackEvent& event, size_t at) {
  const char* text = reinterpret_cast<const char*>(event.data) + at;
  // strnlen stops at the first NUL or at the end of data, so text that fills the array without a
  // terminator is still read within it. `at` must not be larger than the array, because the
  // subtraction is unsigned.
  return std::string(text, strnlen(text, sizeof event.data - at));
}

void AddPlayer(TdObjectBase* s, int32_t player) { s->AddReal("player_id", player, 0); }

// Reads four bytes at the current position, so it must be called straight after the 8-byte frame
// number has been read.
int32_t RoomIndexOf(IBuffer* b) {
  int32_t room = 0;
  b->ReadData(&room, 4, 1);
  return room;
}

// Removes every managed instance of the room at once, as a state without an id list expects.
void RemoveManagedInstances() {
  // The instances are gathered first and destroyed in a second pass, so the iterator does not walk
  // lists while destruction changes them.
  std::vector<CInstance*> managed;
  InstanceIterator it;
  it.Init(kTargetAll, nullptr, nullptr, false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    auto* i = static_cast<CInstance*>(o);
    // The kind test comes first, so the instance flags are looked at only on real instances.
    if (o->m_kind == kObjInstance && (i->m_Instflags & kInstManaged) && !(i->m_Instflags & kInstRemoved))
      managed.push_back(i);
  }
  for (CInstance* i : managed) {
    i->m_Instflags &= ~kInstPersistent;
    g_RollbackNeighbours.destroyInstances(i, i, kTargetSelf, false, true);
  }
  // Flushing here takes the destroyed instances out of the room before LoadGameState goes on to
  // read the saved ones.
  Room_RemoveDestroyedInstances();
}

}  // namespace

namespace Rollback {

// A size of zero or less still asks for one byte. Blocks from here are released through
// FreeBuffer, which uses the same memory manager.
void* QVSessionListener::AllocBuffer(int32_t size) {
  return MemoryManager::Alloc(uint64_t(size > 0 ? size : 1), kSourcePath, __LINE__, false);
}
void QVSessionListener::FreeBuffer(void* bytes) { MemoryManager::Free(bytes); }

// The state is laid out as frame number (8 bytes), room index (4 bytes), instances, previous
// inputs, random state. LoadGameState and Rollback_PrintStateSummary read it in the same order
// with no tags between the sections, so a change here must be made in both. The caller receives a
// block from AllocBuffer.
bool QVSessionListener::SaveGameState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) {
  RollbackContext& c = Rollback_Context();
  IBuffer b(kStateBufferStart, eBuffer_Grow, 1);
  const uint64_t frame = uint64_t(c.currentFrame);
  b.WriteData(&frame, 8, 1);
  const int32_t room = Run_RoomIndex;
  b.WriteData(&room, 4, 1);
  // The position is 12 here, after the frame and room, so words[12] gets the length of the
  // instance section alone.
  const int32_t start = b.m_Position;
  int32_t count = 0;
  // A failure returns before *state and *size are set, so the caller has no block to release.
  if (!Rollback_SaveInstances(&b, ids, idsSize, &count)) return false;
  if (c.session) {
    c.session->Info().words[12] = b.m_Position - start;
    c.session->Info().words[13] = count;
  }
  // The length of the inputs is not stored. The reader asks Rollback_GetPreviousInputsSize() for
  // it, so saver and loader must agree on that size or the random state after it is read from the
  // wrong place.
  if (Rollback_GetPreviousInputsSize() > 0)
    b.WriteData(Rollback_GetPreviousInputs(), 1, Rollback_GetPreviousInputsSize());
  RandomState random;
  Random_GetState(&random);
  b.WriteData(&random, 1, int32_t(sizeof random));
  *size = b.m_Position;
  *state = static_cast<uint8_t*>(AllocBuffer(*size));
  // The bytes are copied out because b is a local and its storage does not outlive this call.
  std::memcpy(*state, b.m_pData, size_t(*size));
  return true;
}

// Puts back what SaveGameState wrote, section by section. With an id list, the stored room index
// is read only to move past it; without one, it decides whether the room changes.
bool QVSessionListener::LoadGameState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t) {
  RollbackContext& c = Rollback_Context();
  // The buffer takes a writable pointer, so it works on a private copy and the caller's const
  // bytes stay untouched.
  std::vector<uint8_t> copy(state, state + size);
  IBuffer b(copy.data(), size, false, eBuffer_Fixed, 1);
  uint64_t frame = 0;
  b.ReadData(&frame, 8, 1);
  c.currentFrame = int64_t(frame);
  Run_SetRollbackFrame(c.currentFrame);
  const int32_t room = RoomIndexOf(&b);
  // Without an id list the saved instances cannot be matched to those in the room, so the room is
  // switched if it differs and its managed instances are cleared before the load.
  if (ids == nullptr) {
    if (room != Run_RoomIndex) g_RollbackNeighbours.switchRoom(room);
    RemoveManagedInstances();
  }
  if (!Rollback_LoadInstances(&b, ids)) return false;
  if (Rollback_GetPreviousInputsSize() > 0)
    b.ReadData(Rollback_GetPreviousInputs(), 1, Rollback_GetPreviousInputsSize());
  RandomState random{};
  // The generator is replaced only when the whole record was read; a state that ends early leaves
  // it as it was.
  if (b.ReadData(&random, 1, int32_t(sizeof random)) == int32_t(sizeof random)) Random_SetState(&random);
  return true;
}

namespace {
// Moves a result of the memory manager into a block from AllocBuffer, so the session can release
// it with FreeBuffer. It takes ownership of `result` and frees it on both paths; on failure the
// outputs are not set.
bool CopyResult(uint8_t* result, int32_t resultSize, uint8_t** out, int32_t* outSize, QVSessionListener* self) {
  if (result == nullptr || resultSize == 0) {
    MemoryManager::Free(result);
    return false;
  }
  *out = static_cast<uint8_t*>(self->AllocBuffer(resultSize));
  std::memcpy(*out, result, size_t(resultSize));
  *outSize = resultSize;
  MemoryManager::Free(result);
  return true;
}
}  // namespace

// Compresses the whole state, from offset 0 for `size` bytes. An empty or null result is reported
// as false by CopyResult.
bool QVSessionListener::CompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) {
  std::vector<uint8_t> copy(state, state + size);
  IBuffer b(copy.data(), size, false, eBuffer_Fixed, 1);
  int32_t resultSize = 0;
  uint8_t* result = b.Compress(0, size, &resultSize);
  return CopyResult(result, resultSize, out, outSize, this);
}

// The unpacked length is not passed in; Decompress reports it through resultSize.
bool QVSessionListener::DecompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) {
  std::vector<uint8_t> copy(state, state + size);
  IBuffer b(copy.data(), size, false, eBuffer_Fixed, 1);
  int32_t resultSize = 0;
  uint8_t* result = b.Decompress(&resultSize);
  return CopyResult(result, resultSize, out, outSize, this);
}

// Prints the state twice: first decoded by Rollback_PrintStateSummary, then as raw hexadecimal
// bytes.
bool QVSessionListener::LogGameState(const char*, const uint8_t* state, int32_t size) {
  DebugConsole->Output("--------------------------\n");
  Rollback_PrintStateSummary(state, size);
  DebugConsole->Output("\n");
  for (int32_t i = 0; i < size; ++i) {
    DebugConsole->Output("%02x ", state[i]);
    if (i % kSummaryBytesPerLine == kSummaryBytesPerLine - 1) DebugConsole->Output("\n");
  }
  DebugConsole->Output("\n--------------------------\n");
  return false;
}

// This only reports: the result is true whether or not the two states differ.
bool QVSessionListener::CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) {
  Rollback_StateDiff diff;
  diff.Report(a, sizeA, b, sizeB);
  return true;
}

bool QVSessionListener::AdvanceFrame() { return Rollback_AdvanceFrame(); }

// Once the game runs the answer is true without a look at the sprites. Before that, one registered
// player without an entry in `players`, or without a sprite, makes it false; with no registered
// players it is true.
bool QVSessionListener::ArePlayerAvatarsLoaded() {
  RollbackContext& c = Rollback_Context();
  if (c.gameRunning) return true;
  for (const auto& [player, id] : c.playerObjects) {
    (void)id;
    auto it = c.players.find(player);
    const CSprite* avatar = it == c.players.end() ? nullptr : Sprite_Data(it->second.avatarSprite);
    // A sprite of 1 by 1 pixel counts as not loaded yet, the same as no sprite at all.
    if (avatar == nullptr || (avatar->width == 1 && avatar->height == 1)) return false;
  }
  return true;
}

// Updates the context for a session event and fills a struct that the game's handlers can read.
// Cases that break go on to the end, where the struct is published and the game event raised.
// Running and 1005 return early: they raise no game event and must pop the root themselves.
bool QVSessionListener::OnEvent(const RollbackEvent& event) {
  RollbackContext& c = Rollback_Context();
  TdObjectBase* s = Rollback_NewStruct();
  // The struct is held only by a local until Rollback_SetEvent, so it is rooted to survive a
  // collection while values are added.
  GC_PushRoot(s);
  switch (event.code) {
    case 1000:
      DebugConsole->Output("Connected to player %d.\n", event.player);
      AddPlayer(s, event.player);
      // -1 marks a player who is registered but has no instance yet; the disconnect case tests for
      // it.
      c.playerObjects[event.player] = -1;
      break;
    case 1001: {
      int32_t total = 0;
      // The first four bytes of data hold the total and event.size holds the count. With count 1
      // and total 5 the line prints 20%.
      std::memcpy(&total, event.data, 4);
      // A total of 0 gives no progress figure rather than a division by zero.
      if (event.size == 1)
        DebugConsole->Output("Synchronizing with player %d, progress: %d%%\n", event.player,
                             total != 0 ? 100 / total : 0);
      AddPlayer(s, event.player);
      s->AddReal("count", event.size, 0);
      s->AddReal("total", total, 0);
      break;
    }
    case 1002:
      DebugConsole->Output("Synchronized with player %d.\n", event.player);
      AddPlayer(s, event.player);
      break;
    case Rollback_Event_Running: {
      DebugConsole->Output("Game is running! You are player %u.\n", uint32_t(c.localPlayerId));
      // lateJoin is set by event 1009, so that event has to be handled before this one for a late
      // joiner to be told apart.
      if (!c.lateJoin) c.playerObjects[c.localPlayerId] = -1;
      // In a sync test all player slots from 0 to numPlayers - 1 are registered here, the local
      // one among them.
      if (c.sessionType == kRollbackSyncTest)
        for (int32_t i = 0; i < c.numPlayers; ++i) c.playerObjects[i] = -1;
      // These two session types size the input buffers from the count already in the context;
      // event 1009 does it from the count the server gives.
      if (c.sessionType == kRollbackSinglePlayer || c.sessionType == kRollbackSyncTest)
        Rollback_ResizeInputBuffers(c.numPlayers);
      c.gameRunning = true;
      Run_SetRollbackFrame(c.currentFrame);
      // A fresh start seeds the generator and puts the live managed instances back on image 0, so
      // that whatever was drawn or animated while waiting does not make the players' states
      // differ. A late joiner skips this and keeps the seed and images it has.
      if (!c.lateJoin) {
        Random_SetSeed(uint32_t(c.sessionSeed));
        InstanceIterator it;
        it.Init(kTargetAll, nullptr, nullptr, false);
        for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
          if (o->m_kind != kObjInstance) continue;
          auto* i = static_cast<CInstance*>(o);
          if ((i->m_Instflags & kInstManaged) && !(i->m_Instflags & (kInstRemoved | kInstMarkedForDestroy)))
            i->i_imageindex = 0;
        }
      }
      GC_PopRoots(1);
      return true;
    }
    case 1004: {
      DebugConsole->Output("Disconnected from player %u.\n", uint32_t(event.player));
      auto it = c.playerObjects.find(event.player);
      if (it != c.playerObjects.end()) {
        // The instance is destroyed before the entry is erased, since erasing ends the use of
        // `it`. An id of -1 has no instance to destroy.
        if (it->second != -1) g_RollbackNeighbours.destroyInstances(nullptr, nullptr, it->second, true, false);
        c.playerObjects.erase(it);
      }
      AddPlayer(s, event.player);
      Rollback_SetPlayerStatus(event.player, "DISCONNECTED");
      break;
    }
    case 1005: {
      const double fps = FramePacer::GetFPS(&g_GamePacer);
      // Here event.player carries a number of frames, not a player. Three frames at 60 frames per
      // second give a wait of 50000 microseconds; a rate of zero or less is taken as 30.
      c.waitUntil = Timing_GetMicroseconds() + int64_t(double(event.player) * 1000000.0 / (fps > 0 ? fps : 30.0));
      GC_PopRoots(1);
      return true;
    }
    case 1006:
      DebugConsole->Output("Connection to player %u interrupted, timeout: %d\n", uint32_t(event.player), event.size);
      AddPlayer(s, event.player);
      s->AddReal("timeout", event.size, 0);
      Rollback_SetPlayerStatus(event.player, "INTERRUPTED");
      break;
    case 1007:
      DebugConsole->Output("Connection to player %u resumed.\n", uint32_t(event.player));
      AddPlayer(s, event.player);
      Rollback_SetPlayerStatus(event.player, "RESUMED");
      break;
    case 1008:
      DebugConsole->Output("Game is full!\n");
      // The case still breaks to the common end, so the game is told of the event as well as the
      // reset being requested.
      Rollback_RequestReset();
      break;
    case 1009: {
      DebugConsole->Output("Server says you are player %d of total %d players.\n", event.player, event.size);
      // Running sets the same seed again for players who are not joining late.
      Random_SetSeed(uint32_t(c.sessionSeed));
      AddPlayer(s, event.player);
      s->AddReal("num_players", event.size, 0);
      c.currentFrame = 0;
      int32_t joinFrame = -1;
      // The first four bytes of data hold the frame to join at. A negative value means an ordinary
      // start at frame 0; a value of 240 sets lateJoin and makes 240 the current frame, which
      // Running later passes on.
      std::memcpy(&joinFrame, event.data, 4);
      if (joinFrame >= 0) {
        c.lateJoin = true;
        c.currentFrame = joinFrame;
      }
      c.localPlayerId = event.player;
      c.numPlayers = event.size;
      c.connected = true;
      // The delay, latency and preferences kept in the context are handed to the session here,
      // where the server has given this player a number.
      if (c.session) {
        c.session->SetFrameDelay(c.inputFrameDelay);
        c.session->SetExtraLatency(c.extraNetworkLatency);
        if (c.usePlayerPrefs && c.localPrefs.present)
          c.session->SetPlayerPrefs(c.localPrefs.data, int32_t(c.localPrefs.size));
      }
      // This relies on numPlayers having been set from the event just above.
      Rollback_ResizeInputBuffers(c.numPlayers);
      break;
    }
    case 1010:
      DebugConsole->Output("Client version unsupported\n");
      Rollback_RequestReset();
      break;
    case 1011:
      // The text starts five bytes into data here, but four bytes in for event 1012.
      DebugConsole->Output("Unsupported protocol version. Error: %s\n", EventText(event, 5).c_str());
      Rollback_RequestReset();
      break;
    case 1012:
      DebugConsole->Output("The game has ended. Error: %s\n", EventText(event, 4).c_str());
      g_rollback_mode = false;
      Rollback_IncludeManagedInstances();
      Rollback_RequestReset();
      break;
    case Rollback_Event_Chat: {
      // event.size is the recipient here, with -1 for everyone, so the text length comes from the
      // terminator and is cut to kRollbackChatBytes.
      const std::string text = EventText(event, 0).substr(0, kRollbackChatBytes);
      if (event.size == -1)
        DebugConsole->Output("Received chat message from player %d to everyone: \"%s\".\n", event.player, text.c_str());
      else
        DebugConsole->Output("Received chat message from player %d to %d: \"%s\".\n", event.player, event.size,
                             text.c_str());
      s->AddString("message", text.c_str(), 0);
      s->AddReal("from", event.player, 0);
      s->AddReal("to", event.size, 0);
      break;
    }
    case Rollback_Event_PlayerPrefs: {
      DebugConsole->Output("Preferences set for player %d.\n", event.player);
      RollbackPrefsRecord record;
      record.present = true;
      // The size is clamped before the copy: a negative one becomes 0 and one above
      // kRollbackPrefsBytes becomes that limit.
      record.size = uint32_t(event.size < 0 ? 0 : event.size > kRollbackPrefsBytes ? kRollbackPrefsBytes : event.size);
      std::memcpy(record.data, event.data, record.size);
      RValue prefs;
      RValue_InitUndefined(&prefs);
      Rollback_PrefsToValue(record, &prefs);
      s->AddValue("preferences", &prefs, 0);
      RValue_FreeIfManaged(&prefs);
      AddPlayer(s, event.player);
      // The raw record is kept in the context, while the game's event struct gets the converted
      // value.
      c.playerPrefs[event.player] = record;
      break;
    }
    case 1015:
      DebugConsole->Output("Latency too high, not allowed to join game.\n");
      Rollback_RequestReset();
      break;
    case 1016: {
      DebugConsole->Output("Player %d joined the game.\n", event.player);
      RollbackLayer layer;
      // Without a layer an error is reported and no player object is made, but the event still
      // goes to the game.
      if (!Rollback_FindPlayerLayer(&layer))
        Code_ReportError(
            "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
            "function or create Instances layer.");
      else
        Rollback_CreatePlayerObject(layer, event.player);
      break;
    }
    // A code with no case of its own still reaches the game, with an empty struct.
    default:
      break;
  }
  // The struct is handed over while it is still rooted, and the handlers run after that because
  // they read the event from where it was set.
  Rollback_SetEvent(event.code, s);
  GC_PopRoots(1);
  Event_PerformAll(kEventOther, kOtherRollbackEvent);
  return true;
}

}  // namespace Rollback

// Decodes a state in the order SaveGameState wrote it and prints each section. The instances are
// read as detached ones, and the frame, room and random state go into locals, so printing does not
// load the state into the game.
void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t size) {
  std::vector<uint8_t> copy(bytes, bytes + size);
  IBuffer b(copy.data(), size, false, eBuffer_Fixed, 1);
  uint64_t frame = 0;
  b.ReadData(&frame, 8, 1);
  const int32_t room = RoomIndexOf(&b);
  DebugConsole->Output("** state summary **\n");
  DebugConsole->Output("current frame: %d, current room: %d\n", int32_t(frame), room);
  DebugConsole->Output("size: %d bytes\n\n", size);
  std::vector<CInstance*> instances;
  if (!Rollback_LoadDetachedInstances(&b, &instances)) {
    // Instances read before the failure are still in the list, so they are released on this path
    // too.
    Rollback_FreeDetachedInstances(&instances);
    return;
  }
  DebugConsole->Output("number of instances: %d\n", int32_t(instances.size()));
  for (CInstance* i : instances)
    DebugConsole->Output("- %s, x: %4f, y: %4f\n", Object_GetName(i->i_objectindex), double(i->i_x), double(i->i_y));
  DebugConsole->Output("\n");
  // The length comes from the running game's input size, not from the state, just as in
  // LoadGameState.
  std::vector<uint8_t> inputs(static_cast<size_t>(Rollback_GetPreviousInputsSize()));
  if (!inputs.empty()) b.ReadData(inputs.data(), 1, int32_t(inputs.size()));
  DebugConsole->Output("\ninput data:\n");
  for (uint8_t byte : inputs) DebugConsole->Output("%02x ", byte);
  DebugConsole->Output("\n");
  RandomState random{};
  b.ReadData(&random, 1, int32_t(sizeof random));
  DebugConsole->Output("random state:\n");
  DebugConsole->Output("seed: %d\n", int32_t(random.seed));
  DebugConsole->Output("index: %d\n", int32_t(random.index));
  DebugConsole->Output("state: ");
  for (uint32_t word : random.words) DebugConsole->Output("%04x ", word);
  DebugConsole->Output("\n");
  // The detached instances belong to this function and are kept until here because their names and
  // positions are printed above.
  Rollback_FreeDetachedInstances(&instances);
}
