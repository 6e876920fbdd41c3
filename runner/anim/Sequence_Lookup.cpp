// Sequence_Lookup: bisections over sorted keyframes, the ranges a moving head crosses, sprite-frames
// timing, and the sample caches through which parameter tracks are evaluated and integrated.
#include "anim/Sequence_Lookup.h"

#include <algorithm>
#include <cfloat>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "core/Console.h"

namespace {

// The number of keyframes whose time is not above t (inclusive) or below t (not inclusive).
int32_t CountAtOrBefore(const IKeyframeStore* store, float t, bool inclusive) {
  // Brings m_times in line with the keyframes before it is read; the bisection needs it sorted
  // ascending.
  store->SyncTimes();
  const float* times = store->m_times;
  const int32_t n = store->m_count;
  // With times 0, 10, 20 and t = 10, the inclusive count is 2 and the other is 1, so a keyframe
  // exactly at t is what the flag decides.
  return int32_t((inclusive ? std::upper_bound(times, times + n, t) : std::lower_bound(times, times + n, t)) - times);
}

// The largest index whose time is not above t (inclusive) or below t (not inclusive); 0 when none.
int32_t LastAtOrBefore(const IKeyframeStore* store, float t, bool inclusive) {
  // Index 0 comes back for two cases, the first keyframe at or before t and no keyframe at all, so
  // GetKeyRange has to rule the second out itself.
  const int32_t count = CountAtOrBefore(store, t, inclusive);
  return count > 0 ? count - 1 : 0;
}

// The latest keyframe starting at or before t when its span holds t, else -1; *last is that keyframe
// (-1 before the first).
int32_t BisectSpan(const IKeyframeStore* store, float t, int32_t* last) {
  *last = CountAtOrBefore(store, t, true) - 1;
  // The span's end is exclusive: at t equal to SpanEnd the keyframe no longer holds, though *last
  // still names it.
  return *last >= 0 && t < store->SpanEnd(*last) ? *last : -1;
}

// Passes straight through to GetKeyRange, which writes start and end only on success, so the -1
// presets of GetKeysInRange survive a miss.
bool OneRange(const IKeyframeStore* store, float a, float b, int32_t* start, int32_t* end, float direction,
              bool includeEnd, float length) {
  return store->GetKeyRange(a, b, start, end, direction, includeEnd, length);
}

}  // namespace

// ---- stores ----

float IKeyframeStore::GetKeySpan(int32_t index, float length) const {
  // An index outside the store has no span, which is reported as 0 and not as an error.
  if (index < 0 || index >= m_count) return 0;
  SyncTimes();
  const CKeyframe* k = m_keyframes[index];
  // A stretched keyframe ignores m_length and runs to one before the next keyframe, or to one
  // before length when it is the last: keys at 10 and 25 give 14, and a last key at 10 with length
  // 60 gives 49.
  if (!k->m_stretch) return k->m_length;
  const float next = index + 1 < m_count ? m_keyframes[index + 1]->m_key : length;
  return next - k->m_key - 1;
}

// Finds the keyframes touched by a move from a to b. The edge the head arrives at is open and the
// edge it leaves is closed, so two successive moves don't both report the key on their shared
// edge. Keys at 0, 10, 20 of length 1: moving forward 5 to 10 finds nothing, and 10 to 15 then
// finds index 1.
bool IKeyframeStore::GetKeyRange(float a, float b, int32_t* starts, int32_t* ends, float direction, bool includeEnd,
                                 float length) const {
  const int32_t n = m_count;
  if (n == 0) return false;
  SyncTimes();
  const float lo = std::min(a, b), hi = std::max(a, b);
  const bool reversed = a > b;
  bool lowInclusive = true, highInclusive = true;
  const float firstKey = m_keyframes[0]->m_key;
  if (direction > 0) {
    // Moving forward, a key exactly at the upper edge is left for the next move, unless that edge
    // is the sequence's end and the caller wants it, as no further move may follow.
    highInclusive = includeEnd && hi == length;
    if (highInclusive ? firstKey > hi : firstKey >= hi) return false;
  } else {
    // Moving backward mirrors this: the lower edge is open except at 0 with includeEnd, while the
    // upper edge stays closed.
    lowInclusive = includeEnd && lo == 0;
    if (firstKey > hi) return false;
  }
  const CKeyframe* lastKey = m_keyframes[n - 1];
  // When the last keyframe has a fixed length and ended before the range starts, nothing later can
  // match; a stretched one has no such end.
  if (!lastKey->m_stretch) {
    const float end = lastKey->m_key + lastKey->m_length;
    if (end < lo || (end == lo && !lowInclusive)) return false;
  }
  // Starts from the keyframe at or before lo, since one that began earlier may still be running
  // there, and steps past it when its length ended too soon. If lo lies before the first key,
  // index 0 is kept.
  int32_t first = LastAtOrBefore(this, lo, true);
  const float firstEnd = m_keyframes[first]->m_key + m_keyframes[first]->m_length;
  if (lo > firstEnd || (lo == firstEnd && !lowInclusive)) ++first;
  const int32_t last = LastAtOrBefore(this, hi, highInclusive);
  // Also catches first having been stepped to the count, so no index beyond the store is returned.
  if (last < first) return false;
  *starts = reversed ? last : first;
  *ends = reversed ? first : last;
  return true;
}

// Splits one head move into at most two ranges: mode 0 is a plain move, mode 1 wraps from one end
// to the other, and mode 2 turns round at the ends. direction is the direction after the move, and
// slot 0 is crossed before slot 1.
bool IKeyframeStore::GetKeysInRange(int32_t mode, float step, float length, float from, float to, float direction,
                                    int32_t starts[2], int32_t ends[2], bool includeEnd, bool wrapped) const {
  // A slot left at -1 means that this part of the move touched no keyframe.
  starts[0] = starts[1] = ends[0] = ends[1] = -1;
  bool found = false;
  auto range = [&](int32_t r, float a, float b, float dir, bool inclusive, float len) {
    found |= OneRange(this, a, b, &starts[r], &ends[r], dir, inclusive, len);
  };
  switch (mode) {
    case 0: range(0, from, to, direction, includeEnd, length); break;
    case 1:
      if (direction > 0) {
        if (!wrapped && from <= to) {
          range(0, from, to, direction, includeEnd, length);
        } else {
          // With length 60, a forward move from 55 to 3 becomes 55 to 60 and then 0 to 3. When
          // includeEnd is set and the head already stood at length, the first part is dropped so
          // the end keys are not reported a second time.
          if (!(includeEnd && from == length)) range(0, from, length, direction, includeEnd, length);
          range(1, 0, to, direction, includeEnd, length);
        }
      } else if (!wrapped && to <= from) {
        range(0, from, to, direction, includeEnd, length);
      } else {
        // The backward mirror: 3 to 55 becomes 3 to 0 and then 60 to 55.
        if (!(includeEnd && from == 0)) range(0, from, 0, direction, includeEnd, length);
        range(1, length, to, direction, includeEnd, length);
      }
      break;
    case 2: {
      // A move shorter than most of one update's expected move is a bounce.
      const float s = step > 0 ? 1.0f / step : 0.0f;
      if (direction > 0) {
        // With step 0.5, s is 2 and a plain forward move must cover at least 1.98. From 1 to 1 it
        // covers 0, so it is read as 1 down to 0 and then 0 up to 1. A step of 0 or less makes s
        // 0, and then each non-negative move counts as plain.
        if (!wrapped && from <= to && to - from >= 0.99f * s) {
          range(0, from, to, direction, false, -1);
        } else {
          // The part before the turn runs against direction and with includeEnd off, which leaves
          // the turning point open here; the second range starts there closed, so a key at 0 is
          // not taken by both edges.
          if (!(includeEnd && from <= 0)) range(0, from, 0, -direction, false, -1);
          range(1, 0, to, direction, includeEnd, length);
        }
      } else if (!wrapped && to <= from && from - to >= 0.99f * s) {
        range(0, from, to, direction, false, -1);
      } else {
        // The same turn at the upper end: forward up to length with that edge open, then back down
        // from length with it closed.
        if (!(includeEnd && length <= from)) range(0, from, length, -direction, false, -1);
        range(1, length, to, direction, includeEnd, length);
      }
      break;
    }
    default: return false;
  }
  return found;
}

float SequenceTrack_GetFrameAtTime(const CSequenceBaseTrack* track, float t) {
  const IKeyframeStore* store = track != nullptr ? track->m_store : nullptr;
  if (store == nullptr) return -1;
  // BisectSpan requires somewhere to put the latest keyframe, but only the one whose span holds t
  // matters here.
  int32_t last = -1;
  const int32_t r = BisectSpan(store, t, &last);
  if (r < 0) return -1;
  const CKeyframe* kr = store->m_keyframes[r];
  const CKeyframe* kq = r + 1 < store->m_count ? store->m_keyframes[r + 1] : nullptr;
  const auto* fr = static_cast<const CSpriteFramesTrackKey*>(Keyframe_GetFirstChannelKey(kr));
  const auto* fq = static_cast<const CSpriteFramesTrackKey*>(Keyframe_GetFirstChannelKey(kq));
  // Image 2 at time 10 and image 6 at time 20 give 4 at t = 15. The divisor can't be 0: the
  // bisection took the last keyframe at or before t, so the next one lies after t.
  if (fr != nullptr && fq != nullptr)
    return (t - kr->m_key) / (kq->m_key - kr->m_key) * float(fq->m_imageIndex - fr->m_imageIndex) + float(fr->m_imageIndex);
  if (fr != nullptr) {
    // With no following image the result climbs by one image over the keyframe's length: image 2
    // at 10 with length 4 gives 2.5 at t = 12. A zero length counts as 1 to keep the division
    // defined.
    float end = kr->m_key + kr->m_length;
    if (end == kr->m_key) end += 1;
    return float(fr->m_imageIndex) + (t - kr->m_key) / (end - kr->m_key);
  }
  return fq != nullptr ? float(fq->m_imageIndex) : -1;
}

// ---- parameter tracks ----

bool CSequenceParameterTrack::KeysChangedSince(int64_t stamp) {
  IKeyframeStore* store = GetKeyframeStore();
  return store != nullptr && store->HasChangedSince(stamp);
}

// Without a store the stamp is -1, so the std::max in EvaluateChannel keeps the stamp it already
// had.
int64_t CSequenceParameterTrack::GetKeysStamp() {
  IKeyframeStore* store = GetKeyframeStore();
  return store != nullptr ? store->m_changeStamp : -1;
}

// Turns the keyframes into one row of time and value samples, written in keyframe order because
// EvaluateChannel bisects them. Held values become a pair of equal samples, and curves are sampled
// over their keyframe's span.
void CSequenceParameterTrack::BuildCache(int32_t row, float length) {
  if (row < 0) return;
  if (row >= m_cacheChannels) {
    const int32_t before = m_cacheChannels;
    // The sample added here only forces the growth; row's count is set back to 0 below. Other new
    // rows get -1, which marks them as never built and lets EvaluateChannel leave them alone.
    AddCacheSample(row, 0, 0);  // grows the rows (new ones empty)
    for (int32_t i = before; i < m_cacheChannels; ++i) m_cacheCounts[i] = -1;
  }
  m_cacheCounts[row] = 0;
  IKeyframeStore* store = GetKeyframeStore();
  if (store == nullptr) return;
  store->SyncTimes();
  const bool colour = m_type == kSeqTrackColour;
  // A stretched last keyframe is held to one past length, so a head standing at length still lies
  // inside its samples.
  const float e = length + 1;
  for (int32_t k = 0; k < store->m_count; ++k) {
    const CKeyframe* keyframe = store->m_keyframes[k];
    const bool last = k + 1 == store->m_count;
    const float time = keyframe->m_key;
    const float next = last ? 0 : store->m_keyframes[k + 1]->m_key;
    auto* key = static_cast<CCurveTrackKey*>(keyframe->m_channels->Get(row));
    // A keyframe without a key for this row may fall back on its first key when that one key
    // serves several rows: a packed colour, or a curve with several channels. A plain real value
    // is not shared this way.
    if (key == nullptr) {
      auto* first = static_cast<CCurveTrackKey*>(Keyframe_GetFirstChannelKey(keyframe));
      const bool curved = first != nullptr && (first->m_embeddedCurve != nullptr || first->m_curveIndex != -1);
      if (colour || curved) key = first;
    }
    if (key == nullptr) continue;
    if (key->m_embeddedCurve != nullptr || key->m_curveIndex != -1) {
      float span = float(int32_t(keyframe->m_length));
      if (keyframe->m_stretch) {
        if (last) {
          // A last keyframe starting at or after the end has no room for its curve and adds no
          // samples.
          if (e - time <= 0) continue;
          span = e - time;
        } else if (next > time) {
          span = next - time;
        }
      }
      CAnimCurve* curve = key->m_embeddedCurve != nullptr ? key->m_embeddedCurve : CAnimCurveManager::GetCurve(key->m_curveIndex);
      if (curve == nullptr) {
        DebugConsole->Output("Could not find anim curve.\n");
        continue;
      }
      // Rows beyond the curve's channels reuse its last channel; a curve with no channels gives -1
      // and is skipped.
      const int32_t channel = row < curve->m_channelCount ? row : curve->m_channelCount - 1;
      if (channel < 0) continue;
      // Colour curves are scaled by 1/255 to land in the same 0 to 1 range as colour keys.
      SampleCurve(curve, channel, row, time, span, colour ? 1.0f / 255.0f : 1.0f);
      continue;
    }
    // Colour words are 0xAABBGGRR: rows 0-3 take alpha, red, green, blue.
    static constexpr int32_t kShift[] = {24, 0, 8, 16};
    // The word 0x80FF0000 gives about 0.5 for row 0, 0 for rows 1 and 2, and 1 for row 3.
    const float v = colour ? float((static_cast<CColorTrackKey*>(key)->m_colour >> kShift[row & 3]) & 0xFF) / 255.0f
                           : static_cast<CRealTrackKey*>(key)->m_value;
    AddCacheSample(row, time, v);
    if (!keyframe->m_stretch) {
      if (keyframe->m_length > 1) AddCacheSample(row, time + keyframe->m_length - (colour ? 1 : 0), v);
    } else if (last) {
      if (e - time > 1) AddCacheSample(row, e, v);
    } else if (next > time + 1) {
      // The second sample holds the value flat until the next key. With keys at 10 and 20, a real
      // row holds to 20 and then jumps, while a colour row holds to 19 and, when interpolating,
      // blends from 19 to 20.
      AddCacheSample(row, next - (colour ? 1 : 0), v);
    }
  }
}

bool CSequenceParameterTrack::EvaluateChannel(int32_t row, float t, float length, float* out) {
  if (out == nullptr || row < 0) return false;
  // A changed length matters because the last keyframe's samples depend on it.
  bool rebuild = row >= m_cacheChannels || m_cacheCounts[row] <= 0 || length != m_cacheLength;
  const int64_t counter = Sequence_ChangeCounter();
  // The global change counter is compared first, so the track's store is asked only when something
  // has changed since the last check.
  if (!rebuild && m_lastCheck < counter) {
    rebuild = KeysChangedSince(m_changeStamp);
    m_lastCheck = counter;
  }
  if (rebuild) {
    // The stamp and length belong to the whole cache, so the other rows in use are rebuilt too;
    // otherwise they would pass as current with old samples.
    const int32_t existing = m_cacheChannels, rows = std::max(m_cacheChannels, row + 1);
    for (int32_t i = 0; i < rows; ++i)
      if (i >= existing || m_cacheCounts[i] != -1 || i == row) BuildCache(i, length);
    m_changeStamp = std::max(m_changeStamp, GetKeysStamp());
    m_cacheLength = length;
  }
  const int32_t n = m_cacheCounts[row];
  if (n <= 0) return false;
  const float* s = m_cacheSamples[row];  // x, y pairs
  // Before the first sample its value holds, and past the last one that value holds; this also
  // guarantees x_0 <= t for the bisection.
  if (t < s[0]) {
    *out = s[1];
    return true;
  }
  if (t > s[2 * (n - 1)]) {
    *out = s[2 * (n - 1) + 1];
    return true;
  }
  int32_t lo = 0, hi = n;  // the largest m with x_m <= t
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (s[2 * mid] <= t) lo = mid;
    else hi = mid;
  }
  const int32_t m = lo;
  // Two samples may share a time where a value jumps; the bisection lands on the later one, and
  // the test on x1 and x0 keeps the weight from dividing by 0.
  if (m_interpolation != 0 && m + 1 < n) {
    const float x0 = s[2 * m], x1 = s[2 * m + 2];
    const float w = x1 != x0 ? (t - x0) / (x1 - x0) : 0.0f;
    *out = s[2 * m + 1] + w * (s[2 * m + 3] - s[2 * m + 1]);
  } else {
    *out = s[2 * m + 1];
  }
  return true;
}

// A disabled track or one without keyframes returns false and leaves out as it was, so the caller
// keeps its own value.
bool CSequenceParameterTrack::EvaluateReal(int32_t channel, float t, float length, float* out) {
  const IKeyframeStore* store = GetKeyframeStore();
  if (!IsEnabled() || store == nullptr || store->m_count == 0) return false;
  return EvaluateChannel(channel, t, length, out);
}

bool CSequenceParameterTrack::EvaluateColour(float t, float length, uint32_t* out) {
  const IKeyframeStore* store = GetKeyframeStore();
  if (!IsEnabled() || store == nullptr || store->m_count == 0 || out == nullptr) return false;
  uint32_t bytes[4];  // alpha, red, green, blue
  for (int32_t row = 0; row < 4; ++row) {
    float v = 0;
    if (!EvaluateChannel(row, t, length, &v)) return false;
    // Back to bytes by cutting off the fraction, not rounding: 0.5 gives 127. Values outside 0 to
    // 1 are clamped, as curves may overshoot.
    const float scaled = v * 255.0f;
    bytes[row] = scaled <= 0 ? 0u : scaled >= 255 ? 255u : uint32_t(int32_t(scaled));
  }
  *out = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
  return true;
}

// The area under a channel between a and b, read from the samples as they stand. It builds nothing
// itself, so the row must have been evaluated before, or it returns false.
bool CSequenceParameterTrack::IntegrateChannel(int32_t row, float a, float b, float* out) {
  const IKeyframeStore* store = GetKeyframeStore();
  if (out == nullptr || !IsEnabled() || store == nullptr || store->m_count == 0 || row < 0 || row >= m_cacheChannels ||
      m_cacheCounts[row] <= 0)
    return false;
  if (b <= a) {
    *out = 0;
    return true;
  }
  const int32_t n = m_cacheCounts[row];
  const float* s = m_cacheSamples[row];
  // Summed in double to limit the rounding over many pieces; a negative total is returned as 0.
  double total = 0;
  auto flat = [&](double lo, double hi, double y) {
    if (hi > lo) total += (hi - lo) * y;
  };
  flat(a, std::min<double>(b, s[0]), s[1]);                                        // before the first sample
  flat(std::max<double>(a, s[2 * (n - 1)]), b, s[2 * (n - 1) + 1]);                // after the last
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double x0 = s[2 * i], y0 = s[2 * i + 1], x1 = s[2 * i + 2], y1 = s[2 * i + 3];
    const double lo = std::max<double>(a, x0), hi = std::min<double>(b, x1);
    if (hi <= lo) continue;
    const double slope = m_interpolation != 0 && x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
    const double d = lo - x0, l = hi - lo;
    // The area of one clipped segment. Samples (0, 0) and (10, 10) with a = 2 and b = 6 give slope
    // 1, d = 2 and l = 4, so 8 + 8 = 16. Without interpolation the slope is 0 and the left value
    // fills the whole segment.
    total += slope / 2 * l * l + (y0 + slope * d) * l;
  }
  *out = float(std::max(0.0, total));
  return true;
}
