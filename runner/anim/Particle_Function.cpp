// Particle_Function: the particle registrar (types, systems, particles, emitters, preset effects) and
// particle_get_info.
#include "anim/Particle_Function.h"

#include "anim/Particle_Effects.h"
#include "anim/Particle_Main.h"
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Object_Class.h"
#include "data/GameData_Header.h"
#include "room/Room_Layers.h"

namespace {

using builtins::SetBool;
using builtins::SetReal;
using builtins::SetStruct;

// Short readers for argument k, used throughout the builtins below. They do not see the argument
// count, so a builtin with a variable count has to test argc before it reads an optional argument.
int32_t I(const RValue* a, int32_t k) { return Code_GetArgInt32(a, k); }
// Colours are read as signed integers and reinterpreted, so the bit pattern is kept: -1 becomes
// 0xFFFFFFFF.
uint32_t C(const RValue* a, int32_t k) { return uint32_t(Code_GetArgInt32(a, k)); }
float F(const RValue* a, int32_t k) { return Code_GetArgFloat(a, k); }
bool B(const RValue* a, int32_t k) { return Code_GetArgBool(a, k); }

// A builtin that calls one operation and stores no result.
#define PARTICLE_BUILTIN(name, call) \
  void name(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { call; }

// The commas inside each operation sit within its own parentheses, so the macro takes the whole
// call as one argument. The result value is left untouched. The highest argument index used in an
// entry must stay below the count registered for it in InitParticleFunctions; destroy, for
// example, reads index 0 and is registered with 1. The two effect builtins differ only in the
// leading bool, which is true for the system below.
PARTICLE_BUILTIN(F_PartTypeDestroy, ParticleType_Destroy(I(a, 0)))
PARTICLE_BUILTIN(F_PartTypeClear, ParticleType_Clear(I(a, 0)))
PARTICLE_BUILTIN(F_PartTypeShape, ParticleType_SetShape(I(a, 0), I(a, 1)))
PARTICLE_BUILTIN(F_PartTypeSprite, ParticleType_SetSprite(I(a, 0), I(a, 1), B(a, 2), B(a, 3), B(a, 4)))
PARTICLE_BUILTIN(F_PartTypeSize, ParticleType_SetSize(I(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4)))
PARTICLE_BUILTIN(F_PartTypeScale, ParticleType_SetScale(I(a, 0), F(a, 1), F(a, 2)))
PARTICLE_BUILTIN(F_PartTypeLife, ParticleType_SetLife(I(a, 0), I(a, 1), I(a, 2)))
PARTICLE_BUILTIN(F_PartTypeStep, ParticleType_SetStep(I(a, 0), I(a, 1), I(a, 2)))
PARTICLE_BUILTIN(F_PartTypeDeath, ParticleType_SetDeath(I(a, 0), I(a, 1), I(a, 2)))
PARTICLE_BUILTIN(F_PartTypeSpeed, ParticleType_SetSpeed(I(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4)))
PARTICLE_BUILTIN(F_PartTypeDirection, ParticleType_SetDirection(I(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4)))
PARTICLE_BUILTIN(F_PartTypeOrientation,
                 ParticleType_SetOrientation(I(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4), B(a, 5)))
PARTICLE_BUILTIN(F_PartTypeGravity, ParticleType_SetGravity(I(a, 0), F(a, 1), F(a, 2)))
PARTICLE_BUILTIN(F_PartTypeColourMix, ParticleType_SetColourMix(I(a, 0), C(a, 1), C(a, 2)))
PARTICLE_BUILTIN(F_PartTypeColourRGB,
                 ParticleType_SetColourRGB(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6)))
PARTICLE_BUILTIN(F_PartTypeColourHSV,
                 ParticleType_SetColourHSV(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5), I(a, 6)))
PARTICLE_BUILTIN(F_PartTypeColour1, ParticleType_SetColour1(I(a, 0), C(a, 1)))
PARTICLE_BUILTIN(F_PartTypeColour2, ParticleType_SetColour2(I(a, 0), C(a, 1), C(a, 2)))
PARTICLE_BUILTIN(F_PartTypeColour3, ParticleType_SetColour3(I(a, 0), C(a, 1), C(a, 2), C(a, 3)))
PARTICLE_BUILTIN(F_PartTypeAlpha1, ParticleType_SetAlpha1(I(a, 0), F(a, 1)))
PARTICLE_BUILTIN(F_PartTypeAlpha2, ParticleType_SetAlpha2(I(a, 0), F(a, 1), F(a, 2)))
PARTICLE_BUILTIN(F_PartTypeAlpha3, ParticleType_SetAlpha3(I(a, 0), F(a, 1), F(a, 2), F(a, 3)))
PARTICLE_BUILTIN(F_PartTypeBlend, ParticleType_SetBlend(I(a, 0), B(a, 1)))
PARTICLE_BUILTIN(F_PartSystemDestroy, ParticleSystem_Destroy(I(a, 0)))
PARTICLE_BUILTIN(F_PartSystemClear, ParticleSystem_Reset(I(a, 0), true))
PARTICLE_BUILTIN(F_PartSystemDrawOrder, ParticleSystem_SetDrawOrder(I(a, 0), B(a, 1)))
PARTICLE_BUILTIN(F_PartSystemDepth, ParticleSystem_SetDepth(I(a, 0), F(a, 1)))
PARTICLE_BUILTIN(F_PartSystemPosition, ParticleSystem_SetPosition(I(a, 0), F(a, 1), F(a, 2)))
PARTICLE_BUILTIN(F_PartSystemAutomaticUpdate, ParticleSystem_SetAutomaticUpdate(I(a, 0), B(a, 1)))
PARTICLE_BUILTIN(F_PartSystemAutomaticDraw, ParticleSystem_SetAutomaticDraw(I(a, 0), B(a, 1)))
PARTICLE_BUILTIN(F_PartSystemUpdate, ParticleSystem_Update(I(a, 0)))
PARTICLE_BUILTIN(F_PartSystemDrawit, ParticleSystem_Draw(I(a, 0), 0xFFFFFF, 1))
PARTICLE_BUILTIN(F_PartParticlesCreate, ParticleSystem_CreateParticles(I(a, 0), F(a, 1), F(a, 2), I(a, 3), I(a, 4)))
PARTICLE_BUILTIN(F_PartParticlesCreateColour,
                 ParticleSystem_CreateParticlesColour(I(a, 0), F(a, 1), F(a, 2), I(a, 3), C(a, 4), I(a, 5)))
PARTICLE_BUILTIN(F_PartParticlesClear, ParticleSystem_ClearParticles(I(a, 0)))
PARTICLE_BUILTIN(F_PartEmitterDestroy, ParticleEmitter_Destroy(I(a, 0), I(a, 1)))
PARTICLE_BUILTIN(F_PartEmitterDestroyAll, ParticleEmitter_DestroyAll(I(a, 0)))
PARTICLE_BUILTIN(F_PartEmitterClear, ParticleEmitter_Clear(I(a, 0), I(a, 1)))
PARTICLE_BUILTIN(F_PartEmitterRegion,
                 ParticleEmitter_SetRegion(I(a, 0), I(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5), I(a, 6), I(a, 7)))
PARTICLE_BUILTIN(F_PartEmitterBurst, ParticleSystem_Emit(I(a, 0), I(a, 1), I(a, 2), I(a, 3)))
PARTICLE_BUILTIN(F_PartEmitterStream, ParticleEmitter_SetStream(I(a, 0), I(a, 1), I(a, 2), I(a, 3)))
PARTICLE_BUILTIN(F_EffectCreateBelow, Effect_Create(true, I(a, 0), F(a, 1), F(a, 2), I(a, 3), C(a, 4)))
PARTICLE_BUILTIN(F_EffectCreateAbove, Effect_Create(false, I(a, 0), F(a, 1), F(a, 2), I(a, 3), C(a, 4)))
PARTICLE_BUILTIN(F_EffectClear, Effect_Clear())

#undef PARTICLE_BUILTIN

void F_PartTypeCreate(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, ParticleType_Create()); }
void F_PartTypeExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { SetBool(r, ParticleType_Exists(I(a, 0))); }
void F_PartSystemExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetBool(r, ParticleSystem_Exists(I(a, 0)));
}
void F_PartParticlesCount(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, ParticleSystem_CountParticles(I(a, 0)));
}
// The number returned is an index within this one system, not a global id. Later emitter calls
// therefore need the system and the emitter index together.
void F_PartEmitterCreate(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, ParticleEmitter_Create(I(a, 0)));
}
void F_PartEmitterExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetBool(r, ParticleEmitter_Exists(I(a, 0), I(a, 1)));
}
void F_PartSystemGetLayer(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  SetReal(r, ParticleSystem_GetLayer(I(a, 0)));
}

// Registered with a variable count. Without arguments it makes an empty persistent system with no
// layer; with one, a persistent system with the emitters of that asset.
void F_PartSystemCreate(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
  if (argc == 0) {
    SetReal(r, ParticleSystem_CreateOnLayer(-1, true));
    return;
  }
  const int32_t asset = I(a, 0);
  // An index that names no asset yields -1 rather than an empty system.
  SetReal(r, ParticleAsset_Get(asset) != nullptr ? ParticleSystem_CreateFromAsset(asset, -1, true, nullptr) : -1);
}

// A layer argument of the target room: a name or an id; null when the room or layer is missing.
CLayer* LayerArgument(const RValue* a, int32_t k) {
  // Layers are looked up in the target room of the layer functions, which need not be the room
  // that is running.
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return nullptr;
  // The kind is tested before any conversion, so a string is looked up as a name even when it
  // consists of digits. Other kinds are converted to an integer id.
  if (RValue_GetKind(&a[k]) == kKindString) return Layer_FindByName(room, Code_GetArgString(a, k));
  return Layer_Find(room, I(a, k));
}

// Takes a layer, then optionally a persistent flag, then optionally an asset. Two arguments give
// an empty system on the layer, three give one built from the asset.
void F_PartSystemCreateLayer(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
  // Stored first, so that each early return below answers -1.
  SetReal(r, -1);
  if (argc < 1) return;
  const CLayer* layer = LayerArgument(a, 0);
  if (layer == nullptr) return;
  // A missing flag means not persistent, the opposite of part_system_create. The count is tested
  // first, so the argument is not read when it is absent.
  const bool persistent = argc >= 2 && B(a, 1);
  if (argc < 3) {
    SetReal(r, ParticleSystem_CreateOnLayer(layer->id, persistent));
    return;
  }
  const int32_t asset = I(a, 2);
  // Checked before anything is created, so a bad asset index leaves no empty system behind on the
  // layer.
  if (ParticleAsset_Get(asset) == nullptr) return;
  SetReal(r, ParticleSystem_CreateFromAsset(asset, layer->id, persistent, nullptr));
}

void F_PartSystemLayer(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  // When the layer cannot be found the system stays where it is. The result is -1 in both cases,
  // so a script cannot tell from it whether the move took place.
  if (const CLayer* layer = LayerArgument(a, 1)) ParticleSystem_MoveToLayer(I(a, 0), layer->id);
  SetReal(r, -1);
}

// Nothing holds the new struct when it is returned. The caller has to store it in the result or in
// a parent before it creates further members, or a collection in between could free it.
TdObjectBase* NewStruct() {
  TdObjectBase* s = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Struct_InitObject(s);
  return s;
}

// Fills a struct that its parent already holds (so the collector sees it while its members are made).
void FillTypeInfo(TdObjectBase* o, int32_t index) {
  // Templates refer to types by index, and a script can destroy a type with part_type_destroy. A
  // missing type is then reported with the values of a default-constructed one, while "ind" still
  // gives the index that was asked for.
  const CParticleType* t = ParticleType_Get(index);
  static const CParticleType kNone;
  if (t == nullptr) t = &kNone;
  o->AddInt("ind", index, 0);
  o->AddInt("sprite", t->sprite, 0);
  o->AddInt("frame", t->startFrame, 0);
  o->AddBool("animate", t->animate, 0);
  o->AddBool("stretch", t->stretch, 0);
  o->AddBool("random", t->randomFrame, 0);
  o->AddInt("shape", t->shape, 0);
  // Name and value pairs for the real members. They come in two batches because the integer life,
  // death and step members are added between them; keep that order if scripts may depend on the
  // order of the names.
  const struct {
    const char* name;
    float value;
  } reals1[] = {{"size_min", t->sizeMin}, {"size_max", t->sizeMax}, {"size_incr", t->sizeIncr},
                {"size_wiggle", t->sizeWiggle}, {"xscale", t->xScale}, {"yscale", t->yScale}};
  for (const auto& f : reals1) o->AddReal(f.name, f.value, 0);
  o->AddInt("life_min", t->lifeMin, 0);
  o->AddInt("life_max", t->lifeMax, 0);
  o->AddInt("death_type", t->deathType, 0);
  o->AddInt("death_number", t->deathNumber, 0);
  o->AddInt("step_type", t->stepType, 0);
  o->AddInt("step_number", t->stepNumber, 0);
  const struct {
    const char* name;
    float value;
  } reals2[] = {{"speed_min", t->speedMin}, {"speed_max", t->speedMax},     {"speed_incr", t->speedIncr},
                {"speed_wiggle", t->speedWiggle}, {"dir_min", t->dirMin}, {"dir_max", t->dirMax},
                {"dir_incr", t->dirIncr},   {"dir_wiggle", t->dirWiggle},   {"grav_amount", t->gravAmount},
                {"grav_dir", t->gravDir},   {"ang_min", t->angMin},         {"ang_max", t->angMax},
                {"ang_incr", t->angIncr},   {"ang_wiggle", t->angWiggle}};
  for (const auto& f : reals2) o->AddReal(f.name, f.value, 0);
  o->AddBool("ang_relative", t->angRelative, 0);
  // Stored as reals because a colour can use all 32 bits: the PSEM reader keeps the alpha in the
  // top byte, so an opaque 0xFF0000FF is 4278190335, too large for a signed 32-bit integer. A
  // double holds it exactly.
  o->AddReal("color1", double(t->colour[0]), 0);
  o->AddReal("color2", double(t->colour[1]), 0);
  o->AddReal("color3", double(t->colour[2]), 0);
  o->AddReal("alpha1", t->alpha[0], 0);
  o->AddReal("alpha2", t->alpha[1], 0);
  o->AddReal("alpha3", t->alpha[2], 0);
  o->AddBool("additive", t->additive, 0);
}

// Builds a nested struct: the asset, its array of emitters, and within each emitter the particle
// type it uses. It describes the asset as loaded, with types read in their present state, and
// creates no particle system.
void F_ParticleGetInfo(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  const CParticleSystemAsset* asset = ParticleAsset_Get(I(a, 0));
  // For an index that names no asset the result is left as it was on entry.
  if (asset == nullptr) return;
  TdObjectBase* info = NewStruct();
  SetStruct(r, info);  // held by the result while the members are made
  info->AddString("name", asset->name.c_str(), 0);
  info->AddInt("xorigin", asset->xOrigin, 0);
  info->AddInt("yorigin", asset->yOrigin, 0);
  // The same test as in ParticleSystem_CreateFromAsset: draw order 0 means that older particles
  // are drawn first.
  info->AddBool("oldtonew", asset->drawOrder == 0, 0);
  // An asset without emitters reports the number 0 here, not an empty array, so a script has to
  // check before it indexes the member.
  if (asset->emitters.empty()) {
    info->AddInt("emitters", 0, 0);
    return;
  }
  // A placeholder that creates the member, so that GetMemberByName finds it in the loop. The first
  // indexed store turns it into an array.
  info->AddInt("emitters", 0, 0);
  // Entries follow the order of the asset, whereas ParticleSystem_CreateFromAsset makes its
  // emitters last template first. With three emitters, entry 0 here corresponds to emitter 2 of a
  // created system.
  for (size_t k = 0; k < asset->emitters.size(); ++k) {
    // Used without a null check: ParticleSystem_Load refuses an asset whose emitter index is not
    // among the loaded templates, and ParticleAsset_FreeAll frees templates and assets together.
    const CParticleEmitter* t = ParticleTemplate_Get(asset->emitters[k]);
    TdObjectBase* e = NewStruct();
    RValue value;
    RValue_InitUndefined(&value);
    SetStruct(&value, e);
    // The struct goes into the array while it is still empty, so it can be reached from the result
    // before its members are made.
    Code_SetValueIndexed(info->GetMemberByName("emitters"), &value, info, int32_t(k));
    // The array element holds the struct from here on, so the local value gives up its own hold.
    RValue_FreeIfManaged(&value);
    e->AddString("name", t->name != nullptr ? t->name : "", 0);
    e->AddInt("mode", t->mode, 0);
    e->AddInt("number", t->number, 0);
    e->AddReal("xmin", t->xmin, 0);
    e->AddReal("xmax", t->xmax, 0);
    e->AddReal("ymin", t->ymin, 0);
    e->AddReal("ymax", t->ymax, 0);
    e->AddInt("distribution", t->distribution, 0);
    // This is the shape of the emitter's region. The shape of the particles themselves is a member
    // of the nested type.
    e->AddInt("shape", t->shape, 0);
    TdObjectBase* type = NewStruct();
    // Attached before it is filled, as FillTypeInfo requires of its caller.
    e->AddObject("parttype", type, 0);
    FillTypeInfo(type, t->type);
  }
}

}  // namespace

// Registers each builtin under its script name with its argument count, where -1 stands for a
// variable number. The count has to cover the highest index the function reads, since the
// functions with a fixed count do not test argc themselves.
void InitParticleFunctions() {
  Function_Add("part_type_create", F_PartTypeCreate, 0, true);
  Function_Add("part_type_destroy", F_PartTypeDestroy, 1, true);
  Function_Add("part_type_exists", F_PartTypeExists, 1, true);
  Function_Add("part_type_clear", F_PartTypeClear, 1, true);
  Function_Add("part_type_shape", F_PartTypeShape, 2, true);
  Function_Add("part_type_sprite", F_PartTypeSprite, 5, true);
  Function_Add("part_type_size", F_PartTypeSize, 5, true);
  Function_Add("part_type_scale", F_PartTypeScale, 3, true);
  Function_Add("part_type_life", F_PartTypeLife, 3, true);
  Function_Add("part_type_step", F_PartTypeStep, 3, true);
  Function_Add("part_type_death", F_PartTypeDeath, 3, true);
  Function_Add("part_type_speed", F_PartTypeSpeed, 5, true);
  Function_Add("part_type_direction", F_PartTypeDirection, 5, true);
  Function_Add("part_type_orientation", F_PartTypeOrientation, 6, true);
  Function_Add("part_type_gravity", F_PartTypeGravity, 3, true);
  Function_Add("part_type_color_mix", F_PartTypeColourMix, 3, true);
  Function_Add("part_type_color_rgb", F_PartTypeColourRGB, 7, true);
  Function_Add("part_type_color_hsv", F_PartTypeColourHSV, 7, true);
  Function_Add("part_type_color1", F_PartTypeColour1, 2, true);
  Function_Add("part_type_color2", F_PartTypeColour2, 3, true);
  Function_Add("part_type_color3", F_PartTypeColour3, 4, true);
  // The British spellings are bound to the same functions as the American ones above. A change to
  // one argument count has to be made in both groups.
  Function_Add("part_type_colour_mix", F_PartTypeColourMix, 3, true);
  Function_Add("part_type_colour_rgb", F_PartTypeColourRGB, 7, true);
  Function_Add("part_type_colour_hsv", F_PartTypeColourHSV, 7, true);
  Function_Add("part_type_colour1", F_PartTypeColour1, 2, true);
  Function_Add("part_type_colour2", F_PartTypeColour2, 3, true);
  Function_Add("part_type_colour3", F_PartTypeColour3, 4, true);
  Function_Add("part_type_alpha1", F_PartTypeAlpha1, 2, true);
  Function_Add("part_type_alpha2", F_PartTypeAlpha2, 3, true);
  Function_Add("part_type_alpha3", F_PartTypeAlpha3, 4, true);
  Function_Add("part_type_blend", F_PartTypeBlend, 2, true);
  Function_Add("particle_get_info", F_ParticleGetInfo, 1, true);
  // Variable count, because the function tells the empty form from the asset form by argc.
  Function_Add("part_system_create", F_PartSystemCreate, -1, true);
  Function_Add("part_system_destroy", F_PartSystemDestroy, 1, true);
  Function_Add("part_system_exists", F_PartSystemExists, 1, true);
  Function_Add("part_system_clear", F_PartSystemClear, 1, true);
  Function_Add("part_system_draw_order", F_PartSystemDrawOrder, 2, true);
  Function_Add("part_system_depth", F_PartSystemDepth, 2, true);
  Function_Add("part_system_position", F_PartSystemPosition, 3, true);
  Function_Add("part_system_automatic_update", F_PartSystemAutomaticUpdate, 2, true);
  Function_Add("part_system_automatic_draw", F_PartSystemAutomaticDraw, 2, true);
  Function_Add("part_system_update", F_PartSystemUpdate, 1, true);
  Function_Add("part_system_drawit", F_PartSystemDrawit, 1, true);
  // The layer builtins exist only for second-generation games. The header is consulted at
  // registration, so it must have been read before this function runs; a header loaded later would
  // not add them.
  if (GameData_Header().secondGeneration) {
    // Variable count: the layer is needed, while the persistent flag and the asset may be left
    // out.
    Function_Add("part_system_create_layer", F_PartSystemCreateLayer, -1, true);
    Function_Add("part_system_get_layer", F_PartSystemGetLayer, 1, true);
    Function_Add("part_system_layer", F_PartSystemLayer, 2, true);
  }
  Function_Add("part_particles_create", F_PartParticlesCreate, 5, true);
  Function_Add("part_particles_create_color", F_PartParticlesCreateColour, 6, true);
  Function_Add("part_particles_create_colour", F_PartParticlesCreateColour, 6, true);
  Function_Add("part_particles_clear", F_PartParticlesClear, 1, true);
  Function_Add("part_particles_count", F_PartParticlesCount, 1, true);
  Function_Add("part_emitter_create", F_PartEmitterCreate, 1, true);
  Function_Add("part_emitter_destroy", F_PartEmitterDestroy, 2, true);
  Function_Add("part_emitter_destroy_all", F_PartEmitterDestroyAll, 1, true);
  Function_Add("part_emitter_exists", F_PartEmitterExists, 2, true);
  Function_Add("part_emitter_clear", F_PartEmitterClear, 2, true);
  // System and emitter, the four bounds of the region, then its shape and distribution.
  Function_Add("part_emitter_region", F_PartEmitterRegion, 8, true);
  Function_Add("part_emitter_burst", F_PartEmitterBurst, 4, true);
  Function_Add("part_emitter_stream", F_PartEmitterStream, 4, true);
  // Kind, x, y, size and colour. No system is passed, because the effects run in two systems of
  // their own.
  Function_Add("effect_create_below", F_EffectCreateBelow, 5, true);
  Function_Add("effect_create_above", F_EffectCreateAbove, 5, true);
  Function_Add("effect_clear", F_EffectClear, 0, true);
}
