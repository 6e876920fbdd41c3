// QVL_Functions: the table of builtin registrars by group and InitQVLFunctions that walks it.
#include "app/QVL_Functions.h"

#include <iterator>

#include "app/CommandLine.h"
#include "app/Function_Game.h"
#include "app/Game_Save.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "data/Buffer_Manager.h"
#include "data/Function_File.h"
#include "data/Highscore.h"
#include "draw/Function_SpriteResource.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/Function_D3D.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/VertexFormat.h"
#include "input/Function_Gamepad.h"
#include "input/Function_Interaction.h"
#include "input/IO_InputPlayback.h"
#include "input/IO_VirtualKeys.h"
#include "library/Function_Data_Structures.h"
#include "library/Function_Math.h"
#include "library/Function_Misc.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "net/rollback/Rollback_Functions.h"
#include "objects/Function_Path.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"

namespace {

using Registrar = void (*)();

void InitNetworkingGroup() {
  g_network_trace = CommandLine_Settings().networkDebug;
  InitNetworkFunctions();
}
constexpr int kMaxRegistrarsPerGroup = 4;

struct RegistrarGroup {
  const char* name;
  Registrar registrars[kMaxRegistrarsPerGroup];
};

// The one place that lists every registrar slot. An empty slot is a subsystem that has not
// joined the runner yet; its registrar goes there, in the order given, when it lands
// (File.. and DS.. hold their whole registrars already):
//   HighScore..    none by design; after every group Highscore_Load loads the high-score table
//   Game..         InitGameFunctions (instances, collisions, motion, rooms and the game); the
//                  saved-game builtins (InitSaveGameFunctions) stand here on their own until it
//                  takes them
//   Math..         InitMathFunctions (its parts that are built, in its order)
//   Graphic..      InitGraphicFunctions (its surface block, InitSurfaceFunctions, stands here on
//                  its own until it exists)
//   Action..       none by design
//   Resource..     InitResourceFunctions (its sprite block, InitSpriteResourceFunctions, its path
//                  block, InitPathFunctions, its timeline block, InitTimelineFunctions, and its
//                  texture-group block, InitTextureGroupFunctions, stand here on their own until
//                  it exists)
//   Particle..     InitParticleFunctions
//   Misc..         InitMiscFunctions (its parts that are built, in its order)
//   Sound..        InitSoundFunctions
//   Physics..      InitPhysicsFunctions
//   Gamepad..      Gamepad_RegisterBuiltins (then the mapping database and the controller support)
//   Buffers..      InitBufferFunctions, then the vertex-buffer builtins
//   Networking..   InitNetworkFunctions (after the "-networkdebug" switch is applied)
//   Shaders..      shader builtins, then vertex-format builtins
//   Tandry..       InitTandryFunctions, InitPlatformStubFunctions, InitLayerFunctions; the
//                  platform registrar's virtual-key builtins (InitVirtualKeyFunctions), its
//                  input-playback builtins (InitInputPlaybackFunctions) and the
//                  language's internal builtins it ends with stand here on their own until it
//                  exists
//   Multiplayer..  InitMultiplayerFunctions (Rollback_RegisterFunctions), InitWallpaperFunctions
constexpr RegistrarGroup kGroups[] = {
    {"HighScore..", {}},
    {"Game..", {InitGameFunctions, InitSaveGameFunctions}},
    {"Math..", {InitMathFunctions}},
    {"Graphic..", {InitSurfaceFunctions}},
    {"Action..", {}},
    {"File..", {InitFileFunctions}},
    {"Resource..", {InitSpriteResourceFunctions, InitPathFunctions, InitTimelineFunctions, InitTextureGroupFunctions}},
    {"Interaction..", {InitInteractionFunctions}},
    {"3D..", {InitD3DFunctions}},
    {"Particle..", {}},
    {"Misc..", {InitMiscFunctions}},
    {"Time..", {InitTimeFunctions}},
    {"DS..", {InitDSFunctions}},
    {"Sound..", {}},
    {"Physics..", {}},
    {"Gamepad..", {Gamepad_RegisterBuiltins}},
    {"Buffers..", {InitBufferFunctions, InitVertexBufferFunctions}},
    {"Networking..", {InitNetworkingGroup}},
    {"Shaders..", {InitShaderFunctions, InitVertexFormatFunctions}},
    {"Tandry..", {InitVirtualKeyFunctions, InitInputPlaybackFunctions, InitStructFunctions}},
    {"Multiplayer..", {Rollback_RegisterFunctions}},
};

}  // namespace

void InitQVLFunctions() {
  for (const RegistrarGroup& group : kGroups) {
    LoadConsole->Output("%s\n", group.name);
    for (Registrar r : group.registrars)
      if (r) r();
  }
  Highscore_Load();
  LoadConsole->Output("Fini\n");
}

int QVL_GroupCount() { return int(std::size(kGroups)); }
const char* QVL_GroupName(int group) { return group >= 0 && group < QVL_GroupCount() ? kGroups[group].name : nullptr; }
