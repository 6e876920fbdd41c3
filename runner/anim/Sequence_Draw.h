// Sequence_Draw: the layer draw of sequence elements: the tracks of a playing sequence drawn from its
// evaluation nodes, one renderer per track type (sprites, nested sequences, clip masks through the
// stencil, instances, text clipped to its frame, particle systems).
//
// Invariants: the world matrix and every render state a renderer changes are restored before it
// returns; ClipMaskDepth and the text clip count are 0 between element draws.
#pragma once
#include <cstdint>

class CLayer;
class CSequence;
class TrackEvalNode;
struct CLayerSequenceElement;
struct DrawViewRect;

// The nesting level of the clip-mask tracks being drawn.
extern int32_t ClipMaskDepth;

// The layer draw of one sequence element: the draw-time update, the element's transform, its tracks.
void Sequence_DrawElement(const DrawViewRect& rect, CLayer* layer, CLayerSequenceElement* element);
// Draws one sequence's tracks from the node list; nested is false for the element's own sequence,
// whose origin then shifts the world matrix.
void Sequence_DrawInstance(CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* nodes, float head,
                           float previousHead, float direction, CSequence* sequence, bool nested);
// Fills the room draw's sequence entry (the runner's start-up).
void Sequence_InstallDrawing();
