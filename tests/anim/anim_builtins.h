// The animation subsystem's builtins for the tests that call them from compiled scripts: the names
// are bound once per process, at the first load of the test scripts, so every such builtin is
// registered before that, whichever of those tests runs first.
#pragma once
#include "anim/AnimCurve_Function.h"
#include "anim/SkeletonAnimation_Function.h"
#include "core/Function_Struct.h"

namespace testing_anim {

inline void RegisterAnimBuiltins() {
  static const bool registered = [] {
    InitStructFunctions();
    AnimCurve_RegisterBuiltins();
    Skeleton_RegisterBuiltins();
    return true;
  }();
  (void)registered;
}

}  // namespace testing_anim
