// AnimCurve_Class: animation curves (named channels of points mapping [0, 1] to a value), their sample
// caches, and the curve table.
//
// Invariants: a channel's cache count of 0 means the cache is not built; once built, its samples come
// from the points as they were at the channel's stamp. A curve in the table records its slot as its
// index and is in the collector's object container.
#pragma once
#include <cstdint>

#include "anim/Sequence_Class.h"

enum AnimCurveType : int32_t { kAnimCurveLinear = 0, kAnimCurveCatmullRom = 1, kAnimCurveBezier = 2 };

class CCurvePoint : public CSequenceBaseClass {
 public:
  CCurvePoint();
  float m_posx = 0, m_value = 0;
  float m_inX = 0, m_inY = 0;    // handle before the point, as an offset
  float m_outX = 0, m_outY = 0;  // handle after the point, as an offset
};

struct CurveSample {
  float x, y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
 public:
  CAnimCurveChannel();
  ~CAnimCurveChannel() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshChangeStamp() override;

  float Evaluate(float x);
  bool NeedsRebuild();
  void BuildCache();
  // Replaces the name (a copy) / the points (a copy of the list).
  void SetName(const char* name);
  void SetPoints(CCurvePoint* const* points, int32_t count);

  char* m_name = nullptr;
  int32_t m_type = kAnimCurveLinear;
  int32_t m_iterations = 16;
  CCurvePoint** m_points = nullptr;
  int32_t m_pointCount = 0;
  CurveSample* m_samples = nullptr;
  int32_t m_sampleCount = 0;
  int32_t m_sampleCapacity = 0;

 private:
  void AddSample(float x, float y);
  void BuildCatmullRom();
  void BuildBezier();
  int64_t NewestPointStamp() const;
};

class CAnimCurve : public CSequenceBaseClass {
 public:
  CAnimCurve();
  ~CAnimCurve() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshChangeStamp() override;
  void SetName(const char* name);
  void SetChannels(CAnimCurveChannel* const* channels, int32_t count);

  int32_t m_index = -1;
  char* m_name = nullptr;
  CAnimCurveChannel** m_channels = nullptr;
  int32_t m_channelCount = 0;
  bool m_fromGameData = false;

 protected:
  void Detach() override;
};

// The curve table: first empty slot, capacity doubling from 1.
struct CAnimCurveManager {
  static CAnimCurve* CreateCurve();
  // Null outside [0, capacity) and for an empty slot.
  static CAnimCurve* GetCurve(int32_t index);
  static bool ContainsCurve(const CAnimCurve* curve);
  // Empties the curve's slot and takes it out of the object container (nothing when not in the table).
  static void DeleteCurve(CAnimCurve* curve);
  static int32_t Count();
  static int32_t Capacity();
  static void Clear();
};

bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
// The slot of the first curve named exactly name; -1 when none.
int32_t AnimCurve_Find(const char* name);
