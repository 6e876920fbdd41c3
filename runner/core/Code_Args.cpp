// Code_Args: builtin argument readers and the runner memory routines.
#include "core/Code_Args.h"

#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Scratch.h"
#include "core/Memory_Manager.h"
#include "core/Value_Seams.h"
#include "core/Value_Text.h"

namespace {

// Turns the RValue arguments of a builtin call into plain C++ values. The public number readers
// pick an element and hand it to a Read function, which switches on the masked kind, reads numeric
// payloads directly and sends structs and digit-led strings through ReadConverted. A kind that no
// case accepts is reported under the name of g_pCurrentBuiltin, and the reader then returns its
// fallback. Conversions, callability and object kinds are settled through the g_ValueSeams hooks,
// while built text and method values are left in scratch memory.
constexpr const char* kSourcePath = "core/Code_Args.cpp";
constexpr int32_t kArgTextFirstBytes = 64;

// Falls back to a fixed text when no builtin is current or its record has no name, so the %s in a
// report never receives null.
const char* BuiltinName() {
  return g_pCurrentBuiltin != nullptr && g_pCurrentBuiltin->name != nullptr ? g_pCurrentBuiltin->name : "<unknown>";
}

void ReportType(const RValue* arg, int32_t index, const char* expecting) {
  Code_ReportError("%s argument %d incorrect type (%s) %s", BuiltinName(), index + 1, RValue_KindName(arg), expecting);
}

// Looks at the first character only: "12abc" passes, while "-5", ".5", " 5" and an empty text do
// not.
bool StartsWithDigit(const RValue* v) {
  const char* t = RValue_StringText(v);
  return t != nullptr && t[0] >= '0' && t[0] <= '9';
}

// t[1] is read only once t[0] is known to be '-', so a one-character text is not read past its
// terminator. "-5" passes; "-" and "-.5" do not.
bool StartsWithMinusDigit(const RValue* v) {
  const char* t = RValue_StringText(v);
  return t != nullptr && t[0] == '-' && t[1] >= '0' && t[1] <= '9';
}

// A struct, or a string that begins with a digit, goes through the property protocol's
// number conversion and is read again by the same reader.
template <typename T, typename Reader>
T ReadConverted(const RValue* arg, int32_t index, bool int64Flag, Reader reader) {
  RValue number;
  RValue_InitUndefined(&number);
  g_ValueSeams.toNumber(&number, arg, int64Flag);
  // The destructor runs after the reader has computed its result, and also when the reader leaves
  // by an exception, so the converted value is released on both paths.
  struct Release {
    RValue* v;
    ~Release() { RValue_FreeIfManaged(v); }
  } release{&number};
  return reader(&number, index);
}

// Readers work on one value; the public forms index into the argument array.
double ReadReal(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      return v->val;
    case kKindInt32:
    case kKindRef:
      return v->v32;
    case kKindInt64:
      // A double holds integers exactly up to 2^53, so an int64 of 9007199254740993 reads as
      // 9007199254740992.
      return static_cast<double>(v->v64);
    case kKindStruct:
      return ReadConverted<double>(v, index, false, ReadReal);
    case kKindString:
      if (StartsWithDigit(v)) return ReadConverted<double>(v, index, false, ReadReal);
      break;
    default:
      break;
  }
  ReportType(v, index, "expecting a Number");
  return 0.0;
}

float ReadFloat(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      return static_cast<float>(v->val);
    case kKindInt32:
    case kKindRef:
      return static_cast<float>(v->v32);
    case kKindInt64:
      return static_cast<float>(v->v64);
    case kKindStruct:
      return ReadConverted<float>(v, index, false, ReadFloat);
    case kKindString:
      // A minus sign before a digit is accepted here too, so "-2.5" is converted; the other number
      // readers take only a leading digit.
      if (StartsWithDigit(v) || StartsWithMinusDigit(v)) return ReadConverted<float>(v, index, false, ReadFloat);
      break;
    default:
      break;
  }
  ReportType(v, index, "expecting a Number");
  return 0.0f;
}

int32_t ReadInt32(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      // The low 32 bits of the int64 are kept, so 4294967297 gives 1 rather than being clamped.
      // The steps through unsigned types make that wrap explicit.
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(v->val))));
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
      // One read serves all three kinds: only the low half of v64 survives the cast, so whatever
      // the upper half holds for a 32-bit kind has no effect.
      return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case kKindStruct:
      return ReadConverted<int32_t>(v, index, false, ReadInt32);
    case kKindString:
      if (StartsWithDigit(v)) return ReadConverted<int32_t>(v, index, false, ReadInt32);
      break;
    default:
      break;
  }
  ReportType(v, index, "expecting a Number");
  return 0;
}

uint32_t ReadUInt32(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      // Negative reals go through int32 and wrap, so -1 becomes 4294967295. Others go through
      // int64, which leaves room for values above the int32 range such as 3000000000.
      if (v->val < 0) return static_cast<uint32_t>(Real_TruncToInt32(v->val));
      return static_cast<uint32_t>(static_cast<uint64_t>(Real_TruncToInt64(v->val)));
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
      return static_cast<uint32_t>(v->v64);
    case kKindStruct:
      return ReadConverted<uint32_t>(v, index, false, ReadUInt32);
    case kKindString:
      if (StartsWithDigit(v)) return ReadConverted<uint32_t>(v, index, false, ReadUInt32);
      break;
    default:
      break;
  }
  ReportType(v, index, "expecting a Number");
  return 0;
}

int64_t ReadInt64(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      return Real_TruncToInt64(v->val);
    case kKindInt32:
    case kKindRef:
      // Widened from v32 so that the sign is extended: -1 stays -1 whatever the upper half of the
      // payload holds.
      return v->v32;
    case kKindInt64:
      return v->v64;
    case kKindStruct:
      // This reader alone passes true for int64Flag, here and for strings.
      return ReadConverted<int64_t>(v, index, true, ReadInt64);
    case kKindString:
      if (StartsWithDigit(v)) return ReadConverted<int64_t>(v, index, true, ReadInt64);
      break;
    default:
      break;
  }
  ReportType(v, index, "expecting a Number");
  return 0;
}

}  // namespace

// __LINE__ expands here, so the memory manager is given this position for every caller, not the
// caller's own.
void* Code_Alloc(size_t size) { return MemoryManager::Alloc(size, kSourcePath, __LINE__, false); }
void Code_Free(void* block) { MemoryManager::Free(block); }
void* Code_Realloc(void* block, size_t size) { return MemoryManager::Realloc(block, size, kSourcePath, __LINE__); }

// The index both selects the element and numbers it in reports. None of these forms checks it
// against an argument count, so the caller must know that the element exists.
double Code_GetArgRealAny(const RValue* args, int32_t index) { return ReadReal(&args[index], index); }
float Code_GetArgFloatAny(const RValue* args, int32_t index) { return ReadFloat(&args[index], index); }
int32_t Code_GetArgInt32Any(const RValue* args, int32_t index) { return ReadInt32(&args[index], index); }
uint32_t Code_GetArgUInt32Any(const RValue* args, int32_t index) { return ReadUInt32(&args[index], index); }
int64_t Code_GetArgInt64Any(const RValue* args, int32_t index) { return ReadInt64(&args[index], index); }

bool Code_GetArgBoolAny(const RValue* args, int32_t index) {
  const RValue* v = &args[index];
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
      // The threshold is 0.5, not zero: 0.5 and -1 are false, 0.6 is true, and NaN is false
      // because the comparison fails.
      return v->val > 0.5;
    case kKindBool:
      return v->val != 0.0;  // NaN counts as true
    case kKindPtr:
    case kKindStruct:
      return v->ptr != nullptr;
    case kKindInt32:
    case kKindRef:
      return v->v32 > 0;
    case kKindInt64:
      return v->v64 > 0;
    case kKindUndefined:
      return false;
    default:
      // Strings and arrays end here: unlike the number readers, this one converts no text.
      ReportType(v, index, "expecting a Boolean");
      return false;
  }
}

const char* Code_GetArgString(const RValue* args, int32_t index) { return Code_GetValueString(&args[index], index); }

// A string argument yields its own text without a copy; other printable kinds are rendered into a
// heap buffer and then copied to scratch memory. The caller therefore must not free the result.
const char* Code_GetValueString(const RValue* v, int32_t index) {
  switch (v->kind & kRValueKindMask) {
    case kKindString:
      return RValue_GetStringText(v);
    case kKindNumber:
    case kKindArray:
    case kKindPtr:
    case kKindUndefined:
    case kKindStruct:
    case kKindInt32:
    case kKindInt64:
    case kKindBool:
    case kKindRef: {
      char* start = static_cast<char*>(Code_Alloc(kArgTextFirstBytes));
      start[0] = 0;
      char* pos = start;
      int32_t capacity = kArgTextFirstBytes;
      // Holds the address of start rather than its value, because RValue_AppendText gets &start
      // and may replace the block; the destructor then frees the current one.
      struct Temp {
        char** p;
        ~Temp() { Code_Free(*p); }
      } temp{&start};
      RValue_AppendText(&pos, &start, &capacity, v);
      // Measured after the append, when both pointers refer to the final block. For the text "12"
      // the length is 2 and three bytes are copied, terminator included.
      size_t length = static_cast<size_t>(pos - start);
      char* scratch = static_cast<char*>(ScratchMemory_Alloc(length + 1));
      std::memcpy(scratch, start, length + 1);
      return scratch;
    }
    default:
      ReportType(v, index, "expecting a String");
      return g_EmptyText;
  }
}

// A null result is ambiguous: it is returned after a report, but also for a pointer argument that
// is itself null.
void* Code_GetArgPointer(const RValue* args, int32_t index) {
  const RValue* v = &args[index];
  if ((v->kind & kRValueKindMask) == kKindPtr) return v->ptr;
  ReportType(v, index, "expecting a Pointer");
  return nullptr;
}

// Takes no bool, struct or string, and converts nothing through the hooks. The fallback -1 is also
// what a numeric argument of -1 gives, so the result alone does not show a failure.
int64_t Code_GetArgNumberOrPointer(const RValue* args, int32_t index) {
  const RValue* v = &args[index];
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
      return Real_TruncToInt64(v->val);
    case kKindPtr:
    case kKindInt64:
      return v->v64;
    case kKindInt32:
    case kKindRef:
      return v->v32;
    default:
      ReportType(v, index, "expecting a Number or Pointer");
      return -1;
  }
}

TdObjectBase* Code_GetArgStruct(const RValue* args, int32_t index) {
  const RValue* v = &args[index];
  // The null test must come before objectKind, which is handed the object. Instances can carry the
  // struct kind as well, so the object's own kind decides.
  if ((v->kind & kRValueKindMask) == kKindStruct && v->pObj != nullptr &&
      g_ValueSeams.objectKind(v->pObj) != kObjectKindInstance)
    return v->pObj;
  ReportType(v, index, "needs to be a struct");
  return nullptr;
}

RefDynamicArrayOfRValue* Code_GetArgArray(const RValue* args, int32_t index, bool write) {
  const RValue* v = &args[index];
  if ((v->kind & kRValueKindMask) != kKindArray) {
    Code_ReportError("%s :: argument %d is not an array", BuiltinName(), index);
    return nullptr;
  }
  RefDynamicArrayOfRValue* array = v->pRefArray;
  // Immutability matters only to callers that will write. A null array skips the test and is
  // returned without a report.
  if (write && array != nullptr && g_ValueSeams.arrayIsImmutable(array)) {
    Code_ReportError("%s :: argument %d cannot be an immutable array", BuiltinName(), index);
    return nullptr;
  }
  return array;
}

const RValue* Code_GetArgCallable(const RValue* args, int32_t index, CInstance* self, CInstance* other) {
  const RValue* v = &args[index];
  if (g_ValueSeams.codeIsCallable(v)) {
    switch (v->kind & kRValueKindMask) {
      case kKindNumber:
      case kKindInt32:
      case kKindInt64:
      case kKindBool: {
        // The method value outlives this call in scratch memory, so the caller gets a pointer in
        // both cases: to this value for a function index, or to its own argument otherwise.
        auto* method = static_cast<RValue*>(ScratchMemory_Alloc(sizeof(RValue)));
        RValue_InitUndefined(method);
        g_ValueSeams.methodFromFunctionIndex(method, self, other, RValue_ToInt32(v));
        return method;
      }
      default:
        return v;
    }
  }
  Code_ReportArgNotCallable(index);
  return nullptr;
}

// Code_GetArgCallee reports through this too, so both ways of taking a callable give the same
// message.
void Code_ReportArgNotCallable(int32_t index) {
  Code_ReportError("%s :: argument %d is neither a method or a function", BuiltinName(), index);
}
