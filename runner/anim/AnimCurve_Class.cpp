// AnimCurve_Class: curves, channels and points, the three sample builds, evaluation, the script members
// and the curve table.
#include "anim/AnimCurve_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"

namespace {

// The curve table: a curve's m_index is its slot and null marks a free slot. Deleting leaves
// holes, so searches run to g_curveCapacity, while g_curveCount holds the number of slots in use.
CAnimCurve** g_curves = nullptr;
int32_t g_curveCount = 0;
int32_t g_curveCapacity = 0;

// The catmull-rom build's padded point list, shared by all channels; it only grows.
CurveSample* g_scratch = nullptr;
// Counted in samples, not bytes. The list is valid during one build only, as the next catmull-rom
// build of any channel writes over it.
int32_t g_scratchCapacity = 0;

GCCachedObject g_curvePrototype;
GCCachedObject g_channelPrototype;
GCCachedObject g_pointPrototype;

// The kind check is what makes the static_cast valid. Null comes back for a null object or one of
// another kind, and the script members then return their result untouched.
template <class T>
T* Self(TdObjectBase* self, int32_t kind) {
  return self != nullptr && self->m_kind == kind ? static_cast<T*>(self) : nullptr;
}
using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
// Releases what the result held before writing over it, since an init alone doesn't do so.
void SetRealResult(RValue* result, double d) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, d);
}
void SetStringResult(RValue* result, const char* text) {
  RValue_FreeIfManaged(result);
  Code_InitString(result, text != nullptr ? text : "");
}

// An array getter: the whole list, or one element (with the range error).
RValue* GetList(RValue* result, RValue** args, TdObjectBase* const* items, int32_t count) {
  // A getter has its index in args[0]; a setter has the value there and the index in args[1]. The
  // no-index mark is tested before the range check, which could otherwise take it for a bad index.
  const int32_t index = IndexArg(args, 0);
  if (index == kNoArrayIndex) {
    Sequence_MakeObjectArray(result, items, count);
    return result;
  }
  if (index < 0 || index >= count) {
    Code_ReportError("Trying to access entry %d in an array with %d elements", index, count);
    return result;
  }
  RValue_FreeIfManaged(result);
  // The value refers to the listed object itself, not to a copy, so a script that changes the
  // element changes the curve or channel that holds it.
  result->pObj = items[index];
  result->flags = 0;
  result->kind = kKindStruct;
  return result;
}

// An array setter's checks: the elements of a whole array, each of the kind; null when the value is
// ignored or refused (the error is reported).
const RefDynamicArrayOfRValue* CheckList(RValue** args, int32_t kind, const char* property, const char* what,
                                         const char* invalidArray) {
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the %s property", property);
    return nullptr;
  }
  // A value that is not an array is dropped without an error, and the property keeps its old list.
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return nullptr;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  if (array->m_length > 0 && array->m_items == nullptr) {
    Code_ReportError("%s", invalidArray);
    return nullptr;
  }
  // Every entry is checked before the caller changes anything, so one bad entry leaves the old
  // list whole.
  for (int32_t i = 0; i < array->m_length; ++i) {
    const RValue* item = &array->m_items[i];
    if (RValue_GetKind(item) != kKindStruct || item->pObj == nullptr || item->pObj->m_kind != kind) {
      Code_ReportError("Entry %d in array passed to %s property is not %s", i, property, what);
      return nullptr;
    }
  }
  // An empty array passes the checks and comes back non-null, so assigning one clears the list.
  return array;
}

// Replaces the holder's list by one of the same object pointers. The objects are shared, not
// cloned: a channel put into two curves changes in both. Needs an array that CheckList has passed,
// as the cast does not look at the kind again.
template <class T>
void CopyList(const RefDynamicArrayOfRValue* array, T*** items, int32_t* count, TdObjectBase* holder) {
  MemoryManager::Free(*items);
  *count = array->m_length;
  *items = *count > 0 ? static_cast<T**>(MemoryManager::Alloc(sizeof(T*) * size_t(*count), __FILE__, __LINE__, false)) : nullptr;
  for (int32_t i = 0; i < *count; ++i) {
    (*items)[i] = static_cast<T*>(array->m_items[i].pObj);
    // Reports the new reference from the holder to the collector; every place here that stores
    // such a pointer does the same.
    GC_WriteBarrier(holder, (*items)[i]);
  }
}

// ---- curve members ----

RValue* CurveGetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurve* c = Self<CAnimCurve>(self, kObjAnimCurve);
  if (c == nullptr || RefuseIndex(args, 0)) return result;
  SetStringResult(result, c->m_name);
  return result;
}
RValue* CurveSetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurve* c = Self<CAnimCurve>(self, kObjAnimCurve);
  if (c == nullptr || RefuseIndex(args, 1)) return result;
  c->SetName(RValue_GetStringText(args[0]));
  // Takes in the stamps of newer channels before MarkChanged records the rename itself.
  c->RefreshChangeStamp();
  c->MarkChanged();
  return result;
}
RValue* CurveGetChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurve* c = Self<CAnimCurve>(self, kObjAnimCurve);
  if (c == nullptr) return result;
  return GetList(result, args, reinterpret_cast<TdObjectBase* const*>(c->m_channels), c->m_channelCount);
}
RValue* CurveSetChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurve* c = Self<CAnimCurve>(self, kObjAnimCurve);
  if (c == nullptr) return result;
  const RefDynamicArrayOfRValue* array = CheckList(args, kObjAnimCurveChannel, "channels", "an animation curve channel",
                                                   "Invalid array passed to channels property");
  if (array == nullptr) return result;
  CopyList(array, &c->m_channels, &c->m_channelCount, c);
  c->RefreshChangeStamp();
  c->MarkChanged();
  return result;
}

// ---- channel members ----

RValue* ChannelGetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);
  if (c == nullptr || RefuseIndex(args, 0)) return result;
  SetStringResult(result, c->m_name);
  return result;
}
RValue* ChannelSetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);
  if (c == nullptr || RefuseIndex(args, 1)) return result;
  c->SetName(RValue_GetStringText(args[0]));
  // Pending point changes are built in before the channel is marked. NeedsRebuild compares the
  // points with the channel's stamp, so if MarkChanged raised it first, those changes would no
  // longer look newer and the old samples would stay.
  if (c->NeedsRebuild()) c->BuildCache();
  c->MarkChanged();
  return result;
}
// Makes the getter and setter of one integer field. Setting m_sampleCount to 0 makes NeedsRebuild
// return true at once, so the next evaluation samples the curve with the new type or iteration
// count.
#define CHANNEL_INT_MEMBER(Name, field)                                                            \
  RValue* ChannelGet##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);                   \
    if (c == nullptr || RefuseIndex(args, 0)) return result;                                       \
    SetRealResult(result, c->field);                                                               \
    return result;                                                                                 \
  }                                                                                                \
  RValue* ChannelSet##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);                   \
    if (c == nullptr || RefuseIndex(args, 1)) return result;                                       \
    c->field = RValue_ToInt32(args[0]);                                                            \
    c->m_sampleCount = 0;                                                                          \
    c->MarkChanged();                                                                              \
    return result;                                                                                 \
  }
CHANNEL_INT_MEMBER(Type, m_type)
CHANNEL_INT_MEMBER(Iterations, m_iterations)
#undef CHANNEL_INT_MEMBER
RValue* ChannelGetPoints(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);
  if (c == nullptr) return result;
  return GetList(result, args, reinterpret_cast<TdObjectBase* const*>(c->m_points), c->m_pointCount);
}
RValue* ChannelSetPoints(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CAnimCurveChannel* c = Self<CAnimCurveChannel>(self, kObjAnimCurveChannel);
  if (c == nullptr) return result;
  const RefDynamicArrayOfRValue* array =
      CheckList(args, kObjAnimCurvePoint, "points", "a point", "Invalid array passed to points property");
  if (array == nullptr) return result;
  CopyList(array, &c->m_points, &c->m_pointCount, c);
  // The cache is emptied explicitly because the new list may hold only points older than the
  // channel's stamp, which the stamp comparison would not notice.
  c->m_sampleCount = 0;
  c->MarkChanged();
  return result;
}

// ---- point members ----

#define POINT_MEMBER(Name, field)                                                                  \
  RValue* PointGet##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CCurvePoint* p = Self<CCurvePoint>(self, kObjAnimCurvePoint);                                  \
    if (p == nullptr || RefuseIndex(args, 0)) return result;                                       \
    SetRealResult(result, p->field);                                                               \
    return result;                                                                                 \
  }                                                                                                \
  RValue* PointSet##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CCurvePoint* p = Self<CCurvePoint>(self, kObjAnimCurvePoint);                                  \
    if (p == nullptr || RefuseIndex(args, 1)) return result;                                       \
    p->field = float(RValue_ToReal(args[0]));                                                      \
    p->MarkChanged();                                                                              \
    return result;                                                                                 \
  }
// A point does not know its channels: its setter raises only its own stamp, and a channel finds
// the change when NeedsRebuild scans its points. The bezier handle offsets have no script member
// in the rows below.
POINT_MEMBER(Posx, m_posx)
POINT_MEMBER(Value, m_value)
#undef POINT_MEMBER

#define ROW(name, get, set) {name, reinterpret_cast<void*>(get), reinterpret_cast<void*>(set)}
const NativePropertyRow kCurveRows[] = {ROW("name", CurveGetName, CurveSetName),
                                        ROW("channels", CurveGetChannels, CurveSetChannels)};
// The constructors pass the row counts as plain numbers (2 for curves, 4 here, 2 for points), so
// adding a row means changing the count as well.
const NativePropertyRow kChannelRows[] = {
    ROW("name", ChannelGetName, ChannelSetName), ROW("type", ChannelGetType, ChannelSetType),
    ROW("iterations", ChannelGetIterations, ChannelSetIterations), ROW("points", ChannelGetPoints, ChannelSetPoints)};
const NativePropertyRow kPointRows[] = {ROW("posx", PointGetPosx, PointSetPosx),
                                        ROW("value", PointGetValue, PointSetValue)};
#undef ROW

}  // namespace

// ---- points ----

CCurvePoint::CCurvePoint() {
  m_kind = kObjAnimCurvePoint;
  TdObjectBase::InitNativePrototype(this, &g_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointRows, 2);
}

// ---- channels ----

CAnimCurveChannel::CAnimCurveChannel() {
  m_kind = kObjAnimCurveChannel;
  TdObjectBase::InitNativePrototype(this, &g_channelPrototype, "AnimationCurveChannel",
                                    "AnimationCurveChannelPrototype", kChannelRows, 4);
}

// Frees the name, the pointer list and the samples, but not the points, which other channels may
// hold too.
CAnimCurveChannel::~CAnimCurveChannel() {
  MemoryManager::Free(m_name);
  MemoryManager::Free(m_points);
  MemoryManager::Free(m_samples);
}

// The points are passed on only when the base class returns true; on false the walk stops here.
bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_pointCount; ++i) Sequence_PushMark(this, m_points[i]);
  return true;
}

// Frees the old name before copying, so the argument must not be the channel's own m_name. No
// stamp is raised here; the script setter does that itself.
void CAnimCurveChannel::SetName(const char* name) {
  MemoryManager::Free(m_name);
  m_name = name != nullptr ? MemoryManager::StrDup(name) : nullptr;
}

// The same replacement as CopyList, for callers with a plain pointer list. The old list is freed
// first, so points must not be m_points itself.
void CAnimCurveChannel::SetPoints(CCurvePoint* const* points, int32_t count) {
  MemoryManager::Free(m_points);
  m_pointCount = count;
  m_points = count > 0 ? static_cast<CCurvePoint**>(MemoryManager::Alloc(sizeof(CCurvePoint*) * size_t(count), __FILE__, __LINE__, false))
                       : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    m_points[i] = points[i];
    GC_WriteBarrier(this, points[i]);
  }
  m_sampleCount = 0;
  MarkChanged();
}

// Starts from the channel's own stamp, so the result never goes below it: a channel at 5 with
// points at 3, 9 and 7 gives 9, with points at 3 and 4 it stays at 5.
int64_t CAnimCurveChannel::NewestPointStamp() const {
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_pointCount; ++i)
    if (m_points[i] != nullptr) newest = std::max(newest, m_points[i]->m_changeStamp);
  return newest;
}

// The first newer point is enough to rebuild, because BuildCache reads every point and takes the
// newest stamp itself.
void CAnimCurveChannel::RefreshChangeStamp() {
  for (int32_t i = 0; i < m_pointCount; ++i)
    if (m_points[i] != nullptr && m_points[i]->HasChangedSince(m_changeStamp)) {
      BuildCache();
      return;
    }
}

// An empty cache always needs a build. Otherwise the points are scanned only if the shared change
// counter has moved since the last check: with m_lastCheck at 40 and the counter at 40, it returns
// false without touching a point. The check is recorded even when the answer is true, so the
// caller must then call BuildCache; a second call at the same counter would return false.
bool CAnimCurveChannel::NeedsRebuild() {
  if (m_sampleCount == 0) return true;
  if (m_lastCheck >= Sequence_ChangeCounter()) return false;
  bool changed = false;
  for (int32_t i = 0; i < m_pointCount && !changed; ++i)
    changed = m_points[i] != nullptr && m_points[i]->HasChangedSince(m_changeStamp);
  m_lastCheck = Sequence_ChangeCounter();
  return changed;
}

// The capacity doubles when full (1, 2, 4, 8). A rebuild resets the count but not the capacity, so
// it reuses the memory of the previous build.
void CAnimCurveChannel::AddSample(float x, float y) {
  if (m_sampleCount == m_sampleCapacity) {
    m_sampleCapacity = m_sampleCapacity == 0 ? 1 : m_sampleCapacity * 2;
    m_samples = static_cast<CurveSample*>(
        MemoryManager::Realloc(m_samples, sizeof(CurveSample) * size_t(m_sampleCapacity), __FILE__, __LINE__));
  }
  m_samples[m_sampleCount++] = CurveSample{x, y};
}

// The two curved types are sampled into short straight pieces; every other type stores its points
// as the samples, skipping null ones. The stamp is raised after the samples are made, which marks
// the point changes seen so far as built in.
void CAnimCurveChannel::BuildCache() {
  m_sampleCount = 0;
  if (m_type == kAnimCurveCatmullRom) {
    BuildCatmullRom();
  } else if (m_type == kAnimCurveBezier) {
    BuildBezier();
  } else {
    for (int32_t i = 0; i < m_pointCount; ++i)
      if (m_points[i] != nullptr) AddSample(m_points[i]->m_posx, m_points[i]->m_value);
  }
  m_changeStamp = NewestPointStamp();
}

// Samples each span between two points from four neighbours, with knots spaced by distance. Values
// are first scaled to about the size of the positions, so that a curve running from 0 to 500
// doesn't let the value alone decide the knot distances, and are scaled back when stored. With
// m_iterations above 0 it makes (n - 1) * m_iterations + 1 samples: 3 points and 4 iterations give
// 9.
void CAnimCurveChannel::BuildCatmullRom() {
  const int32_t n = m_pointCount;
  if (n < 2) {
    DebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
    // The cache stays empty, so Evaluate returns 0 and the next evaluation tries the build again.
    return;
  }
  float lo = 3.4028235e38f, hi = 1.1754944e-38f;
  for (int32_t i = 0; i < n; ++i) {
    lo = std::min(lo, m_points[i]->m_value);
    hi = std::max(hi, m_points[i]->m_value);
  }
  float range = hi - lo;
  // Keeps the divisor at 1 or more. Values from 100 to 300 are divided by 200, so 150 becomes
  // 0.25; values from 0.2 to 0.6 are only shifted, and a flat curve causes no division by zero.
  if (!(range > 1.0f)) range = 1.0f;
  if (g_scratchCapacity < n + 2) {
    g_scratchCapacity = n + 2;
    g_scratch = static_cast<CurveSample*>(
        MemoryManager::Realloc(g_scratch, sizeof(CurveSample) * size_t(g_scratchCapacity), __FILE__, __LINE__));
  }
  CurveSample* q = g_scratch;
  for (int32_t i = 0; i < n; ++i) q[i + 1] = CurveSample{m_points[i]->m_posx, (m_points[i]->m_value - lo) / range};
  // The end points are doubled so the first and last spans also have four neighbours: two points A
  // and B become A, A, B, B with one span.
  q[0] = q[1];
  q[n + 1] = q[n];
  const int32_t iterations = std::max(m_iterations, 0);
  // The step between two knots is the square root of the distance: a distance of 0.25 gives 0.5.
  // Coinciding points, which the doubled ends always are, would give 0 and a division by zero in
  // mix; the replacement 1e-4 makes their step 0.1.
  auto knot = [](const CurveSample& a, const CurveSample& b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    double d = dx * dx + dy * dy;
    if (d == 0.0) d = 1e-4;
    return std::pow(std::sqrt(d), 0.5);
  };
  for (int32_t span = 0; span + 1 < n; ++span) {
    const CurveSample &p0 = q[span], &p1 = q[span + 1], &p2 = q[span + 2], &p3 = q[span + 3];
    const double t1 = knot(p0, p1), t2 = t1 + knot(p1, p2), t3 = t2 + knot(p2, p3);
    float previous = p1.x;
    for (int32_t j = 0; j < iterations; ++j) {
      // Runs from t1 up to but not including t2. The point at t2 is the first sample of the next
      // span, or the one added after the loops, so no shared point is stored twice.
      const double t = t1 + j * (t2 - t1) / iterations;
      auto mix = [](double wa, const double* a, double wb, const double* b, double d, double* out) {
        out[0] = (wa * a[0] + wb * b[0]) / d;
        out[1] = (wa * a[1] + wb * b[1]) / d;
      };
      const double P0[2] = {p0.x, p0.y}, P1[2] = {p1.x, p1.y}, P2[2] = {p2.x, p2.y}, P3[2] = {p3.x, p3.y};
      double A1[2], A2[2], A3[2], B1[2], B2[2], C[2];
      // Six blends in three levels: three between neighbouring points, two between those, then
      // one. At t = t1, A1, A2, B1 and C all come out as P1, so the curve passes through its
      // points.
      mix(t1 - t, P0, t, P1, t1, A1);
      mix(t2 - t, P1, t - t1, P2, t2 - t1, A2);
      mix(t3 - t, P2, t - t2, P3, t3 - t2, A3);
      mix(t2 - t, A1, t, A2, t2, B1);
      mix(t3 - t, A2, t - t1, A3, t3 - t1, B2);
      mix(t2 - t, B1, t - t1, B2, t2 - t1, C);
      float x = float(C[0]);
      // Evaluate's search needs positions that don't fall. A blend may swing back or past the
      // span's end, so x is held between the previous sample and p2: after 0.40, a computed 0.38
      // is stored as 0.40.
      x = std::min(std::max(x, previous), p2.x);
      previous = x;
      AddSample(x, float(C[1] * range + lo));
    }
  }
  // The last point is stored from the original data, free of the scaling's rounding. With 0
  // iterations it is the only sample, and the channel is constant.
  AddSample(m_points[n - 1]->m_posx, m_points[n - 1]->m_value);
}

// Samples one cubic per span. The handles are offsets from their own point: a point at 0.2 with
// m_outX 0.1 has its control point at 0.3, and the next point at 0.6 with m_inX -0.1 has its at
// 0.5.
void CAnimCurveChannel::BuildBezier() {
  const int32_t n = m_pointCount;
  if (n < 2) {
    DebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
    return;
  }
  // Twice the iteration count per span: 2 points with 8 iterations give 16 samples and the end
  // point, 17 in all. At 0 the inner loop never runs, so the division by k isn't reached.
  const int32_t k = 2 * std::max(m_iterations, 0);
  for (int32_t span = 0; span + 1 < n; ++span) {
    const CCurvePoint* p = m_points[span];
    const CCurvePoint* e = m_points[span + 1];
    const float c1x = p->m_posx + p->m_outX, c1y = p->m_value + p->m_outY;
    const float c2x = e->m_posx + e->m_inX, c2y = e->m_value + e->m_inY;
    for (int32_t j = 0; j < k; ++j) {
      const float t = float(j) / float(k), u = 1.0f - t;
      // The four weights add up to 1; halfway, at t = 0.5, they are 0.125, 0.375, 0.375 and 0.125.
      // Samples are evenly spaced in t, not in x, which is why Evaluate searches by x.
      const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      AddSample(a * p->m_posx + b * c1x + c * c2x + d * e->m_posx, a * p->m_value + b * c1y + c * c2y + d * e->m_value);
    }
  }
  AddSample(m_points[n - 1]->m_posx, m_points[n - 1]->m_value);
}

// Brings the cache up to date, finds the two samples around x by halving and blends them linearly,
// whatever the channel's type. The call can therefore allocate and change the channel.
float CAnimCurveChannel::Evaluate(float x) {
  // The rebuild leaves the stamp at the newest point's: lifting it to the counter (which the next
  // change takes as its stamp) would hide that change from every later check.
  if (NeedsRebuild()) BuildCache();
  // An empty cache reads 0 and a single sample its value: the search needs two samples.
  if (m_sampleCount == 0) return 0.0f;
  if (m_sampleCount == 1) return m_samples[0].y;
  x = std::min(std::max(x, 0.0f), 1.0f);
  // Stops with mid == lo and mid below hi, so mid + 1 is a valid index. For samples at 0, 0.25,
  // 0.5, 0.75 and 1 and x = 0.6, mid goes 2, 3, 2 and the pair is 0.5 and 0.75. With two samples
  // the loop doesn't run.
  int32_t lo = 0, hi = m_sampleCount - 1, mid = hi / 2;
  while (mid != lo) {
    if (x >= m_samples[mid].x) lo = mid;
    else hi = mid;
    mid = (lo + hi) / 2;
  }
  const CurveSample& a = m_samples[mid];
  const CurveSample& b = m_samples[mid + 1];
  // Two samples at one position make a step, where the blend would divide by zero.
  if (a.x == b.x) return a.y;
  // Between (0.5, 10) and (0.75, 20), x = 0.6 is 0.4 of the way and gives 14.
  return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

// ---- curves ----

CAnimCurve::CAnimCurve() {
  m_kind = kObjAnimCurve;
  TdObjectBase::InitNativePrototype(this, &g_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveRows, 2);
}

// Doesn't touch the curve table; a listed curve leaves it through Detach or DeleteCurve, or its
// slot would keep a dangling pointer.
CAnimCurve::~CAnimCurve() {
  MemoryManager::Free(m_name);
  MemoryManager::Free(m_channels);
}

void CAnimCurve::Detach() { CAnimCurveManager::DeleteCurve(this); }

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_channelCount; ++i) Sequence_PushMark(this, m_channels[i]);
  return true;
}

// Takes the newest stamp among the channels and never lowers its own. It reads the channels'
// stamps, not their points': a moved point counts here only once its channel has been rebuilt.
void CAnimCurve::RefreshChangeStamp() {
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_channelCount; ++i)
    if (m_channels[i] != nullptr && m_channels[i]->HasChangedSince(m_changeStamp))
      newest = std::max(newest, m_channels[i]->m_changeStamp);
  m_changeStamp = newest;
}

void CAnimCurve::SetName(const char* name) {
  MemoryManager::Free(m_name);
  m_name = name != nullptr ? MemoryManager::StrDup(name) : nullptr;
}

// Stores the given channel pointers without cloning them. The old list is freed first, so channels
// must not be m_channels itself.
void CAnimCurve::SetChannels(CAnimCurveChannel* const* channels, int32_t count) {
  MemoryManager::Free(m_channels);
  m_channelCount = count;
  m_channels = count > 0 ? static_cast<CAnimCurveChannel**>(
                               MemoryManager::Alloc(sizeof(CAnimCurveChannel*) * size_t(count), __FILE__, __LINE__, false))
                         : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    m_channels[i] = channels[i];
    GC_WriteBarrier(this, channels[i]);
  }
  MarkChanged();
}

// ---- the curve table ----

CAnimCurve* CAnimCurveManager::CreateCurve() {
  auto* curve = new CAnimCurve();
  // Growing exactly when every slot is taken guarantees that the search below finds a null slot.
  if (g_curveCount == g_curveCapacity) {
    const int32_t grown = g_curveCapacity == 0 ? 1 : g_curveCapacity * 2;
    g_curves = static_cast<CAnimCurve**>(
        MemoryManager::Realloc(g_curves, sizeof(CAnimCurve*) * size_t(grown), __FILE__, __LINE__));
    // Null means free, so the new part must be cleared before it is searched.
    for (int32_t i = g_curveCapacity; i < grown; ++i) g_curves[i] = nullptr;
    g_curveCapacity = grown;
  }
  // Takes the lowest free slot: after slot 1 of 0 to 3 is deleted, the next curve gets index 1. A
  // script that kept the old index would then reach the new curve.
  int32_t slot = 0;
  while (g_curves[slot] != nullptr) ++slot;
  g_curves[slot] = curve;
  curve->m_index = slot;
  ++g_curveCount;
  GCObjectContainer::Add(curve);
  return curve;
}

// Null for a free slot as well as for an index out of range, so callers test the result alone.
CAnimCurve* CAnimCurveManager::GetCurve(int32_t index) {
  return index >= 0 && index < g_curveCapacity ? g_curves[index] : nullptr;
}

// Found by address alone: a track may hand over a curve that the same sweep has already freed.
bool CAnimCurveManager::ContainsCurve(const CAnimCurve* curve) {
  if (curve == nullptr) return false;
  for (int32_t i = 0; i < g_curveCapacity; ++i)
    if (g_curves[i] == curve) return true;
  return false;
}

// Takes the curve out of the table and the collector's container but doesn't free it. The search
// compares addresses and reads nothing from the curve until it is found; one that isn't listed is
// left alone.
void CAnimCurveManager::DeleteCurve(CAnimCurve* curve) {
  if (curve == nullptr) return;
  for (int32_t i = 0; i < g_curveCapacity; ++i)
    if (g_curves[i] == curve) {
      g_curves[i] = nullptr;
      --g_curveCount;
      GCObjectContainer::Remove(curve);
      return;
    }
}

int32_t CAnimCurveManager::Count() { return g_curveCount; }
// The bound for walking the table by index: with slots 0 and 2 in use, Count() is 2, but index 2
// must still be visited.
int32_t CAnimCurveManager::Capacity() { return g_curveCapacity; }

void CAnimCurveManager::Clear() {
  // Each DeleteCurve lowers g_curveCount, so it has reached 0 by the time the table is freed and
  // needs no reset here.
  for (int32_t i = 0; i < g_curveCapacity; ++i)
    if (g_curves[i] != nullptr) DeleteCurve(g_curves[i]);
  MemoryManager::Free(g_curves);
  g_curves = nullptr;
  g_curveCapacity = 0;
}

bool AnimCurve_Exists(int32_t index) { return CAnimCurveManager::GetCurve(index) != nullptr; }

// The text belongs to the curve and is gone after its next SetName. Null means either no such
// curve or a curve without a name.
const char* AnimCurve_GetName(int32_t index) {
  const CAnimCurve* curve = CAnimCurveManager::GetCurve(index);
  return curve != nullptr ? curve->m_name : nullptr;
}

// Matches case exactly and returns the lowest index if several curves share the name; unnamed
// curves are passed over.
int32_t AnimCurve_Find(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_curveCapacity; ++i)
    if (g_curves[i] != nullptr && g_curves[i]->m_name != nullptr && std::strcmp(g_curves[i]->m_name, name) == 0) return i;
  return -1;
}
