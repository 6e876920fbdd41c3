// Skel_Json: the skeleton file reader: JSON text (read with json-c) into skeleton data, its
// pictures resolved against an atlas.
//
// Skeleton file. One JSON object; every key below is the only one allowed where it stands, and a
// key that is not listed refuses the file. Angles are degrees, counter-clockwise with y up; times
// are seconds; colours are [r, g, b, a] (dark colours [r, g, b]) of 0..1; every number is finite.
//
//   {
//     "rig": 1,                               required: the format version
//     "name": "arm",                          optional
//     "bones": [                              parents before children
//       {"name": "root"},
//       {"name": "upper", "parent": "root", "length": 40, "x": 0, "y": 0, "angle": 0,
//        "xscale": 1, "yscale": 1}            all but "name" optional (0, or 1 for the scales)
//     ],
//     "slots": [                              in setup draw order
//       {"name": "upper", "bone": "upper", "attachment": "upper_pic", "blend": 0,
//        "colour": [1, 1, 1, 1], "dark": [0, 0, 0]}
//                                             "attachment" (shown in the setup pose), "blend"
//                                             (0 normal, 1 additive, 2 multiply, 3 screen),
//                                             "colour" and "dark" optional
//     ],
//     "skins": [
//       {"name": "default", "attachments": [
//         {"slot": "upper", "name": "upper_pic", "type": "region", "region": "arm_upper",
//          "x": 20, "y": 0, "angle": 0, "xscale": 1, "yscale": 1, "width": 40, "height": 10,
//          "colour": [1, 1, 1, 1]},           "region" defaults to the name, width and height to the
//                                             region's original size, the rest as for bones
//         {"slot": "hand", "name": "palm", "type": "mesh", "region": "hand",
//          "vertices": [x, y, ...], "uvs": [u, v, ...], "triangles": [0, 1, 2, ...],
//          "colour": [1, 1, 1, 1]},           vertices in the bone's space; uvs 0..1 over the region,
//                                             one pair per vertex; triangles index the vertices
//         {"slot": "body", "name": "hit", "type": "box", "vertices": [x, y, ...]},
//         {"slot": "mask", "name": "mask", "type": "clip", "vertices": [x, y, ...], "end": "hand"}
//                                             a convex polygon clipping the slots drawn after its
//                                             own up to "end" (optional: to the end)
//       ]}
//     ],
//     "defaultSkin": "default",               optional: a skin above
//     "events": [{"name": "step", "integer": 1, "float": 0.5, "string": "left"}],
//     "animations": [
//       {"name": "swing", "duration": 1,      duration optional: the last key's time
//        "bones": [{"bone": "upper", "rotate": [[0, 0], [0.5, 90]], "translate": [[0, 10, 0]],
//                   "scale": [[0, 1, 1]]}],   keys [time, values...], relative to the setup values
//        "slots": [{"slot": "upper", "attachment": [[0, "upper_pic"], [0.5, null]],
//                   "colour": [[0, 1, 1, 1, 1]]}],
//        "events": [{"time": 0.5, "event": "step", "integer": 2, "float": 1.5, "string": "right"}]}
//                                             integer, float and string override the event's own
//     ]
//   }
//
// Keys are linear between neighbours, their times ascending. Bones, slots, skins, events,
// animations, keys of one timeline and event keys of one animation number at most 4,096 each; a
// mesh, box or clipping polygon at most 4,096 vertices (clipping polygons 256) and a mesh 12,288
// triangle indexes. Constraints, deformation and weighted meshes are not part of the format: a
// file with "constraints", a mesh with "weights" or an animation with "deform" is refused.
//
// Errors name the line of the item and the item ("line 7: bone \"hand\": parent \"arm\" is not
// listed before it"); the reader never reads past the length it is given.
#pragma once
#include <cstddef>

#include "anim/Skel_Atlas.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Hooks.h"

struct SkelJsonReader {
  SkelAtlas* atlas = nullptr;  // regions are looked up here; without an atlas they stay unresolved
  SkelString error;            // why the last read failed
};

constexpr int kSkelMaxItems = 4096;          // bones, slots, skins, events, animations, keys per timeline
constexpr int kSkelMaxVertices = 4096;       // per mesh or box polygon
constexpr int kSkelMaxClipVertices = 256;    // per clipping polygon: clipping costs this per triangle
// A clipping polygon's vertices times the triangles of all the skeleton's attachments (what one
// frame may have to clip): past it a skeleton would take seconds a frame to draw.
constexpr size_t kSkelMaxClipWork = size_t(1) << 22;
constexpr int kSkelMaxTriangleIndexes = 12288;
constexpr int kSkelMaxSkinAttachments = 65536;

SkelJsonReader* Skel_NewJsonReader(SkelAtlas* atlas);
void Skel_DisposeJsonReader(SkelJsonReader* reader);
// Null on a bad file, with reader->error set.
SkelSkeletonData* Skel_ReadSkeletonData(SkelJsonReader* reader, const char* text, size_t length);
