// Game_Save: writes the running game as one stream and applies a queued stream at a step's start.
//
// Invariant: at most one load is queued. It is held by buffer index, never by pointer, so a script
// that deletes the buffer before the next step leaves nothing dangling; a file load owns its buffer
// and deletes it once applied.
#include "app/Game_Save.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "room/Camera_Class.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "app/Run_Room.h"
#include "app/Run_Main.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "data/Buffer_Manager.h"
#include "data/Buffer_Value.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "input/IO_VirtualKeys.h"
#include "objects/Collision_Tree.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "vm/Debug_Link.h"

namespace {

constexpr int32_t kSaveBufferBytes = 131072;  // the first block of a save; grows as needed
constexpr int32_t kNoBuffer = -1;

int32_t g_pendingIndex = kNoBuffer;  // the buffer a load reads, -1 when none is queued
bool g_pendingOwned = false;         // a file load: its buffer is deleted after applying
std::string g_roomChangeLoadName;

void PutNumber(IBuffer* b, int32_t type, double d) { b->WriteNumber(type, d); }

void PutText(IBuffer* b, const RefString* text) { b->WriteString(text != nullptr && text->Text() ? text->Text() : ""); }

// The header as read, before it replaces anything.
struct SavedHeader {
  int32_t words[18] = {};
  double health = 0;
  std::string captions[3];
};

// Reads the header with every item checked against the used bytes.
class HeaderReader {
 public:
  explicit HeaderReader(IBuffer* b) : b_(b) {}
  bool Int(int32_t* out) {
    if (!Has(4)) return false;
    std::memcpy(out, b_->m_pData + b_->m_Position, 4);
    b_->m_Position += 4;
    return true;
  }
  bool Real(double* out) {
    if (!Has(8)) return false;
    std::memcpy(out, b_->m_pData + b_->m_Position, 8);
    b_->m_Position += 8;
    return true;
  }
  bool Text(std::string* out) {
    if (!Has(1)) return false;
    const uint8_t* from = b_->m_pData + b_->m_Position;
    const void* nul = std::memchr(from, 0, size_t(b_->m_UsedSize - b_->m_Position));
    if (nul == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(from), size_t(static_cast<const uint8_t*>(nul) - from));
    b_->m_Position += int32_t(out->size()) + 1;
    return true;
  }

 private:
  bool Has(int32_t n) const { return b_->m_Position >= 0 && int64_t(b_->m_Position) + n <= b_->m_UsedSize; }
  IBuffer* b_;
};

// Header items 1-18: eight words, the score caption, two words, the lives caption, health, a word,
// the health caption, three words. words[] keeps the integer items by their item number - 1.
bool ReadHeader(IBuffer* b, SavedHeader* h) {
  HeaderReader r(b);
  for (int k = 0; k < 8; ++k)
    if (!r.Int(&h->words[k])) return false;
  if (h->words[0] != kSaveFormatMark) return false;
  if (!r.Text(&h->captions[0]) || !r.Int(&h->words[9]) || !r.Int(&h->words[10]) || !r.Text(&h->captions[1]))
    return false;
  if (!r.Real(&h->health) || !r.Int(&h->words[13]) || !r.Text(&h->captions[2])) return false;
  for (int k = 15; k < 18; ++k)
    if (!r.Int(&h->words[k])) return false;
  return true;
}

void SetCaption(RefString** slot, const std::string& text) {
  if (*slot != nullptr) RefString::Release(*slot);
  *slot = RefString_New(text.c_str());
}

void ApplyHeader(const SavedHeader& h) {
  RunnerGlobals& g = g_RunnerGlobals;
  // Item 2, the game id, belongs to the game data and stays as the running game has it.
  g_RoomChange = h.words[3];
  g.transitionKind = h.words[4];
  g.score = h.words[5];
  g.showScore = h.words[6] != 0;
  g.showScoreWritten = h.words[7] != 0;
  SetCaption(&g.captionScore, h.captions[0]);
  g.lives = h.words[9];
  g.showLives = h.words[10] != 0;
  SetCaption(&g.captionLives, h.captions[1]);
  g.health = h.health;
  g.showHealth = h.words[13] != 0;
  SetCaption(&g.captionHealth, h.captions[2]);
  g.cursorSprite = h.words[15];
  Run_SetDrawnFrames(h.words[16]);
  g_DrawEnabled = h.words[17] != 0;
}

bool WriteStream(IBuffer* b) {
  Game_SaveHeader(b);
  Variable_SaveGlobals(b);
  g_CM.Save(b);
  if (!Run_SerialiseRooms(b)) return false;
  IO_SaveVirtualKeys(b);
  if (Debug_RecordsEvents()) Debug_AddEvent(Debug_Event_Game, "Save game");
  return true;
}

// Walks the whole stream from the buffer's start without changing the game. A file holds the
// stream alone, so bytes after it are damage too; a script's buffer may hold more.
bool CheckStream(IBuffer* b, bool wholeBuffer) {
  b->m_Position = 0;
  SavedHeader header;
  if (!ReadHeader(b, &header) || !Variable_CheckSavedGlobals(b) || !CCameraManager::Check(b) ||
      !Run_CheckSavedRooms(b, header.words[2]) ||
      !IO_LoadVirtualKeys(b, true))
    return false;
  return !wholeBuffer || b->m_Position == b->m_UsedSize;
}

void DropPending() {
  if (g_pendingOwned && g_pendingIndex != kNoBuffer) Buffer_Delete(g_pendingIndex);
  g_pendingIndex = kNoBuffer;
  g_pendingOwned = false;
}

// The header's room index, kept by Game_LoadHeader for Game_LoadRooms.
int32_t g_loadedRoom = -1;

}  // namespace

void Game_SaveHeader(IBuffer* b) {
  const RunnerGlobals& g = g_RunnerGlobals;
  for (double v : {double(kSaveFormatMark), double(GameData_Header().gameId), double(Run_RoomIndex), double(g_RoomChange),
                   double(g.transitionKind), double(g.score), double(g.showScore), double(g.showScoreWritten)})
    PutNumber(b, eBuffer_S32, v);
  PutText(b, g.captionScore);
  PutNumber(b, eBuffer_S32, g.lives);
  PutNumber(b, eBuffer_S32, g.showLives);
  PutText(b, g.captionLives);
  PutNumber(b, eBuffer_F64, g.health);
  PutNumber(b, eBuffer_S32, g.showHealth);
  PutText(b, g.captionHealth);
  PutNumber(b, eBuffer_S32, g.cursorSprite);
  PutNumber(b, eBuffer_S32, Run_GetDrawnFrames());
  PutNumber(b, eBuffer_S32, g_DrawEnabled);
}

bool Game_LoadHeader(IBuffer* b) {
  SavedHeader header;
  if (!ReadHeader(b, &header)) return false;
  ApplyHeader(header);
  g_loadedRoom = header.words[2];
  return true;
}

bool Game_LoadRooms(IBuffer* b) {
  const bool ok = Run_DeserialiseRooms(b, g_loadedRoom);
  if (ok) Room_SetScreenSize();  // the restored current room's screen size
  CollisionTree_Rebuild(true);
  g_CM.BindViewCameras();  // the restored room's views name cameras of the restored table
  return ok;
}

bool Game_Save(const char* name) {
  const int32_t index = Buffer_Create(kSaveBufferBytes, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(index);
  bool ok = b != nullptr && WriteStream(b);
  if (ok) ok = LoadSave_WriteSaveFile(name, b->m_pData, b->m_Position);
  if (b != nullptr) Buffer_Delete(index);
  if (!ok) DebugConsole->Output("WARNING: Game save failed, %s not written\n", name != nullptr ? name : "(null)");
  return ok;
}

bool Game_SaveBuffer(int32_t index) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) return false;
  // A save that fails (a room that cannot be saved, whose report may throw) leaves the buffer as it
  // was: its position, its used size and the used bytes it wrote over (a wrapping buffer's included).
  struct Restore {
    IBuffer* b;
    int32_t position = b->m_Position;
    int32_t used = b->m_UsedSize;
    std::vector<uint8_t> bytes{b->m_pData, b->m_pData + std::max(used, 0)};
    bool saved = false;
    ~Restore() {
      if (saved) return;
      if (!bytes.empty()) std::memcpy(b->m_pData, bytes.data(), bytes.size());
      b->m_Position = position;
      b->m_UsedSize = used;
    }
  } restore{b};
  restore.saved = WriteStream(b);
  return restore.saved;
}

void Game_Load(const char* name) {
  if (name == nullptr) {
    DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
    return;
  }
  std::string path = LoadSave_ResolvedSaveToRead(name);
  if (path.empty() || !LoadSave_FileExists(path.c_str())) {
    path = LoadSave_ResolvedBundle(name);
    if (!path.empty() && !LoadSave_FileExists(path.c_str())) path.clear();
  }
  int32_t size = 0;
  void* bytes = path.empty() ? nullptr : LoadSave_ReadWholeFile(path.c_str(), &size);
  if (bytes == nullptr) {
    DebugConsole->Output("WARNING: Game load failed, %s not found\n", path.c_str());
    return;
  }
  if (g_pendingIndex != kNoBuffer) {
    DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    MemoryManager::Free(bytes);
    return;
  }
  const int32_t index = Buffer_CreateFromData(bytes, size, true, eBuffer_Grow, 1);
  if (Buffer_Get(index) == nullptr) {
    DebugConsole->Output("WARNING: No buffer available for %d\n", index);
    return;
  }
  g_pendingIndex = index;
  g_pendingOwned = true;
  if (Debug_RecordsEvents()) Debug_AddEvent(Debug_Event_Game, "Load game");
}

bool Game_LoadBuffer(int32_t index) {
  if (g_pendingIndex != kNoBuffer) {
    DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  if (Buffer_Get(index) == nullptr) {
    DebugConsole->Output("WARNING: No buffer available for %d\n", index);
    return false;
  }
  g_pendingIndex = index;
  g_pendingOwned = false;
  if (Debug_RecordsEvents()) Debug_AddEvent(Debug_Event_Game, "Load game");
  return true;
}

bool Game_ApplyPendingLoad() {
  if (g_pendingIndex == kNoBuffer) return false;
  // The queue is emptied even when a block reports an error ("Save game format has changed"
  // raises one): the next step must not meet the same load again.
  struct DropOnExit {
    ~DropOnExit() { DropPending(); }
  } drop;
  IBuffer* b = Buffer_Get(g_pendingIndex);
  if (b == nullptr) {
    DebugConsole->Output("WARNING: No buffer available for %d\n", g_pendingIndex);
    return false;
  }
  if (!CheckStream(b, g_pendingOwned)) {
    DebugConsole->Output("WARNING: Game load failed, the saved game is damaged\n");
    return false;
  }
  b->m_Position = 0;
  return Game_LoadHeader(b) && Variable_LoadGlobals(b) && g_CM.Load(b) && Game_LoadRooms(b) && IO_LoadVirtualKeys(b);
}

void Game_ClearPendingLoad() { DropPending(); }

void Game_SetRoomChangeLoadName(const char* name) { g_roomChangeLoadName = name != nullptr ? name : ""; }
const char* Game_RoomChangeLoadName() { return g_roomChangeLoadName.empty() ? nullptr : g_roomChangeLoadName.c_str(); }

// ---- builtins ----

namespace {

void F_GameSave(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitBool(result, Game_Save(Code_GetArgString(args, 0)));
}
void F_GameLoad(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Game_Load(Code_GetArgString(args, 0)); }
void F_GameSaveBuffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitBool(result, Game_SaveBuffer(Code_GetArgInt32(args, 0)));
}
void F_GameLoadBuffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitBool(result, Game_LoadBuffer(Code_GetArgInt32(args, 0)));
}

}  // namespace

void InitSaveGameFunctions() {
  Function_Add("game_save", F_GameSave, 1, true);
  Function_Add("game_load", F_GameLoad, 1, true);
  Function_Add("game_save_buffer", F_GameSaveBuffer, 1, true);
  Function_Add("game_load_buffer", F_GameLoadBuffer, 1, true);
}
