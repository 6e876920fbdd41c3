// TimeSource_Class: time sources: trees of script timers under three built-in roots that receive each
// frame's elapsed time; a script source counts microseconds or frames while active and calls its
// callback each time its period is reached, for a number of repetitions or forever.
//
// Invariants between calls:
// - every source is owned by exactly one parent's children array; the roots own themselves;
// - a source marked for removal is absent for the builtins' lookups and is deleted by its parent's
//   next tick; no source whose callback runs is ever deleted;
// - ids come from one counter (roots 0, 1 and 2) and are never reused.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Object_Class.h"
#include "core/Value.h"

enum TimeSourceType : int32_t {
  kTimeSourcePlainRoot = 0,
  kTimeSourceStatefulRoot = 1,
  kTimeSourceScript = 2,
  kTimeSourceCallLater = 3,
};
enum TimeSourceState : int32_t {
  kTimeSourceInitial = 0,
  kTimeSourceActive = 1,
  kTimeSourcePaused = 2,
  kTimeSourceStopped = 3,
};
enum TimeSourceUnits : int32_t { kTimeSourceSeconds = 0, kTimeSourceFrames = 1 };
enum TimeSourceRootId : int32_t { kTimeSourceGlobal = 0, kTimeSourceGame = 1, kTimeSourceCallLaterRoot = 2 };

class CTimeSource {
 public:
  CTimeSource(int32_t type, int32_t id) : m_type(type), m_id(id) {}
  virtual ~CTimeSource();
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  // A root asked to remove itself deletes all its children; otherwise the child is deleted with its
  // subtree and later children move down.
  virtual void RemoveChild(CTimeSource* child);
  virtual CTimeSource* GetParent() { return this; }
  // A root accumulates the units until its next propagation.
  virtual void Update(int64_t units) { m_pending += units; }
  virtual CTimeSource* FindInCallback();
  virtual void MarkForRemoval(bool withChildren);
  virtual void Start() {}

  int32_t State() const;  // 1 for a plain root

  static void Propagate(CTimeSource* root);
  static void Tick(CTimeSource* source);
  static CTimeSource* FindById(CTimeSource* source, int32_t id);
  static void CountAll(CTimeSource* source, int32_t* counter);
  static void SetStateRecursive(CTimeSource* source, int32_t state);
  // Null when the configuration is refused (the error was reported).
  static CTimeSource* AddConfigurable(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                                      const RValue* arguments, int64_t repetitions, int32_t expiryType);
  static CTimeSource* AddSelfDestructing(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                                         bool loop);

  int64_t m_pending = 0;
  std::vector<CTimeSource*> m_children;
  int32_t m_type;
  int32_t m_id;
};

class CStatefulTimeSource : public CTimeSource {
 public:
  CStatefulTimeSource(int32_t type, int32_t id, int32_t state) : CTimeSource(type, id), m_state(state) {}
  void Start() override;
  // Active becomes paused (and back), on the source and every descendant.
  void Pause();
  void Resume();
  int32_t m_state;
};

// Keeps a callback's method object alive for the collector while a source holds it.
class TSCallback_GCProxy : public TdObjectBase {
 public:
  explicit TSCallback_GCProxy(TdObjectBase* held);
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  TdObjectBase* m_held;
};

class CConfigurableTimeSource : public CStatefulTimeSource {
 public:
  CConfigurableTimeSource(int32_t type, CTimeSource* parent);
  ~CConfigurableTimeSource() override;

  void RemoveChild(CTimeSource* child) override;
  CTimeSource* GetParent() override { return m_parent; }
  void Update(int64_t units) override;
  CTimeSource* FindInCallback() override;
  void MarkForRemoval(bool withChildren) override;
  void Start() override;
  virtual void Fire();

  // Validates and stores; false (after the error report) leaves the source as it was.
  bool Configure(double period, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
                 int32_t expiryType);
  // Stores a configuration that has passed the checks (period in the source's units).
  void Store(int64_t periodUnits, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
             int32_t expiryType);
  void Stop();
  void Reset();
  double GetPeriod() const;
  double GetTimeRemaining() const;

  int64_t m_elapsed = 0;
  int64_t m_period = 1;
  bool m_markedForRemoval = false;
  CTimeSource* m_parent;
  TSCallback_GCProxy* m_proxy = nullptr;
  RValue m_callback;
  RefDynamicArrayOfRValue* m_arguments = nullptr;  // private copy, in the collector's container
  std::vector<RValue*> m_argumentPointers;
  int32_t m_argumentCount = 0;
  int32_t m_units = kTimeSourceSeconds;
  int64_t m_repetitions = 1;
  int64_t m_repetitionsRemaining = 1;
  int64_t m_repetitionsCompleted = 0;
  int32_t m_expiryType = 1;
  bool m_inCallback = false;

 protected:
  void FireCallback();

 private:
  void ReleaseCallback();
  // Objects replaced while the callback ran leave the container once it has returned.
  std::vector<TdObjectBase*> m_retired;
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource {
 public:
  explicit CSelfDestructingTimeSource(CTimeSource* parent) : CConfigurableTimeSource(kTimeSourceCallLater, parent) {}
  void Fire() override;
};

// ---- the three roots and the per-frame feed ----
CTimeSource* TimeSource_GetRoot(int32_t id);
// The start of a frame: the microseconds since the previous frame go to the global root and the
// call_later root.
void TimeSource_FrameElapsed(int64_t microseconds);
// The update pass: propagation (the game root receives delta_time), then the ticks of the roots.
void Events_TimeSources();
// Deletes every script source (shutdown, tests); the roots stay, the game root active.
void TimeSource_FreeAll();

// ---- lookups of the builtins ----
// A root or script source under root 0 or 1; a source marked for removal counts as absent.
CTimeSource* TimeSource_Find(int32_t id);
int32_t TimeSource_CountScriptSources();

// The time-source builtins and call_later, in the time group's order.
void InitTimeFunctions();
