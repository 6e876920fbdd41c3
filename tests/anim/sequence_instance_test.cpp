// Playing sequences: the head's playback modes.
#include <gtest/gtest.h>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "core/gc_fixture.h"

namespace {
namespace sequence_instance_test {

class SequenceInstanceTest : public testing_core::GCTest {
 protected:
  void SetUp() override {
    testing_core::GCTest::SetUp();
    Sequence_FreeAll();
  }
  void TearDown() override {
    Sequence_FreeAll();
    testing_core::GCTest::TearDown();
  }
};

TEST_F(SequenceInstanceTest, WrapHeadPositionAppliesEachPlaybackMode) {
  struct Case {
    int32_t mode;
    float length, head, direction;
    float headAfter, directionAfter;
    bool finished, wrapped;
  };
  const Case cases[] = {
      // One-shot: stops on the end it runs into, and only finishes heading out of the sequence.
      {0, 10, 10.3f, 1, 10, 1, true, true},
      {0, 10, 10.3f, -1, 10, -1, false, false},
      {0, 10, 0, -1, 0, -1, true, true},
      {0, 10, 0, 1, 0, 1, false, false},
      {0, 10, -0.5f, 1, 0, 1, false, false},
      {0, 10, 4.5f, 1, 4.5f, 1, false, false},
      // Loop: wraps into [0, length) both ways; never finishes.
      {1, 10, 10.5f, 1, 0.5f, 1, false, true},
      {1, 10, -0.3f, -1, 9.7f, -1, false, true},
      {1, 10, 10, 1, 0, 1, false, true},
      {1, 10, 9.5f, 1, 9.5f, 1, false, false},
      // Ping-pong: reflected with the direction written back on every bounce.
      {2, 10, 10.5f, 1, 9.5f, -1, false, true},
      {2, 10, -0.5f, -1, 0.5f, 1, false, true},
      {2, 10, 21, 1, 1, 1, false, true},
      {2, 10, 5, -1, 5, -1, false, false},
      // No length to wrap into: the head stays and the sequence ends.
      {1, 0, 0.5f, 1, 0.5f, 1, true, true},
      {2, -2, 3, 1, 3, 1, true, true},
      // Another mode leaves everything alone.
      {5, 10, 12, 1, 12, 1, false, false},
  };
  CSequence* sequence = CSequenceManager::CreateSequence();
  for (const Case& c : cases) {
    sequence->m_playbackMode = c.mode;
    sequence->m_length = c.length;
    float head = c.head, direction = c.direction;
    bool finished = true, wrapped = false;
    Sequence_WrapHeadPosition(sequence, &head, &direction, &finished, &wrapped);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length << " head " << c.head);
    EXPECT_NEAR(head, c.headAfter, 1e-5);
    EXPECT_EQ(direction, c.directionAfter);
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(wrapped, c.wrapped);
  }
  // wrapped is only ever raised.
  sequence->m_playbackMode = 1;
  float head = 3, direction = 1;
  bool finished = false, wrapped = true;
  Sequence_WrapHeadPosition(sequence, &head, &direction, &finished, &wrapped);
  EXPECT_TRUE(wrapped);
}

}  // namespace sequence_instance_test
}  // namespace
