// Extension_Package: the game's extension packages read from the EXTN chunk, the id space of
// extension functions, the defining pass that turns the functions of native files into external
// functions, and the initialise and finalise passes.
//
// Ids are indexes into tables of maximum id + 1 entries: a function with an id below 0 is kept
// but never defined or found, and an id above kExtensionMaxFunctionId refuses the chunk.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"
#include "data/GameData_Image.h"

class CInstance;

constexpr int32_t kExtensionMaxFunctionId = 65535;
// Scripts know extension function id n as this plus n.
constexpr int32_t kExtensionFunctionIdBase = 500000;
// The folder of the maker's own package: its functions are never native.
constexpr const char* kExtensionMakerFolder = "TandryGames";
constexpr int32_t kExtensionArgTypeText = 1;
constexpr int32_t kExtensionArgTypeDefault = 2;
constexpr int32_t kExtensionMaxArgTypes = 16;

class CExtensionFunction {
 public:
  virtual ~CExtensionFunction() = default;
  void SetArgType(int32_t i, int32_t type) {
    if (i >= 0 && i < kExtensionMaxArgTypes) argTypes[i] = type;
  }
  int32_t GetArgType(int32_t i) const {
    return i >= 0 && i < kExtensionMaxArgTypes ? argTypes[i] : kExtensionArgTypeDefault;
  }

  std::string name;          // the name scripts call
  std::string externalName;  // the library's export
  int32_t kind = 0;          // calling-convention code; plays no part in calls
  int32_t id = -1;
  int32_t argCount = 0;
  int32_t argTypes[kExtensionMaxArgTypes] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  int32_t resultType = kExtensionArgTypeDefault;
  int32_t package = -1;  // set by the defining pass
};

class CExtensionFile {
 public:
  virtual ~CExtensionFile() = default;
  void SetFunctionCount(size_t n);

  std::string fileName;
  int32_t kind = 0;  // stored, never read
  std::string initFunction;
  std::string finalFunction;
  std::vector<std::unique_ptr<CExtensionFunction>> functions;
};

class CExtensionOption {
 public:
  virtual ~CExtensionOption() = default;
  std::string name;
  std::string value;  // base64, as stored
  int32_t type = 0;   // 0 bool, 1 real, 2 string
};

class CExtensionPackage {
 public:
  virtual ~CExtensionPackage() = default;
  void Reset();
  void SetFileCount(size_t n);
  void SetOptionCount(size_t n);
  // First function of that name (files in order, then functions in order), or null.
  CExtensionFunction* FindFunction(const char* name) const;
  CExtensionOption* FindOption(const char* name) const;

  std::string name;
  std::string version;
  std::string folder;
  std::string info;  // stored, never read
  std::vector<std::unique_ptr<CExtensionFile>> files;
  std::vector<std::unique_ptr<CExtensionOption>> options;
};

// Builds the package table from the chunk body; false (with a load error) when the chunk is
// damaged or a function id is above kExtensionMaxFunctionId. The table is left empty then.
bool Extension_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// The defining pass over the packages' native files.
void Extension_InitAll();
// The first-pass reader: Extension_Load followed by Extension_InitAll.
bool Extension_LoadChunk(uint8_t* data, uint32_t size, const GameDataImage& image);
// The initialise pass (once per loaded game, however often it restarts) and the finalise pass (game end). False when a named
// function cannot be found or its script cannot run (the problem has been reported).
bool Extension_Initialize();
bool Extension_CallFinal();
// Id (without the 500000) of the first function of that name with an id of 0 or more, else -1.
int32_t Extension_FindFunction(const char* name);
// Calls extension function id; false (nothing called) when it is no defined native function.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result);
int32_t Extension_Find(const char* name);
int32_t Extension_Count();
const CExtensionPackage* Extension_Package(int32_t index);
int32_t Extension_MaxFunctionId();
// The name scripts call function id (without the 500000) by; null when it names no defined native function.
const char* Extension_FunctionName(int32_t id);

// Fills the builtins' package seam and the function look-up of the code tables.
void Extension_Install();
// Forgets the packages and the id tables, and empties the seams again.
void Extension_Free();
