// Sequence_Evaluate: the evaluation of a playing sequence's tracks at its head: the tree of evaluation
// nodes that mirrors the track tree, the parameter tracks read into them, the local and world matrices,
// and the work of the active tracks (sounds, instances, particle systems, nested sequences).
//
// Invariants: a node list matches its track list by position (the n-th evaluated track of a list uses
// the n-th node); every push on the evaluation stack is matched by a pop before a function returns.
#pragma once
#include <cstdint>

#include "anim/Sequence_Class.h"

class CSequenceInstance;
class CTrackKeyBase;
class IKeyframeStore;
struct CLayerSequenceElement;

// One evaluated track: its parameter values, local matrix and per-type results.
class TrackEvalNode : public CSequenceBaseClass {
 public:
  TrackEvalNode();
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // Attaches the script members (Sequence_NodeMembers.cpp); the constructor calls it.
  void SetupScriptProperties();

  CSequenceBaseTrack* m_track = nullptr;
  // What drawing reads of a node comes first, together: the matrix, the colours, the links, the key
  // kept by the draw, the flags and the image parameters.
  float m_matrix[16] = {};
  float m_colourMultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
  float m_colourAdd[4] = {0, 0, 0, 0};
  TrackEvalNode* m_next = nullptr;
  TrackEvalNode* m_firstChild = nullptr;
  // The key a graphic track's draw last found, kept for the next draws: it holds for heads in
  // [from, to) while the track's store is store and the change counter is still at check (no sequence
  // object changed since). A plain pointer: used only after that check, while the track holds the key.
  struct DrawKey {
    const IKeyframeStore* store = nullptr;
    int64_t check = -1;
    float from = 0, to = 0;
    int32_t index = -1;
    CTrackKeyBase* key = nullptr;
  } m_drawKey;
  // 1: x origin set by a script; 2: y origin set by a script; 4: an image-speed parameter was read;
  // 8: an image-index parameter was read.
  uint8_t m_nodeFlags = 0;
  float m_imageIndex = 0, m_imageSpeed = 1;
  float m_imagePosition = 0;
  int32_t m_paramFlags = 0;  // bit (1 << parameter kind) for each parameter read or inherited
  float m_lastEvaluatedHead = -1;
  int32_t m_creationMask = 0;
  float m_posX = 0, m_posY = 0;
  float m_rotation = 0;
  float m_scaleX = 1, m_scaleY = 1;
  float m_originX = 0, m_originY = 0;
  float m_gain = 1, m_pitch = 1, m_falloff = 0;
  // Per-type results: graphic tracks the sprite, audio tracks the emitter and sound, instance tracks
  // the instance, sequence tracks the nested sequence, text tracks their metrics.
  int32_t m_spriteIndex = 0;
  int32_t m_emitterIndex = 0, m_soundIndex = 0;
  int32_t m_instanceId = 0;
  CSequence* m_nestedSequence = nullptr;
  int32_t m_nestedIndex = 0;
  float m_frameSizeX = 0, m_frameSizeY = 0;
  float m_characterSpacing = 0, m_lineSpacing = 0, m_paragraphSpacing = 0;
  TrackEvalNode* m_parent = nullptr;
};

// Evaluates one track list into the node list at slot (the instance's active tracks, or a node's
// first child). parent is the sequence instance at the top level, else the parent node; world is read
// and written in place and restored before return. depth counts the nested sequences above.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** slot, TdObjectBase* parent, float* world, CSequenceBaseTrack* parentTrack,
                             CSequenceBaseTrack* first, float head, float previousHead, float direction, bool force,
                             int32_t depth = 0);

// Reads the parameter sub-tracks of track into node; mask limits which creation-flag parameters are
// still to supply their value.
void Sequence_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node, int32_t mask);
// node's local matrix from its origin, scale, rotation and position (on top of what it holds).
void TrackEvalNode_BuildLocalMatrix(TrackEvalNode* node);

// The frame rates playback uses: the target game speed (0 when none is set), and the measured rate
// of the last whole second (the fps builtin variable; the runner's start-up installs its reader).
double Sequence_TargetFps();
extern int32_t (*g_SequenceMeasuredFps)();
