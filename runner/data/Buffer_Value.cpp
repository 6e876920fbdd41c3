// Buffer_Value: value records in byte buffers and the saving and loading of the global variables.
#include "data/Buffer_Value.h"

#include <algorithm>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Variable_Access.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"

namespace {

void WriteNumber(IBuffer* b, int32_t type, double d) { b->WriteNumber(type, d); }

void WriteInt64Bits(IBuffer* b, int64_t bits) {
  RValue v;
  RValue_InitInt64(&v, bits);
  b->Write(eBuffer_U64, &v);
}

// Reads n raw bytes of a numeric type; false past the end.
bool ReadRaw(IBuffer* b, int32_t type, RValue* out) {
  RValue_InitUndefined(out);
  const int32_t rc = b->Read(type, out);
  return rc == kBufferOk;
}

// The most elements an array record can hold in what is left of the buffer (4 bytes at least each).
int64_t MostElements(const IBuffer* b) {
  const int64_t left = b->m_Type == eBuffer_Wrap ? b->m_Size : int64_t{b->m_Size} - b->m_Position;
  return std::max<int64_t>(left, 0) / 4;
}

bool HoldsObject(const RValue* slot) {
  return slot != nullptr && RValue_GetKind(slot) == kKindStruct && slot->pObj != nullptr;
}

// A member the runner keeps on the global object for itself, no script's global: the object
// container ("ObjectContainer"), the root of everything the engine holds outside script values.
// A save does not write it and a load never replaces it.
bool RunnersOwn(const RValue* slot) {
  return HoldsObject(slot) && g_ObjectContainer != nullptr && slot->pObj == g_ObjectContainer;
}

// A method a load leaves in place when the save could not keep the variable's value (the constructor
// values the runner makes for scripts among them): code, not state.
bool HoldsMethod(const RValue* slot) { return HoldsObject(slot) && slot->pObj->IsMethod(); }

bool ReadValue(RValue* value, IBuffer* b, int32_t depth) {
  RValue_InitUndefined(value);
  value->v64 = 0;
  RValue raw;
  if (!ReadRaw(b, eBuffer_S32, &raw)) return false;
  const uint32_t kind = static_cast<uint32_t>(raw.v32) & kRValueKindMask;
  switch (kind) {
    case kKindNumber:
    case kKindBool: {
      RValue d;
      if (!ReadRaw(b, eBuffer_F64, &d)) return false;
      value->val = d.val;
      value->kind = kind;
      return true;
    }
    case kKindString: {
      char* text = b->ReadString();
      if (text == nullptr) return false;
      Code_InitString(value, text);
      MemoryManager::Free(text);
      return true;
    }
    case kKindArray: {
      RValue_MakeArray(value);
      const int32_t count = b->ReadInt32Value();
      // A count the rest of the buffer cannot hold, or nesting past the limit, is a damaged record.
      if (count < 0 || count > MostElements(b) || depth >= kValueRecordMaxDepth) return false;
      RefDynamicArrayOfRValue* array = value->pRefArray;
      if (count > 0 && !array->Grow(count)) return false;
      for (int32_t i = 0; i < count; ++i)
        if (!ReadValue(array->GetItem(i), b, depth + 1)) return false;
      return true;
    }
    case kKindPtr:
    case kKindInt64:
    case kKindRef: {
      RValue bits;
      if (!ReadRaw(b, eBuffer_U64, &bits)) return false;
      value->v64 = bits.v64;
      value->kind = kind;
      return true;
    }
    case kKindInt32:
      value->v32 = b->ReadInt32Value();
      value->kind = kKindInt32;
      return true;
    case kKindUndefined:
    case kKindStruct:
    case kKindVec3:
    case kKindVec4:
    case kKindVec44:
    case kKindAccessor:
    case kKindNull:
    case kKindIterator:
    case kKindUnset:
      value->kind = kind;
      return true;
    default:
      // No such kind: the record is damaged; the value stays undefined.
      return false;
  }
}

}  // namespace

void RValue_WriteToBuffer(const RValue* value, IBuffer* b) {
  const uint32_t kind = RValue_GetKind(value);
  WriteNumber(b, eBuffer_U32, kind);
  switch (kind) {
    case kKindNumber:
    case kKindBool:
      WriteNumber(b, eBuffer_F64, value->val);
      break;
    case kKindString:
      b->WriteString(RValue_StringText(value));
      break;
    case kKindArray: {
      const RefDynamicArrayOfRValue* array = value->pRefArray;
      const int32_t count = array != nullptr ? array->GetLength() : 0;
      WriteNumber(b, eBuffer_S32, count);
      for (int32_t i = 0; i < count; ++i) RValue_WriteToBuffer(&array->m_items[i], b);
      break;
    }
    case kKindPtr:
      // An address of this run means nothing to the run that loads it (which drops it): the field
      // is written as 0, so a save carries no process addresses and the same game saves the same bytes.
      WriteInt64Bits(b, 0);
      break;
    case kKindInt64:
    case kKindRef:
      WriteInt64Bits(b, value->v64);
      break;
    case kKindInt32:
      WriteNumber(b, eBuffer_S32, value->v32);
      break;
    default:
      break;
  }
}

bool RValue_ReadFromBuffer(RValue* value, IBuffer* buffer) { return ReadValue(value, buffer, 0); }

// Globals are the global object's members named by the global-name table, in its order.
void Variable_SaveGlobals(IBuffer* b) {
  const int32_t count = Variable_GlobalNameCount();
  WriteNumber(b, eBuffer_S32, count);
  TdObjectBase* global = GC_GetGlobalObject();
  for (int32_t i = 0; i < count; ++i) {
    const RValue* slot = global != nullptr ? global->GetSlotForRead(kFirstUserVariableId + i) : nullptr;
    RValue unset;
    RValue_InitUnset(&unset);
    unset.flags = 0;
    RValue_WriteToBuffer(slot != nullptr && !RunnersOwn(slot) ? slot : &unset, b);
  }
  int32_t length = 0;
  const uint8_t* flags = Variable_GlobalFlags(&length);
  WriteNumber(b, eBuffer_S32, length);
  for (int32_t i = 0; i < length; ++i) WriteNumber(b, eBuffer_S32, flags[i]);
}

bool Variable_LoadGlobals(IBuffer* b) {
  const int32_t count = b->ReadInt32Value();
  if (count != Variable_GlobalNameCount()) {
    Code_ReportError("Save game format has changed");
    return false;
  }
  TdObjectBase* global = GC_GetGlobalObject();
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    RValue value;
    ok = RValue_ReadFromBuffer(&value, b);
    const int32_t id = kFirstUserVariableId + i;
    const RValue* held = global != nullptr ? global->GetSlot(id) : nullptr;
    // Saves of earlier runs hold the runner's own members too: whatever they say, those stay.
    if (global != nullptr && RValue_GetKind(&value) != kKindUnset && !RunnersOwn(held)) {
      if (RValue_RestorableFromSave(&value)) {
        Variable_SetGlobal(id, kNoArrayIndex, &value);
      } else if (!HoldsMethod(held)) {
        // The record stands for an empty reference: the state before the load does not stay.
        RValue undefined;
        RValue_InitUndefined(&undefined);
        Variable_SetGlobal(id, kNoArrayIndex, &undefined);
      }
    }
    RValue_FreeIfManaged(&value);
  }
  if (!ok) return false;
  int32_t length = b->ReadInt32Value();
  if (length < 0 || length > MostElements(b)) return false;
  uint8_t* flags = length > 0 ? static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(length), "data/Buffer_Value.cpp",
                                                                           __LINE__, true))
                              : nullptr;
  for (int32_t i = 0; i < length; ++i) {
    RValue v;
    RValue_InitUndefined(&v);
    b->Read(eBuffer_S32, &v);
    flags[i] = Code_GetArgReal(&v, 0) > 0.5 ? 1 : 0;
    RValue_FreeIfManaged(&v);
  }
  Variable_SetGlobalFlags(flags, length);
  MemoryManager::Free(flags);
  return true;
}

bool RValue_RestorableFromSave(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case kKindPtr:
    case kKindStruct:
    case kKindAccessor:
    case kKindIterator:
    case kKindVec3:
    case kKindVec4:
    case kKindVec44:
      return false;  // the payload is an address of the saving run, or nothing
    default:
      return true;
  }
}

bool Variable_CheckSavedGlobals(IBuffer* b) {
  const int32_t count = b->ReadInt32Value();
  if (count != Variable_GlobalNameCount()) {
    Code_ReportError("Save game format has changed");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    RValue value;
    const bool ok = RValue_ReadFromBuffer(&value, b);
    RValue_FreeIfManaged(&value);
    if (!ok || b->m_Position > b->m_UsedSize) return false;
  }
  if (int64_t(b->m_Position) + 4 > b->m_UsedSize) return false;
  const int32_t length = b->ReadInt32Value();
  if (length < 0 || int64_t(b->m_Position) + int64_t(length) * 4 > b->m_UsedSize) return false;
  b->m_Position += length * 4;
  return true;
}
