// The single-player and sync-test backends through the session holder, with a fake game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "rollback_fixture.h"

namespace {

using testing_rollback::FailureScope;
using testing_rollback::FakeListener;
using testing_rollback::g_failures;

// Reduces the recorded events to their codes in order of arrival, so one comparison checks which
// events came, how many and in what sequence.
std::vector<int32_t> Codes(const FakeListener& game) {
  std::vector<int32_t> codes;
  for (const RollbackEvent& e : game.events) codes.push_back(e.code);
  return codes;
}

TEST(RollbackSession, WithoutABackendEveryCallSaysSo) {
  RollbackSession session;
  int32_t handle = 0;
  EXPECT_EQ(session.DoPoll(), Rollback_Error_NoSession);
  EXPECT_EQ(session.AddPlayer({}, &handle), Rollback_Error_NoSession);
  EXPECT_EQ(session.IncrementFrame(), Rollback_Error_NoSession);
  EXPECT_EQ(session.SetPlayerPrefs(nullptr, 0), Rollback_Error_NoSession);
  // Frame numbers start at 0, so -1 can stand for no confirmed frame.
  EXPECT_EQ(session.GetConfirmedFrame(), -1);
}

TEST(RollbackSinglePlayer, RunsOnTheFirstPollAndCountsFrames) {
  RollbackSession session;
  FakeListener game(&session);
  ASSERT_EQ(session.CreateSinglePlayer(&game, false, false), Rollback_Ok);
  int32_t handle = -1;
  // Player numbers start at 1 and handles at 0: number 2 is out of range for one player, and
  // number 1 gets handle 0.
  EXPECT_EQ(session.AddPlayer({0, 2}, &handle), Rollback_Error_PlayerOutOfRange);
  EXPECT_EQ(session.AddPlayer({0, 1}, &handle), Rollback_Ok);
  EXPECT_EQ(handle, 0);
  const uint8_t in[2] = {0x01, 0x80};
  // Input is refused until the first poll has raised the running event.
  EXPECT_EQ(session.AddLocalInput(0, in, 2), Rollback_Error_NotRunning);
  EXPECT_EQ(session.GetConfirmedFrame(), -1);
  EXPECT_EQ(session.DoPoll(), Rollback_Ok);
  // The second poll must not raise the running event again; the list below holds it just once.
  EXPECT_EQ(session.DoPoll(), Rollback_Ok);
  EXPECT_EQ(Codes(game), (std::vector<int32_t>{Rollback_Event_Running}));
  EXPECT_EQ(game.events[0].player, 0);
  EXPECT_EQ(game.events[0].size, 0);
  // Inputs are ORed into the frame's input; sizes past a record are refused.
  const uint8_t more[2] = {0x02, 0x00};
  EXPECT_EQ(session.AddLocalInput(0, in, 2), Rollback_Ok);
  EXPECT_EQ(session.AddLocalInput(0, more, 2), Rollback_Ok);
  uint8_t big[31] = {};
  EXPECT_EQ(session.AddLocalInput(0, big, 31), Rollback_Error_InvalidRequest);
  // The nines and the 7 are markers: out[2] keeping its 9 shows that only the two requested bytes
  // are written, and flags turning 0 shows that it is written at all.
  uint8_t out[3] = {9, 9, 9};
  int32_t flags = 7;
  EXPECT_EQ(session.SyncInput(out, 2, &flags), Rollback_Ok);
  // The two local inputs combine byte by byte: 0x01 | 0x02 is 0x03, and 0x80 | 0x00 stays 0x80.
  EXPECT_EQ(out[0], 0x03);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(session.SyncInput(big, 31, &flags), Rollback_Error_InvalidRequest);
  EXPECT_EQ(session.IncrementFrame(), Rollback_Ok);
  // Ending the first frame moves the confirmed frame from -1 to 0.
  EXPECT_EQ(session.GetConfirmedFrame(), 0);
  EXPECT_EQ(session.SyncInput(out, 2, &flags), Rollback_Ok);
  EXPECT_EQ(out[0], 0);  // cleared by the frame's end
  // Unsupported here; a mark is accepted.
  EXPECT_EQ(session.SetFrameDelay(2), Rollback_Error_Unsupported);
  EXPECT_EQ(session.SetRandomInput(true), Rollback_Error_Unsupported);
  EXPECT_EQ(session.SetExtraLatency(10), Rollback_Error_Unsupported);
  EXPECT_EQ(session.SetPlayerPrefsFor(in, 1, 0), Rollback_Error_Unsupported);
  EXPECT_EQ(session.MarkSyncFrame(true), Rollback_Ok);
}

TEST(RollbackSinglePlayer, PreferencesWaitForStartAndAreBounded) {
  RollbackSession session;
  FakeListener game(&session);
  // The last argument turns preferences on. The backend then holds back the running event until
  // preferences were given, Start was called and a poll followed, in that order.
  session.CreateSinglePlayer(&game, false, true);
  Backend* backend = session.GetBackend();
  // Start is refused as long as the preferences are missing.
  EXPECT_EQ(backend->Start(), Rollback_Error_InvalidRequest);
  EXPECT_EQ(session.DoPoll(), Rollback_Ok);
  EXPECT_TRUE(game.events.empty());
  // One buffer serves both sides of the limit: 801 bytes are refused without an event, and 800 are
  // accepted.
  std::vector<uint8_t> prefs(801, 0xAB);
  EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 801), Rollback_Error_PrefsTooLarge);
  EXPECT_TRUE(game.events.empty());
  EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 800), Rollback_Ok);
  // No poll lies between, so the preferences event is raised inside the SetPlayerPrefs call
  // itself.
  ASSERT_EQ(Codes(game), (std::vector<int32_t>{Rollback_Event_PlayerPrefs}));
  EXPECT_EQ(game.events[0].size, 800);
  EXPECT_EQ(game.events[0].player, 0);
  // The last byte, at index 799, shows that the data reaches the event in full length.
  EXPECT_EQ(game.events[0].data[799], 0xAB);
  EXPECT_EQ(session.DoPoll(), Rollback_Ok);
  EXPECT_EQ(game.events.size(), 1u);  // still waiting for Start
  EXPECT_EQ(backend->Start(), Rollback_Ok);
  EXPECT_EQ(session.DoPoll(), Rollback_Ok);
  EXPECT_EQ(game.events.back().code, Rollback_Event_Running);
  // Once running, preferences are refused; chat is an event of its own.
  EXPECT_EQ(session.SetPlayerPrefs(prefs.data(), 1), Rollback_Error_InvalidRequest);
  EXPECT_EQ(backend->Chat("hello", 42), Rollback_Ok);
  EXPECT_EQ(game.events.back().code, Rollback_Event_Chat);
  // The event's size is the number handed to Chat, not the length of the text.
  EXPECT_EQ(game.events.back().size, 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(game.events.back().data), "hello");
  // Without preferences enabled they are refused at once; a manual start waits for Start too.
  RollbackSession manual;
  FakeListener other(&manual);
  // Here the second argument asks for a manual start, so polls stay silent until Start although no
  // preferences are expected.
  manual.CreateSinglePlayer(&other, true, false);
  EXPECT_EQ(manual.SetPlayerPrefs(prefs.data(), 1), Rollback_Error_InvalidRequest);
  manual.DoPoll();
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ(manual.GetBackend()->Start(), Rollback_Ok);
  manual.DoPoll();
  EXPECT_EQ(Codes(other), (std::vector<int32_t>{Rollback_Event_Running}));
}

TEST(RollbackSyncTest, PlayersAndSizesAreChecked) {
  RollbackSession session;
  FakeListener game(&session);
  EXPECT_EQ(session.CreateSyncTest(&game, "game", 2, 31, false, false), Rollback_Error_InvalidRequest);
  EXPECT_EQ(session.CreateSyncTest(&game, "game", 5, 2, false, false), Rollback_Error_InvalidRequest);
  // A refused creation must leave the session without a backend. The attempts fail on an input
  // size of 31 bytes and on five players; 30 bytes with two players pass next.
  EXPECT_EQ(session.GetBackend(), nullptr);
  ASSERT_EQ(session.CreateSyncTest(&game, "game", 2, 30, false, true), Rollback_Ok);
  struct Case {
    int32_t number;
    int32_t result;
    int32_t handle;
  };
  // An accepted number n yields handle n - 1. For 0 and 3 the handle keeps its initial -1, so a
  // refused call must not write to it.
  for (const Case& c : {Case{1, Rollback_Ok, 0}, Case{2, Rollback_Ok, 1}, Case{0, Rollback_Error_PlayerOutOfRange, -1},
                        Case{3, Rollback_Error_PlayerOutOfRange, -1}}) {
    int32_t handle = -1;
    EXPECT_EQ(session.AddPlayer({c.number == 1 ? 0 : 1, c.number}, &handle), c.result) << c.number;
    EXPECT_EQ(handle, c.handle) << c.number;
  }
  const uint8_t prefs[3] = {1, 2, 3};
  EXPECT_EQ(session.SetPlayerPrefsFor(prefs, 3, 1), Rollback_Ok);
  EXPECT_EQ(game.events.back().player, 1);
  EXPECT_EQ(session.SetPlayerPrefs(prefs, 3), Rollback_Ok);
  // The call without a handle files the preferences under player 0, while the one before it names
  // handle 1.
  EXPECT_EQ(game.events.back().player, 0);
}

class RollbackSyncRun : public ::testing::Test {
 protected:
  // The fake game has to ask for the inputs of all players together, so its inputBytes is the
  // product: two players with two bytes each need 4. An ASSERT failing in here leaves only this
  // helper, not the test that called it.
  void Start(int32_t players, int32_t inputSize) {
    ASSERT_EQ(session.CreateSyncTest(&game, "game", players, inputSize, false, false), Rollback_Ok);
    game.inputBytes = players * inputSize;
    for (int32_t p = 0; p < players; ++p) {
      int32_t handle = -1;
      ASSERT_EQ(session.AddPlayer({p == 0 ? 0 : 1, p + 1}, &handle), Rollback_Ok);
    }
  }
  // One frame as the glue runs it: poll, the local input, the game frame (which syncs and ends it).
  void Frame(uint8_t local) {
    // The order matters: the poll raises the running event on the first frame, and the input must
    // be in place before AdvanceFrame, which reads it and ends the frame.
    session.DoPoll();
    session.AddLocalInput(0, &local, 1);
    game.AdvanceFrame();
  }
  // Lists the frames the backend rolled back to, taken from the log lines "load N"; the number
  // starts at offset 5.
  std::vector<int32_t> Loaded() const {
    std::vector<int32_t> frames;
    for (const std::string& line : game.log)
      if (line.rfind("load ", 0) == 0) frames.push_back(std::atoi(line.c_str() + 5));
    return frames;
  }

  // Members are destroyed in reverse order, so the game goes before the session it points to, and
  // the failure scope outlives both.
  FailureScope failures;
  RollbackSession session;
  FakeListener game{&session};
};

TEST_F(RollbackSyncRun, EveryFrameRunsTwiceWithTheSameInputsFromTheSecondCheckOn) {
  // Player 2's input is random, and a fixed seed makes it repeatable for the second session below.
  std::srand(7);
  Start(2, 2);
  // Unlike the single-player backend, this one starts with confirmed frame 0 rather than -1.
  EXPECT_EQ(session.GetConfirmedFrame(), 0);
  Frame(1);
  EXPECT_EQ(Codes(game), (std::vector<int32_t>{Rollback_Event_Running}));
  // Frame 0 is saved before the first inputs; the first frame's end is not checked.
  EXPECT_EQ(game.log[1], "save 0");
  EXPECT_TRUE(Loaded().empty());
  EXPECT_EQ(session.GetConfirmedFrame(), 0);
  for (uint8_t k = 2; k <= 6; ++k) Frame(k);
  // Ending frame n from the second on loads the state of frame n - 1 and runs it again, so six
  // frames give the loads 1 to 5.
  EXPECT_EQ(Loaded(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(session.GetConfirmedFrame(), 5);
  EXPECT_TRUE(g_failures.stops.empty());
  // Inputs: frame 1 once, then each frame and its re-run alike; player 2's random bytes change.
  ASSERT_EQ(game.frameInputs.size(), 11u);
  // Index 0 is the unchecked first frame; after it the entries pair up as (1, 2), (3, 4) up to (9,
  // 10). For k = 1 the local byte is 2, from Frame(2), and for k = 9 it is 6.
  for (size_t k = 1; k + 1 < game.frameInputs.size(); k += 2) {
    EXPECT_EQ(game.frameInputs[k], game.frameInputs[k + 1]) << k;
    EXPECT_EQ(game.frameInputs[k][0], uint8_t((k + 1) / 2 + 1));  // the local byte
  }
  // Skipping two bytes leaves out the local player's share, so the inequality rests on the random
  // bytes of player 2 alone.
  EXPECT_NE(std::vector<uint8_t>(game.frameInputs[1].begin() + 2, game.frameInputs[1].end()),
            std::vector<uint8_t>(game.frameInputs[3].begin() + 2, game.frameInputs[3].end()));
  // The same seed gives the same random inputs in another session.
  const auto first = game.frameInputs;
  // Reseeding must come right before the second run, and nothing else may draw from std::rand in
  // between, or the sequences would drift apart.
  std::srand(7);
  RollbackSession again;
  FakeListener replay(&again);
  ASSERT_EQ(again.CreateSyncTest(&replay, "game", 2, 2, false, false), Rollback_Ok);
  replay.inputBytes = 4;
  for (uint8_t k = 1; k <= 6; ++k) {
    again.DoPoll();
    again.AddLocalInput(0, &k, 1);
    replay.AdvanceFrame();
  }
  EXPECT_EQ(replay.frameInputs, first);
}

TEST_F(RollbackSyncRun, AMarkedSyncFrameAndTheNextPassWithoutARerun) {
  Start(1, 1);
  for (uint8_t k = 1; k <= 10; ++k) Frame(k);
  ASSERT_EQ(session.GetBackend() != nullptr, true);
  // Ten frames have given loads 1 to 9. The mark suppresses the checks at the ends of frames 11
  // and 12, so loads 10 and 11 are absent; frames 13 and 14 then load 12 and 13.
  session.MarkSyncFrame(false);
  for (uint8_t k = 11; k <= 14; ++k) Frame(k);
  EXPECT_EQ(Loaded(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13}));
}

TEST_F(RollbackSyncRun, ADesyncDumpsBothStatesComparesThemAndStops) {
  Start(1, 1);
  // Set before the first frame, yet that frame raises no report because its end is not checked;
  // the mismatch surfaces at the end of frame 2.
  game.desyncEachRun = true;
  Frame(1);
  testing::internal::CaptureStderr();
  Frame(2);
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the last three log entries matter: both states must be dumped before they are compared.
  const std::vector<std::string> tail(game.log.end() - 3, game.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"dump state-original.log 8", "dump state-rollback.log 8", "compare"}));
  // Tests for the prefix only, since the text goes on with details after the bracket.
  EXPECT_EQ(err.rfind("Checksum for frame 2 does not match saved (", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  // Under the fixture's failure scope the stop is recorded rather than carried out, so the test
  // can go on and inspect it.
  EXPECT_EQ(g_failures.stops, (std::vector<int32_t>{kRollbackFailureExitCode}));
}

TEST_F(RollbackSyncRun, AReRunThatEndsOnAnotherFrameIsReported) {
  // The re-run's game frame forgets to end the frame; the test ends the first runs by hand.
  class Forgetful : public FakeListener {
   public:
    using FakeListener::FakeListener;
    // Reports success without syncing input or ending the frame, so a re-run through it leaves the
    // frame number where the load put it.
    bool AdvanceFrame() override { return true; }
  };
  RollbackSession other;
  Forgetful lazy(&other);
  ASSERT_EQ(other.CreateSyncTest(&lazy, "game", 1, 1, false, false), Rollback_Ok);
  other.DoPoll();
  uint8_t in = 1;
  other.SyncInput(&in, 1, nullptr);
  other.IncrementFrame();  // frame 1: not checked
  // The second frame's input is synced by hand too, since this game's AdvanceFrame does nothing;
  // the next IncrementFrame then has a frame to end and check.
  other.SyncInput(&in, 1, nullptr);
  testing::internal::CaptureStderr();
  other.IncrementFrame();  // frame 2: the re-run from frame 1 never reaches frame 2
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Frame number 1 does not match saved frame number 2\n");
  EXPECT_EQ(g_failures.stops, (std::vector<int32_t>{kRollbackFailureExitCode}));
}

}  // namespace

namespace {

// The default stop after a reported desync: the report, then the process ends with a failure code.
TEST(RollbackDesyncDeathTest, ADesyncEndsTheRunWithAFailureCode) {
  // The threadsafe style starts the test executable afresh for the child instead of continuing in
  // a bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No failure scope is set up here, so the real stop runs and ends the child. Frame 2 should end
  // it in the second pass of the loop; if it does not, the exit with code 0 makes the expectation
  // fail.
  EXPECT_EXIT(
      {
        RollbackSession session;
        FakeListener game(&session);
        session.CreateSyncTest(&game, "game", 1, 1, false, false);
        game.inputBytes = 1;
        game.desyncEachRun = true;
        for (int k = 0; k < 3; ++k) {
          session.DoPoll();
          game.AdvanceFrame();
        }
        std::exit(0);  // not reached
      },
      testing::ExitedWithCode(kRollbackFailureExitCode), "Checksum for frame 2 does not match saved \\(");
}

}  // namespace
