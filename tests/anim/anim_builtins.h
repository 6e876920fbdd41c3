// The animation subsystem's builtins and neighbour entries for the tests that call them from compiled scripts: the names
// are bound once per process, at the first load of the test scripts, so every such builtin is
// registered before that, whichever of those tests runs first.
#pragma once
#include "anim/AnimCurve_Function.h"
#include "anim/SkeletonAnimation_Function.h"
#include "core/Function_Struct.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_Graphics_Internal.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Function_SpriteResource.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "objects/Instance_Lists.h"

namespace testing_anim {

inline void RegisterAnimBuiltins() {
  static const bool registered = [] {
    InitStructFunctions();
    AnimCurve_RegisterBuiltins();
    Skeleton_RegisterBuiltins();
    InitSpriteResourceFunctions();
    graphics_builtins::AddSpriteTextureAndInfo();
    return true;
  }();
  (void)registered;
}

// The neighbour tables Skeleton_InstallNeighbours fills, back to their defaults.
inline void ResetSkeletonNeighbours() {
  g_SpriteNeighbours = SpriteNeighbours_Defaults();
  g_InstanceNeighbours = InstanceNeighbours_Defaults();
  g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
  g_GraphicsNeighbours = GraphicsNeighbours_Defaults();
  g_SpriteInfoNeighbours = SpriteInfoNeighbours_Defaults();
}

}  // namespace testing_anim
