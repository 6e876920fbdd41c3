// Rollback_StateDiff: the sync test's report of how a re-simulated state differs from the state saved
// when the frame first ran: the first differing byte, frame numbers and lengths, then a field-by-field
// and member-by-member comparison of the two instance lists on the debug console (base value first).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/Object_Class.h"

class RefDynamicArrayOfRValue;

class Rollback_StateDiff {
 public:
  void Report(const uint8_t* base, int32_t baseLength, const uint8_t* rollback, int32_t rollbackLength);

  void CompareValues(int32_t position, const char* objectName, const std::string& label, const RValue* base,
                     const RValue* rollback);
  void CompareMembers(int32_t position, const char* objectName, const std::string& label, MemberMap* base,
                      MemberMap* rollback);
  void CompareObjects(int32_t position, const char* objectName, const std::string& label, TdObjectBase* base,
                      TdObjectBase* rollback);
  void CompareArrays(int32_t position, const char* objectName, const std::string& label,
                     RefDynamicArrayOfRValue* base, RefDynamicArrayOfRValue* rollback);
  void CompareCurves(int32_t position, const char* objectName, const std::string& label, TdObjectBase* base,
                     TdObjectBase* rollback);
  void CompareCurveChannels(int32_t position, const char* objectName, const std::string& label, TdObjectBase* base,
                            TdObjectBase* rollback);
  void CompareCurvePoints(int32_t position, const char* objectName, const std::string& label, TdObjectBase* base,
                          TdObjectBase* rollback);
  void CompareInts(int32_t position, const char* objectName, const char* label, int32_t base, int32_t rollback);
  void CompareUnsigned(int32_t position, const char* objectName, const char* label, uint32_t base, uint32_t rollback);
  void CompareFloats(int32_t position, const char* objectName, const char* label, float base, float rollback);
  void CompareStrings(int32_t position, const char* objectName, const char* label, const char* base,
                      const char* rollback);
  void CompareRaw64(int32_t position, const char* objectName, const char* label, uint64_t base, uint64_t rollback);

 private:
  // CompareValues with the slots that identify the values in seen given apart from the values.
  void CompareKeyed(int32_t position, const char* objectName, const std::string& label, const void* baseKey,
                    const RValue* base, const void* rollbackKey, const RValue* rollback);

  std::unordered_set<const void*> m_seen;  // value slots compared, of both states
};
