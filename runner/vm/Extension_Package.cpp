// Extension_Package: the EXTN reader, the defining, initialise and finalise passes and the
// dispatch of extension functions by id.
#include "vm/Extension_Package.h"

#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Random.h"
#include "core/Script_Main.h"
#include "library/Function_Extension.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"
#include "room/Room_Class.h"
#include "vm/Extension_DLL.h"
#include "vm/Extension_Interface.h"

namespace {

constexpr uint32_t kTagEXTN = GameData_Tag("EXTN");
// Record sizes count 32-bit words, so a package's fixed part is 24 bytes. They are 64-bit so that
// adding a stored count and multiplying by 4 cannot wrap.
constexpr uint64_t kPackageWords = 6;
constexpr uint64_t kFileWords = 5;      // then the function offsets
constexpr uint64_t kFunctionWords = 6;  // then the argument types
constexpr uint64_t kOptionWords = 3;
constexpr size_t kMessageBytes = 1024;

// The position here is the package number that the seam functions take and
// CExtensionFunction::package stores, so empty slots must not be closed up.
std::vector<std::unique_ptr<CExtensionPackage>> g_packages;  // chunk order; null for empty slots
// Stays 0 when there are no functions, so 0 alone does not prove that id 0 exists; g_kind decides
// that.
int32_t g_maxId = 0;
// This table, g_kind and g_callNames have the same length and are filled and cleared together; a
// test against g_kind's size covers all three.
std::vector<int32_t> g_dllIndex;  // by function id: the external function, -1 when none
std::vector<int32_t> g_kind;      // by function id: 0 for a defined native function, else -1
// The pointers borrow the name strings inside g_packages: a function's name must not change after
// the defining pass, and the packages must outlive each use.
std::vector<const char*> g_callNames;  // by function id: the name scripts call (the package's text)
bool g_initialised = false;       // the initialise pass ran for this game

bool IsMaker(const CExtensionPackage& p) { return p.folder == kExtensionMakerFolder; }

// Calls native function id under a stack frame of its name, so that the call stacks of errors and
// of a crash inside it name it.
void CallNative(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
  // The destructor takes the frame off, so it is popped however the call below is left.
  struct Frame {
    StackTraceFrame frame;
    explicit Frame(const char* name) { StackTrace_Push(&frame, name, -1); }
    ~Frame() { StackTrace_Pop(&frame); }
  } frame(g_callNames[size_t(id)]);
  // The id is used as an index without a test; RunPass and Extension_CallFunction check its range
  // and its g_kind entry first.
  Extension_CallDLL(self, other, g_dllIndex[size_t(id)], argc, args, result);
}

// A script file of the game: the text after the last '.' begins with "qvl".
bool IsScriptFile(const std::string& fileName) {
  // Only the last dot counts and only three characters after it are compared: "a.b.qvl" is a
  // script file, "qvl" without a dot is not. The comparison is case-sensitive.
  const size_t dot = fileName.find_last_of('.');
  return dot != std::string::npos && fileName.compare(dot + 1, 3, "qvl") == 0;
}

// ---- reading ----

bool ReadText(const ChunkData& c, uint32_t ref, const char* what, std::string* out) {
  const char* text = nullptr;
  uint32_t length = 0;
  if (!c.Text(ref, what, &text, &length)) return false;
  // When the text comes back null, *out keeps its earlier value and the read still succeeds. A
  // package's generated folder name can survive that way.
  if (text != nullptr) out->assign(text, length);
  return true;
}

// Has no bounds check of its own: the record must have been fetched with at least i + 1 words.
uint32_t Word(const uint8_t* record, uint64_t i) { return GameData_ReadU32(record + i * 4); }

// Entries still allowed in this chunk. Lists may be shared between records, so without a bound a
// small file could name the same long list from many places; data written as one offset slot per
// entry never needs more entries than the image has words.
uint64_t g_entryBudget = 0;

// Charges n entries to the budget shared by the whole chunk. For an image of 4000 bytes it starts
// at 1000: a list of 600 entries passes once, and naming it again fails, as 400 are left.
// Comparing before subtracting keeps the unsigned budget from wrapping.
bool TakeEntries(const ChunkData& c, uint64_t n, const char* what) {
  if (n <= g_entryBudget) {
    g_entryBudget -= n;
    return true;
  }
  return c.Fail("%s: more entries than the game data has room for", what);
}

// A list: count n, then n entry offsets. An absent list (offset 0) is empty.
bool ReadList(const ChunkData& c, uint32_t offset, const char* what, std::vector<uint32_t>* entries) {
  // ReadPackage uses one vector for its files and then its options, so old entries must go even
  // when the list is absent.
  entries->clear();
  if (offset == 0) return true;
  uint8_t* head = nullptr;
  if (!c.Record(offset, 4, what, &head)) return false;
  const uint32_t n = Word(head, 0);
  // The charge comes before the resize below, so a damaged count is refused before it can ask for
  // a huge allocation.
  if (!TakeEntries(c, n, what)) return false;
  uint8_t* list = nullptr;
  // Fetched again at its full length, now that n is known. The 64-bit product matters: with n =
  // 0x40000000, n * 4 would be 0 in 32 bits.
  if (!c.Record(offset, 4 + uint64_t(n) * 4, what, &list)) return false;
  entries->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*entries)[i] = Word(list, 1 + i);
  return true;
}

// Reads the six fixed words, then fetches the same record again with its argument types, whose
// number is only known from the last fixed word.
bool ReadFunction(const ChunkData& c, uint32_t offset, CExtensionFunction* f) {
  uint8_t* r = nullptr;
  if (!c.Record(offset, kFunctionWords * 4, "extension function", &r)) return false;
  if (!ReadText(c, Word(r, 0), "extension function name", &f->name)) return false;
  f->id = int32_t(Word(r, 1));
  f->kind = int32_t(Word(r, 2));
  f->resultType = int32_t(Word(r, 3));
  if (!ReadText(c, Word(r, 4), "extension function external name", &f->externalName)) return false;
  f->argCount = int32_t(Word(r, 5));
  // The largest id sizes the tables in Extension_InitAll, so this bound holds them to 65536
  // entries. Negative ids pass here and are left out by that pass.
  if (f->id > kExtensionMaxFunctionId)
    return c.Fail("extension function \"%s\" has id %d, above %d", f->name.c_str(), f->id, kExtensionMaxFunctionId);
  // The comparison is unsigned, so a stored -1 also counts as too many and is cut to 16. argCount
  // keeps the stored number: with 20 arguments, 16 types are read and argCount stays 20.
  const uint32_t stored = Word(r, 5) > uint32_t(kExtensionMaxArgTypes) ? uint32_t(kExtensionMaxArgTypes) : Word(r, 5);
  if (!c.Record(offset, (kFunctionWords + stored) * 4, "extension function argument types", &r)) return false;
  for (uint32_t i = 0; i < stored; ++i) f->SetArgType(int32_t(i), int32_t(Word(r, kFunctionWords + i)));
  return true;
}

bool ReadFile(const ChunkData& c, uint32_t offset, CExtensionFile* file) {
  uint8_t* r = nullptr;
  if (!c.Record(offset, kFileWords * 4, "extension file", &r)) return false;
  // The finalise name is stored ahead of the initialise name; swapping words 1 and 2 would run
  // each at the wrong end of the game.
  if (!ReadText(c, Word(r, 0), "extension file name", &file->fileName) ||
      !ReadText(c, Word(r, 1), "extension finalise name", &file->finalFunction) ||
      !ReadText(c, Word(r, 2), "extension initialise name", &file->initFunction))
    return false;
  file->kind = int32_t(Word(r, 3));
  const uint32_t k = Word(r, 4);
  // A file's function offsets follow its fixed words directly instead of sitting in a separate
  // list, so ReadList does not fit. The budget is charged before SetFunctionCount allocates k
  // objects.
  if (!c.Record(offset, (kFileWords + uint64_t(k)) * 4, "extension file functions", &r) ||
      !TakeEntries(c, k, "extension file functions"))
    return false;
  file->SetFunctionCount(k);
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t at = Word(r, kFileWords + i);
    // A zero offset leaves the function as constructed, with id -1, so it holds its place but is
    // never defined.
    if (at != 0 && !ReadFunction(c, at, file->functions[i].get())) return false;
  }
  return true;
}

bool ReadPackage(const ChunkData& c, uint32_t offset, CExtensionPackage* p) {
  uint8_t* r = nullptr;
  if (!c.Record(offset, kPackageWords * 4, "extension package", &r)) return false;
  // The six words are copied out at once because r is pointed at the option records further down.
  const uint32_t folder = Word(r, 0), name = Word(r, 1), version = Word(r, 2), info = Word(r, 3);
  const uint32_t files = Word(r, 4), options = Word(r, 5);
  // Reset has put a generated name here. A chunk that refers to a folder replaces it, even if that
  // text turns out to be absent.
  if (folder != 0) p->folder.clear();
  if (!ReadText(c, folder, "extension folder", &p->folder) || !ReadText(c, name, "extension name", &p->name) ||
      !ReadText(c, version, "extension version", &p->version) || !ReadText(c, info, "extension info", &p->info))
    return false;
  std::vector<uint32_t> entries;
  if (!ReadList(c, files, "extension file list", &entries)) return false;
  p->SetFileCount(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] != 0 && !ReadFile(c, entries[i], p->files[i].get())) return false;
  if (!ReadList(c, options, "extension option list", &entries)) return false;
  p->SetOptionCount(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // The option stays in place with empty texts, so the indexes seen through SeamOption match the
    // chunk's.
    if (entries[i] == 0) continue;
    CExtensionOption* o = p->options[i].get();
    if (!c.Record(entries[i], kOptionWords * 4, "extension option", &r)) return false;
    const uint32_t optionName = Word(r, 0), value = Word(r, 1);
    o->type = int32_t(Word(r, 2));
    if (!ReadText(c, optionName, "extension option name", &o->name) ||
        !ReadText(c, value, "extension option value", &o->value))
      return false;
  }
  return true;
}

// ---- the builtins' seam ----

int32_t SeamFind(const char* name) { return Extension_Find(name); }
// The text belongs to the package: the pointer holds only until the packages are loaded anew or
// freed.
const char* SeamVersion(int32_t package) {
  const CExtensionPackage* p = Extension_Package(package);
  return p != nullptr ? p->version.c_str() : nullptr;
}
int32_t SeamOptionCount(int32_t package) {
  const CExtensionPackage* p = Extension_Package(package);
  return p != nullptr ? int32_t(p->options.size()) : 0;
}
// On false *out is untouched. On success its pointers borrow the option's strings, and the value
// is passed on as stored, without decoding.
bool SeamOption(int32_t package, int32_t index, ExtensionOption* out) {
  const CExtensionPackage* p = Extension_Package(package);
  if (p == nullptr || index < 0 || size_t(index) >= p->options.size()) return false;
  const CExtensionOption& o = *p->options[size_t(index)];
  *out = ExtensionOption{o.name.c_str(), o.type, o.value.c_str()};
  return true;
}

// ---- the passes ----

// An instance at (0, 0) in no object list, alive for one call.
class TemporaryInstance {
 public:
  explicit TemporaryInstance(int32_t objectIndex) : instance_(new CInstance(0, 0, 0, objectIndex, false)) {
    GCObjectContainer::Add(instance_);
  }
  // The order matters: the instance leaves the container first, then loses its object so that
  // freeing it does not look for it in lists it never joined. While the collector is enabled,
  // freeing is left to it.
  ~TemporaryInstance() {
    GCObjectContainer::Remove(instance_);
    instance_->m_pObject = nullptr;  // never in its object's lists
    if (!GC_IsEnabled()) Room_FreeInstanceNow(instance_);
  }
  // A copy would remove and free the same instance a second time.
  TemporaryInstance(const TemporaryInstance&) = delete;
  TemporaryInstance& operator=(const TemporaryInstance&) = delete;
  CInstance* get() const { return instance_; }

 private:
  CInstance* instance_;
};

// Runs one named function per file, packages in chunk order and files in stored order. The first
// failure ends the pass, so later files are not run. The maker's package and script files take
// part too, unlike in Extension_InitAll.
bool RunPass(bool initialise) {
  for (size_t pi = 0; pi < g_packages.size(); ++pi) {
    const CExtensionPackage* p = g_packages[pi].get();
    if (p == nullptr) continue;
    for (const auto& file : p->files) {
      const std::string& name = initialise ? file->initFunction : file->finalFunction;
      if (name.empty()) continue;
      // Each file gets a fresh instance, which serves as both self and other and lives until the
      // end of this loop turn, past the release of the result.
      TemporaryInstance instance(initialise ? Object_InternalIndex() : 0);
      RValue result = {};
      RValue_InitUndefined(&result);
      // A script of the game, named with or without its prefix (and stored either way).
      const int32_t script = Script_FindIndexEitherName(name.c_str());
      // Scripts are tried first: if a script and an extension function share the name, the script
      // runs and the function is not called.
      if (script >= 0) {
        ScriptArguments none = {0, nullptr};
        const bool ran = Script_Execute(script, instance.get(), instance.get(), 0, &result, &none);
        // Released before ran is tested, so the failing path does not leak a managed result.
        RValue_FreeIfManaged(&result);
        if (!ran) {
          Code_ReportError("Could not run script %s", Script_Get(script)->m_name != nullptr ? Script_Get(script)->m_name : name.c_str());
          return false;
        }
        continue;
      }
      // The search covers this package alone; a function of another package does not satisfy the
      // name.
      const CExtensionFunction* f = p->FindFunction(name.c_str());
      if (f == nullptr) {
        char message[kMessageBytes];
        std::snprintf(message, sizeof message,
                      initialise ? "Could not locate initialization function %s"
                                 : "Could not locate finalization function %s",
                      name.c_str());
        Code_ReportError("%s", message);
        return false;
      }
      // A function that exists but was not defined as native, such as one with a negative id or
      // from a script file, is passed over without an error.
      if (f->id >= 0 && f->id <= g_maxId && size_t(f->id) < g_kind.size() && g_kind[size_t(f->id)] == 0)
        CallNative(instance.get(), instance.get(), f->id, 0, nullptr, &result);
      RValue_FreeIfManaged(&result);
    }
  }
  return true;
}

}  // namespace

// Growing the vector makes null slots; filling them lets the readers and passes dereference each
// entry without a test. Entries already there are kept. SetFileCount and SetOptionCount work the
// same way.
void CExtensionFile::SetFunctionCount(size_t n) {
  functions.resize(n);
  for (auto& f : functions)
    if (!f) f = std::make_unique<CExtensionFunction>();
}

void CExtensionPackage::Reset() {
  name.clear();
  version.clear();
  info.clear();
  // A stand-by folder name until the chunk gives one. It starts with "temp", so it can never equal
  // kExtensionMakerFolder, and a package without a folder counts as an ordinary one.
  folder = "temp" + std::to_string(Random_IRandom(999));
  files.clear();
  options.clear();
}

void CExtensionPackage::SetFileCount(size_t n) {
  files.resize(n);
  for (auto& f : files)
    if (!f) f = std::make_unique<CExtensionFile>();
}

void CExtensionPackage::SetOptionCount(size_t n) {
  options.resize(n);
  for (auto& o : options)
    if (!o) o = std::make_unique<CExtensionOption>();
}

// Does not look at ids, so it may return a function with a negative id, which
// Extension_FindFunction would skip.
CExtensionFunction* CExtensionPackage::FindFunction(const char* wanted) const {
  if (wanted == nullptr) return nullptr;
  for (const auto& file : files)
    for (const auto& f : file->functions)
      if (f->name == wanted) return f.get();
  return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* wanted) const {
  if (wanted == nullptr) return nullptr;
  for (const auto& o : options)
    if (o->name == wanted) return o.get();
  return nullptr;
}

// The old table goes first and the new one is built aside, moving into g_packages only when
// complete. A failure halfway therefore leaves an empty table, not a partial one.
bool Extension_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  g_packages.clear();
  // A newly loaded game gets its own initialise pass.
  g_initialised = false;
  const ChunkData c(kTagEXTN, data, size, image);
  uint32_t n = 0;
  if (!c.Count(0, 4, "extension packages", &n)) return false;
  // One entry for each 4 bytes of the image. It is set anew on each load, because the previous
  // load has spent part of it.
  g_entryBudget = image.size / 4;
  std::vector<std::unique_ptr<CExtensionPackage>> packages(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The count takes the first 4 bytes and the offsets follow: package 2 has its offset at byte
    // 12.
    const uint32_t offset = c.U32(4 + uint64_t(i) * 4);
    if (offset == 0) continue;
    auto p = std::make_unique<CExtensionPackage>();
    p->Reset();
    if (!ReadPackage(c, offset, p.get())) return false;
    packages[i] = std::move(p);
  }
  g_packages = std::move(packages);
  return true;
}

// Works in two sweeps: the first finds the largest id so that the tables can be sized, the second
// defines the functions. With ids 3 and 7 the tables get 8 entries, and the unused ones keep -1.
void Extension_InitAll() {
  g_maxId = 0;
  for (const auto& p : g_packages)
    if (p && !IsMaker(*p))
      for (const auto& file : p->files)
        for (const auto& f : file->functions)
          if (f->id > g_maxId) g_maxId = f->id;
  g_dllIndex.assign(size_t(g_maxId) + 1, -1);
  g_kind.assign(size_t(g_maxId) + 1, -1);
  g_callNames.assign(size_t(g_maxId) + 1, "");
  for (size_t pi = 0; pi < g_packages.size(); ++pi) {
    CExtensionPackage* p = g_packages[pi].get();
    if (p == nullptr || IsMaker(*p)) continue;
    for (const auto& file : p->files) {
      // Functions of script files did count towards g_maxId above, but their entries stay at -1,
      // so Extension_CallFunction refuses them.
      if (IsScriptFile(file->fileName)) continue;
      for (const auto& f : file->functions) {
        f->package = int32_t(pi);
        if (f->id < 0) continue;
        // All 16 places are filled: only type code 1 becomes text, everything else a number,
        // including places the chunk stored nothing for. Types 1, 2 give text, number and then 14
        // numbers.
        int32_t types[kExtensionMaxArgTypes] = {};
        for (int32_t i = 0; i < kExtensionMaxArgTypes; ++i)
          types[i] = f->GetArgType(i) == kExtensionArgTypeText ? kDLLTypeText : kDLLTypeNumber;
        // If two functions share an id, the later one replaces the earlier in all three tables.
        g_dllIndex[size_t(f->id)] = DLL_Define(file->fileName.c_str(), f->externalName.c_str(), f->kind, f->argCount,
                                               types, f->resultType == kExtensionArgTypeText);
        g_kind[size_t(f->id)] = 0;
        g_callNames[size_t(f->id)] = f->name.c_str();
      }
      // Comes after the loop, so the file's functions are already defined when its library's
      // initialise entry runs, and before the next file's are.
      Extension_InitialiseLibrary(file->fileName.c_str());
    }
  }
}

bool Extension_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image) {
  if (!Extension_Load(data, size, image)) return false;
  Extension_InitAll();
  return true;
}

bool Extension_Initialize() {
  if (g_initialised) return true;  // a restarted game does not initialise its extensions again
  // Set before the pass runs: a pass that fails is not tried again, and a call made from within an
  // initialise script returns at once.
  g_initialised = true;
  return RunPass(true);
}
// Keeps no flag: each call runs the finalise functions again.
bool Extension_CallFinal() { return RunPass(false); }

// Searches the maker's package and script files as well, so an id found here need not be callable:
// Extension_CallFunction may still return false for it.
int32_t Extension_FindFunction(const char* name) {
  if (name == nullptr) return -1;
  for (const auto& p : g_packages) {
    if (!p) continue;
    for (const auto& file : p->files)
      for (const auto& f : file->functions)
        if (f->name == name && f->id >= 0) return f->id;
  }
  return -1;
}

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result) {
  // The size test is needed besides g_maxId: after Extension_Free g_maxId is 0 and the tables are
  // empty, so id 0 would pass the first two tests.
  if (id < 0 || id > g_maxId || size_t(id) >= g_kind.size() || g_kind[size_t(id)] != 0) return false;
  CallNative(self, other, id, argc, args, result);
  // True means that the call was made; it says nothing about how the native function fared.
  return true;
}

int32_t Extension_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < g_packages.size(); ++i)
    if (g_packages[i] && g_packages[i]->name == name) return int32_t(i);
  return -1;
}

// Counts empty slots too, so a loop up to this number must expect null from Extension_Package.
int32_t Extension_Count() { return int32_t(g_packages.size()); }

const CExtensionPackage* Extension_Package(int32_t index) {
  if (index < 0 || size_t(index) >= g_packages.size()) return nullptr;
  return g_packages[size_t(index)].get();
}

int32_t Extension_MaxFunctionId() { return g_maxId; }

// Applies the same tests as Extension_CallFunction, so an id has a name exactly when it can be
// called. The pointer lasts as long as the packages.
const char* Extension_FunctionName(int32_t id) {
  if (id < 0 || id > g_maxId || size_t(id) >= g_kind.size() || g_kind[size_t(id)] != 0) return nullptr;
  return g_callNames[size_t(id)];
}

void Extension_Install() {
  g_ExtensionNeighbours.find = SeamFind;
  g_ExtensionNeighbours.version = SeamVersion;
  g_ExtensionNeighbours.optionCount = SeamOptionCount;
  g_ExtensionNeighbours.option = SeamOption;
  // These three lead straight to the external functions and do not consult the package table,
  // which is why Extension_Free leaves them installed.
  g_ExtensionNeighbours.defineFunction = DLL_Define;
  g_ExtensionNeighbours.callFunction = Extension_CallDLL;
  g_ExtensionNeighbours.freeLibrary = DLL_Free;
  g_CodeNeighbours.extensionFindFunction = Extension_FindFunction;
  // Calls by function id from compiled code, script_execute and method values reach the package
  // table as the interpreter's calls do.
  g_CodeNeighbours.extensionCallFunction = [](TdObjectBase* self, TdObjectBase* other, int32_t k, int32_t argc,
                                              RValue* args, RValue* result) {
    return Extension_CallFunction(reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), k, argc,
                                  args, result);
  };
  g_CodeNeighbours.extensionFunctionName = Extension_FunctionName;
}

// The id tables have to go together with the packages, since g_callNames points into them.
void Extension_Free() {
  g_packages.clear();
  g_initialised = false;
  g_maxId = 0;
  g_dllIndex.clear();
  g_kind.clear();
  g_callNames.clear();
  // The packages go; the native functions' entries stay (external_define needs no package).
  const ExtensionNeighbours& none = ExtensionNeighbours_Defaults();
  g_ExtensionNeighbours.find = none.find;
  g_ExtensionNeighbours.version = none.version;
  g_ExtensionNeighbours.optionCount = none.optionCount;
  g_ExtensionNeighbours.option = none.option;
  // extensionCallFunction stays installed; with g_kind empty, Extension_CallFunction returns false
  // for every id.
  g_CodeNeighbours.extensionFindFunction = CodeNeighbours_Defaults().extensionFindFunction;
  g_CodeNeighbours.extensionFunctionName = CodeNeighbours_Defaults().extensionFunctionName;
}
