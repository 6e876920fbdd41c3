// DS_TextFormat: byte stream, value encodings in every version, and the list and map
// records including the compact map text.
#include "library/DS_TextFormat.h"

#include <algorithm>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "library/DS_GCProxy.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"

namespace {

// Converts containers to hex text and back through a byte stream. A record starts with a tag and
// its counts, followed by values that each begin with their kind. On reading, the tag is checked
// and picks the value encoding, and counts are cut to what the remaining bytes could hold. Writer
// and reader must agree on the order of fields and on the payload of each kind, since nothing in
// the stream marks where a value ends. Maps also accept a second, compact text.
constexpr const char* kSourcePath = "library/DS_TextFormat.cpp";
// Nesting of arrays a reader follows; each level takes at least 8 bytes of text, so a
// damaged text could otherwise recurse as deep as it is long.
constexpr int32_t kMaxArrayDepth = 256;
// The smallest encoded value: its kind int.
constexpr size_t kMinValueBytes = 4;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Arrays whose items are being written: an array met again inside itself is written empty.
thread_local std::vector<const void*> t_arraysBeingWritten;

// An array is on the list only while its own items are written. For a = [1, a] the stream gets
// length 2, the 1, and an inner array of length 0, while one array met twice side by side is
// written in full both times.
void WriteArray(DsByteWriter* stream, const RValue* value) {
  RefDynamicArrayOfRValue* array = value->pRefArray;
  if (array == nullptr ||
      std::find(t_arraysBeingWritten.begin(), t_arraysBeingWritten.end(), array) != t_arraysBeingWritten.end()) {
    stream->WriteInt(0);
    return;
  }
  t_arraysBeingWritten.push_back(array);
  stream->WriteInt(array->m_length);
  for (int32_t i = 0; i < array->m_length; ++i) DS_WriteValue(stream, &array->m_items[i]);
  t_arraysBeingWritten.pop_back();
}

void ReadValueAt(RValue* value, DsByteReader* stream, DsValueMode mode, int32_t depth);

void InitText(RValue* value, const std::vector<char>& text) { Code_InitString(value, text.data()); }

// Fills value with a new array of n items, each read by readItem(item slot); the array is
// on the holder stack while its items are read.
template <class ReadItem>
void ReadArrayItems(RValue* value, int32_t n, ReadItem&& readItem) {
  RValue_MakeArray(value);
  RefDynamicArrayOfRValue* array = value->pRefArray;
  if (!array->Grow(n)) return;  // refused storage: the array stays empty
  // Reading items can create further arrays and strings, so the unfinished array is held as a root
  // until the loop ends; the pop must match this one push.
  GC_PushRoot(array);
  for (int32_t i = 0; i < n; ++i) {
    RValue item;
    RValue_InitUndefined(&item);
    readItem(&item);
    array->m_items[i] = item;  // moved: the new array value's reference goes with it
    if (const uint32_t k = RValue_GetKind(&item); (k == kKindArray || k == kKindStruct) && item.pObj != nullptr)
      GC_WriteBarrier(array, item.pObj);
  }
  GC_PopRoots(1);
}

// n rows, each an int m and m values: an array of n row arrays.
void ReadRows(RValue* value, DsByteReader* stream, DsValueMode mode, int32_t n, int32_t depth) {
  // The sequence 1, x, 1, y with n = 2 becomes [[x], [y]]. Items sit two levels below value, hence
  // depth + 2.
  ReadArrayItems(value, n, [&](RValue* row) {
    const int32_t m = stream->BoundCount(stream->ReadInt(), kMinValueBytes);
    ReadArrayItems(row, m, [&](RValue* item) { ReadValueAt(item, stream, mode, depth + 2); });
  });
}

// value must be initialised on entry, since its old content is freed first. It then stays
// undefined unless a branch below fills it, which is how unknown kinds and arrays at the depth
// limit end.
void ReadValueAt(RValue* value, DsByteReader* stream, DsValueMode mode, int32_t depth) {
  RValue_Free(value);
  RValue_InitUndefined(value);
  // The marks of a kind word are the container's business, never the text's.
  const uint32_t kind = static_cast<uint32_t>(stream->ReadInt()) & kRValueKindMask;
  std::vector<char> text;
  if (mode == kDsValueLegacy) {
    // Each value of this version has both a real and a string after its kind; the real is read
    // only to move past it. The text vector includes its NUL, so a size above 1 means at least one
    // character.
    stream->ReadReal();
    stream->ReadString(&text);
    if (text.size() > 1)
      InitText(value, text);
    else
      Code_InitString(value, nullptr);
    return;
  }
  if (mode == kDsValueX01) {
    switch (kind) {
      case kKindNumber:
        RValue_InitReal(value, stream->ReadReal());
        break;
      case kKindString:
        stream->ReadString(&text);
        InitText(value, text);
        break;
      case kKindArray: {
        // This version stores arrays as rows without exception, so a single row stays nested: 1,
        // 2, x, y gives [[x, y]].
        const int32_t n = stream->BoundCount(stream->ReadInt(), kMinValueBytes);
        if (depth < kMaxArrayDepth) ReadRows(value, stream, mode, n, depth);
        break;
      }
      default:
        break;  // no payload in this version: the value stays undefined
    }
    return;
  }
  switch (kind) {
    case kKindNumber:
      RValue_InitReal(value, stream->ReadReal());
      break;
    case kKindBool:
      value->val = stream->ReadReal();
      value->flags = 0;
      value->kind = kKindBool;
      break;
    case kKindString:
      stream->ReadString(&text);
      InitText(value, text);
      break;
    case kKindPtr:
    case kKindInt64:
    case kKindRef:
      value->v64 = stream->ReadInt64();
      value->flags = 0;
      value->kind = kind;
      break;
    case kKindInt32:
      RValue_InitInt32(value, stream->ReadInt());
      break;
    case kKindUndefined:
      break;
    case kKindArray: {
      int32_t n = stream->BoundCount(stream->ReadInt(), kMinValueBytes);
      if (depth >= kMaxArrayDepth) break;
      if (mode == kDsValueCurrent) {
        ReadArrayItems(value, n, [&](RValue* item) { ReadValueAt(item, stream, mode, depth + 1); });
      } else if (n == 1) {
        // In this version an outer count of 1 means a one-dimensional array: 1, 3, a, b, c gives
        // [a, b, c], while 2, 1, a, 1, b gives [[a], [b]]. An outer count of 0 gives an empty
        // array.
        n = stream->BoundCount(stream->ReadInt(), kMinValueBytes);
        ReadArrayItems(value, n, [&](RValue* item) { ReadValueAt(item, stream, mode, depth + 1); });
      } else {
        ReadRows(value, stream, mode, n, depth);
      }
      break;
    }
    default:
      // No payload is read for an unsupported kind, which matches DS_WriteValue: it writes just
      // the kind word for one.
      DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int32_t>(kind));
      break;
  }
}

bool IsTagOf(int32_t tag, int32_t current) { return tag >= current - 2 && tag <= current; }

// Reads the next value of the stream and hands it to store (raw storage stays untouched).
template <class Store>
void ReadInto(DsByteReader* stream, DsValueMode mode, Store&& store) {
  // The temporary is freed once store returns, so store has to keep a reference of its own.
  RValue value;
  RValue_InitUndefined(&value);
  DS_ReadValue(&value, stream, mode);
  store(&value);
  RValue_Free(&value);
}

// The compact map text: F ':' K ':' V, entries separated by one character.
bool IsFieldEnd(char c) { return c == '\0' || c == ':' || c == ','; }

void ReadCompactField(const char** cursor, bool isString, RValue* out) {
  if (isString) {
    char* text = DS_HexToString(cursor);
    Code_InitString(out, text);
    MemoryManager::Free(text);
    return;
  }
  // The double's bits, most significant byte first; missing low bytes are 0.
  uint64_t bits = 0;
  // The first pair fills the top byte: "3FF0" gives 0x3FF0000000000000, which is 1.0. After eight
  // pairs shift is negative and further pairs are skipped.
  int32_t shift = 56;
  const char* p = *cursor;
  while (!IsFieldEnd(p[0]) && !IsFieldEnd(p[1])) {
    const int hi = HexValue(p[0]), lo = HexValue(p[1]);
    if (shift >= 0) bits |= static_cast<uint64_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)) << shift;
    shift -= 8;
    p += 2;
  }
  while (!IsFieldEnd(*p)) ++p;
  *cursor = p;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  RValue_InitReal(out, d);
}

// Bit 0 of the flag character marks a string key, bit 1 a string value. In "1:6869:3FF0" the flag
// '1' is code 49, so the key is the text "hi" and the value the number 1.0. Each round consumes at
// least the flag, so a damaged text still ends; a missing field reads as an empty string or 0.
void ReadCompactMap(CDS_Map* map, const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const int flag = static_cast<unsigned char>(*p++);
    if (*p != '\0') ++p;  // ':'
    RValue key, value;
    ReadCompactField(&p, (flag & 1) != 0, &key);
    if (*p != '\0') ++p;  // ':'
    ReadCompactField(&p, (flag & 2) != 0, &value);
    map->AppendEntry(CDS_Map::HashKey(&key), &key, &value);
    DS_ReleaseValue(&key);
    DS_ReleaseValue(&value);
    if (*p == '\0') break;
    ++p;  // the separator
  }
}

}  // namespace

// ---- byte stream ----

void DsByteWriter::WriteInt(int32_t v) { m_stream.WriteInt(static_cast<uint32_t>(v)); }
void DsByteWriter::WriteReal(double v) { m_stream.WriteDouble(v); }
void DsByteWriter::WriteInt64(int64_t v) { m_stream.WriteInt64(static_cast<uint64_t>(v)); }
void DsByteWriter::WriteString(const char* text) { m_stream.WriteString(text); }

char* DsByteWriter::ToHex() const {
  char* hex = m_stream.ToHex();
  if (hex != nullptr) return hex;
  // An empty stream still gives a text.
  auto* out = static_cast<char*>(MemoryManager::Alloc(1, kSourcePath, __LINE__, false));
  *out = '\0';
  return out;
}

DsByteReader::DsByteReader(const char* hex) { m_stream.FromHex(hex); }

void DsByteReader::Read(void* out, size_t n) {
  // Bytes that the stream can no longer supply stay 0, so reading past the end gives zeros rather
  // than indeterminate memory.
  std::memset(out, 0, n);
  m_stream.ReadBytes(out, static_cast<int64_t>(n));
}

int32_t DsByteReader::ReadInt() {
  int32_t v;
  Read(&v, sizeof v);
  return v;
}
double DsByteReader::ReadReal() {
  double v;
  Read(&v, sizeof v);
  return v;
}
int64_t DsByteReader::ReadInt64() {
  int64_t v;
  Read(&v, sizeof v);
  return v;
}

void DsByteReader::ReadString(std::vector<char>* text) {
  const int32_t stored = ReadInt();
  // A negative length counts as 0 and an oversized one is cut: 100 stored with 5 bytes left gives
  // 5 characters. The vector gets one more byte for the NUL.
  const size_t n = stored > 0 ? std::min(static_cast<size_t>(stored), Remaining()) : 0;
  text->assign(n + 1, '\0');
  if (n > 0) Read(text->data(), n);
}

// Limits a count from the text before storage is requested for it: with 10 bytes left and 4 bytes
// per item, 1000 becomes 2. When the count is read in the call's argument, Remaining() here
// already excludes it.
int32_t DsByteReader::BoundCount(int32_t count, size_t itemBytes) const {
  if (count <= 0) return 0;
  const size_t most = Remaining() / itemBytes;
  return static_cast<size_t>(count) > most ? static_cast<int32_t>(most) : count;
}

// ---- values ----

void DS_WriteValue(DsByteWriter* stream, const RValue* value) {
  const uint32_t kind = value->kind & kRValueKindMask;
  stream->WriteInt(static_cast<int32_t>(kind));
  switch (kind) {
    case kKindNumber:
    case kKindBool:
      stream->WriteReal(value->val);
      break;
    case kKindString:
      stream->WriteString(RValue_StringText(value));
      break;
    case kKindArray:
      WriteArray(stream, value);
      break;
    case kKindUndefined:
      break;
    case kKindPtr:
    case kKindInt64:
    case kKindRef:
      stream->WriteInt64(value->v64);
      break;
    case kKindInt32:
      stream->WriteInt(value->v32);
      break;
    default:
      DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(value->kind));
      break;
  }
}

void DS_ReadValue(RValue* value, DsByteReader* stream, DsValueMode mode) { ReadValueAt(value, stream, mode, 0); }

// legacy overrides the tag. Otherwise its last two digits decide: 301 would give the X01 encoding,
// 302 the X02 encoding, and anything else, such as 303, the current one.
DsValueMode DS_ModeOfTag(int32_t tag, bool legacy) {
  if (legacy) return kDsValueLegacy;
  switch (tag % 100) {
    case 1:
      return kDsValueX01;
    case 2:
      return kDsValueX02;
    default:
      return kDsValueCurrent;
  }
}

// Leaves the cursor on the field end, so the caller skips the ':' or separator itself. An odd last
// digit is dropped, as in "414", which gives "A"; a character that is no hex digit counts as 0.
// The caller frees the text.
char* DS_HexToString(const char** cursor) {
  const char* p = *cursor;
  const char* end = p;
  while (!IsFieldEnd(*end)) ++end;
  const size_t pairs = static_cast<size_t>(end - p) / 2;
  auto* text = static_cast<char*>(MemoryManager::Alloc(pairs + 1, kSourcePath, __LINE__, false));
  for (size_t i = 0; i < pairs; ++i) {
    const int hi = HexValue(p[2 * i]), lo = HexValue(p[2 * i + 1]);
    text[i] = static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
  }
  text[pairs] = '\0';
  *cursor = end;
  return text;
}

// ---- list ----

char* CDS_List::WriteToString() const {
  DsByteWriter stream;
  stream.WriteInt(kDsTagList);
  stream.WriteInt(m_count);
  for (int32_t i = 0; i < m_count; ++i) DS_WriteValue(&stream, &m_items[i]);
  return stream.ToHex();
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  // The tag is tested before Clear, so a text with another tag leaves the list untouched. Past
  // this point the result is true even when the text holds fewer items than it claims.
  if (tag < kDsTagList - 2 || tag > kDsTagList) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, legacy);
  Clear();
  const int32_t count = stream.BoundCount(stream.ReadInt(), kMinValueBytes);
  ResizeStorage(count);  // cleared slots hold no references
  m_count = count;
  for (int32_t i = 0; i < count; ++i) {
    RValue value;
    RValue_InitUndefined(&value);
    DS_ReadValue(&value, &stream, mode);
    StoreAt(i, &value);
    RValue_Free(&value);
  }
  return true;
}

// ---- map ----

char* CDS_Map::WriteToString() {
  DsByteWriter stream;
  stream.WriteInt(kDsTagMap);
  stream.WriteInt(Size());
  ForEachEntry([&stream](DsMapEntry* e) {
    DS_WriteValue(&stream, &e->key);
    DS_WriteValue(&stream, &e->value);
  });
  return stream.ToHex();
}

bool CDS_Map::ReadFromString(const char* text) {
  // Unlike the other containers here, the map is emptied before the text is examined, so a failed
  // read leaves it empty.
  Clear();
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
  // A hex record has a digit as its second character, so a ':' there identifies the compact form.
  if (text[1] == ':') {
    ReadCompactMap(this, text);
    return true;
  }
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  if (tag < kDsTagMap - 2 || tag > kDsTagMap) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, false);
  const int32_t count = stream.BoundCount(stream.ReadInt(), 2 * kMinValueBytes);
  for (int32_t i = 0; i < count; ++i) {
    RValue key, value;
    RValue_InitUndefined(&key);
    RValue_InitUndefined(&value);
    DS_ReadValue(&key, &stream, mode);
    DS_ReadValue(&value, &stream, mode);
    Add(&key, &value);
    RValue_Free(&key);
    RValue_Free(&value);
  }
  return true;
}

// ---- stack ----

char* CDS_Stack::WriteToString() const {
  DsByteWriter stream;
  stream.WriteInt(kDsTagStack);
  stream.WriteInt(m_count);
  for (int32_t i = 0; i < m_count; ++i) DS_WriteValue(&stream, &m_items[i]);
  return stream.ToHex();
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  if (!IsTagOf(tag, kDsTagStack)) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, legacy);
  Clear();
  const int32_t count = stream.BoundCount(stream.ReadInt(), kMinValueBytes);
  ResizeStorage(count);
  for (int32_t i = 0; i < count; ++i) ReadInto(&stream, mode, [&](const RValue* v) { StoreAt(i, v); });
  m_count = count;
  return true;
}

// ---- queue ----

char* CDS_Queue::WriteToString() const {
  DsByteWriter stream;
  stream.WriteInt(kDsTagQueue);
  stream.WriteInt(m_tail);
  stream.WriteInt(m_head);
  stream.WriteInt(m_capacity);
  // Slots up to the capacity are written, including dequeued and unused ones, so head and tail
  // remain valid as plain indexes after reading.
  for (int32_t i = 0; i < m_capacity; ++i) DS_WriteValue(&stream, &m_items[i]);
  return stream.ToHex();
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  if (!IsTagOf(tag, kDsTagQueue)) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, legacy);
  Clear();
  int32_t tail = stream.ReadInt();
  int32_t head = stream.ReadInt();
  const int32_t capacity = stream.BoundCount(stream.ReadInt(), kMinValueBytes);
  // Clear keeps the storage, so it is freed here. m_allocated must drop to 0 with the pointer,
  // because SetCapacity allocates only when the capacity exceeds it.
  MemoryManager::Free(m_items);
  m_items = nullptr;
  m_allocated = 0;
  SetCapacity(capacity);
  // Head and tail out of order or outside the storage would address slots that do not
  // exist: they are brought inside it.
  tail = std::clamp(tail, 0, capacity);
  // head is limited by the already limited tail: with capacity 32, tail 40 and head 50 both become
  // 32, an empty queue.
  head = std::clamp(head, 0, tail);
  for (int32_t i = 0; i < capacity; ++i) ReadInto(&stream, mode, [&](const RValue* v) { StoreAt(i, v); });
  m_tail = tail;
  m_head = head;
  return true;
}

// ---- priority ----

char* CDS_Priority::WriteToString() const {
  DsByteWriter stream;
  stream.WriteInt(kDsTagPriority);
  stream.WriteInt(m_count);
  // Priorities come first, then the values, both in entry order; the reader pairs them by index.
  for (int32_t i = 0; i < m_count; ++i) DS_WriteValue(&stream, &m_priorities[i]);
  for (int32_t i = 0; i < m_count; ++i) DS_WriteValue(&stream, &m_values[i]);
  return stream.ToHex();
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  if (!IsTagOf(tag, kDsTagPriority)) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, legacy);
  Clear();
  // Each entry is a priority and a value.
  const int32_t count = stream.BoundCount(stream.ReadInt(), 2 * kMinValueBytes);
  m_priorities = static_cast<RValue*>(
      MemoryManager::Alloc(sizeof(RValue) * static_cast<uint64_t>(count), kSourcePath, __LINE__, true));
  m_priorityCapacity = m_priorities != nullptr ? count : 0;
  m_values = static_cast<RValue*>(
      MemoryManager::Alloc(sizeof(RValue) * static_cast<uint64_t>(count), kSourcePath, __LINE__, true));
  m_valueCapacity = m_values != nullptr ? count : 0;
  // A failed allocation shows up as a capacity of 0 against a positive count. The queue is then
  // left empty and the result is still true, since false is kept for a tag that does not fit.
  if (m_priorityCapacity != count || m_valueCapacity != count) {
    Clear();
    return true;
  }
  for (int32_t i = 0; i < count; ++i) ReadInto(&stream, mode, [&](const RValue* v) { StorePriorityAt(i, v); });
  for (int32_t i = 0; i < count; ++i) ReadInto(&stream, mode, [&](const RValue* v) { StoreValueAt(i, v); });
  m_count = count;
  return true;
}

// ---- grid ----

char* CDS_Grid::WriteToString() {
  DsByteWriter stream;
  stream.WriteInt(kDsTagGrid);
  stream.WriteInt(m_width);
  stream.WriteInt(m_height);
  // Cells go out column by column and must be read in the same nesting: a grid 2 wide and 3 high
  // gives (0,0), (0,1), (0,2), (1,0) and so on. Without cells the record is just the tag and the
  // sizes.
  if (m_cells != nullptr)
    for (int32_t x = 0; x < m_width; ++x)
      for (int32_t y = 0; y < m_height; ++y) DS_WriteValue(&stream, At(x, y));
  return stream.ToHex();
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
  DsByteReader stream(text);
  const int32_t tag = stream.ReadInt();
  if (!IsTagOf(tag, kDsTagGrid)) return false;
  const DsValueMode mode = DS_ModeOfTag(tag, legacy);
  const int32_t width = stream.ReadInt();
  const int32_t height = stream.ReadInt();
  // A size whose cells the rest of the text cannot hold is a damaged text: it would
  // otherwise ask for up to 2^62 cells. The grid stays as it was.
  if (width > 0 && height > 0 && uint64_t(width) * uint64_t(height) > stream.Remaining() / kMinValueBytes)
    return false;
  SetSize(width, height);
  if (m_cells == nullptr) return true;
  for (int32_t x = 0; x < m_width; ++x)
    for (int32_t y = 0; y < m_height; ++y) ReadInto(&stream, mode, [&](const RValue* v) { Store(x, y, v); });
  return true;
}
