// Extension_DLL: the table of native functions, the argument marshalling by signature and the
// library loading confined to the game folder.
#include "vm/Extension_DLL.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/Code_Args.h"
#include "core/Console.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/IniFile.h"
#include "data/LoadSave.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Map.h"
#include "platform/dynlib.h"
#include "platform/fs.h"

namespace {

// The keys of "options.ini" that name a library to call before graphics start, and what it is called.
constexpr const char* kPreGraphicsInitFileKey = "PreGraphicsInitFile";
constexpr const char* kPreGraphicsInitArgKey = "PreGraphicsInitArg";
constexpr const char* kPreGraphicsInitFunction = "PreGraphicsInitialisation";

struct DLL_RFunction {
  // What the common call reads comes first.
  void* handle = nullptr;  // null once the library is freed
  void* entry = nullptr;
  // The argument count of a plain export of at most four numbers with a number result (the call
  // made directly when every argument is a real), else -1 (set with argc and types).
  int32_t numberShape = -1;
  std::string path;  // the resolved path the library was loaded from
  std::string name;
  int32_t argc = 0;
  int32_t types[kDLLMaxArguments] = {};
  bool resultIsText = false;
  int32_t decoration = kDLLExportPlain;
  // Bit i set: argument i is declared text (set with argc and types).
  uint32_t textMask = 0;
};
std::vector<DLL_RFunction> g_functions;  // main thread only; an index is a function id
int32_t g_diagnoses = 0;
bool g_callsOff = false;  // "-ext": calls give 0 without reaching the library

// The Itanium-mangled name of a function of that name with the builtin routines' signature
// void (RValue&, CInstance*, CInstance*, int, RValue*).
std::string BuiltinSignatureName(const char* name) {
  return "_Z" + std::to_string(std::strlen(name)) + name + "R6RValueP9CInstanceS2_iPS_";
}
using BuiltinRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The library's path inside the game folder: the name itself, then (for names written for other
// platforms) its stem, cut at the first '.', with ".so": plain and with "lib", then the same with
// "_x64", "_arm" and "_arm64" after the stem. Empty when none exists there.
std::string ResolveLibrary(const char* name) {
  const std::string bundle = GetBundleDirectory();
  if (bundle.empty() || name == nullptr || *name == 0) return std::string();
  std::vector<std::string> candidates = {name};
  std::string base = name;
  std::string folder;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) {
    folder = base.substr(0, slash + 1);
    base = base.substr(slash + 1);
  }
  const size_t dot = base.find('.');
  if (dot != std::string::npos) {
    const std::string stem = base.substr(0, dot);
    for (const char* suffix : {"", "_x64", "_arm", "_arm64"}) {
      candidates.push_back(folder + stem + suffix + ".so");
      candidates.push_back(folder + "lib" + stem + suffix + ".so");
    }
  }
  for (const std::string& candidate : candidates) {
    const std::string resolved = LoadSave_ResolvedBundle(candidate.c_str());
    // Only inside the game folder, whatever else the file area would allow.
    if (resolved.empty() || resolved.compare(0, bundle.size(), bundle) != 0) continue;
    // A folder, a FIFO or a device of that name is taken too, unopened: the failed load then says
    // what it is.
    const plat::FsKind kind = plat::Fs_Kind(resolved.c_str(), true);
    if (kind == plat::kFsFile ? LoadSave_FileExists(resolved.c_str()) : kind != plat::kFsMissing) return resolved;
  }
  return std::string();
}

// The handle of an already loaded library of that path (with reuse), else a new load; null on
// failure.
void* LoadLibrary(const std::string& path, const char* name, const char* function, bool reuse) {
  if (reuse)
    for (auto it = g_functions.rbegin(); it != g_functions.rend(); ++it)
      if (it->handle != nullptr && it->path == path) return it->handle;
  if (path.empty()) {
    OutputConsole->Output("Loading library \"%s\" for function \"%s\" failed: no such library in the game folder\n",
                          name, function);
    return nullptr;
  }
  std::string error;
  void* handle = plat::Dynlib_Ops().open(path.c_str(), &error);
  if (handle == nullptr) {
    // The file is inspected once per path in a row: every function of a broken library fails alike.
    static std::string s_diagnosedPath, s_diagnosis;
    if (path != s_diagnosedPath) {
      s_diagnosis = plat::Dynlib_Diagnose(path.c_str());
      s_diagnosedPath = path;
      ++g_diagnoses;
    }
    OutputConsole->Output("Loading library \"%s\" for function \"%s\" failed (\"%s\")%s%s\n", path.c_str(), function,
                          error.c_str(), s_diagnosis.empty() ? "" : ". ", s_diagnosis.c_str());
  }
  return handle;
}

// The last record of that library handle and export name, or -1.
int32_t FindRecord(void* handle, const char* function) {
  for (int32_t i = static_cast<int32_t>(g_functions.size()) - 1; i >= 0; --i)
    if (g_functions[static_cast<size_t>(i)].handle == handle && g_functions[static_cast<size_t>(i)].name == function)
      return i;
  return -1;
}

int32_t AddRecord(const std::string& path, void* handle, const char* function, void* entry, int32_t decoration) {
  DLL_RFunction record;
  record.path = path;
  record.handle = handle;
  record.name = function;
  record.entry = entry;
  record.decoration = decoration;
  g_functions.push_back(std::move(record));
  return static_cast<int32_t>(g_functions.size()) - 1;
}

using RegisterCallbacksEntry = void (*)(void* postEvent, void* createMap, void* addReal, void* addString);

// The save area is checked without its refusals on the console: before the game data is read it
// has no folder of its own yet, and a library is only ever loaded from the game folder.
bool SaveFileExistsQuietly(const std::string& name) {
  char path[kLoadSavePathMax];
  return LoadSave_ResolveSavePath(path, sizeof path, name.c_str(), false) == 0 && path[0] != 0 &&
         LoadSave_FileExists(path);
}

bool HandleInUse(void* handle) {
  for (const DLL_RFunction& f : g_functions)
    if (f.handle == handle) return true;
  return false;
}

// ---- calls by shape ----
// A call shape takes the argument tables and calls the entry with its own argument list: up to four
// arguments, each a double or a text pointer by its type (31 shapes per result type), or five to
// sixteen doubles. The shape is found by table index, with no test of the types on the call.
template <typename R>
using ShapeCall = R (*)(void* entry, const double* numbers, const char* const* texts);

template <bool Text>
struct ShapeArgument {
  using Type = double;
  static double Get(const double* numbers, const char* const*, size_t i) { return numbers[i]; }
};
template <>
struct ShapeArgument<true> {
  using Type = const char*;
  static const char* Get(const double*, const char* const* texts, size_t i) { return texts[i]; }
};

template <typename R, uint32_t TextMask, size_t... I>
R CallShapeOf(void* entry, [[maybe_unused]] const double* numbers, [[maybe_unused]] const char* const* texts,
              std::index_sequence<I...>) {
  return reinterpret_cast<R (*)(typename ShapeArgument<((TextMask >> I) & 1) != 0>::Type...)>(entry)(
      ShapeArgument<((TextMask >> I) & 1) != 0>::Get(numbers, texts, I)...);
}
template <typename R, size_t N, uint32_t TextMask>
R CallShape(void* entry, const double* numbers, const char* const* texts) {
  return CallShapeOf<R, TextMask>(entry, numbers, texts, std::make_index_sequence<N>());
}

// Shape k of the mixed table: argc n with (1 << n) - 1 <= k < (2 << n) - 1, the text mask k + 1 - (1 << n).
constexpr size_t kMixedShapes = (size_t(2) << kDLLMaxMixedArguments) - 1;
constexpr size_t MixedArgc(size_t k) {
  size_t n = 0;
  while ((size_t(2) << n) <= k + 1) ++n;
  return n;
}
template <typename R, size_t... K>
constexpr std::array<ShapeCall<R>, sizeof...(K)> MixedShapes(std::index_sequence<K...>) {
  return {CallShape<R, MixedArgc(K), uint32_t(K + 1 - (size_t(1) << MixedArgc(K)))>...};
}
template <typename R, size_t... N>
constexpr std::array<ShapeCall<R>, sizeof...(N)> NumberShapes(std::index_sequence<N...>) {
  return {CallShape<R, N + kDLLMaxMixedArguments + 1, 0>...};
}
template <typename R>
constexpr auto kMixedShapeCalls = MixedShapes<R>(std::make_index_sequence<kMixedShapes>());
template <typename R>
constexpr auto kNumberShapeCalls =
    NumberShapes<R>(std::make_index_sequence<size_t(kDLLMaxArguments - kDLLMaxMixedArguments)>());

template <typename R>
R CallEntry(const DLL_RFunction& f, const double* numbers, const char* const* texts) {
  if (f.argc <= kDLLMaxMixedArguments)
    return kMixedShapeCalls<R>[((size_t(1) << f.argc) - 1) + f.textMask](f.entry, numbers, texts);
  return kNumberShapeCalls<R>[size_t(f.argc - kDLLMaxMixedArguments - 1)](f.entry, numbers, texts);
}

bool IsNumberKind(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool || kind == kKindRef;
}

// Each argument as a number and as text: a number kind gives its value, a string or a pointer its
// text; anything but text where text is declared arrives as the empty text, never as a null pointer.
void MarshalMixed(const DLL_RFunction& f, int32_t argc, RValue* args, double* numbers, const char** texts) {
  for (int32_t i = 0; i < argc; ++i) {
    const RValue* v = &args[i];
    const uint32_t kind = RValue_GetKind(v);
    numbers[i] = 0;
    texts[i] = nullptr;
    if (IsNumberKind(kind)) numbers[i] = Code_GetArgReal(args, i);
    if (kind == kKindPtr) texts[i] = static_cast<const char*>(v->ptr);
    if (kind == kKindString) texts[i] = RValue_StringText(v);
    if (f.types[i] != kDLLTypeNumber && texts[i] == nullptr) texts[i] = "";
  }
}

}  // namespace

void* DLL_Load(const char* library, const char* function, bool reuse, std::string* path) {
  std::string resolved = ResolveLibrary(library);
  void* handle = LoadLibrary(resolved, library != nullptr ? library : "", function != nullptr ? function : "", reuse);
  if (path != nullptr) *path = std::move(resolved);
  return handle;
}

void* DLL_FindFunction(void* handle, const std::string& path, const char* name, int32_t* decoration, int32_t argc,
                       const int32_t* types) {
  if (handle == nullptr || name == nullptr) return nullptr;
  void* entry = plat::Dynlib_Ops().symbol(handle, name);
  int32_t kind = kDLLExportPlain;
  if (entry == nullptr && *name != 0) {
    entry = plat::Dynlib_Ops().symbol(handle, BuiltinSignatureName(name).c_str());
    kind = kDLLExportBuiltin;
  }
  if (entry == nullptr) {
    if (types != nullptr) {
      std::string typeList;
      for (int32_t i = 0; i < argc; ++i) typeList += (i > 0 ? ", " : "") + std::to_string(types[i]);
      OutputConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name, path.c_str(),
                            typeList.c_str());
    }
    return nullptr;
  }
  if (decoration != nullptr) *decoration = kind;
  return entry;
}

int32_t DLL_Define(const char* library, const char* function, int32_t /*callType*/, int32_t argc,
                   const int32_t* types, bool resultIsText) {
  if (function == nullptr) function = "";
  if (argc > kDLLMaxArguments) {
    DebugConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n", function,
                         argc);
    return -1;
  }
  if (argc < 0) argc = 0;
  if (argc > kDLLMaxMixedArguments)
    for (int32_t i = 0; i < argc; ++i)
      if (types[i] != kDLLTypeNumber) {
        DebugConsole->Output("ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
                             function);
        return -1;
      }
  std::string path;
  void* handle = DLL_Load(library, function, true, &path);
  if (handle == nullptr) return -1;

  int32_t id = FindRecord(handle, function);
  if (id < 0) {
    int32_t decoration = kDLLExportPlain;
    static const int32_t kNoTypes[1] = {};
    void* entry = DLL_FindFunction(handle, path, function, &decoration, argc, types != nullptr ? types : kNoTypes);
    if (entry == nullptr) {
      if (!HandleInUse(handle)) plat::Dynlib_Ops().close(handle);
      return -1;
    }
    id = AddRecord(path, handle, function, entry, decoration);
  }
  DLL_RFunction& f = g_functions[static_cast<size_t>(id)];
  f.argc = argc;
  f.textMask = 0;
  for (int32_t i = 0; i < kDLLMaxArguments; ++i) {
    f.types[i] = i < argc && types != nullptr ? types[i] : kDLLTypeNumber;
    if (f.types[i] != kDLLTypeNumber) f.textMask |= 1u << i;
  }
  f.resultIsText = resultIsText;
  f.numberShape =
      f.decoration == kDLLExportPlain && f.textMask == 0 && !resultIsText && argc <= kDLLMaxMixedArguments ? argc : -1;
  // A library that wants to post asynchronous events is handed the four routines it needs, on
  // every definition of such a function (a builtin-signature export takes other arguments).
  if (std::strstr(function, "RegisterCallbacks") != nullptr && f.decoration == kDLLExportPlain)
    reinterpret_cast<RegisterCallbacksEntry>(f.entry)(
        reinterpret_cast<void*>(&Async_PostEvent), reinterpret_cast<void*>(&DsMap_CreateFromPairs),
        reinterpret_cast<void*>(&DsMap_AddReal), reinterpret_cast<void*>(&DsMap_AddString));
  return id;
}

int32_t DLL_DefineInitialise(const char* library, void** entry) {
  *entry = nullptr;
  std::string path;
  void* handle = DLL_Load(library, kDLLInitialiseName, true, &path);
  if (handle == nullptr) return -1;
  int32_t id = FindRecord(handle, kDLLInitialiseName);
  if (id < 0) {
    // The C name, else the C++ one: TdExtensionInitialise(const TdRunnerInterface*, unsigned long),
    // whose mangled name is the same whatever it returns.
    void* found = plat::Dynlib_Ops().symbol(handle, kDLLInitialiseName);
    if (found == nullptr) found = plat::Dynlib_Ops().symbol(handle, kDLLInitialiseMangledName);
    if (found == nullptr) {
      if (!HandleInUse(handle)) plat::Dynlib_Ops().close(handle);
      return -1;
    }
    id = AddRecord(path, handle, kDLLInitialiseName, found, kDLLExportPlain);
    // It takes the table, which no script can pass: no call's argument count matches.
    g_functions[static_cast<size_t>(id)].argc = -1;
  }
  *entry = g_functions[static_cast<size_t>(id)].entry;
  return id;
}

int32_t DLL_CallInitFunction(const char* library, const char* function, const char* argument) {
  std::string path;
  void* handle = DLL_Load(library, function, false, &path);
  if (handle == nullptr) return -1;
  const int32_t types[1] = {kDLLTypeText};
  int32_t decoration = kDLLExportPlain;
  void* entry = DLL_FindFunction(handle, path, function, &decoration, 1, types);
  // A builtin-signature export cannot take the text: only a plain one is called.
  if (entry == nullptr || decoration != kDLLExportPlain) return -1;
  reinterpret_cast<void (*)(const char*)>(entry)(argument != nullptr ? argument : "");
  return 0;
}

void Extension_CallPreGraphicsInit(const char* list, const char* function, const char* argument) {
  const std::string text = list != nullptr ? list : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    const std::string fileName = text.substr(start, end - start);
    start = end + 1;
    if (fileName.empty()) continue;
    // A name written for other platforms ("pg.dll") counts by the library it loads ("libpg.so").
    if (SaveFileExistsQuietly(fileName) || !ResolveLibrary(fileName.c_str()).empty()) {
      DLL_CallInitFunction(fileName.c_str(), function, argument);
      return;
    }
  }
  DebugConsole->Output("Failed to initialized extension, tried files: %s.\n", text.c_str());
}

void Extension_PreGraphicsInit(IniFile& ini) {
  // The sections are kept newest first: they are taken in the order the file gives them.
  std::vector<IniSection*> sections;
  for (IniSection* s = ini.Sections(); s != nullptr; s = s->next) sections.insert(sections.begin(), s);
  for (IniSection* s : sections) {
    const IniKey* file = ini.FindKey(s->name, kPreGraphicsInitFileKey);
    if (file == nullptr) continue;
    const IniKey* argument = ini.FindKey(s->name, kPreGraphicsInitArgKey);
    Extension_CallPreGraphicsInit(file->value, kPreGraphicsInitFunction,
                                  argument != nullptr && argument->value != nullptr ? argument->value : "");
  }
}

namespace {

// Every call but the direct one of Extension_CallDLL, whatever the shape and the arguments.
[[gnu::noinline]] void CallAnyShape(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                                    RValue* result) {
  // Every way out but a call of a plain export leaves the result 0; that call sets it itself.
  if (id < 0 || id >= static_cast<int32_t>(g_functions.size())) return RValue_AssignReal(result, 0.0);
  const DLL_RFunction& f = g_functions[static_cast<size_t>(id)];
  if (f.handle == nullptr || f.entry == nullptr) return RValue_AssignReal(result, 0.0);
  if (f.decoration == kDLLExportBuiltin && !g_callsOff) {
    RValue_AssignReal(result, 0.0);
    reinterpret_cast<BuiltinRoutine>(f.entry)(*result, self, other, argc, args);
    return;
  }
  if (argc != f.argc || g_callsOff) return RValue_AssignReal(result, 0.0);
  // Only the first argc entries are passed: each is set here, the rest never read (clearing all
  // sixteen of both tables cost more than the call itself).
  double numbers[kDLLMaxArguments];
  const char* texts[kDLLMaxArguments];
  if (f.textMask == 0) {
    // Numbers only (the shape reads no text): a real is taken as it is, any other number kind
    // converted, anything else 0.
    for (int32_t i = 0; i < argc; ++i) {
      const uint32_t kind = RValue_GetKind(&args[i]);
      numbers[i] = kind == kKindNumber ? args[i].val : IsNumberKind(kind) ? Code_GetArgReal(args, i) : 0;
    }
    // A number result of up to four numbers, the usual native function, is called here directly.
    if (!f.resultIsText && argc <= kDLLMaxMixedArguments) {
      double r = 0;
      switch (argc) {
        case 0: r = reinterpret_cast<double (*)()>(f.entry)(); break;
        case 1: r = reinterpret_cast<double (*)(double)>(f.entry)(numbers[0]); break;
        case 2: r = reinterpret_cast<double (*)(double, double)>(f.entry)(numbers[0], numbers[1]); break;
        case 3:
          r = reinterpret_cast<double (*)(double, double, double)>(f.entry)(numbers[0], numbers[1], numbers[2]);
          break;
        default:
          r = reinterpret_cast<double (*)(double, double, double, double)>(f.entry)(numbers[0], numbers[1],
                                                                                    numbers[2], numbers[3]);
          break;
      }
      return RValue_AssignReal(result, r);
    }
  } else {
    MarshalMixed(f, argc, args, numbers, texts);
  }
  if (f.resultIsText) {
    const char* text = CallEntry<const char*>(f, numbers, texts);
    if (text != nullptr) {
      Code_SetString(result, text);
    } else {  // a string without text: it reads as the empty string
      RValue_FreeIfManaged(result);
      result->pRefString = nullptr;
      result->flags = 0;
      result->kind = kKindString;
    }
    return;
  }
  RValue_AssignReal(result, CallEntry<double>(f, numbers, texts));
}

}  // namespace

void Extension_CallDLL(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  // The usual native call, a plain export of up to four numbers with a number result passed reals:
  // the entry called with the values as they stand. A negative id wraps past the table's size.
  if (static_cast<size_t>(id) < g_functions.size()) {
    const DLL_RFunction& f = g_functions[static_cast<size_t>(id)];
    if (f.numberShape == argc && f.handle != nullptr && !g_callsOff) {
      uint32_t kinds = 0;
      for (int32_t i = 0; i < argc; ++i) kinds |= args[i].kind;
      static_assert(kKindNumber == 0);
      if ((kinds & kRValueKindMask) == 0) {
        double r = 0;
        switch (argc) {
          case 0: r = reinterpret_cast<double (*)()>(f.entry)(); break;
          case 1: r = reinterpret_cast<double (*)(double)>(f.entry)(args[0].val); break;
          case 2: r = reinterpret_cast<double (*)(double, double)>(f.entry)(args[0].val, args[1].val); break;
          case 3:
            r = reinterpret_cast<double (*)(double, double, double)>(f.entry)(args[0].val, args[1].val, args[2].val);
            break;
          default:
            r = reinterpret_cast<double (*)(double, double, double, double)>(f.entry)(args[0].val, args[1].val,
                                                                                      args[2].val, args[3].val);
            break;
        }
        return RValue_AssignReal(result, r);
      }
    }
  }
  CallAnyShape(self, other, id, argc, args, result);
}

void DLL_Free(const char* library) {
  if (library == nullptr) return;
  const std::string resolved = ResolveLibrary(library);
  void* freed = nullptr;
  for (DLL_RFunction& f : g_functions) {
    if (f.handle == nullptr || (f.path != library && f.path != resolved)) continue;
    if (freed == nullptr) {
      freed = f.handle;
      plat::Dynlib_Ops().close(f.handle);
    }
    f.handle = nullptr;
  }
}

void DLL_FreeAll() {
  for (DLL_RFunction& f : g_functions)
    if (f.handle != nullptr) {
      void* handle = f.handle;
      for (DLL_RFunction& g : g_functions)
        if (g.handle == handle) g.handle = nullptr;
      plat::Dynlib_Ops().close(handle);
    }
  g_functions.clear();
}

int32_t DLL_Count() { return static_cast<int32_t>(g_functions.size()); }

int32_t DLL_Decoration(int32_t id) {
  return id >= 0 && id < DLL_Count() ? g_functions[static_cast<size_t>(id)].decoration : -1;
}

int32_t DLL_DiagnosisCount() { return g_diagnoses; }

void DLL_SetCallsOff(bool off) { g_callsOff = off; }
