// The graphics builtins, registered once per test process before the first test binds the test
// scripts' names (a name bound before its builtin exists stays unbound).
#pragma once
#include <gtest/gtest.h>

#include "core/Code_Function.h"
#include "draw/Function_Graphics.h"

namespace testing_draw {

class GraphicsBuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Another fixture of the suite may have registered the group already: once per process.
    int32_t id;
    if (!Function_Find("display_get_width", &id)) InitGraphicsFunctions();
  }
};

inline ::testing::Environment* const kGraphicsBuiltinsEnvironment =
    ::testing::AddGlobalTestEnvironment(new GraphicsBuiltinsEnvironment);

}  // namespace testing_draw
