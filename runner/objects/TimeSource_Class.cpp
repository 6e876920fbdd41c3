// TimeSource_Class: the source classes, their configuration and firing, the roots and the update pass.
#include "objects/TimeSource_Class.h"

#include <algorithm>
#include <cmath>

#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Timing.h"

namespace {

// Runs a tree of timers under three permanent roots, in two phases. Propagate and Update first
// push elapsed time down the tree into m_elapsed, then Tick walks it and fires the active sources
// whose period is reached. Sources own their children, and removal is mostly a mark that Tick acts
// on, because callbacks may change the tree while it is walked. Validate checks a configuration
// before Store touches anything, and FireCallback keeps replaced callbacks and arguments alive
// until the running call returns.
constexpr double kMicrosPerSecond = 1000000.0;
// One microsecond, so the shortest period is still 1 unit and the modulo in Fire has no zero
// divisor.
constexpr double kMinSecondsPeriod = 1e-6;
constexpr double kMinFramesPeriod = 1.0;
// Periods past what an int64 holds become the largest double below 2^63.
constexpr double kLargestPeriod = 9.223372036854775e18;
// The same limit as an integer, 2^63 - 1024. Converting a double of 2^63 or more to int64_t would
// be undefined.
constexpr int64_t kLargestPeriodUnits = 0x7FFFFFFFFFFFFC00;

// Counts up without reuse, so the id of a deleted source does not come to name a later one.
int32_t g_nextId = 0;

CTimeSource* g_roots[3] = {};

void MakeRoots() {
  // May be called repeatedly, and early: g_roots is zero before any initializer runs, so a call
  // from another file's initializer works too.
  if (g_roots[0] != nullptr) return;
  g_roots[kTimeSourceGlobal] = new CTimeSource(kTimeSourcePlainRoot, g_nextId++);
  g_roots[kTimeSourceGame] = new CStatefulTimeSource(kTimeSourceStatefulRoot, g_nextId++, kTimeSourceActive);
  g_roots[kTimeSourceCallLaterRoot] = new CTimeSource(kTimeSourcePlainRoot, g_nextId++);
}
// The roots exist before any script runs.
const bool g_rootsMade = (MakeRoots(), true);

// Null for the roots, which have no period, callback or removal mark.
CConfigurableTimeSource* AsConfigurable(CTimeSource* s) {
  return s != nullptr && (s->m_type == kTimeSourceScript || s->m_type == kTimeSourceCallLater)
             ? static_cast<CConfigurableTimeSource*>(s)
             : nullptr;
}

// Compares addresses without following child, so Tick can ask about a source that a callback has
// already deleted.
bool IsChildOf(const CTimeSource* parent, const CTimeSource* child) {
  return std::find(parent->m_children.begin(), parent->m_children.end(), child) != parent->m_children.end();
}

// Visits a parent before its children and leaves out source itself. It walks the live vectors, so
// fn must not add or remove sources.
template <class Fn>
void ForEachDescendant(CTimeSource* source, Fn&& fn) {
  for (CTimeSource* c : source->m_children) {
    fn(c);
    ForEachDescendant(c, fn);
  }
}

void SetState(CTimeSource* s, int32_t state) {
  // A plain root has no m_state, so the cast would be wrong for it.
  if (s->m_type != kTimeSourcePlainRoot) static_cast<CStatefulTimeSource*>(s)->m_state = state;
}

// Checks a configuration in the order its errors are reported; the period in the source's units.
bool Validate(double period, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
              int32_t expiryType, int64_t* periodUnits) {
  if (units != kTimeSourceSeconds && units != kTimeSourceFrames) {
    Code_ReportError("Illegal time source unit type: %d", units);
    return false;
  }
  // These cases only warn; the value is adjusted at the end. A period of 0.2 frames becomes 1, 2.7
  // frames becomes 2, and 0.5 seconds becomes 500000 microseconds.
  if (units == kTimeSourceFrames) {
    if (period < kMinFramesPeriod)
      DebugConsole->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    else if (period != std::trunc(period))
      DebugConsole->Output(
          "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
  } else if (period < kMinSecondsPeriod) {
    DebugConsole->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
  }
  if (!Code_IsCallable(callback)) {
    Code_ReportError("Time source callback must be a method or function");
    return false;
  }
  if (arguments != nullptr) {
    // An empty array may come without item storage, but one with a length must have it.
    const bool isArray = RValue_GetKind(arguments) == kKindArray && arguments->pRefArray != nullptr &&
                         (arguments->pRefArray->m_length == 0 || arguments->pRefArray->m_items != nullptr);
    if (!isArray) {
      Code_ReportError("Time source callback arguments must be an array");
      return false;
    }
  }
  // -1 stands for endless repetition: Fire counts down positive values alone, so -1 stays as it
  // is.
  if (repetitions == 0 || repetitions < -1) {
    Code_ReportError("Illegal time source repetition value: %d", int32_t(repetitions));
    return false;
  }
  if (expiryType != 0 && expiryType != 1) {
    Code_ReportError("Illegal time source expiry type: %d", expiryType);
    return false;
  }
  // A NaN period is clipped like any period below the minimum.
  double p = units == kTimeSourceSeconds ? std::max(std::isnan(period) ? 0.0 : period, kMinSecondsPeriod) * kMicrosPerSecond
                                         : std::max(std::isnan(period) ? 0.0 : period, kMinFramesPeriod);
  *periodUnits = p > kLargestPeriod ? kLargestPeriodUnits : int64_t(p);
  return true;
}

}  // namespace

// ---- TSCallback_GCProxy ----

TSCallback_GCProxy::TSCallback_GCProxy(TdObjectBase* held) : TdObjectBase(0, kKindUnset), m_held(held) {
  // Being in the container is what lets the collector reach the held struct through Mark, while
  // the source itself keeps a bare pointer.
  Register();
  m_kind = kObjContainer;
  GCObjectContainer::Add(this);
}

bool TSCallback_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // The held object is wrapped in a temporary struct value because GC_MarkValue takes values. The
  // value owns nothing and needs no release.
  if (m_held != nullptr) {
    RValue v;
    v.pObj = m_held;
    v.flags = 0;
    v.kind = kKindStruct;
    GC_MarkValue(&v, this);
  }
  return true;
}

void TSCallback_GCProxy::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Differs from Free in passing the release list on to FreeMembers and in leaving the weak
// references alone.
void TSCallback_GCProxy::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// ---- CTimeSource ----

CTimeSource::~CTimeSource() {
  // The vector is emptied before the deletes, so nothing that runs during them can find a
  // half-deleted child.
  std::vector<CTimeSource*> children;
  children.swap(m_children);
  for (CTimeSource* c : children) delete c;
}

int32_t CTimeSource::State() const {
  return m_type == kTimeSourcePlainRoot ? kTimeSourceActive : static_cast<const CStatefulTimeSource*>(this)->m_state;
}

void CTimeSource::RemoveChild(CTimeSource* child) {
  // Passing the source itself means "all children"; TimeSource_FreeAll clears the roots this way.
  if (child == this) {
    std::vector<CTimeSource*> children;
    children.swap(m_children);
    for (CTimeSource* c : children) delete c;
    return;
  }
  auto at = std::find(m_children.begin(), m_children.end(), child);
  if (at == m_children.end()) return;
  // Unlinked before the delete, so the list at no point holds a dangling pointer.
  m_children.erase(at);
  delete child;
}

CTimeSource* CTimeSource::FindInCallback() {
  for (CTimeSource* c : m_children)
    if (CTimeSource* found = c->FindInCallback()) return found;
  return nullptr;
}

// Has no mark of its own to set and just passes the request down. The deletion follows in Tick.
void CTimeSource::MarkForRemoval(bool withChildren) {
  if (!withChildren) return;
  for (CTimeSource* c : m_children) c->MarkForRemoval(true);
}

void CTimeSource::Propagate(CTimeSource* root) {
  const int64_t units = root->m_pending;
  // Must run once per frame: a frame-based source counts one frame for every Update, even when
  // units is 0.
  for (CTimeSource* c : std::vector<CTimeSource*>(root->m_children)) c->Update(units);
  root->m_pending = 0;
}

// Callbacks may add, remove or reconfigure sources: the walk goes over a snapshot and checks that each
// entry is still a child before touching it.
void CTimeSource::Tick(CTimeSource* source) {
  const std::vector<CTimeSource*> snapshot = source->m_children;
  for (CTimeSource* entry : snapshot) {
    if (entry == nullptr || !IsChildOf(source, entry)) continue;
    CConfigurableTimeSource* c = AsConfigurable(entry);
    // A marked source goes without firing, even when its period is up.
    if (c != nullptr && c->m_markedForRemoval) {
      source->RemoveChild(c);
      continue;
    }
    // Fires at most once per pass, however many periods have gone by.
    if (c != nullptr && c->m_state == kTimeSourceActive && c->m_elapsed >= c->m_period) c->Fire();
    // The callback may have removed this entry, so it must be looked up before entry is used
    // again.
    if (!IsChildOf(source, entry)) continue;
    Tick(entry);
    // The membership test stands before the mark is read, since callbacks of descendants may have
    // deleted c.
    if (c != nullptr && IsChildOf(source, entry) && c->m_markedForRemoval) source->RemoveChild(c);
  }
}

CTimeSource* CTimeSource::FindById(CTimeSource* source, int32_t id) {
  if (source->m_id == id) return source;
  for (CTimeSource* c : source->m_children)
    if (CTimeSource* found = FindById(c, id)) return found;
  return nullptr;
}

// Counts the source itself too, which is why TimeSource_CountScriptSources takes off the three
// roots.
void CTimeSource::CountAll(CTimeSource* source, int32_t* counter) {
  ++*counter;
  for (CTimeSource* c : source->m_children) CountAll(c, counter);
}

// Leaves source itself alone; callers set its own state beside this call.
void CTimeSource::SetStateRecursive(CTimeSource* source, int32_t state) {
  ForEachDescendant(source, [state](CTimeSource* s) { SetState(s, state); });
}

CTimeSource* CTimeSource::AddConfigurable(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                                          const RValue* arguments, int64_t repetitions, int32_t expiryType) {
  int64_t periodUnits = 0;
  // Checked before anything is created, so a rejected configuration returns null and leaves the
  // tree as it was.
  if (!Validate(period, units, callback, arguments, repetitions, expiryType, &periodUnits)) return nullptr;
  auto* source = new CConfigurableTimeSource(kTimeSourceScript, parent);
  // Store leaves the source in the initial state, so it gathers no time until it is started.
  source->Store(periodUnits, units, callback, arguments, repetitions, expiryType);
  parent->m_children.push_back(source);
  return source;
}

CTimeSource* CTimeSource::AddSelfDestructing(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                                             bool loop) {
  int64_t periodUnits = 0;
  const int64_t repetitions = loop ? -1 : 1;
  if (!Validate(period, units, callback, nullptr, repetitions, 1, &periodUnits)) return nullptr;
  auto* source = new CSelfDestructingTimeSource(parent);
  source->Store(periodUnits, units, callback, nullptr, repetitions, 1);
  // Has to follow Store, which resets the state to initial. Unlike a source from AddConfigurable,
  // this one runs at once.
  source->m_state = kTimeSourceActive;
  parent->m_children.push_back(source);
  return source;
}

void CStatefulTimeSource::Start() {
  m_state = kTimeSourceActive;
  SetStateRecursive(this, kTimeSourceActive);
}

// ---- CConfigurableTimeSource ----

CConfigurableTimeSource::CConfigurableTimeSource(int32_t type, CTimeSource* parent)
    : CStatefulTimeSource(type, g_nextId++, kTimeSourceInitial), m_parent(parent) {
  // The first Store releases the old callback before setting a new one, so there must be a valid
  // empty value to release.
  RValue_InitUnset(&m_callback);
  m_callback.flags = 0;
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
  m_parent = nullptr;
  ReleaseCallback();
  for (TdObjectBase* o : m_retired) GCObjectContainer::Remove(o);
}

// Leaves the source without callback and arguments. While its callback runs, proxy and argument
// array move to m_retired instead, because the running call still uses pointers into that array.
void CConfigurableTimeSource::ReleaseCallback() {
  auto retire = [this](TdObjectBase* o) {
    if (o == nullptr) return;
    if (m_inCallback) m_retired.push_back(o);
    else GCObjectContainer::Remove(o);
  };
  retire(m_proxy);
  m_proxy = nullptr;
  RValue_FreeIfManaged(&m_callback);
  RValue_InitUnset(&m_callback);
  m_callback.flags = 0;
  retire(m_arguments);
  m_arguments = nullptr;
  m_argumentPointers.clear();
  m_argumentCount = 0;
}

// A configurable source given itself passes null on, so the "all children" case of the base is not
// reached.
void CConfigurableTimeSource::RemoveChild(CTimeSource* child) { CTimeSource::RemoveChild(child == this ? nullptr : child); }

void CConfigurableTimeSource::Update(int64_t units) {
  m_pending = units;
  // Seconds add the microseconds passed in, frames add 1 per call. An inactive source keeps its
  // m_elapsed but still updates its children, which have states of their own.
  if (m_state == kTimeSourceActive) m_elapsed += m_units == kTimeSourceSeconds ? units : 1;
  for (CTimeSource* c : std::vector<CTimeSource*>(m_children)) c->Update(units);
  m_pending = 0;
}

CTimeSource* CConfigurableTimeSource::FindInCallback() { return m_inCallback ? this : CTimeSource::FindInCallback(); }

void CConfigurableTimeSource::MarkForRemoval(bool withChildren) {
  m_markedForRemoval = true;
  CTimeSource::MarkForRemoval(withChildren);
}

void CConfigurableTimeSource::Start() {
  // Starting a used-up source refills its repetitions and begins a new period. With repetitions
  // left, the count and the elapsed time go on from where they were.
  if (m_repetitionsRemaining == 0) {
    m_repetitionsRemaining = m_repetitions;
    m_elapsed = 0;
  }
  CStatefulTimeSource::Start();
}

void CConfigurableTimeSource::Fire() {
  // The counters and the state are settled before the callback, so it sees the new values and its
  // own changes to the source are not overwritten.
  ++m_repetitionsCompleted;
  if (m_repetitionsRemaining > 0) --m_repetitionsRemaining;
  // With period 100, elapsed 250 leaves 50. An early call at 30 leaves -70, so the next firing is
  // due after 170 more, at 200 on the original schedule.
  if (m_repetitionsRemaining != 0) {
    // The overshoot carries into the next period (an early call carries a negative one).
    m_elapsed = m_elapsed >= m_period ? m_elapsed % m_period : m_elapsed - m_period;
  } else {
    // A full period makes GetTimeRemaining give 0 for a finished source.
    m_elapsed = m_period;
    m_state = kTimeSourceStopped;
  }
  FireCallback();
}

void CSelfDestructingTimeSource::Fire() {
  // Counts like the base version, but the last firing marks the source instead of stopping it.
  // Tick deletes it after the callback has returned.
  ++m_repetitionsCompleted;
  if (m_repetitionsRemaining > 0) --m_repetitionsRemaining;
  if (m_repetitionsRemaining != 0)
    m_elapsed = m_elapsed >= m_period ? m_elapsed % m_period : m_elapsed - m_period;
  else
    m_markedForRemoval = true;
  FireCallback();
}

void CConfigurableTimeSource::FireCallback() {
  // The callback may reconfigure this source: it runs with its own copies of the callee and the
  // argument pointers, and what the reconfiguration replaced is released afterwards.
  RValue callee;
  RValue_InitCopy(&callee, &m_callback);
  // Copies the pointers, not the values: the values stay in the argument array, which
  // ReleaseCallback retires rather than releases during the call.
  const std::vector<RValue*> pointers = m_argumentPointers;
  const int32_t count = m_argumentCount;
  struct InCallback {
    CConfigurableTimeSource* source;
    RValue* callee;
    // A destructor does this so that an exception from the callback also clears m_inCallback and
    // releases the retired objects.
    ~InCallback() {
      source->m_inCallback = false;
      RValue_FreeIfManaged(callee);
      for (TdObjectBase* o : source->m_retired) GCObjectContainer::Remove(o);
      source->m_retired.clear();
    }
  } scope{this, &callee};
  // From here on ReleaseCallback defers, so this must be set before the call.
  m_inCallback = true;
  TdObjectBase* global = GC_GetGlobalObject();
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallValue(global, global, &result, count, &callee, const_cast<RValue**>(pointers.data()));
  RValue_FreeIfManaged(&result);
}

bool CConfigurableTimeSource::Configure(double period, int32_t units, const RValue* callback, const RValue* arguments,
                                        int64_t repetitions, int32_t expiryType) {
  int64_t periodUnits = 0;
  // A rejected configuration leaves the old one running untouched.
  if (!Validate(period, units, callback, arguments, repetitions, expiryType, &periodUnits)) return false;
  Store(periodUnits, units, callback, arguments, repetitions, expiryType);
  return true;
}

// Expects values that Validate has accepted, with the period already in microseconds or frames.
void CConfigurableTimeSource::Store(int64_t periodUnits, int32_t units, const RValue* callback, const RValue* arguments,
                                    int64_t repetitions, int32_t expiryType) {
  m_period = periodUnits;
  m_units = units;
  m_repetitions = repetitions;
  m_expiryType = expiryType;
  ReleaseCallback();
  // A struct callback is held as a bare pointer, with a proxy in the collector's container keeping
  // it reachable. Other callables are copied as values.
  if (RValue_GetKind(callback) == kKindStruct && callback->pObj != nullptr) {
    m_proxy = new TSCallback_GCProxy(callback->pObj);
    m_callback.pObj = callback->pObj;
    m_callback.flags = 0;
    m_callback.kind = kKindStruct;
  } else {
    RValue_InitCopy(&m_callback, callback);
  }
  if (arguments != nullptr) {
    RefDynamicArrayOfRValue* source = arguments->pRefArray;
    source->IncRef();  // the copy routine gives up one reference of the source
    m_arguments = Code_ArrayCopyRange(source, nullptr, 0, source->m_length);
    GCObjectContainer::Add(m_arguments);
    m_argumentCount = m_arguments->m_length;
    // The pointers lead into the items of the private copy, so that array must keep its storage
    // for as long as they are in use.
    for (int32_t i = 0; i < m_argumentCount; ++i) m_argumentPointers.push_back(&m_arguments->m_items[i]);
  }
  m_state = kTimeSourceInitial;
  // Configuring a source also puts its descendants back to initial, so they stop gathering time
  // until started again.
  SetStateRecursive(this, kTimeSourceInitial);
  m_elapsed = 0;
  m_repetitionsRemaining = repetitions;
  m_repetitionsCompleted = 0;
}

void CStatefulTimeSource::Pause() {
  // Initial and stopped sources keep their state, so a later Resume does not start them.
  if (m_state == kTimeSourceActive) m_state = kTimeSourcePaused;
  ForEachDescendant(this, [](CTimeSource* s) {
    if (s->m_type != kTimeSourcePlainRoot && static_cast<CStatefulTimeSource*>(s)->m_state == kTimeSourceActive)
      SetState(s, kTimeSourcePaused);
  });
}

void CStatefulTimeSource::Resume() {
  if (m_state == kTimeSourcePaused) m_state = kTimeSourceActive;
  // Wakes every paused descendant, including one that was paused by itself before its parent was.
  ForEachDescendant(this, [](CTimeSource* s) {
    if (s->m_type != kTimeSourcePlainRoot && static_cast<CStatefulTimeSource*>(s)->m_state == kTimeSourcePaused)
      SetState(s, kTimeSourceActive);
  });
}

void CConfigurableTimeSource::Stop() {
  auto stop = [](CConfigurableTimeSource* s) {
    // A source that has not started or has used up its repetitions is left alone; a finished one
    // thus keeps its full m_elapsed. Otherwise the period starts over but the remaining
    // repetitions stay, which sets this apart from Reset.
    if (s->m_state != kTimeSourceInitial && s->m_repetitionsRemaining != 0) {
      s->m_state = kTimeSourceStopped;
      s->m_elapsed = 0;
    }
  };
  stop(this);
  ForEachDescendant(this, [&](CTimeSource* s) {
    if (CConfigurableTimeSource* c = AsConfigurable(s)) stop(c);
  });
}

void CConfigurableTimeSource::Reset() {
  m_state = kTimeSourceInitial;
  // Descendants get the state alone; their elapsed time and counts stay.
  SetStateRecursive(this, kTimeSourceInitial);
  m_repetitionsRemaining = m_repetitions;
  m_elapsed = 0;
  m_repetitionsCompleted = 0;
}

// Gives the stored period, after clipping and truncation: 2.7 frames reads back as 2.
double CConfigurableTimeSource::GetPeriod() const {
  return m_units == kTimeSourceFrames ? double(m_period) : double(m_period) / kMicrosPerSecond;
}

double CConfigurableTimeSource::GetTimeRemaining() const {
  // Overshoot is cut to 0. After an early firing m_elapsed is negative, so the result can exceed
  // the period: 100 - (-70) = 170.
  const double left = double(std::max<int64_t>(m_period - m_elapsed, 0));
  return m_units == kTimeSourceFrames ? left : left / kMicrosPerSecond;
}

// ---- roots and the update ----

CTimeSource* TimeSource_GetRoot(int32_t id) {
  // Called here as well because initializers in other files may ask for a root before g_rootsMade
  // is set.
  MakeRoots();
  return (id >= 0 && id < 3) ? g_roots[id] : nullptr;
}

// The game root is left out: it takes g_DeltaTime in Events_TimeSources instead.
void TimeSource_FrameElapsed(int64_t microseconds) {
  TimeSource_GetRoot(kTimeSourceGlobal)->Update(microseconds);
  TimeSource_GetRoot(kTimeSourceCallLaterRoot)->Update(microseconds);
}

void Events_TimeSources() {
  CTimeSource* global = TimeSource_GetRoot(kTimeSourceGlobal);
  CTimeSource* game = TimeSource_GetRoot(kTimeSourceGame);
  CTimeSource* later = TimeSource_GetRoot(kTimeSourceCallLaterRoot);
  // All three trees receive their time before the first callback runs, so a callback that looks at
  // a source in another tree finds it up to date.
  CTimeSource::Propagate(global);
  CTimeSource::Propagate(later);
  game->m_pending += g_DeltaTime;
  CTimeSource::Propagate(game);
  CTimeSource::Tick(global);
  CTimeSource::Tick(later);
  CTimeSource::Tick(game);
}

void TimeSource_FreeAll() {
  for (int32_t id = 0; id < 3; ++id) {
    CTimeSource* root = TimeSource_GetRoot(id);
    // The roots themselves stay, so their ids and pointers remain valid.
    root->RemoveChild(root);
    // Time left over here would otherwise go to sources created later.
    root->m_pending = 0;
  }
  // The game root may have been paused or stopped and must be active for new sources.
  static_cast<CStatefulTimeSource*>(TimeSource_GetRoot(kTimeSourceGame))->m_state = kTimeSourceActive;
}

CTimeSource* TimeSource_Find(int32_t id) {
  // The call-later tree is not searched, so the id of such a source gives null here.
  for (int32_t root : {kTimeSourceGlobal, kTimeSourceGame}) {
    CTimeSource* found = CTimeSource::FindById(TimeSource_GetRoot(root), id);
    if (found == nullptr) continue;
    CConfigurableTimeSource* c = AsConfigurable(found);
    // A marked source stays in the tree until the next Tick but already counts as gone.
    if (c != nullptr && c->m_markedForRemoval) return nullptr;
    return found;
  }
  return nullptr;
}

int32_t TimeSource_CountScriptSources() {
  int32_t count = 0;
  // Includes the call-later tree and sources that are marked but not yet removed.
  for (int32_t id = 0; id < 3; ++id) CTimeSource::CountAll(TimeSource_GetRoot(id), &count);
  return count - 3;
}
