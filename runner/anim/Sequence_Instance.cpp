// Sequence_Instance: the head's playback modes and the sequences a room record shows.
#include "anim/Sequence_Instance.h"

#include <cmath>

#include "anim/Sequence_Class.h"
#include "draw/Sprite_Draw.h"
#include "room/Room_Layers.h"

void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped) {
  *finished = false;
  if (sequence == nullptr) return;
  const float length = sequence->m_length;
  switch (sequence->m_playbackMode) {
    case 0:
      if (*head <= 0) {
        *head = 0;
        if (*direction < 0) *finished = *wrapped = true;
      } else if (*head >= length) {
        *head = length;
        if (*direction > 0) *finished = *wrapped = true;
      }
      break;
    case 1:
    case 2:
      if (*head >= 0 && *head < length) break;
      // Wrapping needs a length to wrap into: without one the head would wrap (or divide by zero)
      // on every update, so the sequence ends where it stands.
      if (length <= 0) {
        *finished = *wrapped = true;
        break;
      }
      *wrapped = true;
      if (sequence->m_playbackMode == 1) {
        *head = WrapFloat(*head, length);
      } else {
        const float h = std::fabs(*head);
        const double bounces = std::trunc(double(h) / double(length));
        const float r = WrapFloat(h, length);
        const bool odd = std::fmod(bounces, 2.0) != 0;
        *head = odd ? length - r : r;
        *direction = odd ? -1.0f : 1.0f;
      }
      break;
    default: break;
  }
}

void Sequence_AddRoomSequences(CRoom* room, const int32_t* sequences, int32_t count) {
  if (room == nullptr || count < 1) return;
  CLayer* layer = Layer_Create(room, 0, "Sequence");
  for (int32_t i = 0; i < count; ++i) {
    if (!Sequence_Exists(sequences[i])) continue;
    auto* element = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLayerElementType_Sequence));
    element->sequenceIndex = sequences[i];
    element->instanceId = -1;
    Layer_AddElement(room, layer, element, false);
  }
}

void Sequence_InstallInstanceNeighbours() { g_LayerNeighbours.addRoomSequences = Sequence_AddRoomSequences; }
