// The debugger's instance reply: command 7 for 1,000 instances of 20 variables each (the whole
// instance record with the builtin variables read through their getters, then the instance's own
// variables), against writing the same values with IBuffer::Write in a plain loop; the ratio is
// printed at the end (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "ratio_reporter.h"
#include "room/Room_Class.h"
#include "vm/Debug_Request.h"
#include "vm/Debug_Values.h"
#include "vm/VM_Exec.h"

namespace {

constexpr int32_t kInstances = 1000;
constexpr int32_t kVariables = 20;

struct Setup {
  Setup() {
    MemoryManager::Start();
    VM_Install();
    ObjectModel_InstallValueSeams();
    BuiltinVar_ClearTable();
    BuiltinVar_RegisterInstanceVariables();
    room = new CRoom();
    Run_Room = room;
    for (int32_t v = 0; v < kVariables; ++v) names.push_back("bench_var_" + std::to_string(v));
    for (int32_t i = 0; i < kInstances; ++i) {
      CInstance* inst = room->AddInstance(float(i), float(2 * i), -1);
      for (int32_t v = 0; v < kVariables; ++v) inst->AddReal(names[size_t(v)].c_str(), i * 100 + v, 0);
      instances.push_back(inst);
    }
    // The request: the count and the ids.
    std::vector<uint32_t> words = {uint32_t(kInstances)};
    for (CInstance* inst : instances) words.push_back(uint32_t(inst->m_id));
    request.assign(reinterpret_cast<const uint8_t*>(words.data()),
                   reinterpret_cast<const uint8_t*>(words.data()) + words.size() * 4);
    buffer = Buffer_Get(Buffer_Create(1 << 20, 1, 1));
  }
  CRoom* room;
  std::vector<std::string> names;
  std::vector<CInstance*> instances;
  std::vector<uint8_t> request;
  IBuffer* buffer;
};

Setup& TheSetup() {
  static Setup* s = new Setup();
  return *s;
}

void BM_InstanceReply(benchmark::State& state) {
  Setup& s = TheSetup();
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    reply.clear();
    DebugReader request(s.request.data(), int32_t(s.request.size()));
    Debug_WriteRequestReply(7, reply, request);
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["bytes"] = double(reply.size());
}

// The same values, each written with IBuffer::Write: per instance its id, the presence word, the
// 79 words of the record (the fields as the instance holds them), the sequence value's kind and
// the variable count, then per variable its id, name, kind and number.
void BM_InstanceReplyByHand(benchmark::State& state) {
  Setup& s = TheSetup();
  IBuffer* b = s.buffer;
  RValue v;
  RValue_InitReal(&v, 0);
  const auto u32 = [&](double d) {
    v.val = d;
    b->Write(eBuffer_U32, &v);
  };
  const auto f32 = [&](double d) {
    v.val = d;
    b->Write(eBuffer_F32, &v);
  };
  for (auto _ : state) {
    b->Seek(0, 0);
    u32(kInstances);
    for (CInstance* inst : s.instances) {
      u32(inst->m_id);
      u32(1);
      u32(inst->m_id);
      u32(inst->i_objectindex);
      for (float f : {inst->i_x, inst->i_y, inst->i_direction, inst->i_friction, inst->i_gravity, inst->i_gravitydir,
                      inst->i_hspeed, inst->i_vspeed, inst->i_speed, inst->i_xprevious, inst->i_yprevious})
        f32(f);
      u32(inst->i_spriteindex);
      for (float f : {inst->i_imagealpha, inst->i_imageangle}) f32(f);
      u32(inst->i_imageblend);
      f32(inst->i_imageindex);
      u32(0);
      for (float f : {inst->i_imagespeed, inst->i_imagescalex, inst->i_imagescaley}) f32(f);
      for (int32_t a = 0; a < kAlarmCount; ++a) u32(inst->GetAlarm(a));
      u32(inst->GetPathIndex());
      for (float f : {inst->GetPathPosition(), inst->GetPathPositionPrevious()}) f32(f);
      u32(inst->GetPathEndAction());
      for (float f : {inst->GetPathScale(), inst->GetPathSpeed(), inst->GetPathOrientation(), inst->i_xstart,
                      inst->i_ystart})
        f32(f);
      u32(0);
      f32(inst->i_depth);
      u32(1);
      u32(inst->i_maskindex);
      u32(0);
      for (int k = 0; k < 4; ++k) f32(inst->i_bbox[k]);
      for (int k = 0; k < 4; ++k) f32(0);
      for (int k = 0; k < 18; ++k) u32(0);
      u32(inst->GetTimelineIndex());
      u32(0);
      f32(inst->GetTimelineSpeed());
      f32(inst->GetTimelinePosition());
      u32(0);
      u32(kKindUndefined);
      u32(kVariables);
      for (int32_t k = 0; k < kVariables; ++k) {
        v.val = -1;
        b->Write(eBuffer_S32, &v);
        RValue name;
        Code_InitStringConst(&name, s.names[size_t(k)].c_str());
        b->Write(eBuffer_String, &name);
        RValue_FreeIfManaged(&name);
        u32(0);
        v.val = inst->m_id * 100 + k;
        b->Write(eBuffer_F64, &v);
      }
    }
    benchmark::DoNotOptimize(b->m_pData);
  }
  state.counters["bytes"] = double(b->m_Position);
}

BENCHMARK(BM_InstanceReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstanceReplyByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_InstanceReply", "BM_InstanceReplyByHand"))
    PrintRatio("command 7 over 1,000 instances of 20 variables / IBuffer::Write by hand", *ratio, 2);
  benchmark::Shutdown();
  return 0;
}
