// Command line: the start-up options read so far.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "core/Timing.h"

namespace {

TEST(CommandLineTest, SleepMargin) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"4", 4}, {"0", 0}, {"abc", 10}, {"-3", 10}, {"12x", 10}};
  for (const auto& c : cases) {
    Timing_SetSleepMargin(10);
    const char* argv[] = {"runner", "-game", "x.win", "-sleepmargin", c.value};
    ParseCommandLine(5, argv);
    EXPECT_EQ(Timing_GetSleepMargin(), c.expected) << c.value;
  }
  Timing_SetSleepMargin(10);
  const char* dangling[] = {"runner", "-sleepmargin"};
  ParseCommandLine(2, dangling);
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
}

}  // namespace
