// QVL_Functions: the table of builtin registrars by group and InitQVLFunctions that walks it.
#include "app/QVL_Functions.h"

#include <iterator>

#include "anim/Particle_Function.h"
#include "app/CommandLine.h"
#include "app/Function_Game.h"
#include "app/Game_Save.h"
#include "core/Console.h"
#include "data/Buffer_Manager.h"
#include "data/Function_File.h"
#include "data/Highscore.h"
#include "draw/Function_Graphics.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/Function_D3D.h"
#include "gfx/Function_Shader.h"
#include "gfx/VertexFormat.h"
#include "input/Function_Clipboard.h"
#include "input/Function_Gamepad.h"
#include "input/Function_Interaction.h"
#include "input/Tandry_Functions.h"
#include "library/Function_Data_Structures.h"
#include "library/Function_Math.h"
#include "library/Function_Misc.h"
#include "vm/VM_Callstack.h"
#include "audio/Function_Sound.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "net/rollback/Rollback_Functions.h"
#include "net/Wallpaper_Network.h"
#include "objects/TimeSource_Class.h"
#include "physics/Physics_Main.h"
#include "room/Function_Resource.h"
#include "room/Layer_Functions.h"

namespace {

using Registrar = void (*)();

void InitNetworkingGroup() {
  g_network_trace = CommandLine_Settings().networkDebug;
  InitNetworkFunctions();
}
void InitWallpaperGroup() {
  g_wallpaper_mode = CommandLine_Settings().wallpaper;
  InitWallpaperFunctions();
}
constexpr int kMaxRegistrarsPerGroup = 5;

// A group's registrars, then the start-up steps that follow them (loads that need the builtins in
// place), which the builtin list leaves out.
struct RegistrarGroup {
  const char* name;
  Registrar registrars[kMaxRegistrarsPerGroup];
  Registrar starts[kMaxRegistrarsPerGroup];
};

// The one place that lists every registrar slot. An empty slot is a subsystem that has not
// joined the runner yet; its registrar goes there, in the order given, when it lands
// (File.. and DS.. hold their whole registrars already):
//   HighScore..    none by design; after every group Highscore_Load loads the high-score table
//   Game..         InitGameFunctions (instances, collisions, motion, rooms and the game); the
//                  saved-game builtins (InitSaveGameFunctions) stand here on their own until it
//                  takes them
//   Math..         InitMathFunctions (its parts that are built, in its order)
//   Graphic..      InitGraphicsFunctions (its surface, font and text blocks included)
//   Action..       none by design
//   Resource..     InitResourceFunctions
//   Misc..         InitMiscFunctions (its parts that are built, in its order), then
//                  InitClipboardFunctions (window_handle, window_device, the clipboard), then
//                  InitCallstackFunctions (debug_get_callstack)
//   Sound..        InitSoundFunctions
//   Physics..      InitPhysicsFunctions
//   Gamepad..      Gamepad_AddBuiltins, then (a start-up step) the mapping database and the controller
//                  support
//   Buffers..      InitBufferFunctions, then the vertex-buffer builtins
//   Networking..   InitNetworkFunctions (after the "-networkdebug" switch is applied)
//   Shaders..      shader builtins, then vertex-format builtins
//   Tandry..       InitTandryFunctions, InitPlatformStubFunctions, InitLayerFunctions
//   Multiplayer..  InitMultiplayerFunctions (Rollback_RegisterFunctions), InitWallpaperFunctions (after the
//                  "-wallpaper" switch is applied)
constexpr RegistrarGroup kGroups[] = {
    {"HighScore..", {}, {}},
    {"Game..", {InitGameFunctions, InitSaveGameFunctions}, {}},
    {"Math..", {InitMathFunctions}, {}},
    {"Graphic..", {InitGraphicsFunctions}, {}},
    {"Action..", {}, {}},
    {"File..", {InitFileFunctions}, {}},
    {"Resource..", {InitResourceFunctions}, {}},
    {"Interaction..", {InitInteractionFunctions}, {}},
    {"3D..", {InitD3DFunctions}, {}},
    {"Particle..", {InitParticleFunctions}, {}},
    {"Misc..", {InitMiscFunctions, InitClipboardFunctions, InitCallstackFunctions}, {}},
    {"Time..", {InitTimeFunctions}, {}},
    {"DS..", {InitDSFunctions}, {}},
    {"Sound..", {InitSoundFunctions}, {}},
    {"Physics..", {InitPhysicsFunctions}, {}},
    {"Gamepad..", {Gamepad_AddBuiltins}, {Gamepad_StartSupport}},
    {"Buffers..", {InitBufferFunctions, InitVertexBufferFunctions}, {}},
    {"Networking..", {InitNetworkingGroup}, {}},
    {"Shaders..", {InitShaderFunctions, InitVertexFormatFunctions}, {}},
    {"Tandry..", {InitTandryFunctions, InitPlatformStubFunctions, Layer_RegisterBuiltins}, {}},
    {"Multiplayer..", {Rollback_RegisterFunctions, InitWallpaperGroup}, {}},
};

}  // namespace

namespace {

void RunGroups(bool start) {
  for (const RegistrarGroup& group : kGroups) {
    if (start) LoadConsole->Output("%s\n", group.name);
    for (Registrar r : group.registrars)
      if (r) r();
    if (start)
      for (Registrar r : group.starts)
        if (r) r();
  }
}

}  // namespace

void InitQVLFunctions() {
  RunGroups(true);
  Highscore_Load();
  LoadConsole->Output("Fini\n");
}

void QVL_RegisterBuiltins() { RunGroups(false); }

int QVL_GroupCount() { return int(std::size(kGroups)); }
const char* QVL_GroupName(int group) { return group >= 0 && group < QVL_GroupCount() ? kGroups[group].name : nullptr; }
