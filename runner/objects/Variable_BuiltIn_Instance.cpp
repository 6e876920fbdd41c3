// Variable_BuiltIn_Instance: getters and setters of the builtin instance variables.
#include "objects/Variable_BuiltIn_Instance.h"

#include <cmath>
#include <cstdint>

#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/Variable_BuiltIn_Global.h"

namespace {

using Getter = BuiltinVarGetter;
using Setter = BuiltinVarSetter;

// Instance variables need an instance: a struct as self has none of these fields.
CInstance* Self(CInstance* object, const char* name) {
  // The null test comes first because the kind is read through the pointer. The cast to the common
  // base lets the kind be read before it is known that the object really is an instance, so no
  // instance field may be touched above this check.
  if (object == nullptr || reinterpret_cast<TdObjectBase*>(object)->m_kind != kObjInstance) {
    Code_ReportError("built in variable %s needs an instance, not a struct", name);
    // Callers turn this null into a false return and leave the result or the field as it was, so
    // the error is reported once, here.
    return nullptr;
  }
  // From here on the pointer may be used as a full instance.
  return object;
}

// Full double precision, for the values that are truncated or rounded to whole numbers without
// passing through a float first.
double Real(const RValue* v) { return RValue_ToReal(v); }
// Values bound for the float fields are narrowed here, so what a script writes is not exactly what
// it reads back: 0.1 comes back as about 0.100000001.
float Float(const RValue* v) { return static_cast<float>(Real(v)); }
// With halves going to the even neighbour, 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. For the flag
// setters this means that 0.5 still counts as off, while 0.6 rounds to 1 and counts as on.
double RoundEven(double d) { return std::nearbyint(d); }  // the default mode rounds halves to even

// Returns true so that a getter can store its number and report success in one return statement.
bool Number(RValue* result, double d) {
  RValue_InitReal(result, d);
  return true;
}

// Changes only the given bits of the shared flag word; the other flags of the instance keep their
// state.
void SetFlag(CInstance* self, uint32_t flag, bool on) {
  if (on) self->m_Instflags |= flag;
  else self->m_Instflags &= ~flag;
}

// An index outside 0 .. kAlarmCount - 1 falls back to slot 0, so alarm[-1] reads and writes the
// same timer as alarm[0] and the array is never indexed outside its bounds.
int32_t AlarmIndex(int32_t arrayIndex) { return (arrayIndex >= 0 && arrayIndex < kAlarmCount) ? arrayIndex : 0; }

// Getter and setter of a variable that only reads and writes one field of the instance.
#define INSTANCE_GETTER(Name, label, expr)                      \
  bool GV_##Name(CInstance* object, int32_t, RValue* result) {  \
    CInstance* self = Self(object, label);                      \
    if (self == nullptr) return false;                          \
    return Number(result, static_cast<double>(expr));           \
  }
// The statement is pasted into the body and may use self and value, which are both valid by then.
// A statement with a comma outside parentheses must be wrapped in its own pair, or the
// preprocessor takes the comma for the start of another macro argument.
#define INSTANCE_SETTER(Name, label, stmt)                          \
  bool SV_##Name(CInstance* object, int32_t, RValue* value) {       \
    CInstance* self = Self(object, label);                          \
    if (self == nullptr) return false;                              \
    stmt;                                                           \
    return true;                                                    \
  }
// The masked bit is turned into 1 or 0, so a script never sees the flag's own bit value. A flag
// that has only this line and no setter is read-only for scripts.
#define INSTANCE_FLAG(Name, label, flag) INSTANCE_GETTER(Name, label, (self->m_Instflags & (flag)) != 0 ? 1 : 0)

// Writing one coordinate goes through SetPosition with the other one passed unchanged, and the
// speed and direction variables also go through methods of the instance. The previous and start
// positions, friction and gravity are plain stores. A new variable has to pick the right one of
// the two forms, since a plain store skips whatever the method does besides.
INSTANCE_GETTER(X, "x", self->i_x)
INSTANCE_SETTER(X, "x", self->SetPosition(Float(value), self->i_y))
INSTANCE_GETTER(Y, "y", self->i_y)
INSTANCE_SETTER(Y, "y", self->SetPosition(self->i_x, Float(value)))
INSTANCE_GETTER(Xprevious, "xprevious", self->i_xprevious)
INSTANCE_SETTER(Xprevious, "xprevious", self->i_xprevious = Float(value))
INSTANCE_GETTER(Yprevious, "yprevious", self->i_yprevious)
INSTANCE_SETTER(Yprevious, "yprevious", self->i_yprevious = Float(value))
INSTANCE_GETTER(Xstart, "xstart", self->i_xstart)
INSTANCE_SETTER(Xstart, "xstart", self->i_xstart = Float(value))
INSTANCE_GETTER(Ystart, "ystart", self->i_ystart)
INSTANCE_SETTER(Ystart, "ystart", self->i_ystart = Float(value))
INSTANCE_GETTER(Hspeed, "hspeed", self->i_hspeed)
INSTANCE_SETTER(Hspeed, "hspeed", self->SetHspeed(Float(value)))
INSTANCE_GETTER(Vspeed, "vspeed", self->i_vspeed)
INSTANCE_SETTER(Vspeed, "vspeed", self->SetVspeed(Float(value)))
INSTANCE_GETTER(Direction, "direction", self->i_direction)
INSTANCE_SETTER(Direction, "direction", self->SetDirection(Float(value)))
INSTANCE_GETTER(Speed, "speed", self->i_speed)
INSTANCE_SETTER(Speed, "speed", self->SetSpeed(Float(value)))
INSTANCE_GETTER(Friction, "friction", self->i_friction)
INSTANCE_SETTER(Friction, "friction", self->i_friction = Float(value))
INSTANCE_GETTER(Gravity, "gravity", self->i_gravity)
INSTANCE_SETTER(Gravity, "gravity", self->i_gravity = Float(value))
INSTANCE_GETTER(GravityDirection, "gravity_direction", self->i_gravitydir)
INSTANCE_SETTER(GravityDirection, "gravity_direction", self->i_gravitydir = Float(value))
INSTANCE_FLAG(InCollisionTree, "in_collision_tree", kInstInTree)
INSTANCE_GETTER(ObjectIndex, "object_index", self->i_objectindex)

// A plain struct has no id: it reads -1. An instance reads a reference to itself.
bool GV_Id(CInstance* object, int32_t, RValue* result) {
  // The kind is tested here and not through Self, because Self would report an error where this
  // variable has a valid answer for a struct.
  TdObjectBase* o = reinterpret_cast<TdObjectBase*>(object);
  if (o == nullptr || o->m_kind != kObjInstance) return Number(result, -1);
  // The upper half is a fixed pattern and the lower half holds the id: id 100001 (0x186A1) gives
  // 0x7FF80000000186A1. The cast to unsigned matters for a negative id, whose sign bits would
  // otherwise spread over the upper half when it is widened to 64 bits.
  result->v64 = (int64_t(0x7FF80000) << 32) | uint32_t(object->m_id);
  result->flags = 0;
  // The kind is what makes a reader take the 64 bits as a reference and not as a double, so
  // payload and kind have to be written together.
  result->kind = kKindRef;
  return true;
}

// One of the few variables here that use the array index; most accessors leave that parameter
// unnamed.
bool GV_Alarm(CInstance* object, int32_t arrayIndex, RValue* result) {
  CInstance* self = Self(object, "alarm");
  if (self == nullptr) return false;
  return Number(result, self->timer[AlarmIndex(arrayIndex)]);
}
bool SV_Alarm(CInstance* object, int32_t arrayIndex, RValue* value) {
  CInstance* self = Self(object, "alarm");
  if (self == nullptr) return false;
  // The fraction is cut off towards zero, not rounded as for the index variables: 2.9 sets 2 and
  // -0.5 sets 0.
  self->timer[AlarmIndex(arrayIndex)] = static_cast<int32_t>(std::trunc(Real(value)));
  return true;
}

// The getter only tests the flag; the setter is written out because solidity also decides whether
// the instance has to stay in the collision tree.
INSTANCE_FLAG(Solid, "solid", kInstSolid)
bool SV_Solid(CInstance* object, int32_t, RValue* value) {
  CInstance* self = Self(object, "solid");
  if (self == nullptr) return false;
  // The value is rounded before the test, so 0.4 is not solid and -1 is.
  if (RoundEven(Float(value)) != 0) {
    self->m_Instflags |= kInstSolid;
    // Turning solid on does not insert into the tree here; the instance is only marked dirty.
    self->MarkDirty();
    return true;
  }
  self->m_Instflags &= ~kInstSolid;
  // The flag is already cleared at this point, so only the object's own needs are left to check.
  // An instance without an object counts as having none.
  const uint32_t objectFlags = self->m_pObject != nullptr ? self->m_pObject->m_flags : 0;
  // The instance leaves the tree only if nothing else needs it there: the tree is not holding all
  // objects, and its object has no collision events and is not marked as queried. An instance
  // whose object has collision events therefore stays in the tree after solid is set to 0.
  if (!CollisionTree_AllObjects() &&
      (objectFlags & (kObjectCollisionEvents | kObjectCollisionQueried)) == 0) {
    CollisionTree_Remove(self);
  }
  return true;
}
// These setters test for a rounded value other than 0, so -1 turns visible or persistent on. The
// timeline flags further down test for more than 0.5 instead, and there -1 turns the flag off.
INSTANCE_FLAG(Visible, "visible", kInstVisible)
INSTANCE_SETTER(Visible, "visible", SetFlag(self, kInstVisible, RoundEven(Float(value)) != 0))
INSTANCE_FLAG(Managed, "managed", kInstManaged)
INSTANCE_FLAG(Persistent, "persistent", kInstPersistent)
INSTANCE_SETTER(Persistent, "persistent", SetFlag(self, kInstPersistent, RoundEven(Float(value)) != 0))

// A changed depth queues the instance once for the move to the layer of its new depth.
INSTANCE_GETTER(Depth, "depth", self->i_depth)
bool SV_Depth(CInstance* object, int32_t, RValue* value) {
  CInstance* self = Self(object, "depth");
  if (self == nullptr) return false;
  // Narrowed before the comparison, so that writing the same depth again is seen as no change.
  // Compared as a double, 0.1 would differ from the stored float each time and queue the instance
  // again.
  const float depth = Float(value);
  if (depth != self->i_depth) {
    // The field takes the new depth at once and only the change of layer waits, so a script reads
    // its own write back immediately. Of several writes before the list is worked off, the last
    // one is what the field holds.
    self->i_depth = depth;
    InstanceList_AddUnique(&g_InstanceDepthChangeList, self);
  }
  return true;
}

// A box side read right after a move is the recomputed one.
float BoxSide(CInstance* self, int32_t side) {
  // Reading a box side can therefore change the instance: the box is computed again while the
  // dirty flag is set, and later reads use the stored sides.
  if (self->m_Instflags & kInstBBoxDirty) self->ComputeBoundingBox(true);
  return self->i_bbox[side];
}
// The box is stored as left, top, right, bottom, so right is side 2 and top is side 1, although
// the variables are listed as left, right, top, bottom.
INSTANCE_GETTER(BboxLeft, "bbox_left", BoxSide(self, 0))
INSTANCE_GETTER(BboxRight, "bbox_right", BoxSide(self, 2))
INSTANCE_GETTER(BboxTop, "bbox_top", BoxSide(self, 1))
INSTANCE_GETTER(BboxBottom, "bbox_bottom", BoxSide(self, 3))

// Sprite sizes and origins scaled by the instance; 0 without a sprite.
const CSprite* SpriteOf(const CInstance* self) { return Sprite_Data(self->i_spriteindex); }
// The sign of the scale is kept: a sprite 32 wide with image_xscale -2 reads as -64. The rotation
// of the instance plays no part, unlike a size taken from the bounding box. The sprite is tested
// before its fields are read because the lookup can give null.
INSTANCE_GETTER(SpriteWidth, "sprite_width", SpriteOf(self) ? float(SpriteOf(self)->width) * self->i_imagescalex : 0.0f)
INSTANCE_GETTER(SpriteHeight, "sprite_height",
                SpriteOf(self) ? float(SpriteOf(self)->height) * self->i_imagescaley : 0.0f)
INSTANCE_GETTER(SpriteXoffset, "sprite_xoffset",
                SpriteOf(self) ? float(SpriteOf(self)->xOrigin) * self->i_imagescalex : 0.0f)
INSTANCE_GETTER(SpriteYoffset, "sprite_yoffset",
                SpriteOf(self) ? float(SpriteOf(self)->yOrigin) * self->i_imagescaley : 0.0f)

INSTANCE_GETTER(SpriteIndex, "sprite_index", self->i_spriteindex)
INSTANCE_SETTER(SpriteIndex, "sprite_index", self->SetSpriteIndex(RValue_ToInt32(value)))
INSTANCE_GETTER(ImageIndex, "image_index", self->GetImageIndex())
INSTANCE_SETTER(ImageIndex, "image_index", self->i_imageindex = Float(value))
INSTANCE_GETTER(ImageSingle, "image_single", self->i_imagespeed != 0 ? -1.0f : self->GetImageIndex())
bool SV_ImageSingle(CInstance* object, int32_t, RValue* value) {
  // The counterpart of the getter above, which gives -1 while the image speed is not 0 and the
  // current image otherwise.
  CInstance* self = Self(object, "image_single");
  if (self == nullptr) return false;
  const float v = Float(value);
  if (v < 0) {
    // A negative value starts the animation at speed 1, whatever the speed was before, and keeps
    // the current image. Reading the variable then gives -1 again.
    self->i_imagespeed = 1;
  } else {
    // Zero or more shows one fixed image: writing 3 sets the index to 3 and the speed to 0, and
    // with the speed at 0 the getter reports the image instead of -1.
    self->i_imageindex = v;
    self->i_imagespeed = 0;
  }
  return true;
}
// Alpha and blend are stored first and the untransformed flag is updated after, so that the update
// sees the new value; the outer parentheses keep the two steps together as one macro argument.
// Mask, path end action and timeline index are rounded with halves to even before they become
// integers, so 2.5 selects 2.
INSTANCE_GETTER(ImageNumber, "image_number", self->GetImageNumber())
INSTANCE_GETTER(ImageXscale, "image_xscale", self->i_imagescalex)
INSTANCE_SETTER(ImageXscale, "image_xscale", self->SetImageXscale(Float(value)))
INSTANCE_GETTER(ImageYscale, "image_yscale", self->i_imagescaley)
INSTANCE_SETTER(ImageYscale, "image_yscale", self->SetImageYscale(Float(value)))
INSTANCE_GETTER(ImageAngle, "image_angle", self->i_imageangle)
INSTANCE_SETTER(ImageAngle, "image_angle", self->SetImageAngle(Float(value)))
INSTANCE_GETTER(ImageAlpha, "image_alpha", self->i_imagealpha)
INSTANCE_SETTER(ImageAlpha, "image_alpha", (self->i_imagealpha = Float(value), self->UpdateUntransformedFlag()))
INSTANCE_GETTER(ImageBlend, "image_blend", self->i_imageblend)
INSTANCE_SETTER(ImageBlend, "image_blend",
                (self->i_imageblend = Code_GetArgUInt32(value, 0), self->UpdateUntransformedFlag()))
INSTANCE_GETTER(ImageSpeed, "image_speed", self->i_imagespeed)
INSTANCE_SETTER(ImageSpeed, "image_speed", self->i_imagespeed = Float(value))
INSTANCE_GETTER(MaskIndex, "mask_index", self->i_maskindex)
INSTANCE_SETTER(MaskIndex, "mask_index", self->SetMaskIndex(static_cast<int32_t>(RoundEven(Float(value)))))

INSTANCE_GETTER(PathIndex, "path_index", self->GetPathIndex())
INSTANCE_GETTER(PathPosition, "path_position", self->GetPathPosition())
INSTANCE_SETTER(PathPosition, "path_position", self->SetPathPosition(Float(value)))
INSTANCE_GETTER(PathPositionprevious, "path_positionprevious", self->GetPathPositionPrevious())
INSTANCE_SETTER(PathPositionprevious, "path_positionprevious", self->SetPathPositionPrevious(Float(value)))
INSTANCE_GETTER(PathSpeed, "path_speed", self->GetPathSpeed())
INSTANCE_SETTER(PathSpeed, "path_speed", self->SetPathSpeed(Float(value)))
INSTANCE_GETTER(PathScale, "path_scale", self->GetPathScale())
INSTANCE_SETTER(PathScale, "path_scale", self->SetPathScale(Float(value)))
INSTANCE_GETTER(PathOrientation, "path_orientation", self->GetPathOrientation())
INSTANCE_SETTER(PathOrientation, "path_orientation", self->SetPathOrientation(Float(value)))
INSTANCE_GETTER(PathEndaction, "path_endaction", self->GetPathEndAction())
INSTANCE_SETTER(PathEndaction, "path_endaction", self->SetPathEndAction(static_cast<int32_t>(RoundEven(Float(value)))))
INSTANCE_GETTER(TimelineIndex, "timeline_index", self->GetTimelineIndex())
INSTANCE_SETTER(TimelineIndex, "timeline_index", self->SetTimelineIndex(static_cast<int32_t>(RoundEven(Float(value)))))
INSTANCE_GETTER(TimelinePosition, "timeline_position", self->GetTimelinePosition())
INSTANCE_SETTER(TimelinePosition, "timeline_position", self->SetTimelinePosition(Float(value)))
INSTANCE_GETTER(TimelineSpeed, "timeline_speed", self->GetTimelineSpeed())
INSTANCE_SETTER(TimelineSpeed, "timeline_speed", self->SetTimelineSpeed(Float(value)))
INSTANCE_FLAG(TimelineRunning, "timeline_running", kInstTimelineRunning)
INSTANCE_SETTER(TimelineRunning, "timeline_running", SetFlag(self, kInstTimelineRunning, RoundEven(Real(value)) > 0.5))
INSTANCE_FLAG(TimelineLoop, "timeline_loop", kInstTimelineLoops)
INSTANCE_SETTER(TimelineLoop, "timeline_loop", SetFlag(self, kInstTimelineLoops, RoundEven(Real(value)) > 0.5))

INSTANCE_FLAG(InSequence, "in_sequence", kInstInSequence)
bool GV_SequenceInstance(CInstance* object, int32_t, RValue* result) {
  CInstance* self = Self(object, "sequence_instance");
  if (self == nullptr) return false;
  // Being in no sequence is not an error: the read succeeds and gives undefined.
  if (self->m_pSequenceInstance == nullptr) {
    RValue_InitUndefined(result);
    return true;
  }
  // The result points at the instance's own sequence object; no copy is made, so changes made
  // through it are seen by both.
  result->pObj = self->m_pSequenceInstance;
  result->flags = 0;
  result->kind = kKindStruct;
  return true;
}
// A plain number is compared directly with 0.5, and a value of another kind goes through the
// general conversion to bool, with the value passed as a list of one argument.
INSTANCE_FLAG(DrawnBySequence, "drawn_by_sequence", kInstDrawnBySequence)
INSTANCE_SETTER(DrawnBySequence, "drawn_by_sequence",
                SetFlag(self, kInstDrawnBySequence,
                        RValue_GetKind(value) == kKindNumber ? value->val > 0.5 : Code_GetArgBool(value, 0)))

// The map of the asynchronous event being delivered; -1 outside a delivery.
bool GV_AsyncLoad(CInstance*, int32_t, RValue* result) { return Number(result, g_AsyncLoad); }
// The map of the gesture event being run; -1 outside one.
bool GV_EventData(CInstance*, int32_t, RValue* result) { return Number(result, g_EventData); }
// Like its neighbours here, this getter ignores the object and does not call Self, so it also
// answers when self is a struct or null.
bool GV_WebglEnabled(CInstance*, int32_t, RValue* result) { return Number(result, 1); }
// The multisample levels the display set-up found usable (bit n: n samples).
bool GV_DisplayAa(CInstance*, int32_t, RValue* result) {
  // The entry is called without a null test, so it must hold a function whenever the variable can
  // be read. A 32-bit mask fits a double exactly, so no level is lost in the conversion.
  return Number(result, g_GlobalVariableNeighbours.displayAaLevels());
}
// The stored time is widened because script numbers are doubles.
bool GV_DeltaTime(CInstance*, int32_t, RValue* result) { return Number(result, static_cast<double>(g_DeltaTime)); }

}  // namespace

// Has to run before the global variables are registered, since that step records where the
// instance variables end.
void BuiltinVar_RegisterInstanceVariables() {
  // A null setter is passed on as it stands and marks a variable that has a getter only.
  struct Row {
    const char* name;
    Getter get;
    Setter set;
  };
  // The order of the rows is the order of registration, so a row put in the middle moves all the
  // later ones. The names are literals and the table is static, so both outlive this call.
  static const Row rows[] = {
      {"x", GV_X, SV_X},
      {"y", GV_Y, SV_Y},
      {"xprevious", GV_Xprevious, SV_Xprevious},
      {"yprevious", GV_Yprevious, SV_Yprevious},
      {"xstart", GV_Xstart, SV_Xstart},
      {"ystart", GV_Ystart, SV_Ystart},
      {"hspeed", GV_Hspeed, SV_Hspeed},
      {"vspeed", GV_Vspeed, SV_Vspeed},
      {"direction", GV_Direction, SV_Direction},
      {"speed", GV_Speed, SV_Speed},
      {"friction", GV_Friction, SV_Friction},
      {"gravity", GV_Gravity, SV_Gravity},
      {"gravity_direction", GV_GravityDirection, SV_GravityDirection},
      {"in_collision_tree", GV_InCollisionTree, nullptr},
      {"object_index", GV_ObjectIndex, nullptr},
      {"id", GV_Id, nullptr},
      {"alarm", GV_Alarm, SV_Alarm},
      {"solid", GV_Solid, SV_Solid},
      {"visible", GV_Visible, SV_Visible},
      {"managed", GV_Managed, nullptr},
      {"persistent", GV_Persistent, SV_Persistent},
      {"depth", GV_Depth, SV_Depth},
      {"bbox_left", GV_BboxLeft, nullptr},
      {"bbox_right", GV_BboxRight, nullptr},
      {"bbox_top", GV_BboxTop, nullptr},
      {"bbox_bottom", GV_BboxBottom, nullptr},
      {"sprite_index", GV_SpriteIndex, SV_SpriteIndex},
      {"image_index", GV_ImageIndex, SV_ImageIndex},
      {"image_single", GV_ImageSingle, SV_ImageSingle},
      {"image_number", GV_ImageNumber, nullptr},
      {"sprite_width", GV_SpriteWidth, nullptr},
      {"sprite_height", GV_SpriteHeight, nullptr},
      {"sprite_xoffset", GV_SpriteXoffset, nullptr},
      {"sprite_yoffset", GV_SpriteYoffset, nullptr},
      {"image_xscale", GV_ImageXscale, SV_ImageXscale},
      {"image_yscale", GV_ImageYscale, SV_ImageYscale},
      {"image_angle", GV_ImageAngle, SV_ImageAngle},
      {"image_alpha", GV_ImageAlpha, SV_ImageAlpha},
      {"image_blend", GV_ImageBlend, SV_ImageBlend},
      {"image_speed", GV_ImageSpeed, SV_ImageSpeed},
      {"mask_index", GV_MaskIndex, SV_MaskIndex},
      {"path_index", GV_PathIndex, nullptr},
      {"path_position", GV_PathPosition, SV_PathPosition},
      {"path_positionprevious", GV_PathPositionprevious, SV_PathPositionprevious},
      {"path_speed", GV_PathSpeed, SV_PathSpeed},
      {"path_scale", GV_PathScale, SV_PathScale},
      {"path_orientation", GV_PathOrientation, SV_PathOrientation},
      {"path_endaction", GV_PathEndaction, SV_PathEndaction},
      {"timeline_index", GV_TimelineIndex, SV_TimelineIndex},
      {"timeline_position", GV_TimelinePosition, SV_TimelinePosition},
      {"timeline_speed", GV_TimelineSpeed, SV_TimelineSpeed},
      {"timeline_running", GV_TimelineRunning, SV_TimelineRunning},
      {"timeline_loop", GV_TimelineLoop, SV_TimelineLoop},
      {"async_load", GV_AsyncLoad, nullptr},
      {"event_data", GV_EventData, nullptr},
      {nullptr, nullptr, nullptr},  // the physics variables' place: phy_rotation .. phy_col_normal_y
      {"display_aa", GV_DisplayAa, nullptr},
      {"delta_time", GV_DeltaTime, nullptr},
      {"webgl_enabled", GV_WebglEnabled, nullptr},
      // layer (layers)
      {"in_sequence", GV_InSequence, nullptr},
      {"sequence_instance", GV_SequenceInstance, nullptr},
      {"drawn_by_sequence", GV_DrawnBySequence, SV_DrawnBySequence},
  };
  // The row without a name is a place marker: there the physics module adds its own rows, which so
  // land between event_data and display_aa. Its entry must be set before this loop runs, or the
  // physics variables miss their place.
  for (const Row& r : rows) {
    if (r.name != nullptr) BuiltinVar_Add(r.name, r.get, r.set, false);
    else g_GlobalVariableNeighbours.addPhysicsRows();
  }
}
