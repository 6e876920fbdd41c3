// Runner_Main: the process entry's work, Runner_Init, Runner_LoadAndStart, the summary of a loaded game and Runner_Shutdown.
#include "app/Runner_Main.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/CommandLine.h"
#include "app/QVL_Functions.h"
#include "core/Checksum.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_Header.h"
#include "data/GameData_Load.h"
#include "data/Options_Main.h"
#include "data/Support_FileM.h"
#include "gfx/Graphics_DisplayM.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Lists.h"
#include "draw/Sprite_Class.h"
#include "objects/Object_Main.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "platform/process.h"

namespace {

void OutOfMemory(const char* message, int) { Code_ReportError("%s", message); }

// A damaged game file is a runtime error shown to the user, as the size message is.
void ReportLoadError(const char* message) { Code_ReportError("%s", message); }

}  // namespace

bool Runner_Init() {
  MemoryManager::SetOutOfMemoryHandler(OutOfMemory);
  Timing_Init();
  CRC32_InitTable();
  MemoryManager::Start();
  BuiltinVar_ClearTable();
  BuiltinVar_RegisterInstanceVariables();
  BuiltinVar_RegisterGlobalVariables();
  Runner_InitGlobals();
  TempDirectory_Init();  // temp_directory reads the folder found here
  g_GlobalVariableNeighbours.displayAaLevels = [] { return g_Display.msaaSupportMask; };
  return true;
}

bool Runner_LoadAndStart() {
  try {
    g_pJobManager = new JobManager();
    g_pJobManager->Init();
    g_pJobManager->StartWorkers();

    GameData_SetLoadErrorHandler(ReportLoadError);
    GameData_ClearLoadErrors();
    RunnerLoadGame();
    LoadConsole->Output("Get Resolution\n");
    GameDataFirstPassHooks hooks;
    hooks.registerBuiltins = InitQVLFunctions;
    GameData_SetFirstPassHooks(hooks);
    // A damaged file stops the load in either pass: the first pass ends at the damaged chunk,
    // so what follows it (strings, references) was never read.
    if (!GameData_FirstPass(GameData_Image(), GameData_ImageSize())) {
      DebugConsole->Output("Failed to load the game\n");
      return false;
    }

    std::srand(unsigned(std::time(nullptr)));
    CRC32_InitTable();
    // The sprite and object tables start empty before the chunks; SPRT and OBJT fill them.
    Sprite_InstallLoader();
    Object_InstallLoader();
    TimeLine_InstallLoader();
    GameDataProcessHooks process;
    process.beforeChunks = [] {
      Sprite_Init();
      Object_Init();
      TimeLine_Init();
    };
    GameData_SetProcessHooks(process);
    if (!LoadGameData() || GameData_LoadErrorCount() != 0) {
      DebugConsole->Output("Failed to load the game\n");
      return false;
    }
    // The variable-name tables exist: script errors are thrown from here on.
    g_bExceptionsEnabled = true;
    OutputConsole->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    OutputConsole->Output("PrepareGame()\n");
    return PrepareGame() && TimeLine_Prepare() && Object_Prepare();
  } catch (const TdQVLException& e) {
    Code_UnhandledException(e);
  }
}

int Runner_Main(int argc, char** argv) {
  Error_SetMainThread();
  // "data.win" beside the executable is the game file when it can be opened; "-game" replaces it.
  const std::string exe = plat::Process_ExecutablePath();
  if (!exe.empty()) {
    const std::string beside = exe.substr(0, exe.rfind('/') + 1) + "data.win";
    if (std::FILE* f = std::fopen(beside.c_str(), "rb")) {
      std::fclose(f);
      GameData_SetGameFileName(beside.c_str());
    }
  }
  ParseCommandLine(argc, argv);
  if (!Runner_Init()) return 0;
  const bool started = Runner_LoadAndStart();
  if (started) Runner_PrintLoaded();
  Runner_Shutdown();
  return started ? 0 : 1;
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
  std::printf("  scripts: %d (%zu global-init, %zu game-end code entries)\n", scripts,
              GameData_GlobalInitCodes().size(), GameData_GameEndCodes().size());
  std::printf("  options: sleep margin %d ms, show cursor %s, errors abort %s, audio groups %s, "
              "%zu constants, version %d.%d.%d.%d\n",
              Timing_GetSleepMargin(), o.showCursor ? "on" : "off", o.errorsAbort ? "on" : "off",
              o.audioGroupsEnabled ? "on" : "off", o.constantNames.size(), o.versionMajor, o.versionMinor,
              o.versionBuild, o.versionRevision);
  std::printf("runner: rooms and drawing are not built yet, so the game does not run.\n");
  std::fflush(stdout);
}

void Runner_Shutdown() {
  Buffer_FreeAll();
  Object_FreeEventLists();
  Object_FreeAll();
  TimeLine_Free();
  TimeSource_FreeAll();
  Instance_ClearIdMap();
  Script_Free();
  BuiltinVar_Free();
  Function_FreeTable();
  Runner_FreeGameData();
  if (g_pJobManager) {
    g_pJobManager->Shutdown();
    delete g_pJobManager;
    g_pJobManager = nullptr;
  }
  GC_Shutdown();
  GC_CollectNow();
  GC_Reset();
}
