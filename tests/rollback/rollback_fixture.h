// Shared set-up of the rollback tests: a stop handler and message boxes that record instead of
// ending the process, and a fake session listener whose game is one counter driven by the inputs.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/rollback/Rollback_Backend.h"
#include "net/rollback/Rollback_Sync.h"
#include "platform/dialog.h"

namespace testing_rollback {

struct Failures {
  std::vector<int32_t> stops;
  std::vector<std::string> boxes;  // "caption|text"
};
inline Failures g_failures;

inline void RecordStop(int32_t code) { g_failures.stops.push_back(code); }
inline void RecordBox(const char* caption, const char* text, bool) {
  g_failures.boxes.push_back(std::string(caption) + "|" + text);
}
inline int NoErrorDialog(const char*, bool) { return plat::kErrorDialogIgnore; }
inline constexpr plat::DialogOps kRecordingBoxes = {RecordBox, NoErrorDialog};

// Failures recorded, not fatal, for the test's length.
class FailureScope {
 public:
  FailureScope() {
    g_failures = Failures{};
    Rollback_SetStopHandler(RecordStop);
    plat::Dialog_SetOps(&kRecordingBoxes);
  }
  ~FailureScope() {
    Rollback_SetStopHandler(nullptr);
    plat::Dialog_SetOps(nullptr);
  }
};

// A game of one 32-bit counter per frame: each frame adds every input byte to it (and, when told,
// something outside the saved state: a desync). A saved state is {frame, counter}; the id list holds
// one id. Every call is logged.
class FakeListener : public SessionListener {
 public:
  explicit FakeListener(RollbackSession* session) : session_(session) {}
  // The backend's ring frees its states through the listener: it goes first.
  ~FakeListener() override {
    if (session_ != nullptr) session_->Reset();
  }

  bool SaveGameState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) override {
    log.push_back("save " + std::to_string(frame));
    auto* bytes = static_cast<uint8_t*>(AllocBuffer(8));
    std::memcpy(bytes, &frame, 4);
    std::memcpy(bytes + 4, &counter, 4);
    *state = bytes;
    *size = 8;
    auto* list = static_cast<int32_t*>(AllocBuffer(8));
    list[0] = 1;
    list[1] = 100000 + frame;
    *ids = list;
    *idsSize = 8;
    return true;
  }
  bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LoadGameState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize) override {
    EXPECT_EQ(size, 8);
    EXPECT_EQ(idsSize, 8);
    std::memcpy(&frame, state, 4);
    std::memcpy(&counter, state + 4, 4);
    log.push_back("load " + std::to_string(frame) + " ids " + std::to_string(ids[1]));
    return true;
  }
  bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
  bool LogGameState(const char* name, const uint8_t*, int32_t size) override {
    log.push_back(std::string("dump ") + name + " " + std::to_string(size));
    return true;
  }
  bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
    log.push_back("compare");
    return true;
  }
  void* AllocBuffer(int32_t size) override {
    ++live;
    return new uint8_t[size_t(size)];
  }
  void FreeBuffer(void* bytes) override {
    --live;
    delete[] static_cast<uint8_t*>(bytes);
  }
  // One game frame: the inputs of all players, the counter, the frame's end.
  bool AdvanceFrame() override {
    uint8_t inputs[kGameInputBytes] = {};
    session_->SyncInput(inputs, int32_t(sizeof inputs), nullptr);
    frameInputs.push_back(std::vector<uint8_t>(inputs, inputs + inputBytes));
    for (int32_t k = 0; k < inputBytes; ++k) counter += inputs[k];
    counter += outside;
    if (desyncEachRun) ++outside;
    ++frame;
    session_->IncrementFrame();
    return true;
  }
  bool OnEvent(const RollbackEvent& event) override {
    events.push_back(event);
    log.push_back("event " + std::to_string(event.code));
    return true;
  }
  bool ArePlayerAvatarsLoaded() override { return true; }

  RollbackSession* session_;
  std::vector<std::string> log;
  std::vector<RollbackEvent> events;
  std::vector<std::vector<uint8_t>> frameInputs;  // what each frame (first run or re-run) was given
  int32_t inputBytes = 0;
  int32_t frame = 0;
  int32_t counter = 0;
  int32_t outside = 0;
  bool desyncEachRun = false;
  int32_t live = 0;  // buffers handed out and not freed
};

}  // namespace testing_rollback
