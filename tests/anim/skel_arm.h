// The hand-written skeleton the kit's tests, fuzz target and benchmark share: a three-bone arm
// (upper, fore, hand) with two region slots, a mesh slot, a bounding box and a clipping slot, two
// skins, two animations and one event, over an atlas of one page and three regions.
#pragma once

namespace skel_test {

// Holds the test arm as two texts, an atlas and a JSON skeleton whose attachments name the atlas's
// regions. The fixture passes each with its sizeof less one, to leave out the closing zero, so
// they must stay arrays: a pointer's sizeof would give the wrong length. The tests' expected
// numbers are worked out from these values, so a change here means working them out again.
inline const char kArmAtlas[] =
    "atlas 1\n"
    "# one page, three pictures\n"
    "page arm.png 128 64\n"
    "region upper 0 0 40 10\n"
    "region fore 0 16 30 8 orig=32,10 offset=1,1\n"
    "region hand 64 0 16 12 rotate\n";

// The bone "upper" must stay first, since a state test targets it by index 0. Animation keys are
// relative to the setup pose: swing's 90 turns upper from 30 to 120, and its y scale of 3 takes
// the hand's 0.5 to 1.5. Reach gives no duration, so it lasts until its last key, at 2. The mask
// clips from its own slot to "fore", and the second event key overrides the integer and string but
// not the float.
inline const char kArmSkeleton[] = R"({
  "rig": 1,
  "name": "arm",
  "bones": [
    {"name": "upper", "x": 10, "y": 5, "angle": 30, "length": 40},
    {"name": "fore", "parent": "upper", "x": 40, "angle": 45, "xscale": 2},
    {"name": "hand", "parent": "fore", "x": 30, "angle": -90, "yscale": 0.5}
  ],
  "slots": [
    {"name": "upper", "bone": "upper", "attachment": "upper"},
    {"name": "mask", "bone": "upper", "attachment": "mask"},
    {"name": "fore", "bone": "fore", "attachment": "fore", "blend": 1, "colour": [1, 0.5, 0.25, 1], "dark": [0.1, 0.2, 0.3]},
    {"name": "hand", "bone": "hand", "attachment": "palm"},
    {"name": "hit", "bone": "fore", "attachment": "hit"}
  ],
  "skins": [
    {"name": "default", "attachments": [
      {"slot": "upper", "name": "upper", "type": "region", "x": 20, "width": 40, "height": 10},
      {"slot": "mask", "name": "mask", "type": "clip", "vertices": [0, -20, 60, -20, 60, 20, 0, 20], "end": "fore"},
      {"slot": "fore", "name": "fore", "type": "region", "x": 15},
      {"slot": "hand", "name": "palm", "type": "mesh", "region": "hand",
       "vertices": [0, 0, 10, 0, 10, 10, 0, 10], "uvs": [0, 1, 1, 1, 1, 0, 0, 0], "triangles": [0, 1, 2, 2, 3, 0]},
      {"slot": "hit", "name": "hit", "type": "box", "vertices": [0, -5, 30, -5, 30, 5, 0, 5]}
    ]},
    {"name": "armour", "attachments": [
      {"slot": "upper", "name": "upper", "type": "region", "region": "upper", "x": 20, "colour": [1, 0, 0, 1]},
      {"slot": "hand", "name": "glove", "type": "region", "region": "hand"}
    ]}
  ],
  "defaultSkin": "default",
  "events": [{"name": "step", "integer": 1, "float": 0.5, "string": "left"}],
  "animations": [
    {"name": "swing", "duration": 1,
     "bones": [
       {"bone": "upper", "rotate": [[0, 0], [0.5, 90], [1, 0]]},
       {"bone": "fore", "translate": [[0, 0, 0], [1, 10, -10]]},
       {"bone": "hand", "scale": [[0, 1, 1], [1, 2, 3]]}
     ],
     "slots": [
       {"slot": "fore", "colour": [[0, 1, 1, 1, 1], [1, 0, 0, 0, 0]]},
       {"slot": "hand", "attachment": [[0, "palm"], [0.5, null]]}
     ],
     "events": [{"time": 0.25, "event": "step"}, {"time": 0.75, "event": "step", "integer": 2, "string": "right"}]},
    {"name": "reach",
     "bones": [
       {"bone": "upper", "rotate": [[0, -30], [2, -30]]},
       {"bone": "fore", "rotate": [[0, 60]]}
     ]}
  ]
})";

}  // namespace skel_test
