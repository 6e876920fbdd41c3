// Variable_BuiltIn_Room: getters and setters of the room, view and background builtin variables.
#include "room/Variable_BuiltIn_Room.h"

#include <cmath>
#include <cstring>

#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "room/Room_Run.h"
#include "room/View_Port.h"
#include "core/Value.h"
#include "core/Variable_BuiltIn.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Global.h"

namespace {

// Each builtin variable here is a getter and setter pair that takes an array index and an RValue
// and reads or writes one field of Run_Room, the room now running. Getters hand their number to
// Number; setters convert the script's value with Float, Rounded or RoundedFlag before storing it.
// Views and backgrounds are reached through View and Background, which return null when there is
// no room. Two macros stamp out the pairs that differ only in field and conversion. The Row tables
// near the end tie script names to these functions, and Room_InstallGlobalVariables hands the
// registrar a callback that adds the tables in three separate parts.
constexpr double kNoRoom = -1;
// Read by instance_id for a position that holds no instance; it equals the script constant noone.
constexpr double kNoone = -4;

double Real(const RValue* v) { return RValue_ToReal(v); }
// Narrows to float, so a script can read back a slightly different number: 0.1 returns as about
// 0.100000001.
float Float(const RValue* v) { return float(Real(v)); }
int32_t Rounded(const RValue* v) { return int32_t(std::nearbyint(Real(v))); }  // halves to even
// True from the first value that rounds to 1. 0.5 rounds to 0 and is false, 0.6 rounds to 1 and is
// true, and negative numbers are false.
bool RoundedFlag(const RValue* v) { return std::nearbyint(Real(v)) > 0.5; }

// Returns true so that a getter can set its result and report success in one return statement.
bool Number(RValue* result, double d) {
  RValue_InitReal(result, d);
  return true;
}

// The element of an eight-slot variable: the array index in 0..7, else element 0.
int32_t Slot(int32_t arrayIndex) { return arrayIndex >= 0 && arrayIndex < kRoomViews ? arrayIndex : 0; }

// Views and backgrounds are the current room's; every access checks for one first.
CView* View(int32_t arrayIndex) { return Run_Room != nullptr ? &Run_Room->m_views[Slot(arrayIndex)] : nullptr; }
// The pointer leads into the room that is current now, so callers fetch it anew for each access
// and do not keep it across a room change.
CRoomBackground* Background(int32_t arrayIndex) {
  return Run_Room != nullptr ? &Run_Room->m_backgrounds[Slot(arrayIndex)] : nullptr;
}

// Drawing state follows view writes: the graphics device marks its state changed once it exists.
void MarkStateChanged() {}

// ---- room and game state ----

bool GV_Room(CInstance*, int32_t, RValue* r) { return Number(r, Run_RoomIndex); }
// Asks for a room change through Command_RoomGoto instead of writing Run_RoomIndex, which is what
// the getter reads.
bool SV_Room(CInstance*, int32_t, RValue* v) {
  Command_RoomGoto(Rounded(v));
  return true;
}
bool GV_RoomFirst(CInstance*, int32_t, RValue* r) { return Number(r, Room_First()); }
bool GV_RoomLast(CInstance*, int32_t, RValue* r) { return Number(r, Room_Last()); }

// Without a room this reads -1, not 0, so a script can tell no room from an empty one.
bool GV_InstanceCount(CInstance*, int32_t, RValue* r) {
  return Number(r, Run_Room != nullptr ? Run_Room->m_Active.m_Count : kNoRoom);
}
// Walks the active list from its head, so reading index n costs n steps. Negative indexes and
// those at or past the count give -4 instead of falling back to element 0 as Slot does.
bool GV_InstanceId(CInstance*, int32_t index, RValue* r) {
  if (Run_Room == nullptr || index < 0 || index >= Run_Room->m_Active.m_Count) return Number(r, kNoone);
  CInstance* i = Run_Room->m_Active.m_pFirst;
  // The null test ends the walk if the chain is shorter than m_Count says; the result is then -4
  // as well.
  for (int32_t k = 0; k < index && i != nullptr; ++k) i = i->m_pNextRoom;
  return Number(r, i != nullptr ? double(i->m_id) : kNoone);
}
bool GV_RoomWidth(CInstance*, int32_t, RValue* r) { return Number(r, Run_Room ? Run_Room->m_width : kNoRoom); }
// FollowLegacy and View_WindowToRoomPoint read m_width on each call, so a new width counts from
// their next use.
bool SV_RoomWidth(CInstance*, int32_t, RValue* v) {
  if (Run_Room != nullptr) Run_Room->m_width = Rounded(v);
  return true;
}
bool GV_RoomHeight(CInstance*, int32_t, RValue* r) { return Number(r, Run_Room ? Run_Room->m_height : kNoRoom); }
bool SV_RoomHeight(CInstance*, int32_t, RValue* v) {
  if (Run_Room != nullptr) Run_Room->m_height = Rounded(v);
  return true;
}
// A missing room and a missing caption both read as the empty string, because this variable is
// text and has no -1 case.
bool GV_RoomCaption(CInstance*, int32_t, RValue* r) {
  Code_InitString(r, Run_Room != nullptr && Run_Room->m_caption != nullptr ? Run_Room->m_caption : "");
  return true;
}
// The room owns its caption as a new[] array: the setter frees the old array and stores its own
// copy of the text.
bool SV_RoomCaption(CInstance*, int32_t, RValue* v) {
  if (Run_Room == nullptr) return true;
  delete[] Run_Room->m_caption;
  // Cleared at once because the value may have no text. The caption then stays null, which the
  // getter reads as empty, rather than pointing at freed memory.
  Run_Room->m_caption = nullptr;
  if (const char* text = RValue_StringText(v)) {
    const size_t n = std::strlen(text);
    // One extra byte holds the terminator, which the copy below includes: "abc" has length 3 and
    // takes 4 bytes.
    Run_Room->m_caption = new char[n + 1];
    std::memcpy(Run_Room->m_caption, text, n + 1);
  }
  return true;
}
bool GV_RoomPersistent(CInstance*, int32_t, RValue* r) {
  return Number(r, Run_Room ? double(Run_Room->m_persistent) : kNoRoom);
}
bool SV_RoomPersistent(CInstance*, int32_t, RValue* v) {
  if (Run_Room != nullptr) Run_Room->m_persistent = RoundedFlag(v);
  return true;
}

// ---- views ----

bool GV_ViewEnabled(CInstance*, int32_t, RValue* r) {
  return Number(r, Run_Room ? double(Run_Room->m_enableViews) : kNoRoom);
}
// Turning views off shows in the mappings at the next View_UpdateAll, which then unregisters the
// ports of all the room's views.
bool SV_ViewEnabled(CInstance*, int32_t, RValue* v) {
  if (Run_Room != nullptr) Run_Room->m_enableViews = RoundedFlag(v);
  return true;
}
// The view being updated or drawn; 0 outside the view loop.
bool GV_ViewCurrent(CInstance*, int32_t, RValue* r) { return Number(r, g_ViewCurrent); }

}  // namespace

// Defines one getter and setter pair per view field. The argument write is the conversion applied
// before storing, and after is a statement run on each write, even without a room; (void)0 fills
// its place where there is none. The pairs stay outside the unnamed namespace because the header
// declares several of these setters for other units, and internal linkage would leave those
// declarations undefined.
#define VIEW_FIELD(Name, field, write, after)                                  \
  bool GV_##Name(CInstance*, int32_t index, RValue* r) {                       \
    const CView* view = View(index);                                           \
    return Number(r, view != nullptr ? double(view->field) : kNoRoom);         \
  }                                                                            \
  bool SV_##Name(CInstance*, int32_t index, RValue* v) {                       \
    if (CView* view = View(index)) view->field = write(v);                     \
    after;                                                                     \
    return true;                                                               \
  }
// The conversion decides what a script reads back: view_xview keeps 10.5, while view_xport stores
// 10, since halves go to the even number.
VIEW_FIELD(ViewVisible, visible, RoundedFlag, (void)0)
VIEW_FIELD(ViewXview, xview, Float, MarkStateChanged())
VIEW_FIELD(ViewYview, yview, Float, MarkStateChanged())
VIEW_FIELD(ViewWview, wview, Float, MarkStateChanged())
VIEW_FIELD(ViewHview, hview, Float, MarkStateChanged())
VIEW_FIELD(ViewXport, xport, Rounded, MarkStateChanged())
VIEW_FIELD(ViewYport, yport, Rounded, MarkStateChanged())
VIEW_FIELD(ViewWport, wport, Rounded, MarkStateChanged())
VIEW_FIELD(ViewHport, hport, Rounded, MarkStateChanged())
VIEW_FIELD(ViewAngle, angle, Float, MarkStateChanged())
VIEW_FIELD(ViewHborder, hborder, Rounded, (void)0)
VIEW_FIELD(ViewVborder, vborder, Rounded, (void)0)
VIEW_FIELD(ViewHspeed, hspeed, Rounded, (void)0)
VIEW_FIELD(ViewVspeed, vspeed, Rounded, (void)0)
VIEW_FIELD(ViewObject, object, Rounded, (void)0)
VIEW_FIELD(ViewSurfaceId, surfaceId, Rounded, (void)0)
#undef VIEW_FIELD
// view_camera reads 0 without a room.
bool GV_ViewCamera(CInstance*, int32_t index, RValue* r) {
  // The getter is written out because its value without a room is 0, where the macro would give
  // -1.
  const CView* view = View(index);
  return Number(r, view != nullptr ? view->cameraId : 0);
}
// Only the id is stored. View_UpdateAll looks the camera up by it on the next frame and copies it
// into the port record.
bool SV_ViewCamera(CInstance*, int32_t index, RValue* v) {
  if (CView* view = View(index)) view->cameraId = Rounded(v);
  return true;
}

namespace {

// ---- backgrounds ----

bool GV_BackgroundColour(CInstance*, int32_t, RValue* r) {
  // The cast to unsigned keeps a colour with its top bit set from reading as negative: a stored -1
  // reads as 4294967295.
  return Number(r, Run_Room ? double(uint32_t(Run_Room->m_colour)) : kNoRoom);
}
bool SV_BackgroundColour(CInstance*, int32_t, RValue* v) {
  if (Run_Room != nullptr) Run_Room->m_colour = Rounded(v);
  return true;
}
bool GV_BackgroundShowColour(CInstance*, int32_t, RValue* r) {
  return Number(r, Run_Room ? double(Run_Room->m_showColour) : kNoRoom);
}
bool SV_BackgroundShowColour(CInstance*, int32_t, RValue* v) {
  // The flag is separate from the colour, so switching it off and on again keeps m_colour.
  if (Run_Room != nullptr) Run_Room->m_showColour = RoundedFlag(v);
  return true;
}

// The background counterpart of VIEW_FIELD, without a follow-up statement. One field is itself
// called index, like the slot parameter; this works because the field is always reached through
// background->, while the bare name picks the slot.
#define BACKGROUND_FIELD(Name, field, write)                                          \
  bool GV_##Name(CInstance*, int32_t index, RValue* r) {                              \
    const CRoomBackground* background = Background(index);                                \
    return Number(r, background != nullptr ? double(background->field) : kNoRoom);    \
  }                                                                                   \
  bool SV_##Name(CInstance*, int32_t index, RValue* v) {                              \
    if (CRoomBackground* background = Background(index)) background->field = write(v);    \
    return true;                                                                      \
  }
BACKGROUND_FIELD(BackgroundVisible, visible, RoundedFlag)
BACKGROUND_FIELD(BackgroundForeground, foreground, RoundedFlag)
BACKGROUND_FIELD(BackgroundIndex, index, Rounded)
BACKGROUND_FIELD(BackgroundX, x, Float)
BACKGROUND_FIELD(BackgroundY, y, Float)
BACKGROUND_FIELD(BackgroundHtiled, htiled, RoundedFlag)
BACKGROUND_FIELD(BackgroundVtiled, vtiled, RoundedFlag)
BACKGROUND_FIELD(BackgroundXscale, xscale, Float)
BACKGROUND_FIELD(BackgroundYscale, yscale, Float)
BACKGROUND_FIELD(BackgroundHspeed, hspeed, Float)
BACKGROUND_FIELD(BackgroundVspeed, vspeed, Float)
BACKGROUND_FIELD(BackgroundBlend, blend, Rounded)
BACKGROUND_FIELD(BackgroundAlpha, alpha, Float)
#undef BACKGROUND_FIELD
// The size of the background asset a slot names: there are no background assets yet, so 0.
bool GV_BackgroundWidth(CInstance*, int32_t, RValue* r) { return Number(r, 0); }
bool GV_BackgroundHeight(CInstance*, int32_t, RValue* r) { return Number(r, 0); }

// One script variable. A null set marks a variable that has no setter, such as room_first.
struct Row {
  const char* name;
  BuiltinVarGetter get;
  BuiltinVarSetter set;
};

// The array length is deduced from the table, so a new row needs no count to be updated. Rows are
// added in table order.
template <size_t N>
void AddRows(const Row (&rows)[N]) {
  for (const Row& r : rows) BuiltinVar_Add(r.name, r.get, r.set, false);
}

}  // namespace

// Kept apart from the other two tables because the registrar puts other variables between them;
// moving a row to another table changes the registration order.
void BuiltinVar_AddRoomVariables() {
  static const Row rows[] = {
      {"room", GV_Room, SV_Room},
      {"room_first", GV_RoomFirst, nullptr},
      {"room_last", GV_RoomLast, nullptr},
  };
  AddRows(rows);
}

void BuiltinVar_AddRoomStateVariables() {
  static const Row rows[] = {
      {"instance_count", GV_InstanceCount, nullptr},
      {"instance_id", GV_InstanceId, nullptr},
      {"room_width", GV_RoomWidth, SV_RoomWidth},
      {"room_height", GV_RoomHeight, SV_RoomHeight},
      {"room_caption", GV_RoomCaption, SV_RoomCaption},
  };
  AddRows(rows);
}

// The color and colour spellings share the same functions, so a write through one name is read
// through the other.
void BuiltinVar_AddRoomViewVariables() {
  static const Row rows[] = {
      {"room_persistent", GV_RoomPersistent, SV_RoomPersistent},
      {"background_color", GV_BackgroundColour, SV_BackgroundColour},
      {"background_showcolor", GV_BackgroundShowColour, SV_BackgroundShowColour},
      {"background_colour", GV_BackgroundColour, SV_BackgroundColour},
      {"background_showcolour", GV_BackgroundShowColour, SV_BackgroundShowColour},
      {"background_visible", GV_BackgroundVisible, SV_BackgroundVisible},
      {"background_foreground", GV_BackgroundForeground, SV_BackgroundForeground},
      {"background_index", GV_BackgroundIndex, SV_BackgroundIndex},
      {"background_x", GV_BackgroundX, SV_BackgroundX},
      {"background_y", GV_BackgroundY, SV_BackgroundY},
      {"background_width", GV_BackgroundWidth, nullptr},
      {"background_height", GV_BackgroundHeight, nullptr},
      {"background_htiled", GV_BackgroundHtiled, SV_BackgroundHtiled},
      {"background_vtiled", GV_BackgroundVtiled, SV_BackgroundVtiled},
      {"background_xscale", GV_BackgroundXscale, SV_BackgroundXscale},
      {"background_yscale", GV_BackgroundYscale, SV_BackgroundYscale},
      {"background_hspeed", GV_BackgroundHspeed, SV_BackgroundHspeed},
      {"background_vspeed", GV_BackgroundVspeed, SV_BackgroundVspeed},
      {"background_blend", GV_BackgroundBlend, SV_BackgroundBlend},
      {"background_alpha", GV_BackgroundAlpha, SV_BackgroundAlpha},
      {"view_enabled", GV_ViewEnabled, SV_ViewEnabled},
      {"view_current", GV_ViewCurrent, nullptr},
      {"view_visible", GV_ViewVisible, SV_ViewVisible},
      {"view_xview", GV_ViewXview, SV_ViewXview},
      {"view_yview", GV_ViewYview, SV_ViewYview},
      {"view_wview", GV_ViewWview, SV_ViewWview},
      {"view_hview", GV_ViewHview, SV_ViewHview},
      {"view_xport", GV_ViewXport, SV_ViewXport},
      {"view_yport", GV_ViewYport, SV_ViewYport},
      {"view_wport", GV_ViewWport, SV_ViewWport},
      {"view_hport", GV_ViewHport, SV_ViewHport},
      {"view_angle", GV_ViewAngle, SV_ViewAngle},
      {"view_hborder", GV_ViewHborder, SV_ViewHborder},
      {"view_vborder", GV_ViewVborder, SV_ViewVborder},
      {"view_hspeed", GV_ViewHspeed, SV_ViewHspeed},
      {"view_vspeed", GV_ViewVspeed, SV_ViewVspeed},
      {"view_object", GV_ViewObject, SV_ViewObject},
      {"view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
      {"view_camera", GV_ViewCamera, SV_ViewCamera},
  };
  AddRows(rows);
}

// The callbacks capture nothing and look at Run_Room only when they run, so they can be installed
// before any room exists.
void Room_InstallGlobalVariables() {
  g_GlobalVariableNeighbours.addRoomRows = [](int32_t part) {
    switch (part) {
      case 0:
        BuiltinVar_AddRoomVariables();
        break;
      case 1:
        BuiltinVar_AddRoomStateVariables();
        break;
      // Takes every part other than 0 and 1, so the registrar must ask for just one such part or
      // these rows are added twice.
      default:
        BuiltinVar_AddRoomViewVariables();
        break;
    }
  };
  // The speed belongs to the current room, so without one the write is dropped and not remembered
  // for the next room.
  g_GlobalVariableNeighbours.setRoomSpeed = [](int32_t speed) {
    if (Run_Room != nullptr) Run_Room->m_speed = speed;
  };
}
