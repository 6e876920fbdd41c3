// Debug_Link: the debugger's link: the debug server on the loopback interface, request packets and
// their replies, the per-frame service, the console output and event list sent to the debugger,
// the ping datagram, the picked instance, quit, and the thread that serves the link while a
// modal dialog blocks the main thread.
//
// Invariant: while no debug server exists every entry point returns at once and the interpreter
// keeps its fast loop (g_bVMDebuggerAttached is set only while a server exists).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vm/Debug_Values.h"

class CInstance;
class tdSocket;
class tdServer;
struct VMFrame;

constexpr uint32_t Debug_PacketMagic = 0xBE11C0DE;
constexpr uint32_t kDebugRequestHeaderWord = 44;
constexpr int32_t kDebugRequestHeaderBytes = 16;

enum DebugEventKind : int32_t {
  Debug_Event_Dialogs = 1,
  Debug_Event_Game = 2,
  Debug_Event_Graphics = 4,
};

// The output buffer's size; a text that would bring its length above kDebugOutputLimit is dropped.
constexpr int32_t kDebugOutputBytes = 32768;
constexpr int32_t kDebugOutputLimit = 32766;
// kDebugReplyLimit, the most one reply holds: Debug_Values.h.
// Replies the debugger has not read yet wait up to this many bytes; a debugger further behind is
// disconnected.
constexpr size_t kDebugUnsentLimit = size_t(32) << 20;
// Requests kept while a modal dialog is open (the main thread handles them once it closes) take up
// to this many bytes; a debugger that sends more than that meanwhile is let go, its kept requests
// with it, as one that leaves too many replies unread.
constexpr size_t kDebugKeptLimit = size_t(16) << 20;
// Events pending between two frame updates; the list starts at 64 records and doubles.
constexpr int32_t kDebugEventLimit = 4096;
constexpr int32_t kDebugEventFirstCapacity = 64;
constexpr int32_t kDebugEventTextBytes = 512;
// Frame-rate samples kept between two frame updates in second-generation mode.
constexpr int32_t kDebugFrameRateSamples = 128;
// The ping's period, and the dialog thread's sleep between two serves.
constexpr int64_t kDebugPingMicroseconds = 500000;
constexpr uint32_t kDebugDialogSleepMs = 16;

// What the link needs of the layers above it (the runner's start-up fills it; empty entries do
// nothing): frame pacing on or off, whether the window is fullscreen and bringing it to the
// front, and draining the window's messages with the pump's quit.
struct DebugLinkNeighbours {
  void (*setFrameLimiter)(bool on);
  bool (*windowFullscreen)();
  void (*windowToFront)();
  void (*processMessages)();
  bool (*quitRequested)();
};
extern DebugLinkNeighbours g_DebugLinkNeighbours;

struct DebugEvent {
  uint16_t kind;
  char* text;
};

// The link's state (one per process).
struct DebugLinkState {
  tdServer* server = nullptr;
  bool connected = false;
  bool paused = false;
  bool waiting = false;
  bool waitAsked = false;  // "-debugwait": the first script waits for the debugger's breakpoints
  bool breakpointsReceived = false;
  bool quit = false;
  bool forwardOutput = false;
  bool pinging = false;
  std::string pingAddress;
  int32_t pingPort = 0;
  int32_t pingSocket = -1;
  int64_t lastPing = 0;
  bool firstPing = true;  // the first service pings at once
  int32_t pickedId = -1;
  bool lastMouseDown = false;
  char* output = nullptr;
  int32_t outputLength = 0;
  DebugEvent* events = nullptr;
  uint16_t eventCount = 0;
  int32_t eventCapacity = 0;
  bool eventOverflow = false;
  std::string lastError;
  float* frameRates = nullptr;
  int32_t frameRateCount = 0;
  float frameRateSum = 0;
  int32_t frameRateSumCount = 0;
  std::vector<uint8_t> reply;  // the replies are built here and sent whole
  bool replyCut = false;       // the reply being built reached kDebugReplyLimit
  bool workCut = false;        // the reply being built ran out of the pass's work
  int64_t passWork = kDebugPassWork;  // work the requests of this serve pass may still do
  bool passWorkReported = false;      // the console output said this pass ran out of work
  // Reply bytes the debugger's socket has not taken yet (from unsentAt), sent before any other.
  std::vector<uint8_t> unsent;
  size_t unsentAt = 0;
  tdSocket* unsentTo = nullptr;
};
extern DebugLinkState g_DebugLink;

// The start-up step "Debug Init Remote Interface": with port > 0 the debug server listens on
// 127.0.0.1:port (0 for the command line's default of none); wait: the run waits for the
// debugger and its breakpoint list before the first script. False when the server could not open.
bool Debug_InitRemoteInterface(int32_t port, bool wait);
// The port the server listens on (an ephemeral port when started with -1), 0 without a server.
int32_t Debug_ServerPort();
// Closes the link (the server, its clients, the ping socket, the buffers).
void Debug_Shutdown();
bool Debug_ServerExists();

void Debug_Update();
// One pass of the debug server (connections, packets, closes) with the pass's work renewed; then the
// debugger the link let go of during the pass leaves the server.
void Debug_ServeServer();
// The instructions and the time all code the debugger runs may take together (watches and
// breakpoint conditions, Debug_Snippet.cpp). Renewed for each frame of the running game, by the service
// between two frames (Debug_Update with no code running), and for each pass of the paused loop.
void Debug_RenewSnippetBudget(bool paused);
void ProcessDebugPacket(tdSocket* socket, const uint8_t* packet, int32_t length);
// Sends a reply whole: what the socket does not take at once waits (up to kDebugUnsentLimit) and
// goes before any later reply, at the next service.
void Debug_SendReply(tdSocket* socket, const std::vector<uint8_t>& bytes);
void Debug_ProcessRequest(uint32_t command, tdSocket* socket, const uint8_t* packet, int32_t length);
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
void DebuggerDestroyIPSocket();
// Switches pinging on: every 0.5 s "QVS:Ping" goes to address:port from the socket-table slot.
void Debug_StartPing(const char* address, int32_t port, int32_t socketSlot);
void Debug_StartDialogThread();
void Debug_StopDialogThread();
bool Debug_DialogThreadRunning();
void Debug_AddEvent(int32_t kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether the subsystems record their events: a debug server exists and the game data is of the
// second generation with its header's debug byte 0.
bool Debug_RecordsEvents();
void Debug_AppendOutput(const char* text);
void Debug_PickInstance();
// Whether the run waits for the debugger (the waiting loop of the first script runs Debug_Update).
bool Debug_WaitRequested();

// Takes the output buffer's text and empties it; takes the pending events and the overflow flag
// and empties the list (the frame update and the state reply send them).
std::string Debug_TakeOutput();
void Debug_TakeEvents(std::vector<std::pair<uint16_t, std::string>>* out, bool* overflow);
// Fills the socket layer's, the code's and the interpreter's seams for the link.
void Debug_InstallLink();

// Breakpoints and stepping (Debug_Break.cpp).
constexpr uint32_t kDebugBreakWord = 0xFFFF0000u;
constexpr int32_t kBreakpointEntries = 256;
constexpr int32_t kBreakpointUsable = 255;
struct Breakpoint {
  uint32_t savedWord = 0;
  uint8_t* address = nullptr;  // null: a free entry
  int32_t conditionSize = 0;
  uint8_t* condition = nullptr;
};
extern Breakpoint g_Breakpoints[kBreakpointEntries];
extern bool g_BreakpointsSuspended;
extern int32_t g_StepMode;  // -1: not stepping; 0 into, 1 over, 2 out
extern int32_t g_StepLine;
extern const char* g_StepCode;
extern int32_t g_StepDepth;

// Sets the step mode (-1: none) and the interpreter's step-pending flag with it.
void Debug_SetStepMode(int32_t mode);
void VM_InitBreakpoints();
void Breakpoints_Reset();
void Breakpoint_Set(uint8_t* address, int32_t conditionSize, uint8_t* condition);
void Breakpoint_Clear(const uint8_t* address);
void Breakpoints_Restore();
void Breakpoints_Apply();
int32_t Breakpoints_Count();
void Debug_SetPaused(bool paused);
bool Debug_IsPaused();
void Debug_SetBreakpoints(const uint8_t* packet, int32_t length);
void Debug_Step(const uint8_t* packet, int32_t length);
void Debug_Restart();
void Debug_ResumeBreakpoints();
bool Debug_StepTest(int32_t line, int32_t depth, const char* code);
bool Debug_PausedLoop();
// Whether an address names an instruction word of a loaded code block (command 9 writes only there).
bool Debug_IsInstructionAddress(const uint8_t* address);
// Fills the interpreter's breakpoint and debug-loop seams.
void Debug_InstallBreakpoints();
// How a condition fared with the budget of the frame's debugger code.
enum class DebugBudgetUse {
  kWithin,    // it ended within the budget
  kRanOut,    // it ran until its budget was spent (its share of the frame's, or what was left)
  kNoneLeft,  // the frame had spent the budget before it: it did not run
};
// Loads and runs a breakpoint's condition snippet on the frame's budget, one evaluation taking at
// most a quarter of a frame's budget: false when it failed to evaluate (refused, or a runtime error
// inside it), else its number in result.
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, double* result, DebugBudgetUse* use);
// Lets go of the stand-in instance that snippets run on when no frame is paused (made on the first
// snippet): before the object table goes, since the instance names an object.
void Debug_ReleaseSnippetInstance();
// The stand-in instance while it exists (null before the first snippet and after the release).
CInstance* Debug_SnippetInstance();
