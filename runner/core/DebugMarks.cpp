// DebugMarks: the mark table and the overlay's per-frame counters.
#include "core/DebugMarks.h"

DebugMarks g_DebugMarks;
int32_t DebugOverlay_TextureSwaps = 0;
int32_t DebugOverlay_VertexBatches = 0;
int64_t DebugOverlay_ClearTime = 0;
uint32_t DebugOverlayFlags = 0;
