// Runner_Main: the process entry's work, Runner_Init, Runner_LoadAndStart, the summary of a loaded game and Runner_Shutdown.
#include "app/Runner_Main.h"

#include "app/Builtin_ArgumentNames.h"
#include "app/Runner_Unbound.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "anim/AnimCurve_Function.h"
#include "anim/Particle_Effects.h"
#include "anim/Particle_Main.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Load.h"
#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "app/Game_Save.h"
#include "data/LoadSave.h"
#include "input/Gamepad_Mapping.h"
#include "objects/Collision_Tree.h"
#include "core/Code_Class.h"
#include "app/CommandLine.h"
#include "app/Run_Room.h"
#include "app/Run_Main.h"
#include "app/Window_Main.h"
#include "app/Window_Splash.h"
#include "app/QVL_Functions.h"
#include "data/Tags_Manager.h"
#include "physics/Physics_Variables.h"
#include "room/Camera_Class.h"
#include "room/Camera_Function.h"
#include "room/Function_Resource.h"
#include "room/Effect_Manager.h"
#include "room/Effect_Type.h"
#include "room/View_Port.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "room/Variable_BuiltIn_Room.h"
#include "app/Run_Command.h"
#include "app/Runner_Statics.h"
#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "input/Event_Names.h"
#include "library/DS_Handles.h"
#include "library/Function_Collector.h"
#include "platform/dialog.h"
#include "input/Tandry_Functions.h"
#include "core/Code_Frames.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/Highscore.h"
#include "draw/Function_Graphics.h"
#include "data/Buffer_Manager.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_SampleStream.h"
#include "audio/Function_Sound.h"
#include "net/Function_Network.h"
#include "net/Wallpaper_Network.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Header.h"
#include "data/GameData_Load.h"
#include "data/File_Slots.h"
#include "data/IniFile.h"
#include "data/Options_Main.h"
#include "data/Support_FileM.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Lights.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/VertexFormat.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "input/Function_Interaction.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "input/Gesture_Main.h"
#include "input/IO_InputRecord.h"
#include "input/IO_Main.h"
#include "input/Variable_BuiltIn_Input.h"
#include "input/Video_Functions.h"
#include "input/Video_Player.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Lists.h"
#include "draw/Background_Class.h"
#include "draw/Draw_Primitives.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "draw/Sprite_Vector.h"
#include "objects/Motion_Grid.h"
#include "objects/Motion_Planning.h"
#include "objects/Object_Main.h"
#include "objects/Path_Main.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"
#include "net/rollback/Rollback_Functions.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "platform/crash.h"
#include "platform/fs.h"
#include "platform/gpu.h"
#include "platform/process.h"
#include "platform/window.h"
#include "vm/Debug_Link.h"
#include "vm/Extension_DLL.h"
#include "vm/Extension_Package.h"
#include "vm/Extension_Interface.h"
#include "vm/DebugOverlay.h"
#include "vm/overlay/DebugOverlay_Backend.h"
#include "vm/Profiler.h"
#include "vm/VM_Exec.h"

namespace {

void OutOfMemory(const char* message, int) { Code_ReportError("%s", message); }

// debug_event("ResourceCounts") for the tables kept above the builtin library.
ResourceCount CountRunnerResources(ResourceKind kind) {
  ResourceCount c;
  switch (kind) {
    case ResourceKind::kSurface:
      GR_Surface_ForEach([](const Surface&, void* n) { ++*static_cast<int32_t*>(n); }, &c.live);
      return c;
    case ResourceKind::kAudioEmitter:
      c.live = Audio_CountEmitters(&c.maxIndex, &c.allocated);
      return c;
    case ResourceKind::kPartSystem:
      ParticleSystem_CountLive(&c.live, &c.maxIndex, &c.allocated);
      return c;
    case ResourceKind::kPartEmitter:
      c.live = ParticleEmitter_LiveCount();
      return c;
    case ResourceKind::kPartType:
      ParticleType_CountLive(&c.live, &c.maxIndex, &c.allocated);
      return c;
    case ResourceKind::kSprite:
      c.live = Sprite_CountExisting();
      return c;
    case ResourceKind::kFont:
      c.live = Font_Count();
      return c;
    case ResourceKind::kRoom:
      c.live = Room_CountExisting();
      return c;
    default:
      return c;  // counted by the library itself
  }
}

// Names that cannot be bound end the load, not the process: the load-error handler reports and
// counts the message, and the failed start-up goes through the same teardown as a shutdown (an
// exit here would leave the device, its textures and the loaded assets behind).
void EndLoadOnFatalError(const char*) {}

// The header asked for second-generation mode (views follow cameras, the game pacer sets the speed).
constexpr int32_t kSecondGenerationWord = 2;

constexpr const char* kCodeListComment =
    "The runner's compiled entries, in the order it binds the game data's code entries to them. "
    "datapack --code-list reads it.";
constexpr const char* kBuiltinListComment =
    "The runner's builtin functions, in the order of their ids (the first line is id 0): the name, the "
    "argument count (-1: any number) and, where they are known, the arguments' names in parentheses "
    "(optional ones in brackets, ... for any number more). Scripts call them by name; vmasm reads this list. "
    "These are a second-generation game's; after the line \"[first generation]\" follow those of a "
    "first-generation game, in the order of their ids in such a game.";

// Without a game there is nothing to run: say how to name one.
constexpr const char* kNoGameMessage =
    "No game to run: start the runner with -game <game file>, or put data.win beside the runner.";

// Without a display the frame loop still runs, in a window nobody sees: say so once, and how
// to stop it, instead of running silently.
void SayWhenNoDisplay() {
  static bool said = false;
  if (said || plat::Window_Ops().hasDisplay()) return;
  said = true;
  std::fprintf(stderr,
               "runner: no display found: the game runs without a window until it ends; stop it with Ctrl+C, "
               "or pass -headless to load the game, start its first room and exit\n");
}

// The window layer the runner uses (Runner_SetWindowLayer); null: the real one.
const plat::WindowOps* g_windowLayer = nullptr;

// The window layer of the run: the null one under "-headless"; else the runner's, started, which
// takes SDL's offscreen driver when no display is named. A display that is named but cannot be
// opened ends the run (exit code 1) naming it and the reason: the game would run where nobody can
// see it or press a key.
void StartWindowLayer(bool headless) {
  plat::Window_SetOps(headless ? &plat::Window_NullOps() : g_windowLayer);
  if (plat::Window_Ops().init(headless)) return;
  if (!headless && !plat::Window_NamedDisplay().empty()) {
    std::fprintf(stderr,
                 "runner: %s; start a display there, or run the game without a window by leaving DISPLAY and "
                 "WAYLAND_DISPLAY unset or passing -headless\n",
                 plat::Window_Ops().lastError());
    std::exit(1);
  }
  plat::Window_SetOps(&plat::Window_NullOps());
}

// The open-file dialog's filter: every file.
constexpr const char* kGameFileFilter = "All Files (*.*)|*.*";
// The window the dialog is drawn in, before the game's own exists.
constexpr int32_t kDialogWindowWidth = 640, kDialogWindowHeight = 480;

// No game named and none beside the runner: on a display the open-file dialog asks for the game
// file; under "-headless" or without a display the run ends (exit code 1) saying how to name one,
// as it does when the dialog is cancelled.
std::string AskForGame() {
  const bool headless = CommandLine_Headless();
  StartWindowLayer(headless);
  const plat::WindowOps& ops = plat::Window_Ops();
  if (headless || !ops.hasDisplay()) {
    std::fprintf(stderr, "runner: %s\n", kNoGameMessage);
    std::exit(1);
  }
  std::string path;
  bool chosen = false;
  // The dialog draws into a window and GL context of its own, gone before the game's are made.
  if (plat::PlatWindow* window = ops.create("runner", kDialogWindowWidth, kDialogWindowHeight)) {
    if (void* context = ops.createGLContext(window)) {
      ops.show(window);
      chosen = plat::Dialog_Ops().fileName(false, kGameFileFilter, nullptr, nullptr, nullptr, &path);
      ops.deleteGLContext(context);
    } else {
      std::fprintf(stderr, "runner: no window for the open-file dialog: %s\n", ops.lastError());
    }
    ops.destroy(window);
  } else {
    std::fprintf(stderr, "runner: no window for the open-file dialog: %s\n", ops.lastError());
  }
  if (!chosen || path.empty()) std::exit(1);
  return path;
}

// The script call stack as debug_get_callstack gives it (compiled, bytecode and extension frames,
// innermost first) and the failing function, the innermost, for the crash report.
void DescribeScripts(std::string* out) {
  const std::vector<ScriptFrame> frames = Error_CollectFrames();
  for (const std::string& line : Error_CallstackLines(frames)) *out += line + "\n";
  if (!frames.empty() && !frames[0].name.empty()) {
    *out += "Failing function is\n";
    *out += frames[0].name;
    *out += "\n";
  }
}

// The report goes into "-minidumpdir", else the game's save folder, else a folder of the local
// application data named after the game with every character that could lead elsewhere replaced.
// "-fullminidump" adds every thread's backtrace and the memory map beside it.
void InstallCrashHandling() {
  const CommandLineSettings& s = CommandLine_Settings();
  if (!s.crashHandling) return;
  std::string folder = s.dumpFolder;
  if (folder.empty()) folder = GetSavePrePend();
  if (folder.empty()) {
    const char* name = GameData_Header().gameName;
    const std::string local = plat::Fs_KnownFolder(plat::kFolderLocalAppData);
    if (name != nullptr && !local.empty()) folder = local + "/" + Runner_SanitiseFolderName(name) + "/";
  }
  std::string path;
  if (!folder.empty()) {
    const char last = folder.back();
    path = folder + (last == '/' || last == '\\' ? "" : "/") + plat::Crash_NewId() + ".txt";
  }
  plat::Crash_Install(DescribeScripts, path, s.fullDump);
}

// A name part that would leave the folder, or name it, is refused.
bool UsablePart(const std::string& part) { return !part.empty() && part != "." && part != ".."; }

struct RelocateVisit {
  std::vector<std::string> names;
};

bool CollectAtName(void* user, const char* name, plat::FsKind kind) {
  if (kind == plat::kFsFile && std::strchr(name, '@') != nullptr)
    static_cast<RelocateVisit*>(user)->names.emplace_back(name);
  return true;
}

void RunFrames() {
  try {
    while (g_GameRunning) {
      IO_CopyTouchFrame();
      Run_Frame();
      ProcessMessages();
    }
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
}

constexpr int32_t kSplashFrames = 5;

// Five frames of the game folder's "splash.png" (never headless), drawn with interpolation on.
void ShowSplash() {
  if (CommandLine_Headless() || !Splash_Exists()) return;
  LoadConsole->Output("Splash!\n");
  const bool interpolation = GR_GetTextureInterpolation();
  GR_SetTextureInterpolation(true);
  for (int32_t frame = 0; frame < kSplashFrames; ++frame) {
    if (!Start_Frame()) break;
    Draw_Clear(0xFF000000u);
    const bool drawn = Splash_Draw(frame);
    End_Frame(true);
    ProcessMessages();
    VertexBuilder_Flush();
    if (!drawn) break;  // an image that cannot be read or decoded shows no splash
  }
  GR_SetTextureInterpolation(interpolation);
  Splash_Draw(-1);
}

// The skeleton kit's errors while the game loaded, as one runtime error. No event runs: the report
// is headed as the load's own errors are, by its text alone. Raised once the variable tables exist
// it is a script error nobody catches: the start-up stops (false) through the teardown.
bool ReportSkeletonErrors() {
  const int32_t count = Skeleton_ErrorCount();
  if (count == 0) return true;
  if (g_bErrorsSuppressed) {
    g_bErrorHappened = true;
    return true;
  }
  char text[kErrorMessageBytes];
  std::snprintf(text, sizeof text,
                "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors", count,
                Skeleton_LastError());
  if (!g_bExceptionsEnabled) {
    Code_ReportLoadError(text);
    return true;
  }
  auto details = std::make_shared<TdQVLExceptionDetails>();
  details->message = text;
  details->longMessage = text;
  details->script = "unknown";
  details->stacktrace = Error_CollectStackLines();
  Error_HandleUncaught(TdQVLException(std::move(details)));
  return false;
}

// What a pass leaves that the next one sets again.
void Runner_ResetGlobals() {
  // The next game starts as a new process would: joystick answers, motion-planning settings, layer
  // ids, lights and the pause latch of this one are forgotten.
  Events_ResetJoystick();
  Motion_ResetPotentialSettings();
  Layer_ResetIds();
  Lights_Reset();
  OS_ResetPauseLatch();
  GameData_SetGameFileName(nullptr);
  CommandLine_Settings().gameFile.clear();
  g_GameRunning = false;
  g_QuitRequested = false;
  g_RoomChange = kRoomChangeNone;
  Command_ResetGameState();
}

// The asset tables that the chunks fill start empty.
void EmptyAssetTables() {
  EmbeddedImage_Free();
  Sprite_Init();
  Object_Init();
  Path_Init();
  TimeLine_Init();
  Sequence_FreeAll();
  Room_Init();
  Background_Clear();
  Font_InitFreeType();
  g_CM.Clear();
  EffectType_ClearRegistry();
}

// The legacy joystick pass reads joysticks 0 and 1: the first two connected pads in slot order.
CGamepad* LegacyJoystick(int32_t n, int32_t* slot) {
  for (int32_t s = 0; s < g_GamepadCount; ++s) {
    CGamepad* pad = Gamepad_Get(s);
    if (pad == nullptr || !pad->IsConnected()) continue;
    if (n-- == 0) {
      *slot = s;
      return pad;
    }
  }
  return nullptr;
}

bool LegacyJoystickPresent(int32_t n) {
  int32_t slot = 0;
  return LegacyJoystick(n, &slot) != nullptr;
}

// A position as the multimedia joystick query gives it: axes 0..65535 with y growing downwards,
// and the first eight buttons as bits. The Xbox-type slots' sticks grow upwards.
constexpr float kJoyAxisHalf = 32767.5f;
constexpr int32_t kJoyButtons = 8;
bool LegacyJoystickRead(int32_t n, int32_t* x, int32_t* y, uint32_t* buttons) {
  int32_t slot = 0;
  const CGamepad* pad = LegacyJoystick(n, &slot);
  if (pad == nullptr) return false;
  const float up = slot < kXPadSlots ? -1.0f : 1.0f;
  const auto position = [](float v) { return int32_t(std::clamp(v, -1.0f, 1.0f) * kJoyAxisHalf + kJoyAxisHalf); };
  *x = pad->AxisCount() > 0 ? position(pad->GetAxisValue(0)) : int32_t(kJoyAxisHalf);
  *y = pad->AxisCount() > 1 ? position(up * pad->GetAxisValue(1)) : int32_t(kJoyAxisHalf);
  *buttons = 0;
  for (int32_t k = 0; k < kJoyButtons && k < pad->ButtonCount(); ++k)
    if (pad->ButtonDown(k)) *buttons |= 1u << k;
  return true;
}

// One pixel of a render target as the colour builtins give it; the pixel word holds at most four
// bytes of it, the rest reads as zeros.
void PixelToValue(RValue* result, uint32_t pixel, int32_t format) {
  constexpr size_t kWidestPixel = 16;  // four 32-bit floats
  uint8_t bytes[kWidestPixel] = {};
  std::memcpy(bytes, &pixel, sizeof pixel);
  Pixel_ToValue(result, bytes, format);
}

// The first frame of the sprite texturegroup_set_mode names stands in for a texture that is not
// loaded: its first page entry's texture, else its first run-time frame texture; -1 without one.
int32_t FallbackSpriteTexture() {
  if (g_TextureLoadManager == nullptr) return -1;
  const CSprite* sprite = Sprite_Data(g_TextureLoadManager->fallbackSprite);
  if (sprite == nullptr) return -1;
  if (const TPageEntry* entry = sprite->FrameEntry(0)) return entry->tp;
  if (sprite->frameCount > 0 && sprite->textures != nullptr) return sprite->textures[0];
  return -1;
}

}  // namespace

void Runner_InstallErrorNeighbours() {
  g_ErrorNeighbours.clearInput = IO_Clear;  // keys used while an error shows do not reach the game
  g_ErrorNeighbours.eventDisplayName = Event_GetName;
  g_ErrorNeighbours.roomName = Room_GetName;  // the header of an error in a room's creation code
  g_DebugEventNeighbours.setBreakOnError = plat::Dialog_SetBreakOnError;  // debug_event("BreakOnError")
  // An aborting error stops the game after the frame in progress.
  g_ErrorNeighbours.stopGame = [] {
    constexpr int32_t kStop = -400;  // the room-change word's stop
    g_RoomChange = kStop;
    PostQuitToMainWindow();
  };
  // An uncaught error ends the run where it stands, through the same teardown as any end of a run
  // (nothing the game loaded is left behind); an error inside that teardown ends the process at once.
  g_ErrorNeighbours.exitProcess = [](int code) {
    static bool tearingDown = false;
    if (!tearingDown) {
      tearingDown = true;
      Runner_FinishRun();
      Runner_Shutdown();
      SetSchedulerResolution(0);
      plat::Crash_Uninstall();
    }
    std::exit(code);
  };
}

void Runner_InstallRollbackNeighbours() {
  g_RollbackNeighbours.stepBegin = Run_StepBegin;
  g_RollbackNeighbours.stepInput = Run_StepInput;
  g_RollbackNeighbours.update = Run_UpdateThunk;
  g_RollbackNeighbours.stepDraw = Run_StepDraw;
  g_RollbackNeighbours.stepCollect = Run_StepCollect;
  g_RollbackNeighbours.stepContext = Run_GetStepContext;
  g_RollbackNeighbours.setStepCallback = Run_SetStepCallback;
  g_RollbackNeighbours.handleRoomChange = Run_HandleRoomChange;
  g_RollbackNeighbours.switchRoom = SwitchRoom;
  g_RollbackNeighbours.destroyInstances = Command_InstanceDestroy;
}

void Runner_InstallVideoAudio() {
  g_VideoAudioNeighbours.openStream = Audio_OpenSampleStream;
  g_VideoAudioNeighbours.queue = Audio_PushSamples;
  g_VideoAudioNeighbours.closeStream = Audio_CloseSampleStream;
}

void Runner_InstallDebugNeighbours() {
  Profiler_InstallMarks();
  DebugOverlay_InstallMarks();
  DebugOverlay_Reset();
  g_DisplayNeighbours.overlayFrameStart = DebugOverlay_BeginFrame;
  g_DisplayNeighbours.overlayRender = DebugOverlay_EndFrame;
  DebugOverlay_InstallNeighbours();
}

void Runner_InstallResourceNeighbours() {
  g_ResourceNeighbours.soundFind = Audio_FindSoundByName;
  g_ResourceNeighbours.soundName = Audio_GetSoundName;  // null outside the table and for an empty slot
  Sequence_InstallNeighbours();
  g_SequenceInstanceNeighbours = {Command_InstanceCreateLayerId, Command_InstanceCreateDepth, Instance_Destroy};
  Particle_Install();  // the PSEM and PSYS readers, the particle layer and draw entries
  Effect_SetFpsSource(Run_GetFPS);
  g_SequenceMeasuredFps = Run_GetFPS;
  Skeleton_InstallNeighbours();
  Tags_SetAssetNameLookup([](int32_t type, int32_t index) { return Asset_GetNameByType(index, type); });
}

void Runner_InstallWindowServices() {
  g_WindowServices.setFullscreen = Window_SetFullscreen;
  g_WindowServices.getFullscreen = [] { return g_Display.fullscreenWanted; };
  g_WindowServices.setCaption = Window_SetCaption;
  g_WindowServices.getCaption = Window_GetCaption;
  g_WindowServices.setShowBorder = Window_SetShowBorder;
  g_WindowServices.getShowBorder = Window_GetShowBorder;
  g_WindowServices.setCursor = Window_SetCursor;
  g_WindowServices.getCursor = Window_GetCursor;
  g_WindowServices.setColour = [](int32_t colour) { Window_SetColour(uint32_t(colour)); };
  g_WindowServices.getColour = [] { return int32_t(Window_GetColour()); };
  g_WindowServices.setMinWidth = Window_SetMinWidth;
  g_WindowServices.setMaxWidth = Window_SetMaxWidth;
  g_WindowServices.setMinHeight = Window_SetMinHeight;
  g_WindowServices.setMaxHeight = Window_SetMaxHeight;
  g_WindowServices.setPosition = Window_SetPosition;
  g_WindowServices.setSize = Window_SetSize;
  g_WindowServices.setRectangle = Window_SetRectangle;
  g_WindowServices.center = Window_Center;
  g_WindowServices.getX = Window_GetX;
  g_WindowServices.getY = Window_GetY;
  g_WindowServices.getClientWidth = Window_GetClientWidth;
  g_WindowServices.getClientHeight = Window_GetClientHeight;
  // The pointer in client pixels: the window's last mouse position.
  g_WindowServices.mouseGetX = [] { return IO_GetMouseX(0); };
  g_WindowServices.mouseGetY = [] { return IO_GetMouseY(0); };
  g_WindowServices.mouseSet = Window_MouseSet;
  g_WindowServices.getVisibleRects = [](double x1, double y1, double x2, double y2, double** out) {
    std::vector<double> numbers;
    const int32_t count = Window_GetVisibleRects(x1, y1, x2, y2, &numbers);
    *out = static_cast<double*>(Code_Alloc(sizeof(double) * std::max<size_t>(numbers.size(), 1)));
    std::copy(numbers.begin(), numbers.end(), *out);
    return count;
  };
}

void Runner_InstallDisplayNeighbours() {
  g_DisplayNeighbours.windowKeepOnScreen = Window_KeepOnScreen;
  g_DisplayNeighbours.windowNotifySize = Window_NotifySize;
}

bool Runner_Init() {
  EmbeddedImage_InitTable(EmbeddedImage_RunnerTable());
  MemoryManager::SetOutOfMemoryHandler(OutOfMemory);
  Timing_Init();
  CRC32_InitTable();
  MemoryManager::Start();
  BuiltinVar_ClearTable();
  g_GlobalVariableNeighbours.addPhysicsRows = Physics_AddVariables;
  BuiltinVar_RegisterInstanceVariables();
  // The rooms', the input's and the frame loop's rows join the global variables in their places
  // of the order.
  Room_InstallGlobalVariables();
  g_GlobalVariableNeighbours.addInputRows = BuiltinVar_AddInputVariables;
  g_InputNeighbours.processMessages = ProcessMessages;
  g_GamepadNeighbours.windowActive = [] { return g_WindowFocus; };
  g_RenderNeighbours.pixelToValue = PixelToValue;
  g_EventPassNeighbours.joystickPresent = LegacyJoystickPresent;
  g_EventPassNeighbours.joystickRead = LegacyJoystickRead;
  g_TextureNeighbours.fallbackSpriteTexture = FallbackSpriteTexture;
  AnimCurve_InstallRollbackNeighbours();
  g_InputNeighbours.windowVisible = Window_IsVisible;
  g_InteractionNeighbours.showMessageBox = [](const char*, const char* text) { ShowMessageBox(text); };
  Runner_InstallErrorNeighbours();
  Runner_InstallResourceNeighbours();
  Runner_InstallDisplayNeighbours();
  Runner_InstallDebugNeighbours();
  g_TandryNeighbours.windowHasFocus = Window_HasFocus;
  g_TandryNeighbours.gameWindow = []() -> void* { return g_MainWindow; };
  // The graphics builtins reach the window, the running room and the frame's draw switch here.
  Runner_InstallWindowServices();
  g_GraphicsNeighbours.roomSize = [](int32_t* width, int32_t* height) {
    if (Run_Room == nullptr) return false;
    *width = Run_Room->m_width;
    *height = Run_Room->m_height;
    return true;
  };
  g_GraphicsNeighbours.setDrawEvent = [](bool enabled) { g_DrawEnabled = enabled; };
  // Window and room coordinates through the views of the last drawn frame.
  g_GraphicsNeighbours.viewMouse = [](int32_t view, float* x, float* y) {
    int32_t rx = int32_t(*x), ry = int32_t(*y);
    View_WindowToRoom(view, IO_GetMouseX(0), IO_GetMouseY(0), &rx, &ry);
    *x = float(rx);
    *y = float(ry);
  };
  g_GraphicsNeighbours.roomMouse = [](float* x, float* y) {
    *x = float(Mouse_GetRoomX(0));
    *y = float(Mouse_GetRoomY(0));
  };
  g_GraphicsNeighbours.roomToTarget = [](float x, float y, float* px, float* py) {
    int32_t tx = 0, ty = 0;
    View_RoomToPort(g_ViewCurrent, x, y, &tx, &ty);
    *px = float(tx);
    *py = float(ty);
  };
  g_GraphicsNeighbours.appSurfaceDisplayRect = [](int32_t rect[4]) {
    // The back buffer fills the window's client area, as it is now.
    g_ViewFrame.windowWidth = g_ViewFrame.backWidth = g_Display.clientWidth;
    g_ViewFrame.windowHeight = g_ViewFrame.backHeight = g_Display.clientHeight;
    AppSurface_GetDisplayRect(&rect[0], &rect[1], &rect[2], &rect[3]);
  };
  g_GlobalVariableNeighbours.addFrameRows = Run_AddFrameVariables;
  g_GlobalVariableNeighbours.applicationSurface = [] { return g_ApplicationSurface; };
  // A layer destroyed with its instances destroys them as instance_destroy does.
  g_LayerNeighbours.destroyInstance = [](int32_t id) { Command_InstanceDestroy(nullptr, nullptr, id, true, false); };
  // Room drawing clears to the window colour over the window's size, flushing between the passes.
  g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) {
    *w = g_Display.clientWidth;
    *h = g_Display.clientHeight;
  };
  // The window's background colour: the options' until window_set_colour changes it.
  g_RoomDrawNeighbours.windowColour = [] { return Window_GetColour() | 0xFF000000u; };
  g_RoomDrawNeighbours.flushPendingLists = Run_FlushPendingLists;
  g_RoomDrawNeighbours.mouseWindowPosition = [](int32_t* x, int32_t* y) {
    *x = g_IO.windowMouseX;
    *y = g_IO.windowMouseY;
  };
  g_SurfaceNeighbours.drawingApplicationSurface = Room_DrawingApplicationSurface;
  g_SurfaceNeighbours.restoreApplicationSurfaceView = Room_RestoreApplicationSurfaceView;
  g_SurfaceNeighbours.restoreGuiView = Room_RestoreGuiView;
  BuiltinVar_RegisterGlobalVariables();
  Runner_InstallRollbackNeighbours();
  VM_Install();
  Debug_InstallLink();
  g_DebugLinkNeighbours.setFrameLimiter = Run_SetFrameLimiter;
  g_DebugLinkNeighbours.windowFullscreen = Window_GetFullscreen;
  g_DebugLinkNeighbours.windowToFront = Window_BringToFront;
  g_DebugLinkNeighbours.processMessages = ProcessMessages;
  g_DebugLinkNeighbours.quitRequested = [] { return g_QuitRequested; };
  g_VMProcessMessages = ProcessMessages;
  g_VMDebugNeighbours.gameRunning = [] { return g_GameRunning; };
  g_VMDebugNeighbours.clock = Timing_GetMicroseconds;
  g_bVMTrace = CommandLine_Settings().trace;
  g_bVMListing = CommandLine_Settings().vmTrace;
  g_DebugEventNeighbours.setVMTrace = [](bool on) { g_bVMListing = on; };
  g_DebugEventNeighbours.setBadRefsIgnore = [](bool ignore) { g_bVMBadRefsIgnore = ignore; };
  g_DebugEventNeighbours.countResources = CountRunnerResources;
  Runner_InstallVideoAudio();
  Rollback_RegisterVariables();
  InitWallpaperVariables();
  InitTandryVariables();
  Game_ResetState();
  Camera_RegisterBuiltins();
  View_ResetPorts();
  Highscore_Clear();
  TempDirectory_Init();  // temp_directory reads the folder found here
  g_GlobalVariableNeighbours.displayAaLevels = [] { return g_Display.msaaSupportMask; };
  g_GlobalVariableNeighbours.mainAudioBus = []() -> TdObjectBase* { return Audio_MainBus(); };
  Run_ClearPendingLists();
  Particle_Startup();
  Draw_InitState();
  ProcessMessages();
  return true;
}

bool Runner_LoadAndStart() {
  try {
    g_pJobManager = new JobManager();
    g_pJobManager->Init();
    g_pJobManager->StartWorkers();
    g_TextureLoadManager = new TextureLoadManager();
    g_TextureLoadManager->Init();
    Sprite_InstallRuntimeLoads();
    Sprite_InstallVectorDrawing();

    // A damaged or stale game file is shown to the user as its message alone.
    GameData_SetLoadErrorHandler(Code_ReportLoadError);
    GameData_SetFatalHandler(EndLoadOnFatalError);
    GameData_ClearLoadErrors();
    RunnerLoadGame();
    // Libraries that "options.ini" names are called before the window and the graphics exist.
    if (IniFile* ini = GameData_OptionsIni()) Extension_PreGraphicsInit(*ini);
    // A non-zero "Debug" key of options.ini shows the overlay's FPS window.
    if (Options_Ini().debug) DebugOverlayFlags = kDebugOverlayOn | kDebugOverlayFPSWindow;
    LoadConsole->Output("Get Resolution\n");
    GameDataFirstPassHooks hooks;
    hooks.registerBuiltins = InitQVLFunctions;
    hooks.extensions = Extension_LoadChunk;
    Extension_Install();
    g_ExtensionInterfaceNeighbours.showMessageBox = ShowMessageBox;
    DLL_SetCallsOff(CommandLine_Settings().extensionCallsOff);
    GameData_SetFirstPassHooks(hooks);
    // A damaged file stops the load in either pass: the first pass ends at the damaged chunk,
    // so what follows it (strings, references) was never read.
    if (!GameData_FirstPass(GameData_Image(), GameData_ImageSize())) {
      DebugConsole->Output("Failed to load the game\n");
      return false;
    }
    const GameHeader& header = GameData_Header();
    g_EventPassesSecondGeneration = header.word11 >= kSecondGenerationWord;

    LoadConsole->Output("Create Window\n");
    const char* caption = header.displayName != nullptr && *header.displayName != 0 ? header.displayName
                                                                                       : header.gameName;
    Window_SetCaption(caption);
    Window_CreateMain(int32_t(header.windowWidth), int32_t(header.windowHeight), header.windowFlags);
    // The application surface starts at the game's window size.
    AppSurface_Reset(int32_t(header.windowWidth), int32_t(header.windowHeight));
    g_AppSurface.keepAspect = (header.windowFlags & kWindowFlagKeepAspect) != 0;
    LoadConsole->Output("Init Graphics\n");
    // The back buffer takes the window's size, which is the game's unless the screen is smaller.
    int32_t width = Window_GetClientWidth(), height = Window_GetClientHeight();
    if (width <= 0 || height <= 0) {
      width = int32_t(header.windowWidth);
      height = int32_t(header.windowHeight);
    }
    if (!GR_D3D_Init(g_MainWindow, width, height, header.windowFlags)) {
      DebugConsole->Output("Failed to initialise the graphics device\n");
      return false;
    }
    Particle_CreateShapeTextures();
    LoadConsole->Output("IO Init\n");
    const CommandLineSettings& options = CommandLine_Settings();
    IO_InputRecordSetOptions(options.record, options.playback, options.inputFile.c_str());
    IO_Init();
    LoadConsole->Output("Process Messages\n");
    ProcessMessages();
    ShowSplash();

    LoadConsole->Output("Do The Work\n");
    std::srand(unsigned(std::time(nullptr)));
    CRC32_InitTable();
    // The sprite, object and path tables start empty before the chunks; SPRT, OBJT and PATH fill them.
    Sprite_InstallLoader();
    Object_InstallLoader();
    Path_InstallLoader();
    TimeLine_InstallLoader();
    Sequence_InstallLoader();
    Texture_InstallLoader();
    TextureGroup_InstallLoader();
    Room_InstallLoader();
    EffectType_InstallLoader();
    Shader_InstallLoader();
    Audio_InstallLoader();
    Font_InstallLoader();
    Background_InstallLoader();
    GameDataProcessHooks process;
    process.beforeChunks = EmptyAssetTables;
    // The shape images come from the EMBI chunk, read by then; the rooms' particle systems are
    // weighed once the rooms, the sequences and the systems are read, whichever chunk came first.
    process.afterChunks = [] {
      Font_InitSDFShader();
      Particle_FindShapeImages();
      Particle_ChargeRoomSystems();
    };
    GameData_SetProcessHooks(process);
    Skeleton_ResetErrorCount();
    if (!LoadGameData() || GameData_LoadErrorCount() != 0) {
      DebugConsole->Output("Failed to load the game\n");
      ReportSkeletonErrors();
      return false;
    }
    if (GameData_Header().secondGeneration) Draw_RecordDefaultCamera();
    Runner_ReportUnboundNames();
    LoadConsole->Output("Debug Init Remote Interface\n");
    Debug_InitRemoteInterface(CommandLine_Settings().debugPort, CommandLine_Settings().debugWait);
    // The device exists: sprites' run-time frames get their textures.
    Sprite_InitTextures();
    Background_InitTextures();
    Draw_ApplyOptions();
    // The game's options are known: the pointer over the window follows the show-cursor option, and
    // the window takes the background colour they give.
    Window_ApplyCursor();
    if (Options_Get().windowColourSet) Window_SetColour(Options_Get().windowColour);
    // The variable-name tables exist: script errors are thrown from here on.
    g_bExceptionsEnabled = true;
    OutputConsole->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    Room_LoadOrder(GameData_Header());
    OutputConsole->Output("PrepareGame()\n");
    OutputConsole->Output("Audio_Init()\n");
    Audio_SetSwitchedOff(CommandLine_Settings().noAudio);
    Audio_Init();
    // The game's own preparation comes first in the game preparation, before the scripts'.
    Game_Prepare();
    if (!PrepareGame() || !TimeLine_Prepare() || !Sequence_Prepare() || !Object_Prepare()) {
      ReportSkeletonErrors();
      return false;
    }
    Audio_PrepareSounds();
    OutputConsole->Output("Run_Start\n");
    if (!Run_Start()) {
      ReportSkeletonErrors();
      return false;
    }
    AudioBuiltins_PostSystemStatus();
    if (CommandLine_Settings().wallpaper) NetworkManager::Start();
    return ReportSkeletonErrors();
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
}

void Runner_SetWindowLayer(const plat::WindowOps* ops) { g_windowLayer = ops; }

std::string Runner_SanitiseFolderName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool unsafe = c == '/' || c == '\\' || c == ':' || (static_cast<unsigned char>(c) < 32) || c == 127;
    out.push_back(unsafe ? '_' : c);
  }
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "_" + out;
  return out;
}

int Runner_RelocateAtFiles(const std::string& folder) {
  RelocateVisit visit;
  if (!plat::Fs_ListDirectory(folder.c_str(), CollectAtName, &visit)) return 0;
  const std::string root = folder.empty() ? "." : folder;
  int moved = 0;
  for (const std::string& name : visit.names) {
    const std::string from = root + "/" + name;
    uint32_t attributes = 0;
    if (!plat::Fs_GetAttributes(from.c_str(), &attributes) ||
        (attributes & (plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrSystem | plat::kAttrDirectory)) != 0)
      continue;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t at = name.find('@', start);
      parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    if (!std::all_of(parts.begin(), parts.end(), UsablePart)) continue;
    std::string target = root;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      target += "/" + parts[k];
      plat::Fs_MakeDirectory(target.c_str());
    }
    target += "/" + parts.back();
    // An existing target is kept, and a folder that is a link out of the working folder is not
    // followed.
    if (plat::Fs_Kind(target.c_str(), false) != plat::kFsMissing || !plat::Fs_StaysInside(target.c_str(), root.c_str()))
      continue;
    if (plat::Fs_Rename(from.c_str(), target.c_str()) == 0) ++moved;
  }
  return moved;
}

std::vector<std::string> Runner_PrepareRelaunch() {
  CommandLineSettings& s = CommandLine_Settings();
  if (s.exitGame.empty()) return {};
  std::vector<std::string> next = {"-game", s.exitGame};
  s.exitGame.clear();
  return next;
}

void Runner_FinishRun() {
  Debug_Shutdown();
  Gesture_Shutdown();
  IO_End();
  Profiler_DumpAtExit();
}

namespace {

// Writes a list file through a temporary file beside it, renamed when whole, so that its readers
// never read a cut-off list; `lines` writes the lines and says whether every write went through.
int WriteListFile(const std::string& path, const char* option, const char* what,
                  const std::function<bool(std::FILE*)>& lines) {
  if (path.empty()) {
    std::fprintf(stderr, "runner: %s needs a file name\n", option);
    return 1;
  }
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  bool ok = f != nullptr;
  if (ok) {
    ok = lines(f);
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "runner: cannot write the %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int Runner_WriteCodeList(const std::string& path) {
  return WriteListFile(path, "-codelist", "code list", [](std::FILE* f) {
    const CompiledScriptInfo& info = CompiledCode_Tables();
    bool ok = std::fprintf(f, "# %s\n", kCodeListComment) > 0;
    for (int32_t i = 0; ok && i < info.scriptCount; ++i) ok = std::fprintf(f, "%s\n", info.scripts[i].functionName) > 0;
    return ok;
  });
}

int Runner_WriteBuiltinList(const std::string& path) {
  return WriteListFile(path, "-builtinlist", "builtin list", [](std::FILE* f) {
    // The table a game's load makes, of a second-generation game and then of a first-generation one
    // (which lacks some builtins): the start-up's camera builtins, then the registrar groups the first
    // pass runs at the header, with the neighbours they add builtins through.
    const auto table = [f](bool secondGeneration) {
      Function_FreeTable();
      if (secondGeneration) GameData_ResetHeaderSecondGeneration();
      else GameData_ResetHeader();
      Runner_InstallResourceNeighbours();
      Camera_RegisterBuiltins();
      QVL_RegisterBuiltins();
      bool ok = true;
      for (int32_t i = 0; ok && i < Function_Count(); ++i) {
        const BuiltinFunction* builtin = Function_Record(i);
        if (const char* arguments = Builtin_ArgumentNames(builtin->name))
          ok = std::fprintf(f, "%s %d (%s)\n", builtin->name, int(builtin->argumentCount), arguments) > 0;
        else
          ok = std::fprintf(f, "%s %d\n", builtin->name, int(builtin->argumentCount)) > 0;
      }
      return ok;
    };
    bool ok = std::fprintf(f, "# %s\n", kBuiltinListComment) > 0 && table(true) &&
              std::fprintf(f, "%s\n", kBuiltinListFirstGenerationLine) > 0 && table(false);
    Function_FreeTable();
    GameData_ResetHeader();
    return ok;
  });
}

int Runner_Main(int argc, char** argv) {
  if (CommandLine_AsksForHelp(argc, argv)) {
    std::fputs(CommandLine_Usage(), stdout);
    return 0;
  }
  if (const char* codeList = CommandLine_OptionFile(argc, argv, "-codelist")) return Runner_WriteCodeList(codeList);
  if (const char* builtinList = CommandLine_OptionFile(argc, argv, "-builtinlist"))
    return Runner_WriteBuiltinList(builtinList);
  plat::Process_InstallStopSignals();
  Error_SetMainThread();
  g_ExitCode = 0;
  Runner_RelocateAtFiles(plat::Fs_CurrentDirectory());
  std::vector<std::string> commandLine;
  for (int i = 0; i < argc; ++i) commandLine.emplace_back(argv[i] != nullptr ? argv[i] : "");
  bool relaunch = false;
  do {
    relaunch = false;
    // Every pass, a relaunch included, starts from the process's start-up tables; the command
    // line below may then change them (the load console).
    Runner_ResetStaticTables();
    // "data.win" beside the executable is the game file when it can be opened; "-game" replaces it.
    const std::string exe = plat::Process_ExecutablePath();
    if (!exe.empty()) {
      const std::string folder = exe.substr(0, exe.rfind('/') + 1);
      GameData_SetCodeListFile(folder + kRunnerCodeListName);
      const std::string beside = folder + "data.win";
      if (LoadSave_FileExists(beside.c_str())) {
        GameData_SetGameFileName(beside.c_str());
        CommandLine_Settings().gameFile = beside;
      }
    }
    ParseCommandLine(commandLine);
    CommandLine_CheckLogFiles();
    InstallCrashHandling();
    std::string& game = CommandLine_Settings().gameFile;
    if (game.empty()) game = AskForGame();
    {
      std::error_code error;
      const std::filesystem::path full = std::filesystem::absolute(game, error);
      if (!error) game = full.lexically_normal().string();
      GameData_SetGameFileName(game.c_str());
    }
    // Under "-headless" nothing is shown: the null window; otherwise SDL's video, which falls
    // back on its offscreen driver when there is no display.
    // The null window carries no GL context: its device is the null one.
    const bool headless = CommandLine_Headless();
    StartWindowLayer(headless);
    const bool nullWindow = &plat::Window_Ops() == &plat::Window_NullOps();
    plat::Gpu_SetOps(nullWindow ? &plat::Gpu_NullOps() : nullptr);
    if (!headless) SayWhenNoDisplay();
    Timing_SetMessagePump(ProcessMessages);

    // Until the game has started, a stop is a failed run.
    plat::Process_SetStopExitCode(1);
    if (!Runner_Init()) return 0;
    SetSchedulerResolution(1);
    const bool started = Runner_LoadAndStart();
    // The save folder is known once the header was read: the crash report goes there.
    InstallCrashHandling();
    if (!started) {
      // A game that cannot be loaded or prepared is a failed run.
      g_ExitCode = 1;
    } else {
      Runner_PrintLoaded();
      plat::Process_SetStopExitCode(g_ExitCode);
      if (!headless) {
        // A close or quit taken while the game loaded (the window shows from the start) ends it
        // before its first frame: starting the game set it running again.
        if (g_QuitRequested) g_GameRunning = false;
        plat::Process_ListenForStop(true);
        RunFrames();
        plat::Process_ListenForStop(false);
      }
      if (!g_GameRunning) Run_EndGame();
    }
    Runner_FinishRun();
    Runner_Shutdown();
    commandLine = Runner_PrepareRelaunch();
    relaunch = !commandLine.empty() && !plat::Process_StopRequested();
    Runner_ResetGlobals();
  } while (relaunch);
  // The process ends: the controller database and support, and the file-access lists, go with it.
  GamepadMapping_FreeDatabase();
  Gamepad_UnloadXInput();
  LoadSave_ClearAllowLists();
  SetSchedulerResolution(0);
  plat::Crash_Uninstall();
  return g_ExitCode;
}

void Runner_PrintLoaded() {
  const GameHeader& h = GameData_Header();
  const GameDataState& state = GameData_State();
  std::string tags;
  uint32_t chunks = 0;
  GameData_WalkChunks(state.image, [&](const GameDataChunk& c) {
    tags += (chunks++ ? " " : "") + std::string(GameData_TagText(c.tag).text);
    return true;
  });
  int32_t scripts = 0;
  for (int32_t i = 0; i < Script_Count(); ++i) scripts += Script_Get(i) != nullptr;
  const CompiledScriptInfo* info = GameData_CompiledInfo();
  const GameOptions& o = Options_Get();

  std::printf("runner: loaded %s (%zu bytes)\n", GameData_GameFile(), GameData_ImageSize());
  std::printf("  game: %s, display name %s, configuration %s, game id %u\n", h.gameName ? h.gameName : "(none)",
              h.displayName ? h.displayName : "(none)", h.configName, h.gameId);
  std::printf("  header: bytecode version %u, window %ux%u flags 0x%x, %zu rooms in the room order\n",
              h.bytecodeVersion, h.windowWidth, h.windowHeight, h.windowFlags, h.roomOrder.size());
  std::printf("  chunks: %u (%s)\n", chunks, tags.c_str());
  std::printf("  code entries: %zu in the game data, %d compiled into the runner\n", GameData_CodeEntries().size(),
              info ? info->scriptCount : 0);
  std::printf("  variables: %d names (%d compiled globals, %d compiled instance variables), %d builtin variables\n",
              Variable_MemberNameCount(), info ? info->globalVariableCount : 0, info ? info->instanceVariableCount : 0,
              BuiltinVar_Count());
  std::printf("  functions: %d builtins registered\n", Function_Count());
  int32_t objects = 0;
  Object_ForEach([&](CObjectDef*) { ++objects; });
  std::printf("  objects: %d (with the internal object)\n", objects);
  std::printf("  rooms: %d, current room %s with %d instances\n", Room_CountExisting(), Room_GetName(Run_RoomIndex),
              Run_Room != nullptr ? Run_Room->m_Active.m_Count : 0);
  std::printf("  scripts: %d (%zu global-init, %zu game-end code entries)\n", scripts,
              GameData_GlobalInitCodes().size(), GameData_GameEndCodes().size());
  std::printf("  options: sleep margin %d ms, show cursor %s, errors abort %s, audio groups %s, "
              "%zu constants, version %d.%d.%d.%d\n",
              Timing_GetSleepMargin(), o.showCursor ? "on" : "off", o.errorsAbort ? "on" : "off",
              o.audioGroupsEnabled ? "on" : "off", o.constantNames.size(), o.versionMajor, o.versionMinor,
              o.versionBuild, o.versionRevision);
  std::fflush(stdout);
}

namespace {

// Rounds of the finishing below: the longest chain of queued work takes three (a zip's source
// loads in the asynchronous list, its build and write jobs, then the write in the list).
constexpr int32_t kFinishRounds = 4;

// Work the game left queued is done before anything it uses is freed: jobs (a zip being built, an
// archive being unpacked) and the file work of the asynchronous list (buffer saves and loads), each
// of which may queue the other. Their events go nowhere: the game has ended.
void FinishQueuedWork() {
  for (int32_t round = 0; round < kFinishRounds; ++round) {
    if (g_pJobManager != nullptr) g_pJobManager->FinishQueuedJobs();
    MutexLock lock(Run_FrameMutex());
    Async_ProcessList([](int32_t, int32_t) {});
  }
}

}  // namespace

void Runner_Shutdown() {
  FinishQueuedWork();
  // However the game ended, the files it left open are written back, never lost: binary and text
  // files open for writing, and the current ini file's changes.
  BinaryFiles_CloseAll();
  TextFiles_CloseAll();
  Ini_GameEnd();
  Profiler_Free();
  Highscore_Save();
  Game_ClearPendingLoad();
  Video_End();
  Async_ClearList();
  Audio_Shutdown();
  FreeAllSockets();
  Room_FreeAll();
  // The rooms' creation-code entries and the collision tree go with the rooms; the next game makes
  // its own.
  Code_FreeTable();
  CollisionTree_Free();
  // The script runners of the cameras and layer effects (dropped at room or game end) name an
  // object: let go of them before the object table goes, as a game that never ended still holds them.
  EffectsManager::Clear();
  g_CM.Clear();
  Debug_ReleaseSnippetInstance();
  Buffer_FreeAll();
  Object_FreeEventLists();
  Object_FreeAll();
  Sequence_FreeAll();  // the sequence and curve tables, and the timelines
  TimeSource_FreeAll();
  Instance_ClearIdMap();
  MPGrid_FreeAll();
  Path_FreeAll();
  GR_Text_Shutdown();
  Font_Reset();
  Background_FreeAll();
  Sprite_Shutdown();
  Particle_Shutdown();
  GR_Texture_FreeAll();
  // The programs and the vertex buffers a game left hold device objects: released before the device.
  VertexFormat_FreeAll();  // the formats scripts made (their batch is flushed first)
  VertexBuffer_FreeAll();
  Shader_FreeAll();
  EmbeddedImage_Free();
  Script_Free();
  BuiltinVar_Free();
  Function_FreeTable();
  Extension_Free();
  DLL_FreeAll();
  Runner_FreeGameData();
  GR_D3D_Shutdown();
  Window_DestroyMain();
  if (g_pJobManager) {
    g_pJobManager->Shutdown();
    delete g_pJobManager;
    g_pJobManager = nullptr;
  }
  // After the workers: no callback can reach a request any more.
  delete g_TextureLoadManager;
  g_TextureLoadManager = nullptr;
  TextureGroup_FreeAll();
  GC_Shutdown();
  // The data structures a game never destroyed: their values are let go before the last
  // collection, which then frees what only they held.
  DS_DestroyAll();
  GC_CollectNow();
  GC_Reset();
}
