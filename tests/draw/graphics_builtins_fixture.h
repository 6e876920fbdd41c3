// The graphics builtins, registered once per test process before the first test binds the test
// scripts' names (a name bound before its builtin exists stays unbound).
#pragma once
#include <gtest/gtest.h>

#include "draw/Function_Graphics.h"

namespace testing_draw {

class GraphicsBuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static const bool registered = [] {
      InitGraphicsFunctions();
      return true;
    }();
    (void)registered;
  }
};

inline ::testing::Environment* const kGraphicsBuiltinsEnvironment =
    ::testing::AddGlobalTestEnvironment(new GraphicsBuiltinsEnvironment);

}  // namespace testing_draw
