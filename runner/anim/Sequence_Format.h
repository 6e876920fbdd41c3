// Sequence_Format: the texts of the SEQN and ACRV records that the packer writes and the readers
// compare with (header only, so the packer needs nothing else of the subsystem).
#pragma once
#include <cstdint>
#include <cstring>

// A track record's type name is two characters the reader skips, then one of these names.
constexpr uint32_t kSeqTrackTypePrefixLength = 2;
constexpr const char kSeqTrackTypePrefix[] = "QV";

struct SeqTrackTypeName {
  const char* name;
  int32_t type;  // SeqTrackType
};
constexpr SeqTrackTypeName kSeqTrackTypeNames[] = {
    {"GraphicTrack", 1},       {"AudioTrack", 2},      {"RealTrack", 3},     {"ColourTrack", 4},
    {"BoolTrack", 5},          {"StringTrack", 6},     {"SequenceTrack", 7}, {"ClipMaskTrack", 8},
    {"ClipMask_Mask", 9},      {"ClipMask_Subject", 10}, {"GroupTrack", 11}, {"SpriteFramesTrack", 13},
    {"InstanceTrack", 14},     {"TextTrack", 17},      {"ParticleTrack", 18},
};

// The track type a name (after the prefix) gives, compared exactly; 0 for none.
inline int32_t SeqTrack_TypeFromName(const char* name) {
  for (const SeqTrackTypeName& row : kSeqTrackTypeNames)
    if (std::strcmp(row.name, name) == 0) return row.type;
  return 0;
}

// The type name of an owned resource that carries a curve body.
constexpr const char kAnimCurveResourceType[] = "AnimCurve";

// Track records nest at most this deep (the reader and the packer refuse deeper ones).
constexpr int32_t kSeqMaxTrackDepth = 64;
