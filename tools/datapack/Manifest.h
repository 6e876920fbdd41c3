// Manifest: the packer's game description (a JSON file) and the game data image built from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datapack/Chunks.h"
#include "datapack/SoundWriter.h"

namespace datapack {

// The header's window flags of a manifest that gives none: the cursor flag (0x20) alone, so that
// the pointer shows as the options' "showCursor" (on by default) asks.
constexpr uint32_t kManifestDefaultWindowFlags = 0x20;

// Everything the game data holds so far; chunks that are absent are not written.
struct GameDescription {
  HeaderInfo header;
  std::optional<OptionsInfo> options;
  std::optional<LanguagesInfo> languages;
  std::optional<TagsInfo> tags;
  std::optional<std::vector<ExtensionInfo>> extensions;
  std::optional<CodeInfo> code;  // code entries, variables and functions
  std::optional<DebugFileInfo> debugFile;  // with "bytecode" or rooms whose instances have creation code: the
                                           // ".tddebug" file beside the game data
  std::optional<std::vector<std::optional<ScriptInfo>>> scripts;
  std::optional<std::vector<uint32_t>> globalInit;
  std::optional<std::vector<uint32_t>> gameEnd;
  std::optional<std::vector<std::optional<SpriteInfo>>> sprites;
  std::optional<std::vector<std::optional<ObjectInfo>>> objects;
  std::optional<std::vector<std::optional<PathInfo>>> paths;
  std::optional<std::vector<std::optional<TimelineInfo>>> timelines;
  std::optional<std::vector<AnimCurveInfo>> animCurves;
  std::optional<std::vector<std::optional<SequenceInfo>>> sequences;
  std::optional<std::vector<std::optional<ShaderInfo>>> shaders;
  std::optional<std::vector<std::optional<EffectTypeInfo>>> effects;
  std::optional<std::vector<std::optional<RoomInfo>>> rooms;
  std::optional<std::vector<ParticleSystemInfo>> particleSystems;
  std::optional<std::vector<EmbeddedImageInfo>> embeddedImages;
  // The packed images of sprite frames and embedded images; TPAG and TXTR are written when there
  // are pages.
  std::vector<TPageEntryInfo> pageEntries;
  std::vector<TexturePageInfo> texturePages;
  std::optional<std::vector<TextureGroupInfoRecord>> textureGroups;
  std::optional<std::vector<std::optional<SoundInfo>>> sounds;
  std::optional<std::vector<std::optional<FontInfo>>> fonts;
  std::optional<std::vector<std::optional<BackgroundInfo>>> backgrounds;  // the manifest's "tilesets"
  // AGRP names, group 0 first; with them the data of the sounds of groups above 0 goes to the
  // group files.
  std::optional<std::vector<std::string>> audioGroupNames;
  // What the manifest gives that the game will not use; the command prints each as a warning and
  // packs the game all the same.
  std::vector<std::string> warnings;
};

// Chunk order: GEN8, OPTN, LANG, SCPT, GLOB, QVEN, TAGS, EXTN, ACRV, SEQN, SPRT, BGND, FONT, OBJT, PATH, TMLN, SHDR, FEDS, ROOM, PSEM, PSYS, EMBI, TPAG, TXTR, TGIN, CODE, VARI,
// FUNC, SOND, AGRP, AUDO, STRG (FUNC after SCPT, whose scripts its names may call; TPAG before TXTR, which rewrites its entries). The code chunks take their format from the header's
// bytecode version. The header's last instance id is written as at least the largest id a room
// places (instances that scripts create are numbered after it).
std::vector<uint8_t> BuildGameData(const GameDescription& game);
// The files that go beside the game data: "audiogroup%d.dat" of each audio group above 0 and the
// Ogg Vorbis file of each streamed sound, as (file name, bytes).
std::vector<std::pair<std::string, std::vector<uint8_t>>> BuildSideFiles(const GameDescription& game);

// Manifest (JSON object):
//   "header": { "version", "quiet", "name", "displayName", "config", "versionName", "gameId",
//               "lastInstanceId", "lastTileId", "secondGeneration", "featureFlags",
//               "window": { "width", "height", "flags" }, "roomOrder": [room index or name, ...] }
//              (without "roomOrder" the rooms play in the order "rooms" lists them; "secondGeneration"
//              is 2 unless given: a second-generation game, paced by its game speed, not by its
//              rooms' "speed"; "featureFlags" is every bit set unless given, as the runner reads a
//              header without them: bit 2 (4) enables the Xbox-type gamepads of slots 0-3)
//              "window": the window's client size (800 x 480 unless given) and its flags, a sum of:
//                1 (0x1) start full screen (the runner's "-inawindow" clears it);
//                2 (0x2) the buffer swap waits for the vertical blank (vsync) until
//                  display_reset changes it;
//                8 (0x8) textures drawn with linear filtering from the start (gpu_set_texfilter
//                  changes it);
//                16 (0x10) keep the aspect ratio: a window larger than the screen shrinks with its
//                  aspect kept, and the application surface is shown letterboxed in the window;
//                32 (0x20) show the pointer over the window (with the options' "showCursor"; without
//                  this flag the pointer is hidden and window_get_cursor() answers -1);
//                64 (0x40) the user may resize the window;
//                8192 (0x2000) save folder under $XDG_CONFIG_HOME instead of $XDG_DATA_HOME;
//                16384 (0x4000) borderless window;
//                65536 (0x10000) the switch native extensions read through the runner interface.
//              Other bits are kept and not read. Without "flags" (or without "window") they are
//              kManifestDefaultWindowFlags, 32: the pointer shows; flags given are written as given.
//   "options": { "form": "new" | "old" ("new"), "fullScreen" (false), "audioGroups" (true: the
//                runner starts its audio engine only when they are on; false leaves it off and
//                audio_play_sound answers undefined), "showCursor" (true), "altEnterSwitch" (true),
//                "pauseInBackground", "errorsAbort", "collisionCompatibility",
//                "unrestrictedFileAccess" (false each), "arrayCopyOnWrite" (true),
//                "windowColour" (0xBBGGRR, 0), "constants": { name: value, ... } ("@@SleepMargin",
//                "@@DrawColour", "@@VersionMajor", ... set the runner's; others are kept) }
//              (without "options" the defaults in brackets are written)
//   "languages": { "entries": [name, ...], "languages": [{ "name", "second", "texts": [...] }] }
//   "tags": { "tags": [text, ...], "assets": [{ "type": "sprite" | ..., "index", "tags": [...] }] }
//   "extensions": [{ "name", "folder", "version", "files": [{ "name", "kind", "init", "final",
//              "functions": [{ "name", "external" (default: the name), "id", "kind", "result" (1 text, else a
//              number), "args": [type, ...] }] }], "options": [{ "name", "type" (0 bool, 1 real, 2 string),
//              "value" (plain text; written in base64) }] }]
//   "code": [code entry name, ...]   (with the runner's code list (datapack --code-list, by default
//              the list the build wrote beside the runner) the game data holds every entry of the
//              list and "code" may be left out: entries named here must be in the list. Without
//              a list, "code" is every compiled entry of the runner, in any order. Either way the
//              entries are written sorted by name, the order the runner binds them in, and every
//              index naming an entry follows it)
//   "bytecode": [assembly file, ...]  (named relative to the manifest's folder; the syntax is
//              tools/vmasm/Assembler.h's. Each file is one code block whose ".function"s become code
//              entries after those of "code", named by their function names, the first at the
//              block's start; the variables, functions and strings they name join VARI, FUNC and
//              STRG, and their line tables the ".tddebug" file written beside the game data. The
//              runner runs them in its interpreter)
//   "libraries": [library file, ...]   (manifest fragments kept beside a library's scripts, named
//              relative to the manifest's folder: "scripts/textlib/library.json" is the text
//              library's, "scripts/jam/library.json" the jam client's. A fragment holds "scripts",
//              "globalInit", "shaders", "spareShader" and "fonts" as a manifest does, its files named
//              relative to the fragment; they are merged into the manifest before it is read: its
//              scripts and fonts after the game's own (whose indices stay as the game numbers them; a
//              font of the game's own of the same name stands for the library's), its global-init
//              entries before the game's (so that the game's global scripts may call the library),
//              each of its shaders at its index in the fragment's list. The game's "shaders" leaves
//              those indices null (the text library's are 0, 1, 2, 3, 5 and 6): a shader of the
//              game's at one of them is refused, and so is a script or global-init entry that a
//              library lists too. A hole below a library's last shader gets the fragment's
//              "spareShader", named "<its name>_<index>", since the runner numbers only the shaders
//              the game data holds)
//   "variables": { "globals", "instances", "localMaximum",
//                  "names": [name | { "name", "instanceType", "id" }, ...] }
//   "functions": [name, ...]
//   "scripts": [{ "name", "code", "constructor" } | null, ...]
//   "globalInit": [code entry, ...], "gameEnd": [code entry, ...]
//              (a code entry here is its name, or its index in "code", or in the code list when
//              "code" is left out)
//   "sprites": [{ "name", "width", "height", "origin": [x, y], "bbox": [left, top, right, bottom]
//                 (default the whole image), "bboxMode", "collisionKind", "transparent", "smooth",
//                 "preload", "frames": count | [PNG file, ...],
//                 "masks": [[row of '#' and '.', ... height rows], ...],
//                 "layout": 0 (the basic record, the default) | 1..3 (the extended record of that version),
//                 "speed", "speedType": 0 frames per second | 1 frames per game frame (extended layout,
//                 second-generation data; 30 and 0 when left out),
//                 "skeleton": { "json": file, "atlas": file, "pages": [PNG file, ...] } (a skeleton
//                 sprite: no frames, the extended layout, version 3 unless "layout" says otherwise;
//                 both files are checked with the skeleton kit's readers, runner/anim/Skel_Json.h
//                 and Skel_Atlas.h describe them),
//                 "vector": a ".tds" vector sprite file whose block is copied in (a vector sprite: no
//                 frames, version 3 unless "layout" says otherwise),
//                 "nineSlice": { "left", "top", "right", "bottom", "enabled", "modes": [5 modes 0..4:
//                 left, top, right, bottom, centre] } (version 3 of the extended layout),
//                 "sequence": name of a "sequences" entry (the sprite's own sequence, whose origin and
//                 sprite-frames track the sprite takes; the extended layout of version 2 or more,
//                 second-generation data) } | null, ...]
//              (PNG frames are packed into texture pages; they share one size, which width and
//              height default to)
//   "embeddedImages": [{ "name", "image": PNG file }, ...]   (packed like sprite frames)
//   "fonts": [{ "name", "file": font file (TrueType), "size" (12), "bold", "italic", "first" (32),
//               "last" (127), "antialias" (1; 0 renders mono), "sdfSpread" (0; 2..32 renders
//               distance fields and adds the shader "__td_sdf_shader") } | null, ...]
//              (rendered with FreeType into one atlas per font, packed whole; glyphs of first..last
//              and U+25AF when the face has it, with their kerning pairs)
//   "tilesets": [{ "name", "image": PNG file, "tileWidth", "tileHeight", "separatorX", "separatorY",
//                  "columns", "count", "framesPerTile" (1), "frameLengthUs" (0),
//                  "frames": [tile index, ... count x framesPerTile] (default: each tile itself),
//                  "transparent", "smooth", "preload" } | null, ...]
//              (the BGND chunk, tileset block version 2; the image is packed whole)
//   "texturePages": { "size": largest page side, 1..16384 (2048) }
//   "objects": [{ "name", "parent": object name, "sprite", "mask" (sprite name or index), "depth", "visible", "solid",
//                 "persistent", "managed",
//                 "physics": { "uses", "sensor", "shape", "density", "restitution", "group",
//                              "linearDamping", "angularDamping", "friction", "awake", "kinematic",
//                              "vertices": [[x, y], ...] } (the body an instance gets in a room with a
//                              physics world; "shape": 0 circle (the default), 1 box, 2 polygon;
//                              "vertices" in pixels from the sprite's origin: a circle's centre
//                              then [radius, 0], a box's or polygon's 3 to 8 corners clockwise on
//                              screen around a convex shape. With "uses" a shape that makes no body
//                              is refused, and an object whose bodies can meet nothing (no
//                              Collision event with or from another object, no positive "group")
//                              is warned of: docs/writing-a-game.md),
//                 "events": [{ "type": "Create" | "Step" | ..., "subtype", "other": object name
//                              (collision handlers), "code": code entry name of "code" }] } | null, ...]
//              Event types and their subtypes (the handler qvl_Object_<object>_<type>_<subtype>):
//                "Create" 0, "Destroy" 0, "CleanUp" 0, "PreCreate" 0; "Alarm" 0..11 (the alarm);
//                "Step" 0 step, 1 begin step, 2 end step; "Collision": "other" names the object,
//                  and the handler's number is that object's index in "objects" (obj_enemy meeting
//                  object 11: qvl_Object_obj_enemy_Collision_11);
//                "Keyboard" (held), "KeyPress", "KeyRelease": the key code below, 0 no key, 1 any key;
//                "Mouse": 0 left, 1 right, 2 middle button held over the instance, 3 no button,
//                  4 left, 5 right, 6 middle pressed over it, 7, 8, 9 released over it, 10 mouse
//                  enter, 11 mouse leave, 12 any button pressed, 13 any released, 50-52 left,
//                  right, middle held anywhere (global), 53-55 pressed anywhere, 56-58 released
//                  anywhere, 60 wheel up, 61 wheel down;
//                "Other": 0 outside room, 1 intersect boundary, 2 game start, 3 game end, 4 room
//                  start, 5 room end, 7 animation end, 8 end of path, 10-25 user events 0-15,
//                  30 close button, 40-47 outside view 0-7, 50-57 boundary of view 0-7, 60-80
//                  asynchronous events;
//                "Draw": 0 draw, 64 draw GUI, 72 draw begin, 73 draw end, 74 draw GUI begin,
//                  75 draw GUI end, 76 pre-draw, 77 post-draw; "Gesture": the gesture event.
//              Key codes: 8 Backspace, 9 Tab, 13 Enter, 16 Shift, 17 Ctrl, 18 Alt, 27 Escape,
//                32 Space, 33 Page Up, 34 Page Down, 35 End, 36 Home, 37 Left, 38 Up, 39 Right,
//                40 Down, 45 Insert, 46 Delete, 48-57 digits 0-9, 65-90 letters A-Z, 96-105
//                keypad 0-9, 112-123 F1-F12
//   "paths": [{ "name", "kind": "straight" | "smooth", "closed", "precision": 0..8,
//               "points": [[x, y] | [x, y, speed], ...] } | null, ...]   (speed 100 when left out)
//   "timelines": [{ "name", "moments": [{ "time", "code": code entry name of "code" }] } | null, ...]
//                (moment times ascending)
//   "animCurves": [{ "name", "channels": [{ "name", "type": 0 linear | 1 smooth | 2 cubic with handles,
//                    "iterations" (16; samples between two points of a smooth or cubic channel),
//                    "points": [[x, value] | [x, value, inX, inY, outX, outY], ...] }] }, ...]
//                (the ACRV chunk: no holes; handles are offsets from their point)
//   "sequences": [{ "name", "playbackMode": 0 one-shot | 1 loop | 2 ping-pong, "playbackSpeed" (30),
//                   "playbackSpeedType" (0), "length" (frames), "xorigin", "yorigin", "volume" (1),
//                   "messages": [keyframe with channels { "channel", "messages": [text, ...] }],
//                   "moments": [keyframe with channels { "channel", "function": script name }],
//                   "events": [{ "event": -1..6 (0 create, 1 destroy, 2 clean up, 3 step, 4 step
//                                begin, 5 step end, 6 async system), "function": script name }],
//                   "tracks": [track, ...] } | null, ...]   (the SEQN chunk; null writes a default
//                   sequence. A moment's or event's "function", like each "functions" entry, must name
//                   a script of "scripts", an extension function or, with the runner's builtin list, a
//                   builtin: another name is refused)
//   A sequence track: { "type": "GraphicTrack" | "AudioTrack" | "RealTrack" | "ColourTrack" |
//                       "BoolTrack" | "StringTrack" | "SequenceTrack" | "ClipMaskTrack" |
//                       "ClipMask_Mask" | "ClipMask_Subject" | "GroupTrack" | "SpriteFramesTrack" |
//                       "InstanceTrack" | "TextTrack" | "ParticleTrack", "name", "parameterKind",
//                       "traits", "creationFlag", "tags": [{ "kind": "link" | "invisible" | "disable",
//                       "track": the linked track's id (links only; the tracks of all "sequences" are
//                       numbered from 0 in the order their records are written, a track before its
//                       sub-tracks) }],
//                       "curves": [curve body { "channels" }] (the track's own curves, added to the
//                       curve table after "animCurves"), "tracks": [track, ...] (at most 64 deep),
//                       "interpolation" (real and colour tracks), "keyframes": [keyframe, ...]
//                       (not for clip-mask, mask, subject and group tracks) }
//   A keyframe: { "key" (frames), "length" (1), "stretch", "disabled", "channels": [channel key] };
//     channel keys: { "channel", then by track type: graphic "sprite" (name or index); audio "sound"
//     (name or index), "emitter", "mode"; real "value", colour "colour" (0xAABBGGRR), either with
//     "curve" (name or index of "animCurves") or "embeddedCurve" (curve body); bool "value" (0/1);
//     string "value" (text); sequence "sequence" (name or index of "sequences"); sprite frames
//     "image"; instance "object" (name or index); text "text", "wrap" (1 wraps), "alignment" (bits
//     0-7 horizontal, 8-15 vertical), "font"; particle "particleSystem" }
//   "shaders": [{ "name", "type" (default 1: 4 x 4 matrices are uploaded transposed), "vertex": file,
//                 "pixel": file, "attributes": [name, ...] } | null, ...]
//                (GLSL 330 core source files, named relative to the manifest's folder; both stages
//                are compiled and their reflection tables computed from them: see ShaderCompiler.h.
//                A stage that does not compile is refused with the compiler's log)
//   "effects": [{ "name", "description": file } | null, ...]   (layer effect types: each file is the
//                type's JSON description, named relative to the manifest's folder, and must be JSON;
//                a filter type runs the shader "<name>_shader" of "shaders", which reads its
//                parameters and the uniforms qv_vTime, qv_pTime, qv_pSurfaceDimensions,
//                qv_pSurfaceTexelSize, qv_pCamOffset and qv_pPreMultiplyAlpha by name)
//   "rooms": [{ "name", "caption", "width", "height", "speed" (frames a second: the game's pace only
//               and its physics world's update speed only when the header's "secondGeneration" is
//               below 2; a second-generation game, the default, runs at its game speed, 60 until
//               game_set_speed sets another, its rooms' worlds step at 60, and the packer warns of
//               a room's "speed", which it does not use), "persistent", "colour", "showColour",
//               "creationCode": code entry name, "enableViews", "clearWindow", "clearDisplay", "format",
//               "physics": { "world", "gravityX", "gravityY", "pixelsToMetres" } (with a world, instances
//                 move only through their bodies (speed, hspeed, vspeed, gravity and paths move nothing)
//                 and Collision events come from the world's contacts between the bodies' fixtures,
//                 not from the collision pass: docs/writing-a-game.md),
//               "backgrounds": [{ "visible", "foreground", "index", "x", "y", "htiled", "vtiled",
//                                 "hspeed", "vspeed", "stretch" }],
//               "views": [{ "visible", "xview", "yview", "wview", "hview", "xport", "yport", "wport",
//                           "hport", "hborder", "vborder", "hspeed", "vspeed", "object": object name }],
//               "instances": [{ "object": object name, "x", "y", "id", "creationCode", "preCreationCode",
//                               "xscale", "yscale", "imageSpeed", "imageIndex", "colour", "angle" }],
//               "tiles": [{ "x", "y", "background", "left", "top", "width", "height", "depth", "id",
//                           "xscale", "yscale", "colour" }],
//               "layers": [layer, ...] } | null, ...]   (layers make the room format at least 2)
//   A room layer: { "name", "id", "type": "background" | "instances" | "assets" | "tilemap" |
//                   "effect" (or its number 1, 2, 3, 4, 6; default "instances"), "depth" (lower
//                   draws later, on top), "offsets": [x, y], "speeds": [h, v] (pixels a step),
//                   "visible" (true),
//                   "effect": { "type": effect type name, "enabled" (true), "properties":
//                               [{ "type": 0 number | 1 colour ("#AABBGGRR") | 2 text, "name",
//                                  "value" }] },
//                   "background": { "sprite": sprite name or index, "htiled", "vtiled", "stretch",
//                                   "visible" (true), "foreground", "colour" (0xAABBGGRR,
//                                   0xFFFFFFFF), "imageIndex", "imageSpeed" (1), "speedType" },
//                   "instances": [instance id, ...]   (ids of the room's "instances"),
//                   "assets": { "tiles": [{ "x", "y", "sprite", "left", "top", "width", "height",
//                                           "depth", "id", "xscale", "yscale", "colour" }],
//                               "sprites": [{ "name", "sprite", "x", "y", "xscale", "yscale",
//                                             "colour", "imageSpeed", "speedType", "imageIndex",
//                                             "angle" }],
//                               "particles": [{ "name", "system": particle system name or index
//                                               of "particleSystems", "x", "y", "xscale",
//                                               "yscale", "colour" (0xAABBGGRR), "angle" }] },
//                   "tilemap": { "tileset": tileset name or index of "tilesets" (required), "width",
//                                "height" (in cells), "cells": [width x height cells, row by row:
//                                tile index in the low 19 bits (0 draws nothing), 0x10000000
//                                mirror, 0x20000000 flip, 0x40000000 rotate] } }
//   "particleSystems": [{ "name", "origin": [x, y], "oldToNew" (true: the oldest particles are
//                         drawn first), "emitters": [{ "name", "enabled" (true), "mode": 0 stream |
//                         1 burst, "number" (1; -n: one particle once in n), "distribution": 0
//                         linear | 1 gaussian | 2 inverse gaussian, "shape": 0 rectangle | 1
//                         ellipse | 2 diamond | 3 line, "region": { "x", "y" (its centre),
//                         "width", "height" }, "type": { "sprite": sprite name or index (-1: the
//                         shape), "shape": 0 pixel .. 13 snow, "frame", "animate" (true), "stretch",
//                         "random", "colours": [three 0xAABBGGRR: birth, half life, death; the top
//                         byte is the alpha], "additive", "life": [min, max] steps ([100, 100]),
//                         "scale": [x, y], "size", "speed", "direction", "orientation": [min, max,
//                         increment, wiggle] each, "gravity": [amount, direction] ([0, 270]),
//                         "relative" (orientation follows the direction), "death", "step":
//                         [number, particle type] } }] }, ...]
//              (PSEM gets one entry per emitter, systems in order; PSYS one entry per system)
//   "textureGroups": [{ "name", "directory", "extension", "loadType": 0 | 1, "textures": [page index, ...],
//                       "sprites": [sprite name or index, ...], "fonts": [index, ...],
//                       "tilesets": [index, ...] }, ...]   (names unique)
//   "sounds": [{ "name", "file": WAVE file (8-bit or 16-bit PCM, mono or stereo) or, for the kinds
//                "streamed" (1 to 100: the file is copied beside the game data), "compressed" (102)
//                and "decompressOnLoad" (103), an Ogg Vorbis file; "kind" (default 0), "volume"
//                (default 1), "group" (default 0; below the count of "audioGroupNames" when given) } |
//                null, ...]   (names may repeat)
//   "audioGroupNames": [name, ...]   (group 0 first: AGRP, and "audiogroup%d.dat" beside the game
//                data for each group above 0 with its sounds' data)
//   Instances without an "id" take the next ids after the header's lastInstanceId and every "id"
//   the manifest gives, in manifest order; two placed instances sharing an id are refused;
//   the lastInstanceId written is at least the largest placed id (instances that scripts create
//   are numbered after it);
//   at most 8 backgrounds and 8 views.
// Only "header" is required. Unknown keys are refused so that a misspelt key is not lost, and so
// are duplicate keys, texts holding a NUL, numbers out of their field's range, code indexes that
// name no entry of "code" and variable counts the game data cannot carry. Every error names its
// key path ("header.window.width: ..."); JSON errors and duplicate keys also give line and column.
// PNG and shader source files and library fragments are read relative to baseDir (the manifest's
// folder) unless absolute.
// The runner's compiled entries, as the build writes them beside the runner ("code_list.txt":
// one name a line, in the order the runner binds code entries in; '#' starts a comment line).
struct CodeList {
  std::string file;
  std::vector<std::string> names;
};
bool ReadCodeListFile(const std::string& path, CodeList* list, std::string* error);
// The runner's builtin functions, as the build writes them beside the code list
// ("builtin_list.txt", "runner -builtinlist FILE"): the names "bytecode" files may call besides the
// game's scripts and extension functions. Without one, a call of any other name is refused. A game
// is checked against the builtins of its generation (the manifest's "header.secondGeneration").
struct BuiltinList {
  std::string file;
  std::vector<std::string> names;                 // a second-generation game's, in the order of their ids
  std::vector<std::string> firstGenerationNames;  // a first-generation game's (the same for a list without them)
};
bool ReadBuiltinListFile(const std::string& path, BuiltinList* list, std::string* error);

// With a code list, the game data's code entries are the list's, whatever "code" holds.
bool ParseManifest(std::string_view json, GameDescription* game, std::string* error, const std::string& baseDir = "",
                   const CodeList* codeList = nullptr, const BuiltinList* builtins = nullptr);
bool ReadManifestFile(const std::string& path, GameDescription* game, std::string* error,
                      const CodeList* codeList = nullptr, const BuiltinList* builtins = nullptr);

// Asset type names of the manifest's tagged assets, numbered as the runner numbers them.
int32_t AssetTypeFromName(std::string_view name);

}  // namespace datapack
