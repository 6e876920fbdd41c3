// AnimCurve_Rollback: animation curves, channels and points as the rollback state reads, makes
// and fills them.
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/AnimCurve_Function.h"
#include "net/rollback/Rollback_Serialize.h"

namespace {

// The caller must pass a non-null curve, since neither the pointer nor the kind is checked here.
// The channel list is copied as pointers, null entries included; the channels' own contents are
// read by ReadChannel.
void ReadCurve(TdObjectBase* object, RollbackCurve* out) {
  const auto* curve = static_cast<const CAnimCurve*>(object);
  // A string can't be built from a null pointer, so an unnamed curve is given empty text.
  out->name = curve->m_name != nullptr ? curve->m_name : "";
  out->fromGameData = curve->m_fromGameData;
  out->channels.assign(curve->m_channels, curve->m_channels + curve->m_channelCount);
}

void ReadChannel(TdObjectBase* object, RollbackCurveChannel* out) {
  const auto* channel = static_cast<const CAnimCurveChannel*>(object);
  out->name = channel->m_name != nullptr ? channel->m_name : "";
  out->curveType = channel->m_type;
  out->iterations = channel->m_iterations;
  out->points.assign(channel->m_points, channel->m_points + channel->m_pointCount);
}

// The point's six values in its own order: position, value, the handle before, the handle after.
void ReadPoint(TdObjectBase* object, RollbackCurvePoint* out) {
  const auto* point = static_cast<const CCurvePoint*>(object);
  // This order is shared with WritePoint, which puts values[2] back into m_inX, for example.
  // Change both together.
  const float values[6] = {point->m_posx, point->m_value, point->m_inX, point->m_inY, point->m_outX, point->m_outY};
  for (int i = 0; i < 6; ++i) out->values[i] = values[i];
}

// A curve has to come from the table to get a slot, while channels and points are plain objects
// reached through their owners.
TdObjectBase* CreateCurve() { return CAnimCurveManager::CreateCurve(); }
TdObjectBase* CreateChannel() { return new CAnimCurveChannel(); }
TdObjectBase* CreatePoint() { return new CCurvePoint(); }

// Only objects of the curve kinds are filled: the state names a kind for each, and the reader made
// them through the entries above.
void WriteCurve(TdObjectBase* object, const RollbackCurve& in) {
  if (object == nullptr || object->m_kind != kObjAnimCurve) return;
  auto* curve = static_cast<CAnimCurve*>(object);
  curve->SetName(in.name.c_str());
  curve->m_fromGameData = in.fromGameData;
  std::vector<CAnimCurveChannel*> channels;
  // Null entries and objects of other kinds are dropped and the rest close up: A, null, B becomes
  // A, B, so B moves from position 2 to 1. Each referenced object must already exist, because its
  // kind is read here.
  for (TdObjectBase* c : in.channels)
    if (c != nullptr && c->m_kind == kObjAnimCurveChannel) channels.push_back(static_cast<CAnimCurveChannel*>(c));
  // The vector dies when this function returns, so SetChannels must copy the list and not keep the
  // pointer.
  curve->SetChannels(channels.data(), int32_t(channels.size()));
}

void WriteChannel(TdObjectBase* object, const RollbackCurveChannel& in) {
  if (object == nullptr || object->m_kind != kObjAnimCurveChannel) return;
  auto* channel = static_cast<CAnimCurveChannel*>(object);
  channel->SetName(in.name.c_str());
  channel->m_type = in.curveType;
  channel->m_iterations = in.iterations;
  std::vector<CCurvePoint*> points;
  for (TdObjectBase* p : in.points)
    if (p != nullptr && p->m_kind == kObjAnimCurvePoint) points.push_back(static_cast<CCurvePoint*>(p));
  // The points are filtered as a curve's channels are, keeping their order, and SetPoints takes
  // its own copy of the list.
  channel->SetPoints(points.data(), int32_t(points.size()));
}

void WritePoint(TdObjectBase* object, const RollbackCurvePoint& in) {
  if (object == nullptr || object->m_kind != kObjAnimCurvePoint) return;
  auto* point = static_cast<CCurvePoint*>(object);
  point->m_posx = in.values[0];
  point->m_value = in.values[1];
  point->m_inX = in.values[2];
  point->m_inY = in.values[3];
  point->m_outX = in.values[4];
  point->m_outY = in.values[5];
  // The fields are assigned directly, so the change has to be announced after the last one;
  // otherwise a channel could go on using samples built from the old values.
  point->MarkChanged();
}

}  // namespace

void AnimCurve_InstallRollbackNeighbours() {
  // The entries are matched by position. The three Create functions share one signature, so
  // swapping two of them would still compile and make objects of the wrong kind.
  g_RollbackCurveNeighbours = {ReadCurve,  ReadChannel,  ReadPoint,    CreateCurve, CreateChannel,
                               CreatePoint, WriteCurve, WriteChannel, WritePoint};
}
