// Shared set-up of the network tests: the objects fixture with the data-structure, buffer and
// network builtins registered, the socket twin installed, a capturing debug console, a record of
// the networking events that compiled test scripts saw, and frames run through Run_Update.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Run_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/JS_Property.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "library/Function_Data_Structures.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "objects/objects_fixture.h"
#include "socket_twin.h"

namespace testing_net {

using Keys = std::map<std::string, std::string>;
struct NetEvent {
  Keys keys;            // the async_load map, values as text
  std::string bytes;    // the data event's buffer, read while the event runs
  bool bufferLive = false;
  std::string Get(const char* key) const {
    auto it = keys.find(key);
    return it == keys.end() ? std::string("<none>") : it->second;
  }
  int Int(const char* key) const { return std::stoi(Get(key)); }
};
inline std::vector<NetEvent> g_events;

// "net_record"(map): what a test script's Networking event hands the test.
inline void RecordEvent(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  NetEvent e;
  g_AsyncNeighbours.forEachEntry(
      RValue_ToInt32(&args[0]),
      [](void* user, const char* k, bool, const char* v) { (*static_cast<Keys*>(user))[k] = v; }, &e.keys);
  if (e.keys.count("buffer")) {
    if (IBuffer* b = Buffer_Get(std::stoi(e.keys["buffer"]))) {
      e.bufferLive = true;
      e.bytes.assign(reinterpret_cast<const char*>(b->m_pData), static_cast<size_t>(b->m_UsedSize));
    }
  }
  g_events.push_back(e);
}

// "net_error"(e): the message of a runtime error a test script caught.
inline std::vector<std::string>* g_errorSink = nullptr;
inline void NoteError(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_InitUndefined(result);
  RValue message;
  RValue_InitUndefined(&message);
  if (TdObjectBase* e = RValue_AsObject(&args[0])) JS_GetOwnProperty(e, &message, "message");
  if (g_errorSink != nullptr)
    g_errorSink->push_back(RValue_GetKind(&message) == kKindString ? RValue_GetStringText(&message) : "<no message>");
}

inline bool NoRoomLimits(EventRoomInfo* out) {
  *out = EventRoomInfo{};
  out->width = 1000;
  out->height = 1000;
  return true;
}

// A script value that releases itself, for builtin calls from the test.
struct Arg {
  RValue v;
  Arg(double d) { RValue_InitReal(&v, d); }            // NOLINT: numbers as scripts pass them
  Arg(int d) { RValue_InitReal(&v, d); }               // NOLINT
  Arg(const char* s) { Code_InitString(&v, s); }       // NOLINT
  Arg(const std::string& s) { Code_InitString(&v, s.c_str()); }  // NOLINT
  Arg(const Arg& o) { RValue_InitCopy(&v, &o.v); }
  ~Arg() { RValue_Free(&v); }
};

class NetTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      InitDSFunctions();
      InitBufferFunctions();
      InitNetworkFunctions();
      BuiltinVar_RegisterInstanceVariables();
      Function_Add("net_record", RecordEvent, 1, false);
      Function_Add("net_error", NoteError, 1, false);
      return true;
    }();
    (void)registered;
    ObjectsTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    g_events.clear();
    g_EventPassNeighbours.readRoom = NoRoomLimits;
    g_network_connect_timeout = 50000;
    g_network_async_connect = false;
    g_network_trace = false;
  }
  void TearDown() override {
    FreeAllSockets();
    Async_ClearList();
    Buffer_FreeAll();
    g_EventPassNeighbours = EventPassNeighbours{};
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
  }

  // Calls a builtin the way compiled scripts do; the result as a number (strings: see Text).
  static double Call(const char* name, std::vector<Arg> args = {}) {
    RValue r = CallValue(name, args);
    const double d = RValue_GetKind(&r) == kKindString ? 0 : r.val;
    RValue_Free(&r);
    return d;
  }
  static std::string Text(const char* name, std::vector<Arg> args = {}) {
    RValue r = CallValue(name, args);
    std::string out = RValue_GetKind(&r) == kKindString ? RValue_GetStringText(&r) : "";
    RValue_Free(&r);
    return out;
  }
  static RValue CallValue(const char* name, std::vector<Arg>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (Arg& a : args) pointers.push_back(&a.v);
    RValue result;
    RValue_InitUndefined(&result);
    Code_CallBuiltin(nullptr, nullptr, &result, static_cast<int32_t>(pointers.size()), id, pointers.data());
    return result;
  }
  static std::string ErrorOf(const char* name, std::vector<Arg> args = {}) {
    return testing_core::ErrorOf([&] { Call(name, args); });
  }
  // A buffer holding the bytes.
  static int32_t BufferOf(const std::string& bytes) {
    const int32_t b = Buffer_Create(static_cast<int32_t>(bytes.size()), 0, 1);
    std::memcpy(Buffer_Get(b)->m_pData, bytes.data(), bytes.size());
    return b;
  }

  // One frame's update: the network poll after Begin Step, then the asynchronous pass.
  void Frame() { Run_Update(); }
  // Frames until the condition holds or two seconds passed.
  bool FramesUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Frame();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool EventsUntil(size_t count, int timeoutMs = 2000) {
    return FramesUntil([&] { return g_events.size() >= count; }, timeoutMs);
  }
  // A few frames, for checking that nothing arrives.
  void SomeFrames(int frames = 20) {
    for (int i = 0; i < frames; ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string TakeDebug() {
    std::string t = debug.text;
    debug.text.clear();
    return t;
  }
  bool Printed(const std::string& text) const { return debug.text.find(text) != std::string::npos; }

  TwinScope twin;
  testing_core::CaptureConsole debug;

 private:
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace testing_net
