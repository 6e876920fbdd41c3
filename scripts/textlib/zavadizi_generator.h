// The model generator's shared vocabulary: the generator state's scripts, the field numbers of its
// glyph and control grids, and the control record kinds the layout steps replay.
#pragma once
#include "textlib/zavadizi.h"

QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_generator_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_generator_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_gen_2_parser);

// Fields (y) of the generator's grids; one entry per x.
inline constexpr double kGeneratorGlyphFields = 23;
inline constexpr double kGeneratorWordFields = 6;
inline constexpr double kGeneratorVbuffFields = 4;
inline constexpr double kGeneratorControlFields = 2;

// The glyph grid's fields: 0 to 17 are the font glyph row's fields 1 to 18 in the same order.
inline constexpr int32_t kRecUnicode = 0, kRecBidi = 1, kRecXOffset = 2, kRecYOffset = 3, kRecWidth = 4,
                         kRecHeight = 5, kRecFontHeight = 6, kRecSeparation = 7, kRecNegXOffset = 8, kRecScale = 9,
                         kRecTexture = 10, kRecULeft = 11, kRecURight = 12, kRecVTop = 13, kRecVBottom = 14,
                         kRecMsdfPxrange = 15, kRecMsdfThicknessOffset = 16, kRecBilinear = 17,
                         kRecControlCount = 18, kRecAnimationIndex = 19, kRecSpriteIndex = 20, kRecImageIndex = 21,
                         kRecImageSpeed = 22;

// Control record kinds (stored as 64-bit integers).
inline constexpr int64_t kControlEvent = 0, kControlHalign = 1, kControlColour = 2, kControlEffectFlags = 3,
                         kControlCycle = 4, kControlRegion = 5, kControlFont = 6, kControlIndentStart = 7,
                         kControlIndentEnd = 8;
