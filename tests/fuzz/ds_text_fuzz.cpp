// Fuzz target: arbitrary bytes as the text form of every data structure (stack, queue,
// list, map, priority queue, grid) in every value mode. The first byte chooses the
// container, the legacy flag and whether the rest is taken as raw text (the compact map
// form, non-hex characters) or as the bytes behind a hex text. Each container read is
// written, read back and written again: the two texts must agree. The structure is then
// used (dequeues, searches, region statistics) to reach slots the text described.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "library/DS_Grid.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/DS_Priority.h"
#include "library/DS_Queue.h"
#include "library/DS_Stack.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Arrays read from the texts are collector objects: a full collection now and then frees them.
constexpr int kInputsPerCollection = 512;

bool Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  ObjectModel_InstallValueSeams();
  GC_InitGlobals(0);  // the root of full collections
  return true;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string Take(char* text) {
  std::string out = text != nullptr ? text : "";
  MemoryManager::Free(text);
  return out;
}

// Reads, writes, reads the written text back (current mode) and writes again.
template <class T, class Read>
void RoundTrip(T& first, T& second, Read&& read) {
  if (!read(first)) return;
  const std::string a = Take(first.WriteToString());
  second.ReadFromString(a.c_str(), false);
  const std::string b = Take(second.WriteToString());
  if (a != b) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  static int inputs = 0;
  (void)ready;
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::string text = (selector & 0x80) != 0 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                                  : Hex(data + 1, size - 1);
  const bool legacy = (selector & 0x40) != 0;
  RValue scratch;
  RValue_InitUndefined(&scratch);
  switch (selector % 6) {
    case 0: {
      CDS_Stack a, b;
      RoundTrip(a, b, [&](CDS_Stack& s) { return s.ReadFromString(text.c_str(), legacy); });
      while (a.Pop(&scratch)) RValue_Free(&scratch);
      break;
    }
    case 1: {
      CDS_Queue a, b;
      RoundTrip(a, b, [&](CDS_Queue& q) { return q.ReadFromString(text.c_str(), legacy); });
      while (a.Dequeue() != nullptr) {
      }
      a.Enqueue(&scratch);
      break;
    }
    case 2: {
      CDS_List a, b;
      RoundTrip(a, b, [&](CDS_List& l) { return l.ReadFromString(text.c_str(), legacy); });
      a.Sort(true);
      break;
    }
    case 3: {
      // Repeated keys of the compact form make the record form differ: no comparison.
      CDS_Map a;
      if (a.ReadFromString(text.c_str())) Take(a.WriteToString());
      break;
    }
    case 4: {
      CDS_Priority a, b;
      RoundTrip(a, b, [&](CDS_Priority& p) { return p.ReadFromString(text.c_str(), legacy); });
      a.DeleteMax(&scratch);
      a.DeleteMin(&scratch);
      break;
    }
    case 5: {
      CDS_Grid a(0, 0), b(0, 0);
      RoundTrip(a, b, [&](CDS_Grid& g) { return g.ReadFromString(text.c_str(), legacy); });
      a.GetMax(&scratch, 0, 0, a.m_width, a.m_height);
      a.GetDiskMean(&scratch, a.m_width / 2.0, a.m_height / 2.0, 3);
      a.Sort(0, 1);
      break;
    }
  }
  RValue_Free(&scratch);
  if (++inputs % kInputsPerCollection == 0) GC_Collect(4);
  return 0;
}
