// The runner as a user starts it, on packed games: its start-up leaves no hook of a neighbour table at
// its stand-in (but those listed with their reasons), and what the hooks connect shows in
// games: the legacy joystick pass fed by the gamepads, the fallback sprite of texturegroup_set_mode
// standing in for a texture that is not loaded, the room's name in an error of its creation code,
// the files a game left open written back however it ends, animation curves in a rollback state,
// and streams refilled between the update passes when their thread cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Skel_Hooks.h"
#include "app/Run_Main.h"
#include "app/Window_Main.h"
#include "app/runner_games.h"
#include "audio/AL.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_Stream.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Value_Seams.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/Function_Http.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "datapack/Manifest.h"
#include "datapack/TexturePacker.h"
#include "draw/Font_Builtin.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Function_D3D.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureDraw.h"
#include "gfx/VertexBuilderM.h"
#include "input/Function_Interaction.h"
#include "input/Gamepad_Devices.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"
#include "input/Video_Player.h"
#include "library/Function_Collector.h"
#include "library/Function_Debug.h"
#include "library/Function_Extension.h"
#include "net/Network_Server.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Functions.h"
#include "net/rollback/Rollback_Serialize.h"
#include "objects/Event_Class.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "platform/gamepad.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "room/Function_Resource.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "script/Script.h"
#include "vm/Debug_Link.h"
#include "vm/Extension_Interface.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"

namespace {
namespace runner_hooks_test {

using script::Value;
using testing_runner::CallBuiltin;

// Event handlers below store it in g_RoomChange to end their game from inside an event. The same
// word closes a game that has shown what it was made for and one stopped by the frame limit, so
// the text on standard error, not the word, tells the two apart.
constexpr int32_t kGameEnds = -100;  // the room-change word that game_end sets

// ---- the hooks of every neighbour table ----

// One entry of a table: its name (table.field), where it lives, and where its declared stand-in
// lives (the table's defaults; null: the value it held before the runner started). A field that
// holds state, not a hook, is listed for the coverage check only.
struct Hook {
  // Built by the macros from their arguments as spelled, for example
  // "g_CodeNeighbours.objectName". The exemption lists are keyed by this exact text, so renaming a
  // table or a field means changing the keys there too.
  std::string name;
  // Identifies the table: the coverage check keeps its running end offset per table under this
  // address, and measures each field's offset from it.
  const void* table;
  // Lets the coverage check see whether fields follow the last one listed, which offsets alone
  // cannot show.
  size_t tableSize;
  // The live storage of the field, not a copy, so that reading it inside the running game gives
  // what start-up left there.
  void* address;
  // Number of bytes recorded and compared for the field. The coverage check also derives the
  // field's alignment from it.
  size_t size;
  // Where RecordStandIns reads the value to compare with. When it is null the bytes are read from
  // address instead, so such an entry depends on being recorded before the runner starts.
  const void* standIn;
  // False for STATE entries. ReportStandIns passes over them, but they still take a place in the
  // list and in g_standIns, so the indices of the two keep matching.
  bool isHook;
};

#define HOOK(table, field) Hook{#table "." #field, &table, sizeof(table), &table.field, sizeof(table.field), nullptr, true}
// Keeps the address of the field inside the defaults object, which is read after the list is
// built. The defaults expression must therefore name storage that lives on, not a temporary.
#define HOOK_OF(table, defaults, field) \
  Hook{#table "." #field, &table, sizeof(table), &table.field, sizeof(table.field), &(defaults).field, true}
// A field that is data. It is listed because leaving it out would make the next field's offset
// differ from the expected one in the coverage check.
#define STATE(table, field) Hook{#table "." #field, &table, sizeof(table), &table.field, sizeof(table.field), nullptr, false}
// A single global pointer treated as a table with one field: its offset is 0 and its end equals
// the table's size, so the coverage check holds for it without a special case.
#define LOOSE_HOOK(pointer) Hook{#pointer, &pointer, sizeof(pointer), &pointer, sizeof(pointer), nullptr, true}

// HOOK_OF stores addresses into the defaults, so these are kept in a named constant that lasts as
// long as the process. The other tables' default functions are used directly in the macro, which
// needs them to return an object that stays in place.
const SyncDebugNeighbours kSyncDebugDefaults = SyncDebugNeighbours_Defaults();

// Makes a new list on each call. RecordStandIns and ReportStandIns each call it and pair their
// entries by index, so the order must not depend on anything that changes while the runner runs.
// Within a table the entries follow the declaration order of the fields, because the coverage
// check adds up their sizes from the start.
std::vector<Hook> AllHooks() {
  // The local reference has the name that the macros turn into text, giving "g_SkelHooks.allocate"
  // as the exemption list spells it. It must be a reference, since a copy would show neither the
  // later changes nor a lasting address. The const is cast away because Hook::address is a plain
  // void pointer; the code that uses the list only reads through it.
  SkelHooks& g_SkelHooks = const_cast<SkelHooks&>(Skel_GetHooks());
  return {
    HOOK_OF(g_SequenceInstanceNeighbours, SequenceInstanceNeighbours_Defaults(), createOnLayer),
    HOOK_OF(g_SequenceInstanceNeighbours, SequenceInstanceNeighbours_Defaults(), createAtDepth),
    HOOK_OF(g_SequenceInstanceNeighbours, SequenceInstanceNeighbours_Defaults(), destroyInstance),
    HOOK_OF(g_SyncDebugNeighbours, kSyncDebugDefaults, drawTextOutlined),
    HOOK_OF(g_SyncDebugNeighbours, kSyncDebugDefaults, drawRectangle),
    HOOK_OF(g_SyncDebugNeighbours, kSyncDebugDefaults, lineHeight),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), eventDisplayName),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), objectName),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), roomName),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), timelineName),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), clearInput),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), stopGame),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), debuggerPausedLoop),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), makeExceptionValue),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), runUnhandledHandler),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), exitProcess),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), bytecodeSite),
    HOOK_OF(g_ErrorNeighbours, ErrorNeighbours_Defaults(), collectFrames),
    HOOK_OF(g_StructInterpreter, StructInterpreter_Defaults(), runMethodScript),
    HOOK_OF(g_StructInterpreter, StructInterpreter_Defaults(), resumeAtTry),
    HOOK_OF(g_StructInterpreter, StructInterpreter_Defaults(), tryHook),
    HOOK_OF(g_StructInterpreter, StructInterpreter_Defaults(), tryUnhook),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), forEachActiveInstance),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), objectExists),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), forEachInstanceOfObject),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), forEachChangedObjectInstance),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), forEachActivationChangeInstance),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), instanceIsOf),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), findInstance),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), instanceFlags),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), instanceId),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), instanceObjectIndex),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), objectName),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), roomChange),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), forEachTargetObject),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), executeMethod),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), baseObjectPrototype),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), structGetOwnProperty),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), decorateNativeFunctionPrototype),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), runBytecode),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), bytecodeSelf),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), bytecodeStatics),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), bindBytecode),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), releaseBytecode),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), extensionFindFunction),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), extensionCallFunction),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), extensionFunctionName),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), debuggerWaitRequested),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), debuggerUpdate),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), rollbackReadOnlyDepth),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), rollbackReason),
    HOOK_OF(g_CodeNeighbours, CodeNeighbours_Defaults(), objectIsManaged),
    STATE(g_DebugMarks, collecting), HOOK(g_DebugMarks, begin), HOOK(g_DebugMarks, end),
    HOOK(g_DebugMarks, beginTiming), HOOK(g_DebugMarks, endTiming),
    HOOK(g_ObjectHooks, getProperty), HOOK(g_ObjectHooks, callMethodAsSelf),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayIncRef),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayDecRef),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayAddRef),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayRelease),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayLength),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayElementStorage),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayIsImmutable),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), arrayReadElement),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), objectWriteBarrier),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), objectKind),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), objectCallToString),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), toNumber), HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), toString),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), isCallable),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), codeIsCallable),
    HOOK_OF(g_ValueSeams, ValueSeams_Defaults(), methodFromFunctionIndex),
    HOOK_OF(g_BufferNeighbours, BufferNeighbours_Defaults(), surfaceInfo),
    HOOK_OF(g_BufferNeighbours, BufferNeighbours_Defaults(), surfaceReadPixels),
    HOOK_OF(g_BufferNeighbours, BufferNeighbours_Defaults(), surfaceWritePixels),
    HOOK_OF(g_BufferNeighbours, BufferNeighbours_Defaults(), vertexBuffer),
    HOOK_OF(g_BufferNeighbours, BufferNeighbours_Defaults(), createResultMap),
    HOOK_OF(g_JsonBuiltins, JsonBuiltins_Defaults(), encode),
    HOOK_OF(g_JsonBuiltins, JsonBuiltins_Defaults(), decode),
    HOOK_OF(g_JsonBuiltins, JsonBuiltins_Defaults(), stringify),
    HOOK_OF(g_JsonBuiltins, JsonBuiltins_Defaults(), parse),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), createMap),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), addReal),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), addString),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), addStringOwned),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), destroyMap),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), forEachEntry),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), lockMaps),
    HOOK_OF(g_AsyncNeighbours, AsyncNeighbours_Defaults(), unlockMaps),
    HOOK(g_BuiltinFontNeighbours, debugFontTexture),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setFullscreen),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getFullscreen),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setShowBorder),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getShowBorder),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setCaption),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getCaption),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setCursor),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getCursor),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setColour),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getColour),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setMinWidth),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setMaxWidth),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setMinHeight),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setMaxHeight),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setPosition),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setSize),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), setRectangle),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), center),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getX),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getY),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getClientWidth),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getClientHeight),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), mouseGetX),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), mouseGetY),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), mouseSet),
    HOOK_OF(g_WindowServices, WindowServices_Defaults(), getVisibleRects),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), roomSize),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), drawPath),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), viewMouse),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), roomMouse),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), roomToTarget),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), appSurfaceDisplayRect),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), setDrawEvent),
    HOOK_OF(g_GraphicsNeighbours, GraphicsNeighbours_Defaults(), addSkeletonBuiltins),
    HOOK_OF(g_SpriteInfoNeighbours, SpriteInfoNeighbours_Defaults(), addSkeletonMembers),
    HOOK_OF(g_SpriteInfoNeighbours, SpriteInfoNeighbours_Defaults(), sequenceSpeed),
    HOOK_OF(g_SpriteInfoNeighbours, SpriteInfoNeighbours_Defaults(), addSequenceMembers),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), createSkeleton),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), freeSkeleton),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), loadSkeletonFile),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), startSkeletonLoad),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), takeLoadedSkeleton),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), skeletonPageCount),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), skeletonPageTexture),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), skeletonError),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), setSkeletonError),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), readSequence),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), freeSequence),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), sequenceSpeed),
    HOOK_OF(g_SpriteNeighbours, SpriteNeighbours_Defaults(), setSequenceSpeed),
    HOOK_OF(g_DrawInstanceNeighbours, DrawInstanceNeighbours_Defaults(), asInstance),
    HOOK_OF(g_DrawInstanceNeighbours, DrawInstanceNeighbours_Defaults(), read),
    HOOK_OF(g_DrawInstanceNeighbours, DrawInstanceNeighbours_Defaults(), skeletonTrackFrames),
    HOOK_OF(g_DrawInstanceNeighbours, DrawInstanceNeighbours_Defaults(), refreshSpriteInstances),
    HOOK_OF(g_SpriteDrawNeighbours, SpriteDrawNeighbours_Defaults(), drawVector),
    HOOK_OF(g_SpriteDrawNeighbours, SpriteDrawNeighbours_Defaults(), drawVectorTiled),
    HOOK_OF(g_SpriteDrawNeighbours, SpriteDrawNeighbours_Defaults(), drawSkeleton),
    HOOK_OF(g_SpriteDrawNeighbours, SpriteDrawNeighbours_Defaults(), skeletonAnimationFrames),
    HOOK(g_D3DNeighbours, createNumberMap), HOOK(g_D3DNeighbours, forEachMapEntry),
    HOOK(g_D3DNeighbours, debuggerRecordsEvents), HOOK(g_D3DNeighbours, addDebuggerEvent),
    HOOK(g_DisplayNeighbours, clearTargets), HOOK(g_DisplayNeighbours, initDebugOverlay),
    HOOK(g_DisplayNeighbours, overlayFrameStart), HOOK(g_DisplayNeighbours, overlayRender),
    HOOK(g_DisplayNeighbours, sleepMargin), HOOK(g_DisplayNeighbours, windowNotifySize),
    HOOK(g_DisplayNeighbours, windowKeepOnScreen),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), bindStageTexture),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), flushTextures),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), appliedCameraSize),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), setDrawColour),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), readPixel),
    HOOK_OF(g_RenderNeighbours, GR_RenderNeighbours_Defaults(), pixelToValue),
    HOOK_OF(g_SpriteLoadNeighbours, SpriteLoadNeighbours_Defaults(), spriteExists),
    HOOK_OF(g_SpriteLoadNeighbours, SpriteLoadNeighbours_Defaults(), buildSprite),
    HOOK_OF(g_SpriteLoadNeighbours, SpriteLoadNeighbours_Defaults(), readSkeletonPages),
    HOOK_OF(g_SpriteLoadNeighbours, SpriteLoadNeighbours_Defaults(), decodeSkeletonPages),
    HOOK_OF(g_SpriteLoadNeighbours, SpriteLoadNeighbours_Defaults(), freeSkeleton),
    HOOK(g_SurfaceNeighbours, camerasActive), HOOK(g_SurfaceNeighbours, currentCamera),
    HOOK(g_SurfaceNeighbours, setCameraView), HOOK(g_SurfaceNeighbours, restoreCamera),
    HOOK(g_SurfaceNeighbours, restoreCurrentCameraMatrices), HOOK(g_SurfaceNeighbours, drawingApplicationSurface),
    HOOK(g_SurfaceNeighbours, restoreApplicationSurfaceView), HOOK(g_SurfaceNeighbours, restoreGuiView),
    HOOK_OF(g_TextureNeighbours, TextureNeighbours_Defaults(), fallbackSpriteTexture),
    HOOK_OF(g_TextureDrawNeighbours, TextureDrawNeighbours_Defaults(), depth),
    HOOK_OF(g_TextureDrawNeighbours, TextureDrawNeighbours_Defaults(), drawAlpha),
    HOOK_OF(g_TextureDrawNeighbours, TextureDrawNeighbours_Defaults(), cornerColours),
    HOOK_OF(g_TextureDrawNeighbours, TextureDrawNeighbours_Defaults(), perspectiveCamera),
    HOOK_OF(g_VertexBuilderNeighbours, VertexBuilderNeighbours_Defaults(), userShaderCurrent),
    HOOK_OF(g_VertexBuilderNeighbours, VertexBuilderNeighbours_Defaults(), bindUserShader),
    HOOK_OF(g_VertexBuilderNeighbours, VertexBuilderNeighbours_Defaults(), baseTextureStage),
    HOOK_OF(g_VertexBuilderNeighbours, VertexBuilderNeighbours_Defaults(), readyTexture),
    HOOK_OF(g_InteractionNeighbours, Interaction_Neighbours_Defaults(), showMessageBox),
    HOOK_OF(g_InteractionNeighbours, Interaction_Neighbours_Defaults(), debuggerConnected),
    HOOK_OF(g_InteractionNeighbours, Interaction_Neighbours_Defaults(), debuggerAddEvent),
    HOOK_OF(g_InteractionNeighbours, Interaction_Neighbours_Defaults(), debuggerStartDialogThread),
    HOOK_OF(g_InteractionNeighbours, Interaction_Neighbours_Defaults(), debuggerStopDialogThread),
    HOOK_OF(g_GamepadNeighbours, Gamepad_Neighbours_Defaults(), windowActive),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), windowVisible),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), overlayChar),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), guiMatrix),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), appSurfaceRect),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), debugDrawBegin),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), debugDrawEnd),
    HOOK_OF(g_InputNeighbours, IO_Neighbours_Defaults(), processMessages),
    HOOK_OF(g_TandryNeighbours, Tandry_Neighbours_Defaults(), applyGUITransform),
    HOOK_OF(g_TandryNeighbours, Tandry_Neighbours_Defaults(), appSurfaceSize),
    HOOK_OF(g_TandryNeighbours, Tandry_Neighbours_Defaults(), appSurfaceRequestedSize),
    HOOK_OF(g_TandryNeighbours, Tandry_Neighbours_Defaults(), windowHasFocus),
    HOOK_OF(g_TandryNeighbours, Tandry_Neighbours_Defaults(), gameWindow),
    HOOK_OF(g_TandryServiceHooks, Tandry_ServiceHooks_Defaults(), analyticsEvent),
    HOOK_OF(g_TandryServiceHooks, Tandry_ServiceHooks_Defaults(), storeRating),
    HOOK_OF(g_TandryServiceHooks, Tandry_ServiceHooks_Defaults(), cloudFileSave),
    HOOK_OF(g_TandryServiceHooks, Tandry_ServiceHooks_Defaults(), cloudStringSave),
    HOOK_OF(g_TandryServiceHooks, Tandry_ServiceHooks_Defaults(), cloudSynchronise),
    HOOK_OF(g_VideoAudioNeighbours, VideoAudioNeighbours_Defaults(), openStream),
    HOOK_OF(g_VideoAudioNeighbours, VideoAudioNeighbours_Defaults(), queue),
    HOOK_OF(g_VideoAudioNeighbours, VideoAudioNeighbours_Defaults(), closeStream),
    HOOK_OF(g_DebugEventNeighbours, DebugEventNeighbours_Defaults(), setVMTrace),
    HOOK_OF(g_DebugEventNeighbours, DebugEventNeighbours_Defaults(), setBadRefsIgnore),
    HOOK_OF(g_DebugEventNeighbours, DebugEventNeighbours_Defaults(), setBreakOnError),
    HOOK_OF(g_DebugEventNeighbours, DebugEventNeighbours_Defaults(), countResources),
    HOOK_OF(g_DebugEventNeighbours, DebugEventNeighbours_Defaults(), currentRoomInstances),
    HOOK_OF(g_DebugOutputNeighbours, DebugOutputNeighbours_Defaults(), debuggerRecordsEvents),
    HOOK_OF(g_DebugOutputNeighbours, DebugOutputNeighbours_Defaults(), addDebuggerEvent),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), find),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), version),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), optionCount),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), option),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), defineFunction),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), callFunction),
    HOOK_OF(g_ExtensionNeighbours, ExtensionNeighbours_Defaults(), freeLibrary),
    HOOK(g_DebuggerSocketNeighbours, packet), HOOK(g_DebuggerSocketNeighbours, connected),
    HOOK(g_DebuggerSocketNeighbours, disconnected),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), stepBegin),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), stepInput),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), update),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), stepDraw),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), stepCollect),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), stepContext),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), setStepCallback),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), handleRoomChange),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), switchRoom),
    HOOK_OF(g_RollbackNeighbours, RollbackNeighbours_Defaults(), destroyInstances),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), readCurve),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), readChannel),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), readPoint),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), createCurve),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), createChannel),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), createPoint),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), writeCurve),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), writeChannel),
    HOOK_OF(g_RollbackCurveNeighbours, RollbackCurveNeighbours_Defaults(), writePoint),
    HOOK(g_EventPassNeighbours, readRoom), HOOK(g_EventPassNeighbours, cameraInverseViewProjection),
    HOOK(g_EventPassNeighbours, joystickPresent), HOOK(g_EventPassNeighbours, joystickRead),
    HOOK(g_EventPassNeighbours, sequencesAsync),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), spriteFirstFrameKey),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), createSkeleton),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonFrameCount),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), scaleSkeletonFrame),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), freeSkeleton),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), copySkeleton),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonBounds),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonBoundsChanged),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonCollideShape),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonCollideSkeleton),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), skeletonCollideSprite),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), freePhysicsObject),
    HOOK_OF(g_InstanceNeighbours, InstanceNeighbours_Defaults(), createPhysicsBody),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), setRoomSpeed),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), addRoomRows),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), mainAudioBus),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), displayAaLevels),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), addInputRows),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), addFrameRows),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), addPhysicsRows),
    HOOK_OF(g_GlobalVariableNeighbours, GlobalVariableNeighbours_Defaults(), applicationSurface),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), soundFind),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), soundName),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), sequenceFind),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), sequenceName),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), animCurveFind),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), animCurveName),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), particleSystemFind),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), particleSystemName),
    HOOK_OF(g_ResourceNeighbours, ResourceNeighbours_Defaults(), registerSequenceFunctions),
    HOOK_OF(g_RoomPhysicsNeighbours, RoomPhysicsNeighbours_Defaults(), createWorld),
    HOOK_OF(g_RoomPhysicsNeighbours, RoomPhysicsNeighbours_Defaults(), copyWorld),
    HOOK_OF(g_RoomPhysicsNeighbours, RoomPhysicsNeighbours_Defaults(), destroyWorld),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), tileset),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), drawTilesetPart),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), drawParticleSystem),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), drawSequence),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), windowSize),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), windowColour),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), flushPendingLists),
    HOOK_OF(g_RoomDrawNeighbours, RoomDrawNeighbours_Defaults(), mouseWindowPosition),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), destroyInstance),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), createParticleSystem),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), createSequenceInstance),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), freeSequenceInstance),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), spriteFrameKeyCount),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), spriteFrameKey),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), stepSpriteSequence),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), addRoomSequences),
    HOOK_OF(g_LayerNeighbours, LayerNeighbours_Defaults(), sequences),
    HOOK(g_DebugLinkNeighbours, setFrameLimiter), HOOK(g_DebugLinkNeighbours, windowFullscreen),
    HOOK(g_DebugLinkNeighbours, windowToFront), HOOK(g_DebugLinkNeighbours, processMessages),
    HOOK(g_DebugLinkNeighbours, quitRequested),
    HOOK_OF(g_ExtensionInterfaceNeighbours, ExtensionInterfaceNeighbours_Defaults(), showMessageBox),
    HOOK(g_VMDebugNeighbours, gameRunning), HOOK(g_VMDebugNeighbours, stepTest), HOOK(g_VMDebugNeighbours, endStep),
    HOOK(g_VMDebugNeighbours, clock),
    HOOK(g_VMBreakpointNeighbours, pause), HOOK(g_VMBreakpointNeighbours, restoreWords),
    HOOK(g_VMBreakpointNeighbours, replaceWords), HOOK(g_VMBreakpointNeighbours, removing),
    HOOK(g_SkelHooks, allocate), HOOK(g_SkelHooks, release), HOOK(g_SkelHooks, createPageTexture),
    HOOK(g_SkelHooks, disposePageTexture),
    LOOSE_HOOK(g_VMProcessMessages), LOOSE_HOOK(g_SequenceMeasuredFps), LOOSE_HOOK(g_GetSharedMethodPrototype),
    LOOSE_HOOK(g_OnContainerRemoveInstance), LOOSE_HOOK(g_pConsoleTextCallback), LOOSE_HOOK(g_pfnDebuggerConnected),
    LOOSE_HOOK(g_pfnDebuggerSendText), LOOSE_HOOK(g_BuiltinVarFind),
  };
}

#undef HOOK
#undef HOOK_OF
#undef STATE
#undef LOOSE_HOOK

// Hooks whose value at start-up is right as it is: the routine itself is the default, or the hook
// is filled only while what it reaches exists.
const std::map<std::string, const char*> kNotAStandIn = {
    {"g_RenderNeighbours.bindStageTexture", "Graphics::SetTexture, of the same folder"},
    {"g_RenderNeighbours.flushTextures", "Graphics::FlushAllTextures, of the same folder"},
    {"g_RenderNeighbours.readPixel", "GR_Screen_ReadPixels, of the same folder"},
    {"g_VertexBuilderNeighbours.userShaderCurrent", "Shader_UserShaderCurrent, of the same folder"},
    {"g_VertexBuilderNeighbours.bindUserShader", "Shader_BindForDraw, of the same folder"},
    {"g_VertexBuilderNeighbours.baseTextureStage", "Shader_BaseTextureStage, of the same folder"},
    {"g_VertexBuilderNeighbours.readyTexture", "the texture table's, of the same folder"},
    {"g_InputNeighbours.guiMatrix", "AppSurface_GuiInverse, of room drawing"},
    {"g_InputNeighbours.appSurfaceRect", "AppSurface_ShownRect, of room drawing"},
    {"g_TandryNeighbours.applyGUITransform", "Room_ApplyGuiTransform, of room drawing"},
    {"g_TandryNeighbours.appSurfaceSize", "AppSurface_Size, of room drawing"},
    {"g_TandryNeighbours.appSurfaceRequestedSize", "AppSurface_RequestedSize, of room drawing"},
    {"g_RoomDrawNeighbours.tileset", "reads the game's tilesets itself"},
    {"g_RoomDrawNeighbours.drawTilesetPart", "draws through the tileset's background itself"},
    {"g_DisplayNeighbours.clearTargets", "empty: the back buffer, the only target bound when it runs, is cleared"},
    {"g_DisplayNeighbours.sleepMargin", "empty: the frame loop adds nothing, Timing_Sleep keeps the margin"},
    {"g_SkelHooks.allocate", "the skeleton kit's own allocator"},
    {"g_SkelHooks.release", "the skeleton kit's own allocator"},
    {"g_BuiltinVarFind", "installed by the builtin-variable table as the process starts"},
    {"g_pfnDebuggerConnected", "set while a debugger is connected"},
    {"g_pfnDebuggerSendText", "set while a debugger is connected"},
};

// Hooks the runner leaves at their stand-ins, each for the reason the README's "What it does not
// do" gives.
const std::map<std::string, const char*> kLeftWithReason = {
    {"g_TandryServiceHooks.analyticsEvent", "no analytics service on this platform"},
    {"g_TandryServiceHooks.storeRating", "no store on this platform"},
    {"g_TandryServiceHooks.cloudFileSave", "no cloud service on this platform"},
    {"g_TandryServiceHooks.cloudStringSave", "no cloud service on this platform"},
    {"g_TandryServiceHooks.cloudSynchronise", "no cloud service on this platform"},
};


std::vector<std::vector<uint8_t>> g_standIns;

// Has to run in the same process as the game and before Runner_Main. Recorded later, an entry with
// a null standIn would be compared with its connected value and be reported as never connected.
// Clearing first keeps the indices right if it is called again.
void RecordStandIns() {
  g_standIns.clear();
  for (const Hook& h : AllHooks()) {
    // Declared defaults win over the live value, so for those entries the result does not depend
    // on whether something filled the hook before this call.
    const auto* bytes = static_cast<const uint8_t*>(h.standIn != nullptr ? h.standIn : h.address);
    g_standIns.emplace_back(bytes, bytes + h.size);
  }
}

// Run inside a frame of the started game: every hook still holding what it held before the runner
// started is named, but those the lists above name; an exemption whose hook was connected is named
// too, so that the lists never outlive their reasons.
void ReportStandIns() {
  // A second list with the same order as the one RecordStandIns walked. Index i is used for both,
  // so g_standIns must have been filled in this process before the game's Step event gets here.
  const std::vector<Hook> hooks = AllHooks();
  std::string left, connectedButExempt;
  for (size_t i = 0; i < hooks.size(); ++i) {
    // The skip comes after the index has advanced to this entry, so state fields do not shift the
    // pairing with g_standIns.
    if (!hooks[i].isHook) continue;
    const bool standIn = std::memcmp(hooks[i].address, g_standIns[i].data(), hooks[i].size) == 0;
    // Both lists excuse a hook in the same way; they differ in the reason they record. The names
    // are looked up whole, so a misspelled key excuses nothing.
    const bool exempt = kNotAStandIn.count(hooks[i].name) != 0 || kLeftWithReason.count(hooks[i].name) != 0;
    // Each name brings its own leading space, so the text after the colon reads " a b", and "
    // none" when the string stayed empty. The pattern of the death test relies on that exact
    // spacing.
    if (standIn && !exempt) left += " " + hooks[i].name;
    if (!standIn && exempt) connectedButExempt += " " + hooks[i].name;
  }
  std::fprintf(stderr, "left at their stand-ins:%s\n", left.empty() ? " none" : left.c_str());
  std::fprintf(stderr, "exempt but connected:%s\n", connectedButExempt.empty() ? " none" : connectedButExempt.c_str());
}

// ---- what the games of the items do ----

// How the game of the files ends.
enum class Ending { kGameEnd, kWindowClosed, kSignal, kPastTheLastRoom, kError, kHeadless };
// Set in the death test's child before the runner starts, then read by the Step event and by the
// window pump. One packed game can thus serve all the endings, since the choice is not in the game
// file.
Ending g_ending = Ending::kGameEnd;
// Starts at 0 for each game, as each runs in a child process of its own. A game uses it in one of
// two ways: EndAfterTooManyFrames counts its own calls, or StartStream counts Begin Steps. A game
// that did both would count twice per frame.
int32_t g_frames = 0;
constexpr int32_t kFrameLimit = 120;  // a game that should have ended by then says so and ends

// Called once per Step event, it does nothing for calls 1 to 119; call 120 makes the counter equal
// kFrameLimit, prints the reason and ends the game. The joystick and room games then finish
// without the text their tests look for, so a missing event shows as a failure instead of a hang.
void EndAfterTooManyFrames(const char* what) {
  if (++g_frames < kFrameLimit) return;
  std::fprintf(stderr, "%s\n", what);
  g_RoomChange = kGameEnds;
}

// Files opened for writing and an ini changed, none of them closed.
void LeaveFilesOpen(TdObjectBase* self) {
  // The handles live only in this function and are dropped when it returns, so after the Create
  // event the game has no way left to close the files itself. Whatever reaches the disk is due to
  // the runner's own ending.
  const Value bin = CallBuiltin(self, "file_bin_open", {"kept.bin", 1});
  // 65 is the character code of A, which the parent later expects as the whole content of
  // kept.bin.
  CallBuiltin(self, "file_bin_write_byte", {bin, 65});
  const Value text = CallBuiltin(self, "file_text_open_write", {"kept.txt"});
  CallBuiltin(self, "file_text_write_string", {text, "kept text"});
  CallBuiltin(self, "ini_open", {"kept.ini"});
  // No ini_close follows. The parent looks for "kept value" in kept.ini after the child has ended.
  CallBuiltin(self, "ini_write_string", {"section", "key", "kept value"});
}

// Runs in the Step event, so the files opened in Create are already open when the ending begins.
void EndAsAsked(TdObjectBase* self) {
  switch (g_ending) {
    case Ending::kGameEnd:
      CallBuiltin(self, "game_end", {});
      break;
    case Ending::kPastTheLastRoom:
      // The game has a single room, so there is no next one to go to. The table of endings expects
      // exit code 1 for this case, as for the uncaught error.
      CallBuiltin(self, "room_goto_next", {});
      break;
    case Ending::kError:
      Code_ReportError("the game fails here");
      break;
    // The closed window and the signal come from EndingPump, outside any event, and a headless run
    // plays no frames. For these the Step event only guards against a run that goes on for ever.
    default:
      EndAfterTooManyFrames("the game did not end");
  }
}

// The window is closed, or a stop signal comes, after the first frame.
const plat::WindowOps* g_baseWindow = nullptr;
// Put in place of the null window's pump by RunInNullWindow, which sets g_baseWindow first. It
// ends by calling the base table's pump directly; going through the replaced table would call this
// function again without end.
void EndingPump() {
  static bool done = false;
  // Waits until a window exists, since the close message needs one to be posted to, and until a
  // frame has been drawn, so that the game is under way when it is stopped. The static flag makes
  // the ending a single event even if the pump is called again while the runner shuts down.
  if (!done && g_MainWindow != nullptr && Run_GetDrawnFrames() >= 1) {
    done = true;
    if (g_ending == Ending::kSignal) {
      // The signal is raised on the thread that pumps messages, and a handler, where one is
      // installed, has finished before raise returns. The base pump below then still runs in the
      // same call.
      std::raise(SIGTERM);
    } else {
      plat::WindowMessage close;
      close.kind = plat::WindowMessageKind::kClose;
      // Posted before the base pump is called, so the message is already waiting when that pump
      // runs in this same call.
      g_baseWindow->postMessage(g_MainWindow, close);
    }
  }
  g_baseWindow->pumpMessages();
}

// A managed instance holding a curve made by animcurve_create() goes into a saved state and is read
// back: the curve comes back as a new curve with its channel and point.
void CurveThroughAState(TdObjectBase* self) {
  // The cast holds because this is only called from an object's Create event, where self is the
  // instance. The flag marks it as managed before the save, since the save and the count of one
  // instance read back are about managed instances.
  auto* instance = static_cast<CInstance*>(self);
  instance->m_Instflags |= kInstManaged;
  const Value curveValue = CallBuiltin(self, "animcurve_create", {});
  // curveValue stays in scope to the end of the function and keeps the script's hold on the object
  // while the plain pointer is used to fill and later compare it.
  auto* curve = static_cast<CAnimCurve*>(curveValue.Object());
  auto* channel = new CAnimCurveChannel();
  auto* point = new CCurvePoint();
  // 0.5 and 7 are exact in a float, so they print as "0.5 7" with %g after the trip and the test
  // can match the text without a tolerance.
  point->m_posx = 0.5f;
  point->m_value = 7.0f;
  channel->SetName("x");
  // The setters take an array of pointers and a count; the address of the one pointer serves as an
  // array of length 1.
  channel->SetPoints(&point, 1);
  curve->SetName("wave");
  curve->SetChannels(&channel, 1);
  // Hangs the curve on the instance under a variable name. This is what ties it to the saved
  // state, as the save is given instances and not curves.
  self->AddValue("hooks_curve", curveValue.Raw(), 0);

  // 64 bytes is just the starting size; the buffer is of the growing kind, so the state may be
  // larger.
  IBuffer buffer(64, eBuffer_Grow, 1);
  int32_t* ids = nullptr;
  int32_t idsBytes = 0, count = 0;
  Rollback_SaveInstances(&buffer, &ids, &idsBytes, &count);
  // The save hands back a list of ids that the caller has to release. Nothing here needs it, so it
  // goes at once.
  MemoryManager::Free(ids);
  // Writing has left the position behind the last byte. Without going back to 0 the load would
  // start reading after the state.
  buffer.m_Position = 0;
  std::vector<CInstance*> detached;
  // The instances read back are separate objects that do not replace the one in the room, so the
  // original curve and the copy exist side by side and can be compared below.
  Rollback_LoadDetachedInstances(&buffer, &detached);
  const RValue* back = nullptr;
  // Variables are stored by slot number, so the name is turned into its slot first. A negative
  // slot means that the name is unknown, and GetSlot is then not called.
  const int32_t slot = Variable_FindSlot("hooks_curve");
  if (detached.size() == 1 && slot >= 0) back = detached[0]->GetSlot(slot);
  // Kind, pointer and object kind are checked in this order before the cast. A value that came
  // back as a number, an empty reference or another sort of object ends as null and is reported as
  // "no curve read back".
  const auto* read = back != nullptr && back->kind == kKindStruct && back->pObj != nullptr &&
                             back->pObj->m_kind == kObjAnimCurve
                         ? static_cast<const CAnimCurve*>(back->pObj)
                         : nullptr;
  if (read == nullptr) {
    std::fprintf(stderr, "no curve read back\n");
  } else {
    // Exactly one channel and one point are wanted. With any other count the pointer stays null
    // and the line shows "-" or -1 in that place, so the mismatch can be read in the test's
    // output.
    const CAnimCurveChannel* c = read->m_channelCount == 1 ? read->m_channels[0] : nullptr;
    const CCurvePoint* p = c != nullptr && c->m_pointCount == 1 ? c->m_points[0] : nullptr;
    // For a correct round trip this prints "curve read back: wave, a new curve 1, channel x, point
    // 0.5 7". The 1 comes from comparing addresses: a state that only kept a pointer to the old
    // curve would print 0 with all the other values still right.
    std::fprintf(stderr, "curve read back: %s, a new curve %d, channel %s, point %g %g\n", read->m_name,
                 int(read != curve), c != nullptr ? c->m_name : "-", p != nullptr ? p->m_posx : -1.0,
                 p != nullptr ? p->m_value : -1.0);
  }
  // Comes after the printing, because read, c and p all point into the detached instances' data.
  Rollback_FreeDetachedInstances(&detached);
  g_RoomChange = kGameEnds;
}

// A sprite made at run time is the fallback; the game's sprite's page, in a group of external files
// that are missing, lends the fallback's texture.
void FallbackStandsIn(TdObjectBase* self) {
  // The surface is made, cleared and released as target before the sprite is taken from it, so the
  // drawing target is back to normal for the rest of the event. The colour plays no part in the
  // result: the check compares texture objects, not pixels.
  const Value surface = CallBuiltin(self, "surface_create", {4, 4});
  CallBuiltin(self, "surface_set_target", {surface});
  CallBuiltin(self, "draw_clear", {double(0x00FF00)});
  CallBuiltin(self, "surface_reset_target", {});
  const Value fallback = CallBuiltin(self, "sprite_create_from_surface", {surface, 0, 0, 4, 4, false, false, 0, 0});
  // The fallback is named first and the group unloaded after it, so that by the time the page is
  // looked up below its own texture is gone and a replacement is already known.
  CallBuiltin(self, "texturegroup_set_mode", {true, false, fallback});
  CallBuiltin(self, "texturegroup_unload", {"grp_hooks"});
  // Sprite 0 is the manifest's only sprite. The sprite made at run time has the index that the
  // builtin returned, which is why the second lookup goes through the script value.
  const CSprite* box = Sprite_Data(0);
  const CSprite* standIn = Sprite_Data(int32_t(fallback.Real()));
  const TPageEntry* page = box != nullptr ? box->FrameEntry(0) : nullptr;
  // Asks for the texture of the page that sprite 0's first frame lies on, which is where a
  // replacement has to appear. Each step allows for null, so a sprite without a frame leads to a
  // printed 0 and not to a crash.
  const TextureEntry* drawn = page != nullptr ? GR_Texture_Get(page->tp, false, false, false, true) : nullptr;
  const TextureEntry* lender =
      standIn != nullptr && standIn->textures != nullptr ? GR_Texture_GetEntry(standIn->textures[0]) : nullptr;
  // Both entries must have a texture object before they are compared. Otherwise two entries with
  // nothing loaded would have equal null pointers and pass as a match.
  std::fprintf(stderr, "the fallback sprite stands in: %d\n",
               int(drawn != nullptr && lender != nullptr && drawn->object != nullptr && drawn->object == lender->object));
  g_RoomChange = kGameEnds;
}

// A streamed sound started in Begin Step has its first blocks queued by the Step event of the same
// frame: the refill between the passes did it, not the next frame's audio tick.
Value g_streamVoice;
// The counter is raised in every Begin Step, but the sound starts only when it was 0. In the first
// frame it goes from 0 to 1, so the Step event that follows finds exactly 1.
void StartStream(TdObjectBase* self) {
  if (g_frames++ == 0) g_streamVoice = CallBuiltin(self, "audio_play_sound", {0, 0, false});
}
void CountQueuedBlocks() {
  // Holds only in the frame whose Begin Step started the sound. In the next frame the counter
  // would be 2, and blocks queued by then could have come from the audio tick between the frames.
  if (g_frames != 1) return;
  int32_t queued = 0;
  // Asks OpenAL for the number of buffers on the voice's source. Without a voice the count stays
  // 0, so a sound that never started prints 0 and fails the test in the same way as an empty
  // queue.
  if (CNoise* voice = Audio_GetVoice(int32_t(g_streamVoice.Real()))) alGetSourcei(voice->Source(), AL_BUFFERS_QUEUED, &queued);
  std::fprintf(stderr, "blocks queued in the frame the stream started: %d\n", int(queued > 0));
  g_RoomChange = kGameEnds;
}

// Threads start, but the stream player's: it polls on the main thread.
plat::NativeThread* NoStreamThread(plat::ThreadEntry entry, void* arg, const char* label, int* error) {
  // The thread is picked out by its label alone. If the stream player's label changes, the thread
  // starts as usual, and the game no longer shows that the refill between the passes works.
  if (std::strcmp(label, "OggThread") == 0) {
    *error = 11;
    // Failure is reported twice, by the null thread and by a nonzero error, so a caller that looks
    // at either one sees it.
    return nullptr;
  }
  // All other threads are created by the platform's own routine, so what it returns fits the real
  // join, id and priority routines in the table below.
  return plat::Thread_RealOps().create(entry, arg, label, error);
}
// Only the create routine differs. The table is a namespace constant because its address is handed
// to the platform layer and has to stay good for the whole run.
const plat::ThreadOps kNoStreamThreads = {NoStreamThread, plat::Thread_RealOps().setPriority,
                                          plat::Thread_RealOps().join, plat::Thread_RealOps().id};

}  // namespace runner_hooks_test
}  // namespace

// The names in these event macros must match the strings given to HandlerObject, which looks up
// "qvl_Object_obj_hookscheck_Step_0" for this one. Being a Step event, it runs after start-up has
// finished, when the hooks have their final values.
QVL_EVENT(obj_hookscheck, Step, 0) {
  runner_hooks_test::ReportStandIns();
  g_RoomChange = runner_hooks_test::kGameEnds;
}
// Raised when the joystick is held left. The printed line is what the test matches, and ending the
// game here means one event is enough.
QVL_EVENT(obj_hooksjoy, Mouse, 16) {
  std::fprintf(stderr, "joystick 0 left\n");
  g_RoomChange = runner_hooks_test::kGameEnds;
}
// The guard of the joystick game: without it a run in which the joystick event never comes would
// not end.
QVL_EVENT(obj_hooksjoy, Step, 0) {
  runner_hooks_test::EndAfterTooManyFrames("no joystick event");
}
QVL_EVENT(obj_hookstex, Step, 0) { runner_hooks_test::FallbackStandsIn(self); }
// Attached to the room by the test, which looks up "qvl_Object_rm_hooks_Room_0" and stores its
// index as the room's creation code. It belongs to no object.
QVL_EVENT(rm_hooks, Room, 0) { Code_ReportError("the room cannot start"); }
// Reached only when the creation code's error did not stop the runner. The run then ends after the
// frame limit, without the error text that the test expects.
QVL_EVENT(obj_hooksroom, Step, 0) { runner_hooks_test::EndAfterTooManyFrames("the creation code ran without error"); }
QVL_EVENT(obj_hooksfiles, Create, 0) { runner_hooks_test::LeaveFilesOpen(self); }
QVL_EVENT(obj_hooksfiles, Step, 0) { runner_hooks_test::EndAsAsked(self); }
// Does all its work in Create, so the game can run headless, with no frame played.
QVL_EVENT(obj_hookscurve, Create, 0) { runner_hooks_test::CurveThroughAState(self); }
// Subtype 1 is Begin Step, which comes before the Step event of subtype 0 in the same frame. The
// pair depends on that order: this one starts the sound, the next looks at its queue.
QVL_EVENT(obj_hooksstream, Step, 1) { runner_hooks_test::StartStream(self); }
QVL_EVENT(obj_hooksstream, Step, 0) { runner_hooks_test::CountQueuedBlocks(); }

namespace {
namespace runner_hooks_test {

namespace fs = std::filesystem;
using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

// Every field of every table is listed, in order and without gaps but alignment: a table that grows
// a field must list it here too. The exemption lists name only listed hooks.
TEST(RunnerHooks, EveryFieldOfEveryTableIsListed) {
  // No game is started here. Only addresses and sizes are used, so the values that the hooks hold
  // do not matter.
  const std::vector<Hook> hooks = AllHooks();
  std::map<const void*, size_t> end;  // table -> end of the fields listed so far
  std::set<std::string> names;
  for (const Hook& h : hooks) {
    names.insert(h.name);
    // Distance in bytes of the field from the start of its table; for a loose pointer it is 0.
    const auto offset = size_t(static_cast<const char*>(h.address) - static_cast<const char*>(h.table));
    // Takes the field's size as its alignment, with a pointer's alignment as the upper limit: 1
    // for a one-byte flag, 8 for a pointer on a 64-bit platform, and also 8 for anything larger.
    const size_t align = std::min<size_t>(h.size, alignof(void*));
    // Rounds the end of the previous field up to this field's alignment. After a one-byte field
    // the end is 1, and a pointer is then expected at (1 + 7) / 8 * 8 = 8. A table seen for the
    // first time starts at 0, as the map creates its entry with that value.
    const size_t expected = (end[h.table] + align - 1) / align * align;
    // Fails for a field that was left out, and also for one listed twice or out of order, since in
    // each case the offset differs from the running end. The end is then set from the real offset,
    // so one gap does not make all later fields fail.
    EXPECT_EQ(offset, expected) << h.name << ": a field before it is not listed";
    end[h.table] = offset + h.size;
  }
  // A second loop, because a table's end is final only after all its fields have been seen. Both
  // sides are rounded up to 8 to allow for padding at the tail: fields ending at 9 in a table of
  // 16 bytes give 16 on both sides.
  for (const Hook& h : hooks)
    EXPECT_EQ((end[h.table] + 7) / 8 * 8, (h.tableSize + 7) / 8 * 8) << h.name << ": a field after it is not listed";
  // An exemption for a hook that was renamed or removed would otherwise stay in the list
  // unnoticed, as ReportStandIns only looks up names of hooks that exist.
  for (const auto* list : {&kNotAStandIn, &kLeftWithReason})
    for (const auto& [name, reason] : *list) EXPECT_EQ(names.count(name), 1u) << name;
}

// Adds to the test folder two ways of starting the runner inside a death test's child, one with a
// drawing device and one in the null window, and a way for the parent to read what the child
// saved. Both starters end the process, so nothing placed after them in a death test statement
// runs.
class RunnerHooksTest : public testing_runner::RunnerFolderTest {
 protected:
  // The test's name is added to this prefix to form the folder's name, so the tests of this
  // fixture do not share files.
  RunnerHooksTest() : RunnerFolderTest("runner_hooks_test_") {}

  // The runner as main starts it, on the offscreen driver, its save area in the test's folder.
  [[noreturn]] void RunAsMain(const std::string& game, std::vector<std::string> more = {}) {
    // Puts the save area inside the test's folder, which TearDown removes. It is set in the child
    // just before the start, so the parent's environment stays as it was.
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    // The executable's name is part of the list here, because RunOffscreen passes its arguments on
    // unchanged, while RunRunner puts the name in by itself.
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring", "-noerrors"};
    args.insert(args.end(), more.begin(), more.end());
    testing_runner::RunOffscreen(args);
  }
  // The same in the null window, its pump replaced by `pump` when given.
  [[noreturn]] void RunInNullWindow(const std::string& game, std::vector<std::string> more = {},
                                    void (*pump)() = nullptr) {
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    // Must be set before the runner can pump messages, as EndingPump calls through it.
    g_baseWindow = &plat::Window_NullOps();
    // Static because the runner is given its address and uses it until the process ends.
    static plat::WindowOps window;
    // A copy, so that replacing the pump changes neither the null window's own table nor the table
    // that EndingPump calls back into.
    window = *g_baseWindow;
    if (pump != nullptr) window.pumpMessages = pump;
    // The window layer has to be chosen before Runner_Main, which opens the window.
    Runner_SetWindowLayer(&window);
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring", "-noerrors"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so that vector must not be changed from here on.
    for (std::string& a : args) argv.push_back(a.data());
    // Turns the runner's result into the exit code that ExitedWithCode checks. std::exit runs
    // static destructors and exit handlers but does not destroy the local objects, so args is
    // still there while they run.
    std::exit(Runner_Main(int(argv.size()), argv.data()));
  }
  // A file of the save area by its name (empty when it was never written).
  std::string SavedFile(const char* name) {
    // Called in the parent after the child has ended. The search goes through the whole tree, so
    // it does not depend on the folder names that the runner creates under the save root.
    const fs::path root = dir_ / "xdg";
    // Iterating over a folder that does not exist would throw. A run that saved nothing gives an
    // empty string instead, which then fails the comparison with a readable message.
    if (!fs::exists(root)) return "";
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == name) {
        // Opened as binary and read through stream buffer iterators, so white space and line ends
        // come back just as they were written.
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    return "";
  }
};

using RunnerHooksDeathTest = RunnerHooksTest;

// Has the signature of OneObjectGame's adjust parameter, so it is applied to the description just
// before packing. The texture game sets the same header field in its manifest.
void SecondGeneration(datapack::GameDescription& game) { game.header.secondGeneration = 2; }

// Started as main starts it, in the first frame of a game, no hook holds its stand-in but those
// listed with their reasons.
TEST_F(RunnerHooksDeathTest, AfterStartUpNoHookIsLeftAtItsStandIn) {
  // In this style the child is the test executable started afresh, which runs this test again up
  // to the death statement. Hook tables and globals therefore begin at their initial values,
  // whatever ran in the parent before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("check.win", OneObjectGame("runner_hooks_check", HandlerObject("obj_hookscheck", {{kEventStep, 0}}),
                                       SecondGeneration));
  EXPECT_EXIT(
      {
        RecordStandIns();
        RunAsMain(game);
      },
      ::testing::ExitedWithCode(0), "left at their stand-ins: none\nexempt but connected: none\n");
}

// The group's directory is never created in the test's folder, so the sprite's page cannot be read
// from its external file and something else must stand in. The description has neither code nor
// objects; the test adds those, and the room's instance, after parsing it.
constexpr const char* kTextureManifest = R"({
  "header": { "version": 17, "name": "runner_hooks_texture", "secondGeneration": 2, "roomOrder": ["rm_hookstex"] },
  "sprites": [{ "name": "spr_hooksbox", "frames": ["box.png"] }],
  "rooms": [{ "name": "rm_hookstex" }],
  "textureGroups": [{ "name": "grp_hooks", "loadType": 1, "directory": "missing/", "extension": ".png", "textures": [0], "sprites": ["spr_hooksbox"] }]
})";

// One row per item: a packed game run by the runner shows what the connected hook does.
TEST_F(RunnerHooksDeathTest, EachConnectedHookShowsInAGame) {
  // Each child runs this test from the top until it reaches its own death statement, so the code
  // between the statements is run many times and must bear repetition: writing the same game files
  // again is harmless, and so is clearing the save area.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The legacy joystick pass: a joystick held left raises the joystick-left event.
  {
    SCOPED_TRACE("joystick pass");
    // The object has two handlers: the mouse event, which is what is looked for, and the Step
    // event that ends the game if it never comes.
    const std::string game =
        Write("joystick.win", OneObjectGame("runner_hooks_joystick",
                                            HandlerObject("obj_hooksjoy", {{kEventMouse, 16}, {kEventStep, 0}})));
    // The virtual stick is made in the child, before the runner starts, so it is there from the
    // first frame. Axis 0 is set to -32768, the lowest value of a signed 16-bit axis, and nothing
    // moves it back, so it does not matter in which frame the joystick is first read.
    EXPECT_EXIT(
        {
          plat::VirtualPadDesc stick;
          stick.vendor = 0x0F30;
          stick.product = 0x010A;
          stick.name = "Virtual stick";
          stick.buttons = 8;
          stick.axes = 2;
          plat::Gamepad_Ops().init();  // virtual devices attach to the started layer
          const int32_t id = plat::Gamepad_AttachVirtual(stick);
          plat::Gamepad_SetVirtualAxis(id, 0, -32768);
          RunInNullWindow(game);
        },
        ::testing::ExitedWithCode(0), "joystick 0 left\n");
  }
  // The fallback sprite texturegroup_set_mode names stands in for a texture that is not loaded.
  {
    SCOPED_TRACE("fallback sprite");
    // 4 by 4 pixels with 4 bytes each make 64 bytes. The image must be on disk before the manifest
    // is parsed, as the manifest names it and looks for it in the folder passed to the parser.
    Write("box.png", datapack::EncodePngRGBA(4, 4, std::vector<uint8_t>(64, 0xC0)));
    datapack::GameDescription description;
    std::string error;
    // Stops the test on failure, because the lines below go straight into the description's rooms,
    // which need not be there after a failed parse.
    ASSERT_TRUE(datapack::ParseManifest(kTextureManifest, &description, &error, dir_.string())) << error;
    datapack::CodeInfo code;
    // The handlers refer to scripts by their index among the compiled ones, so the whole list goes
    // in, in its own order, although this game uses a single script.
    code.entries = testing_runner::CompiledEntries();
    description.code = code;
    description.objects = std::vector<std::optional<datapack::ObjectInfo>>{HandlerObject("obj_hookstex", {{kEventStep, 0}})};
    datapack::RoomInstanceInfo instance;
    // Refers to the only entry of the object list set above. The instance is what makes the Step
    // event run at all; a room without it would have nothing to call the handler.
    instance.object = 0;
    instance.id = 100001;
    (*description.rooms)[0]->instances = {instance};
    const std::string game = Write("texture.win", datapack::BuildGameData(description));
    // Started on the offscreen driver and not in the null window, since the game creates a
    // surface, draws into it and looks up textures, which needs a real device.
    EXPECT_EXIT(RunAsMain(game), ::testing::ExitedWithCode(0), "the fallback sprite stands in: 1\n");
  }
  // An error in a room's creation code names the room.
  {
    SCOPED_TRACE("room creation code");
    // The lambda captures nothing, so it converts to the plain function pointer that OneObjectGame
    // takes. It renames the room from "rm_mainend" to "rm_hooks", the name that the error text
    // must show, and attaches the compiled script as creation code.
    const std::string game =
        Write("room.win", OneObjectGame("runner_hooks_room", HandlerObject("obj_hooksroom", {{kEventStep, 0}}),
                                        [](datapack::GameDescription& g) {
                                          (*g.rooms)[0]->name = "rm_hooks";
                                          (*g.rooms)[0]->creationCode =
                                              int32_t(CompiledCode_FindCodeIndex("qvl_Object_rm_hooks_Room_0"));
                                        }));
    // An uncaught error ends the runner with code 1. The pattern covers both the heading with the
    // room's name and the message, so an error reported without the room would not match.
    EXPECT_EXIT(RunInNullWindow(game), ::testing::ExitedWithCode(1),
                "FATAL ERROR in Room Creation Code for room rm_hooks\n\n\nthe room cannot start");
  }
  // Files left open are written back however the game ends.
  const struct {
    // Tells the handlers and the pump, through g_ending, how this run is to end.
    Ending ending;
    const char* name;
    // The exit code the runner should give: 1 where the game runs past its last room or fails with
    // an error, 0 for the other four endings.
    int code;
  } endings[] = {{Ending::kGameEnd, "game_end", 0},       {Ending::kWindowClosed, "the window closed", 0},
                 {Ending::kSignal, "a stop signal", 0},   {Ending::kPastTheLastRoom, "past the last room", 1},
                 {Ending::kError, "an uncaught error", 1}, {Ending::kHeadless, "-headless", 0}};
  // Packed once for all six endings, as the game data is the same and the child chooses the ending
  // through g_ending.
  const std::string files = Write("files.win", OneObjectGame("runner_hooks_files",
                                                             HandlerObject("obj_hooksfiles", {{kEventCreate, 0}, {kEventStep, 0}})));
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    // Takes away what the previous ending saved, so that a file found afterwards was written by
    // this run. It does nothing when the folder is not there yet.
    fs::remove_all(dir_ / "xdg");
    // The pump is replaced only for the two endings that come from outside the game, and
    // "-headless" is passed only for the last one. The empty pattern matches any output, because
    // the evidence here is the exit code and the files read below.
    EXPECT_EXIT(
        {
          g_ending = e.ending;
          const bool pumped = e.ending == Ending::kWindowClosed || e.ending == Ending::kSignal;
          RunInNullWindow(files, e.ending == Ending::kHeadless ? std::vector<std::string>{"-headless"}
                                                               : std::vector<std::string>{},
                          pumped ? EndingPump : nullptr);
        },
        ::testing::ExitedWithCode(e.code), "");
    // The single byte 65 written in Create, read back as text.
    EXPECT_EQ(SavedFile("kept.bin"), "A");
    EXPECT_EQ(SavedFile("kept.txt"), "kept text");
    // Looks for the value alone, so the layout of the ini file, such as its quotes and line ends,
    // may change without failing this test.
    EXPECT_THAT(SavedFile("kept.ini"), ::testing::HasSubstr("kept value"));
  }
  // A managed instance's curve goes through a rollback state.
  {
    SCOPED_TRACE("curves in a rollback state");
    // Only a Create handler is needed: it saves, loads, prints and ends the game in one go. No
    // frame guard is given, because a headless run plays no frames in which a Step event could
    // count.
    const std::string game = Write("curve.win", OneObjectGame("runner_hooks_curve",
                                                              HandlerObject("obj_hookscurve", {{kEventCreate, 0}}),
                                                              SecondGeneration));
    EXPECT_EXIT(RunInNullWindow(game, {"-headless"}), ::testing::ExitedWithCode(0),
                "curve read back: wave, a new curve 1, channel x, point 0.5 7\n");
  }
  // Streams refill between the update passes when their thread cannot start.
  {
    SCOPED_TRACE("streams without their thread");
    // Makes the sound in the same folder as the game file, under the name that the game's sound
    // entry gives.
    const std::string make = std::string(QVL_MAKE_OGG) + " " + (dir_ / "hooks_stream.ogg").string() + " 2 48000 96000";
    // A nonzero result stops the test here and shows the command, since without the sound file the
    // game could only fail in a less clear way.
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string game = Write("stream.win", OneObjectGame("runner_hooks_stream",
                                                               HandlerObject("obj_hooksstream", {{kEventStep, 1}, {kEventStep, 0}}),
                                                               [](datapack::GameDescription& g) {
                                                                 // The only sound, so it has index 0, the number that
                                                                 // StartStream passes to audio_play_sound.
                                                                 datapack::SoundInfo sound{"snd_hooks", "hooks_stream.ogg", {}};
                                                                 sound.kind = 1;
                                                                 g.sounds = std::vector<std::optional<datapack::SoundInfo>>{sound};
                                                                 g.options.emplace();  // audio is on
                                                                 // Set after emplace has created the options, as
                                                                 // there is nothing to set a bit in before that. The
                                                                 // bit is added to whatever the new options start
                                                                 // with.
                                                                 g.options->optionBits |= 1u << datapack::OptionBit::AudioGroups;
                                                               }));
    // The thread table is replaced before the runner starts, because the stream player's thread
    // must fail at its first attempt. A table set later would leave a thread already running, and
    // the blocks could then come from it.
    EXPECT_EXIT(
        {
          plat::Thread_SetOps(&kNoStreamThreads);
          RunInNullWindow(game);
        },
        ::testing::ExitedWithCode(0), "blocks queued in the frame the stream started: 1\n");
  }
}

}  // namespace runner_hooks_test
}  // namespace
