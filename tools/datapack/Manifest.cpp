// Manifest: reads the packer's JSON manifest and assembles the game data image from it.
#include "datapack/Manifest.h"

#include <json-c/json.h>

#include "datapack/FontRaster.h"
#include "datapack/ShaderCompiler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "datapack/TexturePacker.h"
#include "vm/VM_Encoding.h"
#include "vmasm/Assembler.h"
#include "vmasm/Check.h"
#include "vmasm/Command.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Json.h"
#include "anim/Sequence_Format.h"

namespace datapack {

namespace {

// Carries a finished "path: message" text from the readers up to ParseManifest, whose catch turns
// it into *error and a false return. ReadLibrary catches it as well, to put the library's file in
// front of the message.
struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The position of a name is the type number that AssetTypeFromName returns and that ReadTags joins
// into an asset's key: "object" is 0, "sprite" 1, "particlesystem" 13. Moving or inserting a name
// changes the keys written for the names after it, so new types go at the end.
constexpr const char* kAssetTypeNames[] = {"object", "sprite",   "sound",  "room",     "background",
                                           "path",   "script",   "font",   "timeline", "tileset",
                                           "shader", "sequence", "animcurve", "particlesystem"};

// Marked noreturn so that a function may end in it without a return value, as AssetIndexByName
// does, and so that code after a failed test may count on the tested condition. The path names the
// manifest entry, as in "rooms[2].instances[0]: needs an "object"".
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw ManifestError(path + ": " + what); }

// Refuses a key outside the allowed list, so a misspelt setting stops the pack where it would
// otherwise leave the default in force. It is the type test too: a JSON null or a list fails here,
// and code that runs after it may use Member on obj. A new manifest key has to be added to the
// list of its reader before it is accepted.
void CheckKeys(json_object* obj, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!json_object_is_type(obj, json_type_object)) Fail(path, "must be an object");
  json_object_object_foreach(obj, key, value) {
    (void)value;
    bool known = false;
    for (const char* a : allowed) known |= std::strcmp(a, key) == 0;
    if (!known) Fail(path, std::string("unknown key \"") + key + "\"");
  }
}

// Gives nullptr both for a missing key and for a key whose value is null, since json-c holds a
// JSON null as a null pointer. A setting written as null therefore counts as left out and keeps
// its default.
json_object* Member(json_object* obj, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

// Both bounds are inclusive, and the test is made in 64 bits before the caller narrows the result.
// With the bounds of an 8-bit field, 0 to 255, the number 300 is refused; a plain cast would have
// stored 44.
int64_t AsInt(json_object* v, const std::string& path, int64_t lo, int64_t hi) {
  if (!json_object_is_type(v, json_type_int)) Fail(path, "must be an integer");
  // json-c sets errno when a conversion fails and does not clear it when one succeeds, so a value
  // left over from an earlier call would make a good number look out of range.
  errno = 0;
  const int64_t i = json_object_get_int64(v);
  if (errno != 0 || i < lo || i > hi) Fail(path, "out of range");
  // The parser keeps numbers above the signed 64-bit range as unsigned ones and reads them back
  // here clamped to the largest signed value: such a number is out of range, not that value.
  if (i == std::numeric_limits<int64_t>::max() && json_object_get_uint64(v) != uint64_t(i)) Fail(path, "out of range");
  return i;
}

// The range comes from the type of *out, so the declared field type decides what the manifest may
// hold: -1 fails for a uint32_t and 3000000000 fails for an int32_t. A missing key leaves *out as
// it was, which is how the defaults of the Info structs survive. AsInt works in signed 64 bits,
// hence the lower ceiling for uint64_t.
template <typename T>
void GetInt(json_object* obj, const char* key, const std::string& path, T* out) {
  if (json_object* v = Member(obj, key))
    *out = T(AsInt(v, path + "." + key, int64_t(std::numeric_limits<T>::min()),
                   std::is_same_v<T, uint64_t> ? std::numeric_limits<int64_t>::max()
                                               : int64_t(std::numeric_limits<T>::max())));
}

// Only the literals true and false pass; 0, 1 and "true" are refused, although json-c would
// convert them. A missing key leaves *out untouched.
void GetBool(json_object* obj, const char* key, const std::string& path, bool* out) {
  if (json_object* v = Member(obj, key)) {
    if (!json_object_is_type(v, json_type_boolean)) Fail(path + "." + key, "must be true or false");
    *out = json_object_get_boolean(v);
  }
}

// The one way in for manifest texts that go into the game data: it checks the type and refuses an
// embedded NUL, so the callers need not look again.
std::string AsString(json_object* v, const std::string& path) {
  if (!json_object_is_type(v, json_type_string)) Fail(path, "must be a string");
  // Built from pointer and length. A string made from the pointer alone would end at the first
  // NUL, and the test below could not find one.
  std::string text(json_object_get_string(v), size_t(json_object_get_string_len(v)));
  // The game data's texts end at their first NUL: the runner would read a shorter text.
  if (text.find('\0') != std::string::npos) Fail(path, "must not contain a NUL character (\\u0000)");
  return text;
}

// An empty text is a value like others: "" replaces the default in *out, while a missing key keeps
// it.
void GetString(json_object* obj, const char* key, const std::string& path, std::string* out) {
  if (json_object* v = Member(obj, key)) *out = AsString(v, path + "." + key);
}

// The type is tested first because json-c's length call is meant for arrays only. Null fails as
// well, so a loop that runs to the returned length may index v freely.
size_t ArrayLength(json_object* v, const std::string& path) {
  if (!json_object_is_type(v, json_type_array)) Fail(path, "must be an array");
  return json_object_array_length(v);
}

// Holes are not allowed here: a null item is not a string, so AsString fails on it. Each item has
// its own path, and an error in the third tag reads "tags.tags[2]".
std::vector<std::string> StringList(json_object* v, const std::string& path) {
  std::vector<std::string> out;
  const size_t n = ArrayLength(v, path);
  for (size_t i = 0; i < n; ++i)
    out.push_back(AsString(json_object_array_get_idx(v, i), path + "[" + std::to_string(i) + "]"));
  return out;
}

// Each number must lie in 0 to 4294967295, so the cast does not change a value. Order and repeats
// are kept as the manifest has them.
std::vector<uint32_t> U32List(json_object* v, const std::string& path) {
  std::vector<uint32_t> out;
  const size_t n = ArrayLength(v, path);
  for (size_t i = 0; i < n; ++i)
    out.push_back(uint32_t(AsInt(json_object_array_get_idx(v, i), path + "[" + std::to_string(i) + "]", 0, UINT32_MAX)));
  return out;
}

// Keys left out keep the defaults of HeaderInfo, apart from the feature flags and the window
// flags, whose defaults are set here before their keys are read. The room order is only half done
// on return: ResolveRoomOrder has to run once the rooms are known.
HeaderInfo ReadHeader(json_object* h) {
  const std::string path = "header";
  CheckKeys(h, path,
            {"version", "quiet", "name", "displayName", "config", "versionName", "gameId", "lastInstanceId",
             "lastTileId", "secondGeneration", "featureFlags", "window", "roomOrder"});
  HeaderInfo info;
  GetInt(h, "version", path, &info.version);
  // GetBool writes through a bool pointer, so the flag goes through a local one and is stored as 1
  // or 0.
  bool quiet = false;
  GetBool(h, "quiet", path, &quiet);
  info.quiet = quiet ? 1 : 0;
  GetString(h, "name", path, &info.gameName);
  GetString(h, "displayName", path, &info.displayName);
  GetString(h, "config", path, &info.configName);
  GetString(h, "versionName", path, &info.versionName);
  GetInt(h, "gameId", path, &info.gameId);
  GetInt(h, "lastInstanceId", path, &info.lastInstanceId);
  GetInt(h, "lastTileId", path, &info.lastTileId);
  GetInt(h, "secondGeneration", path, &info.secondGeneration);
  // Without "featureFlags" every feature is on, as the runner counts a header without the flags
  // word (gamepads of slots 0-3 are read only with bit 2 set).
  info.featureFlags = ~uint64_t(0);
  // A given value lies between 0 and the largest signed 64-bit number, because AsInt works in
  // signed numbers. The all-ones default above can thus be had only by leaving the key out.
  GetInt(h, "featureFlags", path, &info.featureFlags);
  // Without "flags" the window shows the pointer: the runner hides it unless the header's cursor
  // flag is set, whatever the options' "showCursor" says. Given flags are kept as they stand.
  info.windowFlags = kManifestDefaultWindowFlags;
  if (json_object* w = Member(h, "window")) {
    CheckKeys(w, path + ".window", {"width", "height", "flags"});
    GetInt(w, "width", path + ".window", &info.windowWidth);
    GetInt(w, "height", path + ".window", &info.windowHeight);
    GetInt(w, "flags", path + ".window", &info.windowFlags);
  }
  // Names in the order are resolved once the rooms are read.
  if (json_object* r = Member(h, "roomOrder")) {
    const size_t n = ArrayLength(r, path + ".roomOrder");
    for (size_t i = 0; i < n; ++i) {
      json_object* e = json_object_array_get_idx(r, i);
      // A name is stored as 0 to hold its place. The list stays as long as the JSON one, and
      // ResolveRoomOrder later overwrites the element at the same index with the room's number.
      info.roomOrder.push_back(json_object_is_type(e, json_type_string)
                                   ? 0
                                   : uint32_t(AsInt(e, path + ".roomOrder[" + std::to_string(i) + "]", 0, UINT32_MAX)));
    }
  }
  return info;
}

// Without "options" the defaults below are written. Audio groups are on unless the manifest turns
// them off: the runner starts its audio engine only for a game that enables them.
OptionsInfo ReadOptions(json_object* o) {
  // Starts from the struct's defaults, switches on the audio group bit and then applies what the
  // manifest gives. The order matters, since the loop over the option bits takes the bits set so
  // far as the defaults for missing keys.
  const std::string path = "options";
  OptionsInfo info;
  info.optionBits |= uint64_t(1) << OptionBit::AudioGroups;
  // ParseManifest calls this whether or not the manifest has "options", so game->options is set
  // for each parsed manifest and BuildGameData writes an OPTN chunk for it.
  if (!o) return info;
  CheckKeys(o, path,
            {"form", "fullScreen", "audioGroups", "showCursor", "altEnterSwitch", "pauseInBackground", "errorsAbort",
             "collisionCompatibility", "unrestrictedFileAccess", "arrayCopyOnWrite", "windowColour", "constants"});
  if (json_object* f = Member(o, "form")) {
    const std::string form = AsString(f, path + ".form");
    if (form != "new" && form != "old") Fail(path + ".form", "must be \"new\" or \"old\"");
    info.newForm = form == "new";
  }
  // One row ties a manifest key to its bit number. An option added here also needs its key in the
  // CheckKeys list above, or the manifest that uses it is refused.
  const struct {
    const char* key;
    uint32_t bit;
  } bits[] = {{"fullScreen", OptionBit::FullScreen},
              {"audioGroups", OptionBit::AudioGroups},
              {"showCursor", OptionBit::ShowCursor},
              {"altEnterSwitch", OptionBit::AltEnterSwitch},
              {"pauseInBackground", OptionBit::PauseInBackground},
              {"errorsAbort", OptionBit::ErrorsAbort},
              {"collisionCompatibility", OptionBit::CollisionCompatibility},
              {"unrestrictedFileAccess", OptionBit::UnrestrictedFileAccess},
              {"arrayCopyOnWrite", OptionBit::ArrayCopyOnWrite}};
  for (const auto& b : bits) {
    // The bit's present value serves as the default, so GetBool leaves the bit alone when the key
    // is missing. "audioGroups" starts as on because of the bit set at the top.
    bool on = (info.optionBits >> b.bit) & 1u;
    GetBool(o, b.key, path, &on);
    // The bit is cleared and then set from `on`, so a false in the manifest can switch off a bit
    // that was on. For bit 3, bits 1010 with `on` false become 0010, and the other bits stay.
    info.optionBits = (info.optionBits & ~(uint64_t(1) << b.bit)) | (uint64_t(on) << b.bit);
  }
  GetInt(o, "windowColour", path, &info.windowColour);
  if (json_object* c = Member(o, "constants")) {
    if (!json_object_is_type(c, json_type_object)) Fail(path + ".constants", "must be an object");
    // The constants' names are free, so there is no key list to check them against; only the
    // values are tested, each of which must be a string. They are kept in the order of the
    // manifest, and a repeated name was already refused by KeyScanner.
    json_object_object_foreach(c, key, value) {
      info.constants.emplace_back(key, AsString(value, path + ".constants." + key));
    }
  }
  return info;
}

// The entries are read before the languages because the length of each language's "texts" is
// measured against them.
LanguagesInfo ReadLanguages(json_object* l) {
  const std::string path = "languages";
  CheckKeys(l, path, {"entries", "languages"});
  LanguagesInfo info;
  if (json_object* e = Member(l, "entries")) info.entries = StringList(e, path + ".entries");
  if (json_object* langs = Member(l, "languages")) {
    const size_t n = ArrayLength(langs, path + ".languages");
    for (size_t i = 0; i < n; ++i) {
      const std::string p = path + ".languages[" + std::to_string(i) + "]";
      json_object* lang = json_object_array_get_idx(langs, i);
      CheckKeys(lang, p, {"name", "second", "texts"});
      LanguageInfo li;
      GetString(lang, "name", p, &li.name);
      GetString(lang, "second", p, &li.secondText);
      if (json_object* t = Member(lang, "texts")) li.texts = StringList(t, p + ".texts");
      // Texts belong to entries by position, so the lengths must agree: with 3 entries, a language
      // with 2 texts is refused. Leaving out "texts" passes only when there are no entries.
      if (li.texts.size() != info.entries.size()) Fail(p + ".texts", "needs one text per entry");
      info.languages.push_back(std::move(li));
    }
  }
  return info;
}

// "extensions": [{name, folder, version, files: [{name, kind, init, final, functions: [{name,
// external, id, kind, result, args: [type, ...]}]}], options: [{name, type, value}]}]
std::vector<ExtensionInfo> ReadExtensions(json_object* list) {
  // Every record is filled in a local variable and moved into its parent after its own lists are
  // read: functions into their file, files and options into their extension. The path grows along
  // with it, so an error names the place as "extensions[0].files[1].functions[2].id".
  std::vector<ExtensionInfo> out;
  const size_t n = ArrayLength(list, "extensions");
  for (size_t i = 0; i < n; ++i) {
    const std::string path = "extensions[" + std::to_string(i) + "]";
    json_object* e = json_object_array_get_idx(list, i);
    CheckKeys(e, path, {"name", "folder", "version", "files", "options"});
    ExtensionInfo info;
    GetString(e, "name", path, &info.name);
    GetString(e, "folder", path, &info.folder);
    GetString(e, "version", path, &info.version);
    if (json_object* files = Member(e, "files")) {
      const size_t fileCount = ArrayLength(files, path + ".files");
      for (size_t f = 0; f < fileCount; ++f) {
        const std::string filePath = path + ".files[" + std::to_string(f) + "]";
        json_object* fo = json_object_array_get_idx(files, f);
        CheckKeys(fo, filePath, {"name", "kind", "init", "final", "functions"});
        ExtensionFileInfo file;
        GetString(fo, "name", filePath, &file.name);
        GetInt(fo, "kind", filePath, &file.kind);
        GetString(fo, "init", filePath, &file.initFunction);
        GetString(fo, "final", filePath, &file.finalFunction);
        if (json_object* fns = Member(fo, "functions")) {
          const size_t fnCount = ArrayLength(fns, filePath + ".functions");
          for (size_t k = 0; k < fnCount; ++k) {
            const std::string fnPath = filePath + ".functions[" + std::to_string(k) + "]";
            json_object* fno = json_object_array_get_idx(fns, k);
            CheckKeys(fno, fnPath, {"name", "external", "id", "kind", "result", "args"});
            ExtensionFunctionInfo fn;
            GetString(fno, "name", fnPath, &fn.name);
            // The external name starts as the function's own name, and the next line replaces it
            // when "external" is given. The order must stay, or the default would overwrite the
            // given name.
            fn.externalName = fn.name;
            GetString(fno, "external", fnPath, &fn.externalName);
            GetInt(fno, "id", fnPath, &fn.id);
            GetInt(fno, "kind", fnPath, &fn.kind);
            GetInt(fno, "result", fnPath, &fn.resultType);
            if (json_object* args = Member(fno, "args")) {
              const size_t m = ArrayLength(args, fnPath + ".args");
              for (size_t a = 0; a < m; ++a)
                fn.argTypes.push_back(int32_t(AsInt(json_object_array_get_idx(args, a),
                                                    fnPath + ".args[" + std::to_string(a) + "]", INT32_MIN, INT32_MAX)));
            }
            file.functions.push_back(std::move(fn));
          }
        }
        info.files.push_back(std::move(file));
      }
    }
    if (json_object* options = Member(e, "options")) {
      const size_t optionCount = ArrayLength(options, path + ".options");
      for (size_t o = 0; o < optionCount; ++o) {
        const std::string optionPath = path + ".options[" + std::to_string(o) + "]";
        json_object* oo = json_object_array_get_idx(options, o);
        CheckKeys(oo, optionPath, {"name", "type", "value"});
        ExtensionOptionInfo option;
        GetString(oo, "name", optionPath, &option.name);
        GetInt(oo, "type", optionPath, &option.type);
        GetString(oo, "value", optionPath, &option.value);
        info.options.push_back(std::move(option));
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Builds two lists that must agree: the known tag texts and, for each tagged asset, a key made of
// type and index with its tags. Texts that only an asset names are added to the first list on the
// way.
TagsInfo ReadTags(json_object* t) {
  const std::string path = "tags";
  CheckKeys(t, path, {"tags", "assets"});
  TagsInfo info;
  if (json_object* list = Member(t, "tags")) info.tags = StringList(list, path + ".tags");
  if (json_object* assets = Member(t, "assets")) {
    const size_t n = ArrayLength(assets, path + ".assets");
    for (size_t i = 0; i < n; ++i) {
      const std::string p = path + ".assets[" + std::to_string(i) + "]";
      json_object* a = json_object_array_get_idx(assets, i);
      CheckKeys(a, p, {"type", "index", "tags"});
      json_object* type = Member(a, "type");
      if (!type) Fail(p, "needs a \"type\"");
      const int32_t typeIndex = AssetTypeFromName(AsString(type, p + ".type"));
      if (typeIndex < 0) Fail(p + ".type", "unknown asset type");
      // An asset without "index" is taken as number 0 of its type.
      int32_t index = 0;
      GetInt(a, "index", p, &index);
      // The index is held to 24 bits before AssetKey joins it with the type number: 16777215
      // passes and 16777216 is refused.
      if (index < 0 || index > 0xFFFFFF) Fail(p + ".index", "out of range");
      TaggedAsset asset;
      asset.key = AssetKey(typeIndex, index);
      if (json_object* tags = Member(a, "tags")) asset.tags = StringList(tags, p + ".tags");
      // The runner compares an asset's tags with the tag list by reference: every text must be listed.
      for (const std::string& tag : asset.tags) {
        // The text is searched in the list as it stands now, including what earlier assets added.
        // With "tags" ["a"] and an asset tagged ["b", "a"], the list becomes ["a", "b"]; a later
        // asset tagged "b" adds nothing. Appending keeps the places of the texts already listed.
        bool listed = false;
        for (const std::string& known : info.tags) listed |= known == tag;
        if (!listed) info.tags.push_back(tag);
      }
      info.assets.push_back(std::move(asset));
    }
  }
  return info;
}

// Fills the variable part of *code before ReadBytecode runs. The variables named here therefore
// take the first indexes, and assembled code finds them by name; the count checks below look at
// the manifest's "names" alone.
void ReadVariables(json_object* v, uint8_t version, CodeInfo* code) {
  const std::string path = "variables";
  CheckKeys(v, path, {"globals", "instances", "localMaximum", "names"});
  GetInt(v, "globals", path, &code->globalCount);
  GetInt(v, "instances", path, &code->instanceCount);
  // The runner keeps the local maximum as a signed 32-bit count.
  int32_t localMaximum = 0;
  GetInt(v, "localMaximum", path, &localMaximum);
  if (localMaximum < 0) Fail(path + ".localMaximum", "out of range");
  code->localMaximum = uint32_t(localMaximum);
  if (json_object* names = Member(v, "names")) {
    const size_t n = ArrayLength(names, path + ".names");
    for (size_t i = 0; i < n; ++i) {
      const std::string p = path + ".names[" + std::to_string(i) + "]";
      json_object* item = json_object_array_get_idx(names, i);
      // An item is either a bare name, which keeps VariableInfo's default instance type and id, or
      // an object that can give all three.
      VariableInfo var;
      if (json_object_is_type(item, json_type_string)) {
        var.name = AsString(item, p);
      } else {
        CheckKeys(item, p, {"name", "instanceType", "id"});
        GetString(item, "name", p, &var.name);
        GetInt(item, "instanceType", p, &var.instanceType);
        GetInt(item, "id", p, &var.variableId);
      }
      if (var.name.empty()) Fail(p, "needs a name");
      code->variables.push_back(std::move(var));
    }
  }
  // Counts the game data cannot carry would be dropped without a word, so they are refused: the
  // old layout has none, and the runner holds each count to the names that the chunk has (every
  // variable is named by a record; an instance count of 0 reads as 2).
  const size_t names = code->variables.size();
  // Each row pairs a count with the most it may be. With 3 names, "globals" may be 3 and 4 is
  // refused; with 1 name, "instances" may still be 2. The local maximum is not tied to the names,
  // so its limit is out of reach.
  const struct {
    const char* key;
    uint32_t value;
    size_t most;
  } counts[] = {{"globals", code->globalCount, names},
                {"instances", code->instanceCount, names > 2 ? names : 2},
                {"localMaximum", code->localMaximum, SIZE_MAX}};
  for (const auto& c : counts) {
    // A zero is the same as no count, so it passes at each version. That lets a manifest of
    // bytecode version 14 carry the keys as long as they are 0.
    if (c.value == 0) continue;
    if (version < 15) Fail(path + "." + c.key, "bytecode versions below 15 store no variable counts");
    if (c.value > c.most)
      Fail(path + "." + c.key, std::to_string(c.value) + " is more than the " + std::to_string(names) +
                                   " variable names can hold (each variable is named in \"names\")");
  }
}

// An asset list: each entry is read by `read` (the entry, its path in the manifest); null is a hole.
template <class Info, class Read>
std::vector<std::optional<Info>> ReadAssetList(json_object* list, const std::string& root, Read read) {
  // The shared loop for asset lists that may have holes. `read` sees items that are not null and
  // gets the item's path for its messages; what it returns goes to the same index as in the JSON
  // list, which is what references by number count on.
  std::vector<std::optional<Info>> out;
  const size_t n = ArrayLength(list, root);
  for (size_t i = 0; i < n; ++i) {
    json_object* item = json_object_array_get_idx(list, i);
    // A hole becomes an empty optional and keeps its place, so the entries after it keep their
    // indexes: in [A, null, B], B is number 2.
    if (!item) out.emplace_back();
    else out.push_back(read(item, root + "[" + std::to_string(i) + "]"));
  }
  return out;
}

// The code entry names the game data will hold, and where they came from: the runner's code
// list (every compiled entry of the runner, in its order) or the manifest's own "code".
struct CodeNames {
  // The position in this list is the code index. ReadBytecode appends its functions, and
  // ParseManifest refills the list after SortCodeEntries, so an index found before the sort is no
  // longer right after it unless the sort has remapped it.
  std::vector<std::string> entries;
  std::string listFile;  // empty: the entries are the manifest's "code"

  // An exact, case-sensitive search from the front; it returns the first match or -1. It walks the
  // whole list for an unknown name.
  int32_t Find(const std::string& name) const {
    const auto at = std::find(entries.begin(), entries.end(), name);
    return at == entries.end() ? -1 : int32_t(at - entries.begin());
  }
  // Called once Find has come back with -1. The wording depends on where the entries came from, so
  // the reader of the error knows which list to look in.
  [[noreturn]] void Missing(const std::string& path, const std::string& name) const {
    if (listFile.empty()) Fail(path, "\"" + name + "\" is not in \"code\"");
    Fail(path, "\"" + name + "\" is not a compiled entry of the runner (code list " + listFile + ")");
  }
  // The index of the entry that v names: a name, or an index into the manifest's "code" list
  // (into the entries when the manifest lists none).
  uint32_t Resolve(json_object* v, const std::string& path, const std::vector<std::string>& listed) const {
    // A name is looked up in the entries directly. A number goes the longer way through
    // ResolveIndex, since numbers count in the manifest's own list.
    if (json_object_is_type(v, json_type_string)) {
      const std::string name = AsString(v, path);
      const int32_t at = Find(name);
      if (at < 0) Missing(path, name);
      return uint32_t(at);
    }
    return ResolveIndex(uint64_t(AsInt(v, path, 0, UINT32_MAX)), path, listed);
  }
  // Turns a position in `listed` into a position in `entries` by way of the name, because the two
  // lists may be ordered differently. With entries ["a", "b"] from the runner and "code" ["b"],
  // index 0 means "b" and gives 1.
  uint32_t ResolveIndex(uint64_t index, const std::string& path, const std::vector<std::string>& listed) const {
    // Covers an empty list too: then no number is valid, index 0 included.
    if (index >= listed.size())
      Fail(path, "names no code entry (\"code\" lists " + std::to_string(listed.size()) + ")");
    return uint32_t(Find(listed[index]));
  }
};

// The index of the entry that obj[key] names; -1 when obj has no such key.
int32_t CodeIndexByName(json_object* obj, const char* key, const std::string& path, const CodeNames& code) {
  // Takes names only, unlike CodeNames::Resolve. The caller decides what -1 means: object events
  // and timeline moments treat it as an error, while rooms and instances store it as "no code".
  json_object* v = Member(obj, key);
  if (!v) return -1;
  const std::string name = AsString(v, path + "." + key);
  const int32_t at = code.Find(name);
  if (at < 0) code.Missing(path + "." + key, name);
  return at;
}

std::vector<std::optional<ScriptInfo>> ReadScripts(json_object* s, const CodeNames& code,
                                                   const std::vector<std::string>& listed) {
  // The code indexes stored here count in the entry list as it is before sorting. SortCodeEntries
  // rewrites them, which is why the scripts have to be read before it runs.
  const std::string path = "scripts";
  std::vector<std::optional<ScriptInfo>> out;
  const size_t n = ArrayLength(s, path);
  for (size_t i = 0; i < n; ++i) {
    const std::string p = path + "[" + std::to_string(i) + "]";
    json_object* item = json_object_array_get_idx(s, i);
    if (!item) {
      out.emplace_back();  // a hole
      continue;
    }
    CheckKeys(item, p, {"name", "code", "constructor"});
    ScriptInfo info;
    GetString(item, "name", p, &info.name);
    // Without "code" the slot runs the first entry listed.
    json_object* entry = Member(item, "code");
    // The default goes through ResolveIndex like a given number, so a script without "code" fails
    // when there is no entry to run, and each script that is read has a real entry.
    info.codeIndex = entry ? code.Resolve(entry, p + ".code", listed) : code.ResolveIndex(0, p + ".code", listed);
    GetBool(item, "constructor", p, &info.constructor);
    out.push_back(std::move(info));
  }
  return out;
}

// Global-init and game-end lists: code entries by name or index.
std::vector<uint32_t> CodeRefList(json_object* v, const std::string& path, const CodeNames& code,
                                  const std::vector<std::string>& listed) {
  // A null item is neither a name nor a number and fails in Resolve, so these lists have no holes.
  // The order is kept, being the order the manifest asks for.
  std::vector<uint32_t> out;
  const size_t n = ArrayLength(v, path);
  for (size_t i = 0; i < n; ++i)
    out.push_back(code.Resolve(json_object_array_get_idx(v, i), path + "[" + std::to_string(i) + "]", listed));
  return out;
}

// "line L, column C" of a byte offset in the manifest text (both counted from 1, columns in bytes).
std::string Position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// The JSON parser keeps the last of two equal keys and cuts a key at an escaped NUL, so both
// would lose a manifest entry without a word. This walk over text that the parser has accepted
// finds them. It follows what the parser takes beyond strict JSON: comments, single-quoted
// strings and trailing commas.
class KeyScanner {
 public:
  // Keeps a view and no copy, so the text must outlive the scanner. Both callers make a temporary
  // scanner and use it at once.
  explicit KeyScanner(std::string_view text) : text_(text) {}
  // Walks one value from the start of the text, with the empty path for the root. What may follow
  // that value is not looked at; the callers pass only the part of the text that the parser
  // consumed.
  void Scan() { Value(""); }

 private:
  // The root's keys have no dot in front: "header" first, then "header.window". The paths have the
  // same form as the ones the readers use.
  static std::string Child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  bool More() const { return pos_ < text_.size(); }
  // Returns NUL at the end of the text, which matches none of the characters Value tests for, so
  // the tests need no bounds check of their own.
  char Peek() const { return More() ? text_[pos_] : '\0'; }

  // Skips spaces and both kinds of comment in any mixture, and returns at the first character that
  // belongs to the JSON. It is called before each token, since the parser accepts comments between
  // them.
  void SkipSpace() {
    while (More()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (More() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        // The search for the end starts behind the two opening characters, so the slash star slash
        // at a comment's start is not taken for a whole comment. Without an end, the rest of the
        // text counts as comment.
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // Writes one code point as one to four UTF-8 bytes. U+20AC takes the three-byte branch: 0xE0 | 2
  // is E2, 0x80 | 2 is 82 and 0x80 | 0x2C is AC. A key spelt with an escape thus has the same
  // bytes as the key typed directly.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // Reads up to four hex digits and stops at the end of the text. OR with 0x20 folds capitals to
  // small letters, so "00E9" and "00e9" both give 233. Another character counts as 0; there is no
  // error path, since the parser has already accepted the text.
  uint32_t Hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4 && More(); ++k, ++pos_) {
      const char c = text_[pos_];
      v = v * 16 + uint32_t(c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 0);
    }
    return v;
  }

  // A quoted string at pos_, decoded so that keys spelt with different escapes compare equal.
  std::string String() {
    // Must be called with pos_ on the quote. The quote is remembered, because a string opened with
    // a single quote may hold double ones and the other way round.
    const char quote = text_[pos_++];
    std::string out;
    while (More() && text_[pos_] != quote) {
      const char c = text_[pos_++];
      // An ordinary character is copied as it is. A backslash that is the last character of the
      // text is copied too, as nothing follows it to be read as an escape.
      if (c != '\\' || !More()) {
        out += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            // The place is kept so that an escape which is not the second half of a pair can be
            // given back. The main loop then reads it as a character of its own.
            const size_t back = pos_;
            pos_ += 2;
            const uint32_t low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else pos_ = back;
          }
          AppendUtf8(out, cp);
          break;
        }
        default: out += e; break;  // \" \\ \/ and the quote itself
      }
    }
    if (More()) ++pos_;  // the closing quote
    return out;
  }

  // Goes down one value and all it holds, with path as the place for messages. It keeps no tree:
  // the only things remembered are the position and, for each open object, its keys. The depth of
  // the recursion is that of the text, which json-c's own nesting limit has already passed.
  void Value(const std::string& path) {
    SkipSpace();
    const char c = Peek();
    if (c == '{') {
      ++pos_;
      // Each object has its own set, so the same key in two different objects is no duplicate.
      // Nested objects make theirs in the recursive call.
      std::set<std::string> keys;
      for (;;) {
        SkipSpace();
        if (!More() || Peek() == '}') break;
        // Commas are skipped one at a time and not counted, so a trailing comma before the closing
        // brace does no harm.
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        // The position of the opening quote, kept because String moves pos_ past the key before
        // the two tests below can report it.
        const size_t at = pos_;
        if (Peek() != '"' && Peek() != '\'') {
          ++pos_;  // not reached on text the parser accepted; moves on all the same
          continue;
        }
        const std::string key = String();
        // Tested on the decoded key and ahead of the duplicate test. The parser would have cut the
        // key at the NUL, so what it stored is not the key the manifest shows.
        if (key.find('\0') != std::string::npos)
          Fail(path.empty() ? "manifest" : path,
               "a key holds a NUL character (\\u0000) at " + Position(text_, at));
        const std::string child = Child(path, key);
        if (!keys.insert(key).second) Fail(child, "duplicate key at " + Position(text_, at));
        SkipSpace();
        if (Peek() == ':') ++pos_;
        Value(child);
      }
      if (More()) ++pos_;
    } else if (c == '[') {
      ++pos_;
      // Counts elements and not commas, so the path of an element has the index under which the
      // parser stores it.
      size_t index = 0;
      for (;;) {
        SkipSpace();
        if (!More() || Peek() == ']') break;
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        // If Value did not move, pos_ is pushed on by one, so the loop ends for any text.
        const size_t before = pos_;
        Value(path + "[" + std::to_string(index++) + "]");
        if (pos_ == before) ++pos_;  // not reached on text the parser accepted
      }
      if (More()) ++pos_;
    } else if (c == '"' || c == '\'') {
      // A string value is decoded only to get past it. Its text is dropped, but the end has to be
      // found with the escapes in view: a quote after a backslash does not close it.
      String();
    } else {
      // A number or a literal: up to the next separator or comment.
      while (More() && std::strchr(",]}: \t\r\n", text_[pos_]) == nullptr && text_.substr(pos_, 2) != "//" &&
             text_.substr(pos_, 2) != "/*")
        ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};
// Accepts 3 and 3.0 alike. The type test is needed because json-c's conversion also takes strings
// and booleans, which would turn a mistake into a number.
double AsNumber(json_object* v, const std::string& path) {
  if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double)) Fail(path, "must be a number");
  return json_object_get_double(v);
}

// The value is narrowed from double to float, the width in which the records hold it. A missing
// key leaves *out alone.
void GetFloat(json_object* obj, const char* key, const std::string& path, float* out) {
  if (json_object* v = Member(obj, key)) *out = float(AsNumber(v, path + "." + key));
}

// The index of the entry of a manifest list ("objects", "sprites") whose "name" is `name`; `kind`
// names the list's assets in the error.
int32_t AssetIndexByName(json_object* list, const std::string& name, const char* kind, const std::string& path) {
  // Works on the JSON list and not on the records made from it, so an item may be named before it
  // has been read, such as a parent object that comes later. A missing list counts as empty, and
  // the name is then reported as unknown.
  const size_t n = list != nullptr ? json_object_array_length(list) : 0;
  for (size_t i = 0; i < n; ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    // Holes and items without a text name are passed over but still counted, so the result is the
    // index in the list. If two items have the name, the first one wins.
    json_object* nameValue = o ? Member(o, "name") : nullptr;
    if (nameValue && json_object_is_type(nameValue, json_type_string) && name == json_object_get_string(nameValue))
      return int32_t(i);
  }
  Fail(path, std::string("no ") + kind + " named \"" + name + "\"");
}

// Saves the callers the word "object" for the message; parents, collision partners, views and
// instances go through it.
int32_t ObjectIndexByName(json_object* objects, const std::string& name, const std::string& path) {
  return AssetIndexByName(objects, name, "object", path);
}

// obj[key] as a sprite: a name of the manifest's "sprites" or an index (-1 for none).
void GetSprite(json_object* obj, const char* key, const std::string& path, json_object* sprites, int32_t* out) {
  // A missing key leaves *out at the default its owner gave it. A text is searched in the sprite
  // list and fails when it is not there; a number is stored as given, without a look at the list.
  json_object* v = Member(obj, key);
  if (!v) return;
  if (json_object_is_type(v, json_type_string))
    *out = AssetIndexByName(sprites, json_object_get_string(v), "sprite", path + "." + key);
  else
    GetInt(obj, key, path, out);
}

// Physics shape codes as the runner reads them from the object record.
constexpr int32_t kPhysicsCircle = 0, kPhysicsBox = 1, kPhysicsPolygon = 2;
constexpr size_t kPolygonMostPoints = 8;  // the physics library's polygon holds at most 8 vertices

// Names each value other than circle and box a polygon, so it is right only once the shape is
// known to lie in 0 to 2. CheckPhysicsShape tests that first.
const char* PhysicsShapeName(int32_t shape) {
  return shape == kPhysicsCircle ? "a circle (shape 0, the default)" : shape == kPhysicsBox ? "a box (shape 1)"
                                                                                           : "a polygon (shape 2)";
}

// The shape of an object that uses physics must make a body: the runner would otherwise ignore it
// (no vertices), end the game (a circle without its radius, a polygon of fewer than 3 points, a
// concave one) or drop points quietly (more than 8). Circles take their centre and radius, boxes
// and polygons their corners, all in pixels from the sprite's origin.
void CheckPhysicsShape(const ObjectPhysicsInfo& info, const std::string& name, const std::string& path) {
  // Stands before all other tests because the messages below call PhysicsShapeName, which would
  // describe a shape 7 as a polygon.
  if (info.shape < kPhysicsCircle || info.shape > kPhysicsPolygon)
    Fail(path + ".shape", name + ": must be 0 (circle), 1 (box) or 2 (polygon), not " + std::to_string(info.shape));
  const std::vector<std::pair<float, float>>& v = info.vertices;
  const std::string takes =
      info.shape == kPhysicsCircle
          ? "takes 2 points, [[x, y], [radius, 0]]: its centre in pixels from the sprite's origin, then its radius"
          : "takes 3 to 8 [x, y] corners in pixels from the sprite's origin, clockwise on screen (y down)";
  const std::string vp = path + ".vertices";
  // A body without corners gets its own message, which tells what the shape needs, before the
  // tests that speak of a wrong number of points.
  if (v.empty()) Fail(vp, name + " uses physics without vertices, and " + PhysicsShapeName(info.shape) + " " + takes);
  if (info.shape == kPhysicsCircle) {
    if (v.size() != 2)
      Fail(vp, name + ": " + PhysicsShapeName(info.shape) + " " + takes + ", not " + std::to_string(v.size()) +
                   " points");
    // Written as "not above" so that a NaN is refused along with 0 and negative values. Only the
    // first number of the second point is the radius; the other one is not read here.
    if (!(v[1].first > 0)) Fail(vp + "[1]", name + ": the circle's radius must be above 0");
    return;
  }
  // Boxes and polygons share the rest of the tests, so a box is held to the same 3 to 8 corners as
  // a polygon.
  if (v.size() < 3 || v.size() > kPolygonMostPoints)
    Fail(vp, name + ": " + PhysicsShapeName(info.shape) + " " + takes + ", not " + std::to_string(v.size()) +
                 " points");
  // The runner's test: every other point lies on the inner side of each edge, or on it.
  const size_t n = v.size();
  // Adds up twice the signed area. The square (0,0), (10,0), (10,10), (0,10) gives 0 + 100 + 100 +
  // 0 = 200, positive because its corners run clockwise with y pointing down.
  double area = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& pi = v[i];
    const auto& pn = v[(i + 1) % n];
    area += double(pi.first) * pn.second - double(pn.first) * pi.second;
    for (size_t j = 0; j < n; ++j) {
      // The edge's own two ends lie on it, so testing them would tell nothing.
      if (j == i || j == (i + 1) % n) continue;
      const auto& pj = v[j];
      // The sign tells on which side of the edge from pi to pn the point pj lies. For the edge
      // (0,0) to (10,0) and the point (10,10) it is 10 * 10 - 10 * 0 = 100, the inner side; for
      // the same square listed the other way round the first edge gives -100 and is refused.
      const float cross = (pj.second - pi.second) * (pn.first - pi.first) - (pj.first - pi.first) * (pn.second - pi.second);
      // The small tolerance keeps points that lie on the edge, where rounding may give a value
      // slightly below 0.
      if (cross <= -0.00001f)
        Fail(vp, name + ": " + PhysicsShapeName(info.shape) + " is concave or ordered anticlockwise at its edge from "
                            "point " + std::to_string(i) + " to point " + std::to_string((i + 1) % n) +
                            ": give its corners clockwise on screen (y down) around a convex shape");
    }
  }
  // Corners on one line give 0 in every edge test and get through the loop, so the sum of the area
  // is what refuses them.
  if (!(area > 0)) Fail(vp, name + ": " + PhysicsShapeName(info.shape) + " has no area: its corners lie on one line");
}

// Reads all settings, used or not, and checks group and shape only when "uses" is true. An object
// may thus carry half-filled physics settings while its physics is off. The object's name is
// passed in for the messages alone.
ObjectPhysicsInfo ReadPhysics(json_object* p, const std::string& path, const std::string& name) {
  CheckKeys(p, path,
            {"uses", "sensor", "shape", "density", "restitution", "group", "linearDamping", "angularDamping",
             "friction", "awake", "kinematic", "vertices"});
  ObjectPhysicsInfo info;
  GetBool(p, "uses", path, &info.uses);
  GetBool(p, "sensor", path, &info.sensor);
  GetInt(p, "shape", path, &info.shape);
  GetFloat(p, "density", path, &info.density);
  GetFloat(p, "restitution", path, &info.restitution);
  GetInt(p, "group", path, &info.group);
  GetFloat(p, "linearDamping", path, &info.linearDamping);
  GetFloat(p, "angularDamping", path, &info.angularDamping);
  GetFloat(p, "friction", path, &info.friction);
  GetBool(p, "awake", path, &info.awake);
  GetBool(p, "kinematic", path, &info.kinematic);
  if (json_object* v = Member(p, "vertices")) {
    const size_t n = ArrayLength(v, path + ".vertices");
    for (size_t i = 0; i < n; ++i) {
      const std::string vp = path + ".vertices[" + std::to_string(i) + "]";
      json_object* pair = json_object_array_get_idx(v, i);
      // Fewer or more than two numbers are refused, and ArrayLength refuses an item that is not a
      // list. For a circle the second pair is [radius, 0], so it has two numbers as well.
      if (ArrayLength(pair, vp) != 2) Fail(vp, "must be [x, y]");
      info.vertices.emplace_back(float(AsNumber(json_object_array_get_idx(pair, 0), vp)),
                                 float(AsNumber(json_object_array_get_idx(pair, 1), vp)));
    }
  }
  if (info.uses) {
    // The runner keeps the group in 16 bits: a larger one would change sign or become 0.
    if (info.group < INT16_MIN || info.group > INT16_MAX)
      Fail(path + ".group", name + ": must lie in -32768..32767, not " + std::to_string(info.group));
    CheckPhysicsShape(info, name, path);
  }
  return info;
}

// Names resolve against the manifest: parents and collision partners against its objects, handler
// code against its "code" list.
std::vector<std::optional<ObjectInfo>> ReadObjects(json_object* list, json_object* sprites,
                                                   const CodeNames& code) {
  // The lambda holds on to `list` itself, so parents and collision partners are searched in the
  // whole JSON list, including objects that come further down. The code names must be the sorted
  // ones, because the events store the final index; ParseManifest refills them before the call.
  return ReadAssetList<ObjectInfo>(list, "objects", [&](json_object* o, const std::string& path) {
    CheckKeys(o, path,
              {"name", "parent", "sprite", "mask", "depth", "visible", "solid", "persistent", "managed", "physics",
               "events"});
    ObjectInfo info;
    GetString(o, "name", path, &info.name);
    // The name is what other entries refer to and what the physics messages show, so it is
    // required. Two objects with one name are not refused; a reference finds the first.
    if (info.name.empty()) Fail(path, "needs a name");
    if (json_object* p = Member(o, "parent"))
      info.parent = ObjectIndexByName(list, AsString(p, path + ".parent"), path + ".parent");
    GetSprite(o, "sprite", path, sprites, &info.sprite);
    GetSprite(o, "mask", path, sprites, &info.mask);
    GetInt(o, "depth", path, &info.depth);
    GetBool(o, "visible", path, &info.visible);
    GetBool(o, "solid", path, &info.solid);
    GetBool(o, "persistent", path, &info.persistent);
    GetBool(o, "managed", path, &info.managed);
    if (json_object* p = Member(o, "physics")) info.physics = ReadPhysics(p, path + ".physics", info.name);
    if (json_object* events = Member(o, "events")) {
      const size_t m = ArrayLength(events, path + ".events");
      for (size_t k = 0; k < m; ++k) {
        const std::string ep = path + ".events[" + std::to_string(k) + "]";
        json_object* e = json_object_array_get_idx(events, k);
        CheckKeys(e, ep, {"type", "subtype", "other", "code"});
        ObjectEventInfo event;
        json_object* type = Member(e, "type");
        if (!type) Fail(ep, "needs a \"type\"");
        // A name the event table does not know comes back negative and is refused on the next
        // line, so a stored type is a valid one.
        event.type = EventTypeFromName(AsString(type, ep + ".type"));
        if (event.type < 0) Fail(ep + ".type", "unknown event type");
        GetInt(e, "subtype", ep, &event.subtype);
        if (json_object* other = Member(e, "other")) {
          // For a collision event the subtype is the index of the other object. "other" gives it
          // by name and wins over a "subtype" given beside it, since it is read later.
          if (event.type != EventTypeFromName("Collision")) Fail(ep + ".other", "only collision handlers name another object");
          event.subtype = ObjectIndexByName(list, AsString(other, ep + ".other"), ep + ".other");
        }
        const int32_t codeIndex = CodeIndexByName(e, "code", ep, code);
        // CodeIndexByName reports an unknown name itself; -1 here means that the key is missing,
        // and a handler without code is refused.
        if (codeIndex < 0) Fail(ep, "needs a \"code\" entry");
        event.codeIndex = uint32_t(codeIndex);
        info.events.push_back(event);
      }
    }
    return info;
  });
}

// Texture groups: names, external files and the lists of pages and assets they hold; sprites may
// be named.
// ---- animation curves and sequences ----

// A curve's channels: [{ "name", "type": 0..2, "iterations", "points": [[x, value] |
// [x, value, inX, inY, outX, outY], ...] }].
AnimCurveInfo ReadCurveBody(json_object* c, const std::string& path, bool named) {
  // `named` is true for the entries of "animCurves". Curves embedded in a key or owned by a track
  // are read with false: they have no name, and a "name" key in them is refused as unknown.
  if (named) CheckKeys(c, path, {"name", "channels"});
  else CheckKeys(c, path, {"channels"});
  AnimCurveInfo curve;
  if (named) GetString(c, "name", path, &curve.name);
  if (json_object* channels = Member(c, "channels")) {
    const size_t n = ArrayLength(channels, path + ".channels");
    for (size_t i = 0; i < n; ++i) {
      const std::string cp = path + ".channels[" + std::to_string(i) + "]";
      json_object* ch = json_object_array_get_idx(channels, i);
      CheckKeys(ch, cp, {"name", "type", "iterations", "points"});
      CurveChannelInfo channel;
      GetString(ch, "name", cp, &channel.name);
      if (json_object* t = Member(ch, "type")) channel.type = int32_t(AsInt(t, cp + ".type", 0, 2));
      if (json_object* it = Member(ch, "iterations")) channel.iterations = int32_t(AsInt(it, cp + ".iterations", 1, 1024));
      if (json_object* points = Member(ch, "points")) {
        const size_t m = ArrayLength(points, cp + ".points");
        for (size_t k = 0; k < m; ++k) {
          const std::string pp = cp + ".points[" + std::to_string(k) + "]";
          json_object* pt = json_object_array_get_idx(points, k);
          const size_t len = ArrayLength(pt, pp);
          if (len != 2 && len != 6) Fail(pp, "must be [x, value] or [x, value, inX, inY, outX, outY]");
          // The array starts as zeros, so the short form [x, value] leaves the last four numbers
          // at 0. The long form fills all six.
          float f[6] = {};
          for (size_t w = 0; w < len; ++w) f[w] = float(AsNumber(json_object_array_get_idx(pt, w), pp));
          channel.points.push_back(CurvePointInfo{f[0], f[1], f[2], f[3], f[4], f[5]});
        }
      }
      curve.channels.push_back(std::move(channel));
    }
  }
  return curve;
}

std::vector<AnimCurveInfo> ReadAnimCurves(json_object* list) {
  std::vector<AnimCurveInfo> out;
  const size_t n = ArrayLength(list, "animCurves");
  for (size_t i = 0; i < n; ++i) {
    const std::string path = "animCurves[" + std::to_string(i) + "]";
    json_object* c = json_object_array_get_idx(list, i);
    // Sprites or rooms may be null in their lists, but curves go into a plain vector without
    // holes. Skipping the item would move the curves after it to other indexes, so it is refused.
    if (!c) Fail(path, "a curve cannot be left out (every curve record is written)");
    out.push_back(ReadCurveBody(c, path, true));
  }
  return out;
}

// Whether the runner loads the game in first-generation mode: the header's word 11 is below 2 (before
// version 8 that word is the room order count).
bool FirstGeneration(const GameDescription& game) {
  // A version 8 header with "secondGeneration" 1 is first generation and one with 2 is not. For a
  // version 7 header the length of the room order decides: three entries count as 3 and give
  // false.
  const int64_t word11 =
      game.header.version < 8 ? int64_t(game.header.roomOrder.size()) : int64_t(game.header.secondGeneration);
  return word11 < 2;
}

// The builtins the runner registers when it loads the game, those of the game's generation.
const std::vector<std::string>& GameBuiltins(const BuiltinList& list, const GameDescription& game) {
  // Returns a reference into the caller's list, so no names are copied; it is good for as long as
  // that list is.
  return FirstGeneration(game) ? list.firstGenerationNames : list.names;
}

// The names a function name of the manifest may give, as the runner binds them when it loads the
// game: the game's scripts and extension functions and, with the runner's builtin list, its
// builtins. Without the list a name that is neither script nor extension function is let through
// (the packer cannot tell a builtin from a misspelling).
struct FunctionNames {
  // One set for names from all sources, since a reference by name does not say which kind it
  // means.
  std::set<std::string> names;
  bool builtinsKnown = false;

  // Copies the names out of the game, so the scripts and the extensions must have been read before
  // this is built. Holes in the script list add nothing.
  FunctionNames(const GameDescription& game, const BuiltinList* builtins) {
    if (game.scripts)
      for (const std::optional<ScriptInfo>& s : *game.scripts)
        if (s) names.insert(s->name);
    if (game.extensions)
      for (const ExtensionInfo& x : *game.extensions)
        for (const ExtensionFileInfo& f : x.files)
          for (const ExtensionFunctionInfo& fn : f.functions) names.insert(fn.name);
    // Without the list builtinsKnown stays false, and Check then lets each name pass.
    if (builtins != nullptr) {
      const std::vector<std::string>& listed = GameBuiltins(*builtins, game);
      names.insert(listed.begin(), listed.end());
      builtinsKnown = true;
    }
  }
  // An empty name names nothing and is kept as it is.
  void Check(const std::string& name, const std::string& path) const {
    // Three ways to pass: no name, no builtin list to judge by, or a name in the set. Only a name
    // that is missing from a complete set is refused.
    if (name.empty() || !builtinsKnown || names.count(name) != 0) return;
    Fail(path, "no script, extension function or builtin named \"" + name + "\"");
  }
};

// The assets that channel keys and records name: an index, or a name of the manifest's list.
struct SequenceRefs {
  json_object* sprites = nullptr;
  json_object* objects = nullptr;
  json_object* sounds = nullptr;
  json_object* sequences = nullptr;
  json_object* curves = nullptr;
  // Must be set before ReadSequences runs, which calls Check through it without a null test. The
  // JSON lists above may be null; then a reference by name fails as unknown, while one by number
  // still works.
  const FunctionNames* functions = nullptr;
};

// Returns -1 for a missing key, so the caller has to store the result even when nothing was given.
// A number is accepted over the full range of int32_t, and a name is searched in `list`; `kind` is
// only there for the message.
int32_t AssetRef(json_object* obj, const char* key, const std::string& path, json_object* list, const char* kind) {
  json_object* v = Member(obj, key);
  if (!v) return -1;
  if (json_object_is_type(v, json_type_string)) return AssetIndexByName(list, AsString(v, path + "." + key), kind, path + "." + key);
  return int32_t(AsInt(v, path + "." + key, INT32_MIN, INT32_MAX));
}

// Reads the four settings that the keyframes of messages, moments and tracks have in common. The
// keys of its channels differ between those, so they are left to the caller.
SequenceKeyframeInfo ReadKeyframeHeader(json_object* k, const std::string& path) {
  SequenceKeyframeInfo keyframe;
  GetFloat(k, "key", path, &keyframe.key);
  GetFloat(k, "length", path, &keyframe.length);
  GetBool(k, "stretch", path, &keyframe.stretch);
  GetBool(k, "disabled", path, &keyframe.disabled);
  return keyframe;
}

// Keyframes: [{ "key", "length", "stretch", "disabled", "channels": [key, ...] }]; `read` reads a key.
template <class Read>
std::vector<SequenceKeyframeInfo> ReadKeyframes(json_object* obj, const char* key, const std::string& path, Read read) {
  // The shared loop for messages, moments and track keys: the keyframe settings are read here and
  // `read` fills the part that depends on the kind. A missing list gives an empty result and is no
  // error.
  std::vector<SequenceKeyframeInfo> out;
  json_object* list = Member(obj, key);
  if (!list) return out;
  const size_t n = ArrayLength(list, path + "." + key);
  for (size_t i = 0; i < n; ++i) {
    const std::string kp = path + "." + key + "[" + std::to_string(i) + "]";
    json_object* k = json_object_array_get_idx(list, i);
    CheckKeys(k, kp, {"key", "length", "stretch", "disabled", "channels"});
    SequenceKeyframeInfo keyframe = ReadKeyframeHeader(k, kp);
    if (json_object* channels = Member(k, "channels")) {
      const size_t m = ArrayLength(channels, kp + ".channels");
      for (size_t c = 0; c < m; ++c) {
        const std::string cp = kp + ".channels[" + std::to_string(c) + "]";
        json_object* ch = json_object_array_get_idx(channels, c);
        SequenceKeyInfo info;
        // `read` runs first because it checks the key names, "channel" included, and so makes sure
        // that ch is an object. The channel number, which each kind has, is read after that in one
        // place.
        read(ch, cp, &info);
        GetInt(ch, "channel", cp, &info.channel);
        keyframe.channels.push_back(std::move(info));
      }
    }
    out.push_back(std::move(keyframe));
  }
  return out;
}

// A key may name a curve, carry its own, do both or do neither. With neither, curve is -1 and
// embeddedCurve stays unset.
void ReadCurveRef(json_object* ch, const std::string& cp, const SequenceRefs& refs, SequenceKeyInfo* key) {
  key->curve = AssetRef(ch, "curve", cp, refs.curves, "animation curve");
  if (json_object* e = Member(ch, "embeddedCurve")) key->embeddedCurve = ReadCurveBody(e, cp + ".embeddedCurve", false);
}

// The track's type decides which keys are allowed and where they go. The index field is shared: it
// holds the sprite, sound, sequence, object, image or font number, or a plain integer value,
// depending on the type. Whoever reads a SequenceKeyInfo needs the track's type to know which.
void ReadTrackKey(int32_t type, json_object* ch, const std::string& cp, const SequenceRefs& refs, SequenceKeyInfo* key) {
  switch (type) {
    // Kinds that refer to a list of the manifest go through AssetRef and accept a name or a
    // number. "image", "font" and "particleSystem" below are read with GetInt and accept a number
    // only.
    case 1:
      CheckKeys(ch, cp, {"channel", "sprite"});
      key->index = AssetRef(ch, "sprite", cp, refs.sprites, "sprite");
      break;
    case 2:
      CheckKeys(ch, cp, {"channel", "sound", "emitter", "mode"});
      key->index = AssetRef(ch, "sound", cp, refs.sounds, "sound");
      GetInt(ch, "emitter", cp, &key->emitter);
      GetInt(ch, "mode", cp, &key->mode);
      break;
    case 3:
      CheckKeys(ch, cp, {"channel", "value", "curve", "embeddedCurve"});
      GetFloat(ch, "value", cp, &key->value);
      ReadCurveRef(ch, cp, refs, key);
      break;
    case 4:
      CheckKeys(ch, cp, {"channel", "colour", "curve", "embeddedCurve"});
      GetInt(ch, "colour", cp, &key->colour);
      ReadCurveRef(ch, cp, refs, key);
      break;
    case 5:
      CheckKeys(ch, cp, {"channel", "value"});
      GetInt(ch, "value", cp, &key->index);
      break;
    case 6:
      CheckKeys(ch, cp, {"channel", "value"});
      GetString(ch, "value", cp, &key->text);
      break;
    case 7:
      CheckKeys(ch, cp, {"channel", "sequence"});
      key->index = AssetRef(ch, "sequence", cp, refs.sequences, "sequence");
      break;
    case 13:
      CheckKeys(ch, cp, {"channel", "image"});
      GetInt(ch, "image", cp, &key->index);
      break;
    case 14:
      CheckKeys(ch, cp, {"channel", "object"});
      key->index = AssetRef(ch, "object", cp, refs.objects, "object");
      break;
    case 17:
      CheckKeys(ch, cp, {"channel", "text", "wrap", "alignment", "font"});
      GetString(ch, "text", cp, &key->text);
      GetInt(ch, "wrap", cp, &key->wrap);
      GetInt(ch, "alignment", cp, &key->alignment);
      GetInt(ch, "font", cp, &key->index);
      break;
    // Takes the types not listed above. Type 0 and types 8 to 11 do not get here: ReadTrack
    // refuses unknown type names, and it refuses keyframes on tracks of those four types.
    default:
      CheckKeys(ch, cp, {"channel", "particleSystem"});
      GetInt(ch, "particleSystem", cp, &key->index);
      break;
  }
}

SequenceTrackInfo ReadTrack(json_object* t, const std::string& path, const SequenceRefs& refs, int32_t depth) {
  // Tracks can hold tracks, so the function calls itself. The depth starts at 0 for a sequence's
  // own tracks and is tested before anything is read, which allows exactly kSeqMaxTrackDepth
  // levels and bounds the recursion.
  if (depth >= kSeqMaxTrackDepth) Fail(path, "tracks nest more than " + std::to_string(kSeqMaxTrackDepth) + " deep");
  CheckKeys(t, path, {"type", "name", "parameterKind", "traits", "creationFlag", "tags", "curves", "tracks",
                      "interpolation", "keyframes"});
  SequenceTrackInfo track;
  // Tested on its own so that a missing type gets its own message. GetString would leave the text
  // at its default, and the name lookup below would then complain about that.
  if (!Member(t, "type")) Fail(path, "needs a \"type\"");
  GetString(t, "type", path, &track.type);
  // The text is kept in the track, while the number steers the reading: which keys are allowed and
  // how the keyframes are read. A result of 0 means that the name is not known.
  const int32_t type = SeqTrack_TypeFromName(track.type.c_str());
  if (type == 0) Fail(path + ".type", "\"" + track.type + "\" is not a track type (\"GraphicTrack\", \"RealTrack\", ...)");
  GetString(t, "name", path, &track.name);
  GetInt(t, "parameterKind", path, &track.parameterKind);
  GetInt(t, "traits", path, &track.traits);
  GetBool(t, "creationFlag", path, &track.creationFlag);
  if (json_object* tags = Member(t, "tags")) {
    const size_t n = ArrayLength(tags, path + ".tags");
    for (size_t i = 0; i < n; ++i) {
      const std::string tp = path + ".tags[" + std::to_string(i) + "]";
      json_object* tag = json_object_array_get_idx(tags, i);
      CheckKeys(tag, tp, {"kind", "track"});
      SequenceTagInfo info;
      // A missing "kind" becomes the empty text, which matches none of the three words and ends in
      // the same message as a wrong one.
      const std::string kind = Member(tag, "kind") ? AsString(Member(tag, "kind"), tp + ".kind") : "";
      if (kind == "link") info.kind = 0;
      else if (kind == "invisible") info.kind = 1;
      else if (kind == "disable") info.kind = 2;
      else Fail(tp + ".kind", "must be \"link\", \"invisible\" or \"disable\"");
      // Only a link points at another track. For the other two kinds a given "track" is accepted
      // as a key, but its number is not read.
      if (info.kind == 0) {
        if (!Member(tag, "track")) Fail(tp, "a link names its \"track\" (the id: tracks count from 0 in file order)");
        GetInt(tag, "track", tp, &info.linkedTrack);
      }
      track.tags.push_back(info);
    }
  }
  if (json_object* curves = Member(t, "curves")) {
    const size_t n = ArrayLength(curves, path + ".curves");
    for (size_t i = 0; i < n; ++i)
      track.ownedCurves.push_back(ReadCurveBody(json_object_array_get_idx(curves, i), path + ".curves[" + std::to_string(i) + "]", false));
  }
  if (json_object* subs = Member(t, "tracks")) {
    const size_t n = ArrayLength(subs, path + ".tracks");
    for (size_t i = 0; i < n; ++i)
      track.tracks.push_back(ReadTrack(json_object_array_get_idx(subs, i), path + ".tracks[" + std::to_string(i) + "]", refs, depth + 1));
  }
  // Types 8 to 11 have no keyframes of their own. A "keyframes" list on one is refused below, so
  // ReadKeyframes then finds no list and returns an empty one.
  const bool keyed = type < 8 || type > 11;
  if (Member(t, "interpolation") && type != 3 && type != 4) Fail(path + ".interpolation", "only real and colour tracks have one");
  GetInt(t, "interpolation", path, &track.interpolation);
  if (Member(t, "keyframes") && !keyed) Fail(path + ".keyframes", "a " + track.type + " has no keyframes");
  // The lambda brings the type and the reference lists along, so that ReadKeyframes itself need
  // not know about track types.
  track.keyframes = ReadKeyframes(t, "keyframes", path, [&](json_object* ch, const std::string& cp, SequenceKeyInfo* key) {
    ReadTrackKey(type, ch, cp, refs, key);
  });
  return track;
}

std::vector<std::optional<SequenceInfo>> ReadSequences(json_object* list, const SequenceRefs& refs) {
  // Works like the other asset lists, with holes allowed. Sequences named by tracks are searched
  // in the JSON list, so a sequence may refer to one that comes later.
  return ReadAssetList<SequenceInfo>(list, "sequences", [&](json_object* s, const std::string& path) {
    CheckKeys(s, path, {"name", "playbackMode", "playbackSpeed", "playbackSpeedType", "length", "xorigin", "yorigin",
                        "volume", "messages", "tracks", "events", "moments"});
    SequenceInfo info;
    GetString(s, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    // Read with AsInt and its own limits, as the field's type would let through more than the
    // values 0 to 2.
    if (json_object* m = Member(s, "playbackMode")) info.playbackMode = uint32_t(AsInt(m, path + ".playbackMode", 0, 2));
    GetFloat(s, "playbackSpeed", path, &info.playbackSpeed);
    GetInt(s, "playbackSpeedType", path, &info.playbackSpeedType);
    GetFloat(s, "length", path, &info.length);
    GetInt(s, "xorigin", path, &info.xOrigin);
    GetInt(s, "yorigin", path, &info.yOrigin);
    GetFloat(s, "volume", path, &info.volume);
    // Message keys hold a list of texts and refer to no asset, so this lambda captures nothing.
    info.messages = ReadKeyframes(s, "messages", path, [](json_object* ch, const std::string& cp, SequenceKeyInfo* key) {
      CheckKeys(ch, cp, {"channel", "messages"});
      if (json_object* m = Member(ch, "messages")) key->messages = StringList(m, cp + ".messages");
    });
    if (json_object* tracks = Member(s, "tracks")) {
      const size_t n = ArrayLength(tracks, path + ".tracks");
      for (size_t i = 0; i < n; ++i)
        info.tracks.push_back(ReadTrack(json_object_array_get_idx(tracks, i), path + ".tracks[" + std::to_string(i) + "]", refs, 0));
    }
    if (json_object* events = Member(s, "events")) {
      const size_t n = ArrayLength(events, path + ".events");
      for (size_t i = 0; i < n; ++i) {
        const std::string ep = path + ".events[" + std::to_string(i) + "]";
        json_object* e = json_object_array_get_idx(events, i);
        CheckKeys(e, ep, {"event", "function"});
        SequenceEventInfo event;
        if (json_object* v = Member(e, "event")) event.event = int32_t(AsInt(v, ep + ".event", -1, 6));
        GetString(e, "function", ep, &event.function);
        // Tested on each event, given or not: an empty function name passes, and so does each name
        // when the builtin list is not known.
        refs.functions->Check(event.function, ep + ".function");
        info.events.push_back(std::move(event));
      }
    }
    // Moments have the form of keyframes too; their keys carry a function name, which must be one
    // the game can bind.
    info.moments = ReadKeyframes(s, "moments", path, [&](json_object* ch, const std::string& cp, SequenceKeyInfo* key) {
      CheckKeys(ch, cp, {"channel", "function"});
      GetString(ch, "function", cp, &key->function);
      refs.functions->Check(key->function, cp + ".function");
    });
    return info;
  });
}

// A sprite's "sequence" names an entry of "sequences", whose record the sprite carries as its own
// (the extended layout from version 2, second-generation data, reads it).
void AttachSpriteSequences(json_object* sprites, GameDescription* game) {
  // Must run after both the sprites and the sequences have been read. It goes back to the JSON
  // list because SpriteInfo has no place for the name; the indexes of the two lists match, holes
  // included.
  for (size_t i = 0; i < game->sprites->size(); ++i) {
    json_object* o = json_object_array_get_idx(sprites, i);
    json_object* v = o ? Member(o, "sequence") : nullptr;
    if (!v) continue;
    const std::string path = "sprites[" + std::to_string(i) + "].sequence";
    const std::string name = AsString(v, path);
    // An item that is not null was read into a record, so the optional at this index has a value
    // whenever `o` was found above.
    SpriteInfo& sprite = *(*game->sprites)[i];
    if (!sprite.extended || sprite.layoutVersion < 2 || game->header.secondGeneration == 0)
      Fail(path, "a sprite's own sequence needs the extended layout of version 2 or more and second-generation data");
    const std::vector<std::optional<SequenceInfo>>* list = game->sequences ? &*game->sequences : nullptr;
    const SequenceInfo* found = nullptr;
    // The loop ends at the first sequence with the name. Without "sequences" the list is null, the
    // loop does not run, and the name is reported as unknown.
    for (size_t k = 0; list != nullptr && k < list->size() && found == nullptr; ++k)
      if ((*list)[k] && (*list)[k]->name == name) found = &*(*list)[k];
    if (found == nullptr) Fail(path, "no sequence named \"" + name + "\" in \"sequences\"");
    // A copy: the sprite gets a record of its own, and the one in the list stays as it was.
    sprite.sequence = *found;
  }
}

// Each group is compared with the ones before it, so a name used twice is refused at its second
// use. Sprites can be listed by name or number, while textures, fonts and tilesets are listed by
// number.
std::vector<TextureGroupInfoRecord> ReadTextureGroups(json_object* list, json_object* sprites) {
  std::vector<TextureGroupInfoRecord> out;
  const size_t n = ArrayLength(list, "textureGroups");
  for (size_t i = 0; i < n; ++i) {
    const std::string path = "textureGroups[" + std::to_string(i) + "]";
    json_object* o = json_object_array_get_idx(list, i);
    if (!json_object_is_type(o, json_type_object)) Fail(path, "must be an object");
    CheckKeys(o, path, {"name", "directory", "extension", "loadType", "textures", "sprites", "fonts", "tilesets"});
    TextureGroupInfoRecord g;
    GetString(o, "name", path, &g.name);
    if (g.name.empty()) Fail(path, "needs a name");
    for (const TextureGroupInfoRecord& other : out)
      if (other.name == g.name) Fail(path + ".name", "\"" + g.name + "\" is used twice");
    GetString(o, "directory", path, &g.directory);
    GetString(o, "extension", path, &g.extension);
    GetInt(o, "loadType", path, &g.loadType);
    if (g.loadType > 1) Fail(path + ".loadType", "must be 0 (in the game data) or 1 (external files)");
    if (json_object* t = Member(o, "textures")) g.textures = U32List(t, path + ".textures");
    if (json_object* sp = Member(o, "sprites")) {
      const size_t m = ArrayLength(sp, path + ".sprites");
      for (size_t k = 0; k < m; ++k) {
        json_object* v = json_object_array_get_idx(sp, k);
        const std::string kp = path + ".sprites[" + std::to_string(k) + "]";
        if (json_object_is_type(v, json_type_string)) {
          // Names are turned into indexes here, from the JSON list, so the record holds numbers in
          // either case.
          const int32_t found = AssetIndexByName(sprites, json_object_get_string(v), "sprite", kp);
          g.sprites.push_back(uint32_t(found));
        } else {
          g.sprites.push_back(uint32_t(AsInt(v, kp, 0, UINT32_MAX)));
        }
      }
    }
    if (json_object* f = Member(o, "fonts")) g.fonts = U32List(f, path + ".fonts");
    if (json_object* t = Member(o, "tilesets")) g.tilesets = U32List(t, path + ".tilesets");
    out.push_back(std::move(g));
  }
  return out;
}

// Sprites: sizes, origin, box and collision settings, and masks as rows of '#' and '.'.
// Images to pack, gathered from the manifest in order; a region's index is its image's.
struct ImageList {
  // The folder of the manifest; empty when the file names are to be taken as they stand, from the
  // current folder.
  std::string baseDir;
  // Sprites, fonts, tilesets and embedded images store positions in this list, and those serve as
  // indexes of the packed page entries. Images may be appended, but not removed or reordered.
  std::vector<PackImage> images;

  // Loads the PNG at once, so a missing or broken file is reported at the manifest entry that
  // names it. The result is the image's position in the list. A file named twice is read twice and
  // gets two positions.
  int32_t Add(json_object* file, const std::string& path) {
    const std::string name = AsString(file, path);
    if (name.empty()) Fail(path, "needs a PNG file name");
    // An absolute name is used as it is; others start from baseDir, so a manifest works from
    // whatever folder the packer is run in.
    const std::filesystem::path at = std::filesystem::path(name).is_absolute() || baseDir.empty()
                                         ? std::filesystem::path(name)
                                         : std::filesystem::path(baseDir) / name;
    PackImage image;
    std::string error;
    if (!ReadPngFile(at.string(), &image, &error)) Fail(path, error);
    // Keeps the manifest path and the file name together with the image, so that a later message
    // can say which entry it came from.
    image.source = path + " (" + name + ")";
    images.push_back(std::move(image));
    return int32_t(images.size() - 1);
  }
};

// A text file (shader source, skeleton description), named relative to the manifest's folder.
std::string ReadSourceFile(const std::string& folder, const std::string& name, const std::string& path) {
  // Searching backwards from position 0 finds a slash only at the very start, which makes this a
  // test for an absolute name. Such a name is used as it is, and so is each name when there is no
  // folder.
  const std::string file = folder.empty() || name.rfind('/', 0) == 0 ? name : folder + "/" + name;
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(path, "cannot open \"" + file + "\"");
  std::ostringstream text;
  text << in.rdbuf();
  // Refused for the same reason as in AsString: a text in the game data would end at the NUL.
  if (text.str().find('\0') != std::string::npos) Fail(path, "\"" + file + "\" holds a NUL character");
  return text.str();
}

// The "bytecode" files: each is assembled (tools/vmasm/Assembler.h) into one code block whose
// ".function"s become code entries after the others, the first owning the block and the rest
// sharing it at their offsets. Variables, functions and strings the code names join VARI, FUNC and
// STRG by name; the block's line table and source text go to the debug-information file.
// Each file's assembled block is kept in `assembled` for the load check, which runs once the
// game's scripts are known (CheckBytecode).
void ReadBytecode(json_object* list, const std::string& folder, CodeNames* names, CodeInfo* info,
                  DebugFileInfo* debug, std::vector<vmasm::Result>* assembled) {
  const std::vector<std::string> files = StringList(list, "bytecode");
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = "bytecode[" + std::to_string(k) + "]";
    vmasm::Symbols symbols;
    // The game's scripts are not read yet, so a call to an unknown name is kept as a reference and
    // not refused. CheckBytecode judges the names later.
    symbols.referenceUnknownFunctions = true;
    const vmasm::Result r = vmasm::Assemble(ReadSourceFile(folder, files[k], path), symbols);
    if (!r.ok()) Fail(path, "\"" + files[k] + "\" " + r.error);
    // The block's first entry has to own it from offset 0. Instructions in front of the first
    // function would belong to no entry.
    if (r.functions.empty() || r.functions[0].offset != 0)
      Fail(path, "\"" + files[k] + "\" must start with a .function");
    if (r.code.empty()) Fail(path, "\"" + files[k] + "\" holds no instructions");
    // Taken before the loop adds anything, so it is the index that the file's first function is
    // about to get.
    const int32_t owner = int32_t(info->entries.size());
    for (const vmasm::Function& f : r.functions) {
      // Compared with the names as they grow, so a clash with "code", with an earlier file or
      // inside the same file is found.
      if (names->Find(f.name) >= 0) Fail(path, "\"" + f.name + "\" names a code entry twice");
      CodeEntryInfo entry;
      entry.name = f.name;
      entry.localCount = f.localCount;
      entry.argumentCount = f.argumentCount;
      // Functions further into the block point back at the owner. With 10 entries before it, a
      // file whose functions start at 0 and 24 gives entry 10, the owner, and entry 11 with parent
      // 10 and offset 24.
      if (f.offset != 0) {
        entry.parent = owner;
        entry.offsetInParent = f.offset;
      }
      names->entries.push_back(f.name);
      info->entries.push_back(std::move(entry));
    }
    // The reference is taken only after all entries of the file are in place, since adding to the
    // vector could move its elements.
    Bytecode& b = info->entries[size_t(owner)].code;
    b.words = r.Words();
    // Returns the list's length for an unknown name, which is the very index the name gets when it
    // is appended next. That is why the two loops below can compare with size() and keep using
    // `target`.
    const auto find = [](auto& list, const std::string& name, auto nameOf) {
      for (size_t i = 0; i < list.size(); ++i)
        if (nameOf(list[i]) == name) return uint32_t(i);
      return uint32_t(list.size());
    };
    // The loader writes the id into bits 0-26 of a variable operand and the function id over a
    // call's operand; until then those bits carry the chains' links.
    for (const vmasm::Reference& ref : r.variableRefs) {
      // Variables already listed under "variables" are found by name and keep their settings. New
      // ones are appended, so the indexes given out earlier stay right.
      uint32_t target = find(info->variables, ref.name, [](const VariableInfo& v) { return v.name; });
      if (target == info->variables.size()) info->variables.push_back(VariableInfo{ref.name, 0, 0});
      // Keeps the top four bits of the operand and clears the rest: 0x70000005 becomes 0x70000000.
      // The operand is the word after the instruction, hence ref.word + 1.
      b.words[ref.word + 1] &= 0xF0000000u;
      b.variableRefs.push_back({ref.word, target});
    }
    for (const vmasm::Reference& ref : r.functionRefs) {
      uint32_t target = find(info->functions, ref.name, [](const std::string& f) { return f; });
      if (target == info->functions.size()) info->functions.push_back(ref.name);
      b.words[ref.word + 1] = 0;
      b.functionRefs.push_back({ref.word, target});
    }
    b.strings = r.strings;
    // Steps by whole instructions, because an operand word may look like an instruction when read
    // by itself. Each string operand is noted as the instruction's word and the text's index, so
    // that the index can later be replaced by the one in the file's string table.
    for (uint32_t w = 0; w < b.words.size(); w += VM_InstructionBytes(b.words[w]) / 4)
      if (VM_HasOperand(b.words[w]) && VM_FirstType(b.words[w]) == kVMString && w + 1 < b.words.size())
        b.stringRefs.push_back({w, b.words[w + 1]});
    std::vector<uint32_t> lines;
    // The table is flat: code offset and source position in turn, two words for each line entry.
    for (const vmasm::LineEntry& line : r.lines) {
      lines.push_back(line.codeOffset);
      lines.push_back(line.sourcePosition);
    }
    // All functions of the block share one record. Entries before the owner that have no number
    // yet are filled with 0, the empty record. With 10 such entries and the first file, the list
    // becomes ten zeros and then a 1 for each function.
    for (size_t e = size_t(owner); e < info->entries.size(); ++e) {
      if (debug->entryIndexes.size() < e) debug->entryIndexes.resize(e, 0);
      debug->entryIndexes.push_back(uint32_t(debug->records.size()));
    }
    debug->records.push_back(lines);
    // Sources run parallel to the records. After the first file there are two records, so the list
    // is brought to length 1, an empty text for record 0, and the file's source becomes number 1.
    debug->sources.resize(debug->records.size() - 1);
    debug->sources.push_back(r.source);
    assembled->push_back(r);
  }
}

// The runner's load check, at pack time: code it would refuse is not packed. The names calls give
// are those the runner binds when it loads the game: builtins of its list, the game's scripts and
// extension functions; script ids name the game's scripts.
void CheckBytecode(json_object* list, const std::vector<vmasm::Result>& assembled, const GameDescription& game,
                   const BuiltinList* builtins) {
  // The file names are read again for the messages only; `assembled` holds one result for each of
  // them, in the same order.
  const std::vector<std::string> files = StringList(list, "bytecode");
  vmasm::KnownFunctions known;
  // The names and the count are those of the game's own generation, so a builtin that only the
  // other generation has is refused here as it would be at load.
  if (builtins != nullptr) {
    const std::vector<std::string>& listed = GameBuiltins(*builtins, game);
    known.names.insert(listed.begin(), listed.end());
    known.builtinCount = int32_t(listed.size());
  }
  if (game.scripts) {
    // Holes count towards the number of scripts, because script ids are positions in the list.
    // They are noted apart, so that code naming one can be told from code naming a real script.
    known.scriptCount = int32_t(game.scripts->size());
    for (size_t i = 0; i < game.scripts->size(); ++i) {
      if ((*game.scripts)[i]) vmasm::AddScriptName(&known, (*game.scripts)[i]->name);
      else known.scriptHoles.insert(int32_t(i));
    }
  } else {
    known.scriptCount = 0;
  }
  known.extensionIds.clear();
  if (game.extensions)
    for (const ExtensionInfo& x : *game.extensions)
      for (const ExtensionFileInfo& f : x.files)
        for (const ExtensionFunctionInfo& fn : f.functions) {
          // The function can be called by its name in any case; its id is added only when it is
          // not negative, as a negative one stands for no id.
          known.names.insert(fn.name);
          if (fn.id >= 0) known.extensionIds.insert(fn.id);
        }
  // The bracketed remark for an unknown name is put together in two steps. Both texts open a
  // parenthesis that the next statement closes, so the two statements belong together.
  known.unknownText = builtins != nullptr && FirstGeneration(game)
                          ? "(neither a builtin the runner has for a first-generation game (\"header.secondGeneration\" "
                            "below 2) nor a script or extension function of the game"
                          : "(neither a builtin of the runner nor a script or extension function of the game";
  known.unknownText += builtins != nullptr ? ")" : "; no builtin list of the runner was read: name it with --builtins FILE)";
  // The first refusal ends the pack. The message names the file and carries the checker's own
  // reason.
  for (size_t k = 0; k < assembled.size() && k < files.size(); ++k)
    if (std::string refusal; !vmasm::CheckCode(assembled[k], known, &refusal))
      Fail("bytecode[" + std::to_string(k) + "]", "\"" + files[k] + "\" " + refusal);
}

// A skeleton's atlas and skeleton file must be what the runner's skeleton kit reads: a file it
// refuses stops the pack with the kit's error and line.
void CheckSkeleton(const SpriteSkeletonInfo& k, const std::string& path, const std::string& jsonName,
                   const std::string& atlasName) {
  // The three objects build on each other: the atlas is read first, the reader is made for it, and
  // the reader then parses the skeleton. An error in the atlas therefore hides one in the skeleton
  // file until it is mended.
  SkelString error;
  SkelAtlas* atlas = Skel_ReadAtlas(k.atlas.data(), k.atlas.size(), "", nullptr, &error);
  if (!atlas) Fail(path + ".atlas", "\"" + atlasName + "\" " + error.c_str());
  SkelJsonReader* reader = Skel_NewJsonReader(atlas);
  SkelSkeletonData* data = Skel_ReadSkeletonData(reader, k.json.data(), k.json.size());
  // Copied into a string of its own because the error text belongs to the reader, which is
  // disposed of below.
  const std::string message = data ? "" : "\"" + jsonName + "\" " + reader->error.c_str();
  Skel_DisposeSkeletonData(data);
  Skel_DisposeJsonReader(reader);
  Skel_DisposeAtlas(atlas);
  // Thrown only now, after the skeleton data, the reader and the atlas have been released.
  if (!message.empty()) Fail(path + ".json", message);
}

// A binary file (a vector sprite block), named relative to the manifest's folder.
std::vector<uint8_t> ReadDataFile(const std::string& folder, const std::string& name, const std::string& path) {
  // Names are resolved as in ReadSourceFile, but the bytes are taken as they are: a NUL is
  // ordinary data in a binary file.
  const std::string file = folder.empty() || name.rfind('/', 0) == 0 ? name : folder + "/" + name;
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(path, "cannot open \"" + file + "\"");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::optional<SpriteInfo>> ReadSprites(json_object* list, ImageList& images) {
  // The order of the steps matters. The images give the size, the size gives the default box and
  // the mask's dimensions, and the skeleton, vector and nine-slice parts settle the layout before
  // the settings that depend on it are checked.
  return ReadAssetList<SpriteInfo>(list, "sprites", [&](json_object* o, const std::string& path) {
    CheckKeys(o, path,
              {"name", "width", "height", "origin", "bbox", "bboxMode", "collisionKind", "transparent", "smooth",
               "preload", "frames", "masks", "speed", "speedType", "layout", "skeleton", "nineSlice", "vector",
               "sequence"});
    SpriteInfo info;
    GetString(o, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    // Frames given as PNG files: they set the sprite's size, which they must share.
    json_object* frames = Member(o, "frames");
    // "frames" has two forms: a list of PNG files, or a number of frames without images. The later
    // steps ask this flag which one was given.
    const bool frameImages = frames && json_object_is_type(frames, json_type_array);
    if (frameImages) {
      const size_t n = ArrayLength(frames, path + ".frames");
      for (size_t k = 0; k < n; ++k)
        info.frameEntries.push_back(
            images.Add(json_object_array_get_idx(frames, k), path + ".frames[" + std::to_string(k) + "]"));
      info.frameCount = int32_t(n);
      // The first image sets the size. An empty list leaves it to "width" and "height", and
      // without those the test below fails.
      if (n > 0) {
        info.width = images.images[size_t(info.frameEntries[0])].width;
        info.height = images.images[size_t(info.frameEntries[0])].height;
      }
    }
    // Read after the images, so a given size replaces the first image's. The loop below then
    // compares each frame with it, and a "width" that differs from the files is refused.
    GetInt(o, "width", path, &info.width);
    GetInt(o, "height", path, &info.height);
    if (info.width <= 0 || info.height <= 0) Fail(path, "width and height must be above 0");
    for (size_t k = 0; k < info.frameEntries.size(); ++k) {
      const PackImage& image = images.images[size_t(info.frameEntries[k])];
      if (image.width != info.width || image.height != info.height)
        Fail(path + ".frames[" + std::to_string(k) + "]",
             std::to_string(image.width) + " x " + std::to_string(image.height) + " differs from the sprite's " +
                 std::to_string(info.width) + " x " + std::to_string(info.height));
    }
    // Reads a list of exactly `count` integers into out. A missing key leaves out alone, so the
    // caller's array holds the default; a wrong length is refused before a number is stored.
    auto pair = [&](const char* key, int32_t count, int32_t* out) {
      json_object* v = Member(o, key);
      if (!v) return false;
      const std::string kp = path + "." + key;
      if (ArrayLength(v, kp) != size_t(count)) Fail(kp, "must hold " + std::to_string(count) + " integers");
      for (int32_t k = 0; k < count; ++k)
        out[k] = int32_t(AsInt(json_object_array_get_idx(v, size_t(k)), kp + "[" + std::to_string(k) + "]",
                               std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
      return true;
    };
    int32_t origin[2] = {0, 0};
    pair("origin", 2, origin);
    info.xOrigin = origin[0];
    info.yOrigin = origin[1];
    // The default box covers the whole sprite, with its right and bottom edges included: a sprite
    // of 16 x 16 gets 0, 0, 15, 15.
    int32_t box[4] = {0, 0, info.width - 1, info.height - 1};
    pair("bbox", 4, box);
    info.bboxLeft = box[0];
    info.bboxTop = box[1];
    info.bboxRight = box[2];
    info.bboxBottom = box[3];
    GetInt(o, "bboxMode", path, &info.bboxMode);
    GetInt(o, "collisionKind", path, &info.collisionKind);
    GetBool(o, "transparent", path, &info.transparent);
    GetBool(o, "smooth", path, &info.smooth);
    GetBool(o, "preload", path, &info.preload);
    // Only for the number form. With a list, GetInt would refuse the key, and the count is already
    // set.
    if (!frameImages) GetInt(o, "frames", path, &info.frameCount);
    if (info.frameCount < 0) Fail(path + ".frames", "must not be negative");
    // The record's layout: 0 basic, 1 to 3 the extended layout of that version (a skeleton sprite
    // takes version 3 unless told); speeds and skeletons are only kept by the extended layout.
    const bool layoutGiven = Member(o, "layout") != nullptr;
    int32_t layout = 0;
    GetInt(o, "layout", path, &layout);
    if (json_object* sk = Member(o, "skeleton")) {
      const std::string kp = path + ".skeleton";
      CheckKeys(sk, kp, {"json", "atlas", "pages"});
      if (frameImages) Fail(kp, "a skeleton sprite has no \"frames\"");
      SpriteSkeletonInfo skeleton;
      json_object* json = Member(sk, "json");
      json_object* atlas = Member(sk, "atlas");
      if (!json || !atlas) Fail(kp, "needs a \"json\" and an \"atlas\" file");
      skeleton.json = ReadSourceFile(images.baseDir, AsString(json, kp + ".json"), kp + ".json");
      skeleton.atlas = ReadSourceFile(images.baseDir, AsString(atlas, kp + ".atlas"), kp + ".atlas");
      // Checked at once, while the two file names are at hand for the message.
      CheckSkeleton(skeleton, kp, AsString(json, kp + ".json"), AsString(atlas, kp + ".atlas"));
      if (json_object* pages = Member(sk, "pages")) {
        const size_t n = ArrayLength(pages, kp + ".pages");
        for (size_t k = 0; k < n; ++k) {
          // Skeleton pages join the same image list as frames. Their position is stored in `pages`
          // and their size under the same index in `pageSizes`, so the two lists must grow
          // together.
          const int32_t at = images.Add(json_object_array_get_idx(pages, k), kp + ".pages[" + std::to_string(k) + "]");
          skeleton.pages.push_back(at);
          skeleton.pageSizes.push_back(
              {uint32_t(images.images[size_t(at)].width), uint32_t(images.images[size_t(at)].height), 0});
        }
      }
      info.type = 2;
      // A skeleton sprite has no frames of its own, so a number given under "frames" is dropped.
      info.frameCount = 0;
      info.skeleton = std::move(skeleton);
      if (!layoutGiven) layout = 3;
    }
    if (json_object* vector = Member(o, "vector")) {
      // A vector sprite's block is a ".tds" file copied in as it stands (format 4: no frame entries).
      if (frameImages || info.skeleton) Fail(path + ".vector", "a vector sprite has no \"frames\" or \"skeleton\"");
      info.vectorBlock = ReadDataFile(images.baseDir, AsString(vector, path + ".vector"), path + ".vector");
      if (info.vectorBlock.empty()) Fail(path + ".vector", "the file is empty");
      info.type = 1;
      info.frameCount = 0;
      if (!layoutGiven) layout = 3;
    }
    if (json_object* nine = Member(o, "nineSlice")) {
      const std::string kp = path + ".nineSlice";
      CheckKeys(nine, kp, {"left", "top", "right", "bottom", "enabled", "modes"});
      NineSliceInfo n;
      GetInt(nine, "left", kp, &n.left);
      GetInt(nine, "top", kp, &n.top);
      GetInt(nine, "right", kp, &n.right);
      GetInt(nine, "bottom", kp, &n.bottom);
      GetBool(nine, "enabled", kp, &n.enabled);
      if (json_object* modes = Member(nine, "modes")) {
        if (ArrayLength(modes, kp + ".modes") != n.modes.size()) Fail(kp + ".modes", "must hold 5 modes");
        for (size_t k = 0; k < n.modes.size(); ++k)
          n.modes[k] = int32_t(AsInt(json_object_array_get_idx(modes, k), kp + ".modes[" + std::to_string(k) + "]", 0, 4));
      }
      info.nineSlice = n;
      if (!layoutGiven) layout = 3;
      // Reached with 3 when the layout was left open, so only a layout that was given and differs
      // fails. A skeleton or vector sprite that has been raised to 3 passes.
      if (layout != 3) Fail(kp, "nine-slice settings need the extended layout of version 3");
    }
    if (layout < 0 || layout > 3) Fail(path + ".layout", "must be 0 (basic) or 1 to 3 (extended)");
    // 0 means the basic record, for which the version is set to 1 but `extended` stays false. The
    // two fields replace the single number of the manifest.
    info.extended = layout > 0;
    info.layoutVersion = layout > 0 ? uint32_t(layout) : 1;
    if (info.skeleton && !info.extended) Fail(path + ".layout", "a skeleton sprite needs the extended layout");
    // Asks whether the keys are there and not what they hold, so a speed equal to the default is
    // still refused in the basic layout, where it would be lost.
    const bool speedGiven = Member(o, "speed") != nullptr || Member(o, "speedType") != nullptr;
    if (speedGiven && !info.extended) Fail(path, "\"speed\" and \"speedType\" need the extended layout (\"layout\" 1 to 3)");
    GetFloat(o, "speed", path, &info.playbackSpeed);
    GetInt(o, "speedType", path, &info.playbackSpeedType);
    if (info.playbackSpeedType != 0 && info.playbackSpeedType != 1)
      Fail(path + ".speedType", "must be 0 (frames per second) or 1 (frames per game frame)");
    if (json_object* masks = Member(o, "masks")) {
      const size_t m = ArrayLength(masks, path + ".masks");
      for (size_t k = 0; k < m; ++k) {
        const std::string mp = path + ".masks[" + std::to_string(k) + "]";
        const std::vector<std::string> rows = StringList(json_object_array_get_idx(masks, k), mp);
        // The runner reads height rows of width pixels per mask: anything else would not fit the sprite.
        if (rows.size() != size_t(info.height)) Fail(mp, "must hold " + std::to_string(info.height) + " rows");
        for (size_t r = 0; r < rows.size(); ++r)
          if (rows[r].size() != size_t(info.width) || rows[r].find_first_not_of("#.") != std::string::npos)
            Fail(mp + "[" + std::to_string(r) + "]",
                 "must be " + std::to_string(info.width) + " characters of '#' and '.'");
        // By now the mask has exactly height rows of width characters, each '#' or '.', which is
        // what PackMask is given to work on.
        info.masks.push_back(PackMask(rows, info.width));
      }
    }
    return info;
  });
}

// Holes are not possible: a null item fails in CheckKeys. The record keeps the position of its
// image in the shared list, which later picks its page entry.
std::vector<EmbeddedImageInfo> ReadEmbeddedImages(json_object* list, ImageList& images) {
  std::vector<EmbeddedImageInfo> out;
  const size_t n = ArrayLength(list, "embeddedImages");
  for (size_t i = 0; i < n; ++i) {
    const std::string path = "embeddedImages[" + std::to_string(i) + "]";
    json_object* e = json_object_array_get_idx(list, i);
    CheckKeys(e, path, {"name", "image"});
    EmbeddedImageInfo info;
    GetString(e, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    json_object* file = Member(e, "image");
    if (!file) Fail(path, "needs an \"image\"");
    info.entry = images.Add(file, path + ".image");
    out.push_back(std::move(info));
  }
  return out;
}

// Called only when the manifest has "texturePages"; otherwise ParseManifest uses the default size
// itself. The key "size" may be missing, which gives the same default.
int32_t ReadPageSize(json_object* t) {
  CheckKeys(t, "texturePages", {"size"});
  int32_t size = kDefaultPageSize;
  GetInt(t, "size", "texturePages", &size);
  if (size < 1 || size > kLargestPageSize)
    Fail("texturePages.size", "must be 1 to " + std::to_string(kLargestPageSize));
  return size;
}

std::vector<std::optional<PathInfo>> ReadPaths(json_object* list) {
  // Holes keep their index, as in the other asset lists. A path without "points" is accepted and
  // has none.
  return ReadAssetList<PathInfo>(list, "paths", [&](json_object* p, const std::string& path) {
    CheckKeys(p, path, {"name", "kind", "closed", "precision", "points"});
    PathInfo info;
    GetString(p, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    if (json_object* k = Member(p, "kind")) {
      const std::string kind = AsString(k, path + ".kind");
      if (kind != "straight" && kind != "smooth") Fail(path + ".kind", "must be \"straight\" or \"smooth\"");
      info.kind = kind == "smooth" ? 1 : 0;
    }
    GetBool(p, "closed", path, &info.closed);
    if (json_object* v = Member(p, "precision")) info.precision = int32_t(AsInt(v, path + ".precision", 0, 8));
    if (json_object* points = Member(p, "points")) {
      const size_t m = ArrayLength(points, path + ".points");
      for (size_t k = 0; k < m; ++k) {
        const std::string pp = path + ".points[" + std::to_string(k) + "]";
        json_object* pt = json_object_array_get_idx(points, k);
        const size_t len = ArrayLength(pt, pp);
        if (len != 2 && len != 3) Fail(pp, "must be [x, y] or [x, y, speed]");
        PathPointInfo point;
        point.x = float(AsNumber(json_object_array_get_idx(pt, 0), pp));
        point.y = float(AsNumber(json_object_array_get_idx(pt, 1), pp));
        // The short form [x, y] leaves the speed at PathPointInfo's default.
        if (len == 3) point.speed = float(AsNumber(json_object_array_get_idx(pt, 2), pp));
        info.points.push_back(point);
      }
    }
    return info;
  });
}

// Moments in ascending time, each naming a code entry of "code".
std::vector<std::optional<TimelineInfo>> ReadTimelines(json_object* list, const CodeNames& code) {
  return ReadAssetList<TimelineInfo>(list, "timelines", [&](json_object* t, const std::string& path) {
    CheckKeys(t, path, {"name", "moments"});
    TimelineInfo info;
    GetString(t, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    if (json_object* moments = Member(t, "moments")) {
      const size_t m = ArrayLength(moments, path + ".moments");
      for (size_t k = 0; k < m; ++k) {
        const std::string mp = path + ".moments[" + std::to_string(k) + "]";
        json_object* e = json_object_array_get_idx(moments, k);
        CheckKeys(e, mp, {"time", "code"});
        TimelineMomentInfo moment;
        if (!Member(e, "time")) Fail(mp, "needs a \"time\"");
        GetInt(e, "time", mp, &moment.time);
        // Each time must be greater than the one before, so two moments at the same time are
        // refused as well. The first one has nothing to be compared with.
        if (!info.moments.empty() && moment.time <= info.moments.back().time)
          Fail(mp + ".time", "moment times must ascend");
        const int32_t codeIndex = CodeIndexByName(e, "code", mp, code);
        if (codeIndex < 0) Fail(mp, "needs a \"code\" entry");
        moment.codeIndex = uint32_t(codeIndex);
        info.moments.push_back(moment);
      }
    }
    return info;
  });
}

// The shared loop for the lists inside rooms, layers and particle systems. `most` is the largest
// length allowed, SIZE_MAX for no limit. There are no holes: a null item is passed to `read` like
// the others, and a missing key gives an empty list. T cannot be deduced from a lambda, so the
// callers write it out.
template <class T>
std::vector<T> ReadEntries(json_object* room, const char* key, const std::string& path, size_t most,
                           const std::function<T(json_object*, const std::string&)>& read) {
  std::vector<T> out;
  json_object* list = Member(room, key);
  if (!list) return out;
  const size_t n = ArrayLength(list, path + "." + key);
  if (n > most) Fail(path + "." + key, "at most " + std::to_string(most) + " entries");
  for (size_t i = 0; i < n; ++i) out.push_back(read(json_object_array_get_idx(list, i), path + "." + key + "[" + std::to_string(i) + "]"));
  return out;
}

// Two numbers [a, b] of a layer ("offsets", "speeds").
void GetPair(json_object* obj, const char* key, const std::string& path, float* a, float* b) {
  // A missing key leaves both numbers alone. The length is tested before either is written, so a
  // and b can be separate fields of a record.
  json_object* v = Member(obj, key);
  if (!v) return;
  const std::string p = path + "." + key;
  if (ArrayLength(v, p) != 2) Fail(p, "needs two numbers");
  *a = float(AsNumber(json_object_array_get_idx(v, 0), p + "[0]"));
  *b = float(AsNumber(json_object_array_get_idx(v, 1), p + "[1]"));
}

// A room layer: its type by name or number, its effect with the effect's properties, and the data
// of its type.
// A tilemap's tileset: a name of the manifest's "tilesets" or the index of one of its entries.
// A tilemap without a tileset would pack and then draw nothing, so it is refused.
// A fixed-length array of numbers at obj[key] (all of them or none).
void GetFloats(json_object* obj, const char* key, const std::string& path, float* out, size_t n) {
  // `out` must have room for n numbers. The length has to be exactly n, so a shorter list cannot
  // leave part of the array at its defaults.
  json_object* v = Member(obj, key);
  if (!v) return;
  const std::string kp = path + "." + key;
  if (ArrayLength(v, kp) != n) Fail(kp, "must hold " + std::to_string(n) + " numbers");
  for (size_t k = 0; k < n; ++k) out[k] = float(AsNumber(json_object_array_get_idx(v, k), kp + "[" + std::to_string(k) + "]"));
}

// [number, type] pairs of "death" and "step", in part_type_death's order.
void GetSpawn(json_object* obj, const char* key, const std::string& path, int32_t* number, int32_t* type) {
  // Both numbers come from one list, so an emitter cannot be given a count without the particle
  // type it counts. Without the key both keep their defaults.
  json_object* v = Member(obj, key);
  if (!v) return;
  const std::string kp = path + "." + key;
  if (ArrayLength(v, kp) != 2) Fail(kp, "must be [number, particle type]");
  *number = int32_t(AsInt(json_object_array_get_idx(v, 0), kp + "[0]", INT32_MIN, INT32_MAX));
  *type = int32_t(AsInt(json_object_array_get_idx(v, 1), kp + "[1]", INT32_MIN, INT32_MAX));
}

// The emitter and its particle type are two objects in the manifest but one record here. "shape"
// occurs in both: the outer one is the emitter's and goes to `shape`, the one inside "type" goes
// to `particleShape`.
ParticleEmitterInfo ReadParticleEmitter(json_object* e, const std::string& path, json_object* sprites) {
  CheckKeys(e, path, {"name", "enabled", "mode", "number", "distribution", "shape", "region", "type"});
  ParticleEmitterInfo info;
  GetString(e, "name", path, &info.name);
  GetBool(e, "enabled", path, &info.enabled);
  GetInt(e, "mode", path, &info.mode);
  GetInt(e, "number", path, &info.number);
  GetInt(e, "distribution", path, &info.distribution);
  GetInt(e, "shape", path, &info.shape);
  if (json_object* r = Member(e, "region")) {
    const std::string rp = path + ".region";
    CheckKeys(r, rp, {"x", "y", "width", "height"});
    GetFloat(r, "x", rp, &info.x);
    GetFloat(r, "y", rp, &info.y);
    GetFloat(r, "width", rp, &info.width);
    GetFloat(r, "height", rp, &info.height);
  }
  if (json_object* t = Member(e, "type")) {
    const std::string tp = path + ".type";
    CheckKeys(t, tp, {"sprite", "shape", "frame", "animate", "stretch", "random", "colours", "additive", "life",
                      "scale", "size", "speed", "gravity", "direction", "orientation", "relative", "death", "step"});
    GetSprite(t, "sprite", tp, sprites, &info.sprite);
    GetInt(t, "shape", tp, &info.particleShape);
    GetFloat(t, "frame", tp, &info.frame);
    GetBool(t, "animate", tp, &info.animate);
    GetBool(t, "stretch", tp, &info.stretch);
    GetBool(t, "random", tp, &info.random);
    if (json_object* c = Member(t, "colours")) {
      const std::string cp = tp + ".colours";
      // All three colours are needed once the key is given; each is checked to fit 32 bits.
      if (ArrayLength(c, cp) != 3) Fail(cp, "must hold three colours (0xAABBGGRR)");
      for (size_t k = 0; k < 3; ++k)
        info.colours[k] = uint32_t(AsInt(json_object_array_get_idx(c, k), cp + "[" + std::to_string(k) + "]", 0, UINT32_MAX));
    }
    GetBool(t, "additive", tp, &info.additive);
    GetFloats(t, "life", tp, info.life, 2);
    GetFloats(t, "scale", tp, info.scale, 2);
    GetFloats(t, "size", tp, info.size, 4);
    GetFloats(t, "speed", tp, info.speed, 4);
    GetFloats(t, "gravity", tp, info.gravity, 2);
    GetFloats(t, "direction", tp, info.direction, 4);
    GetFloats(t, "orientation", tp, info.orientation, 4);
    GetBool(t, "relative", tp, &info.relative);
    GetSpawn(t, "death", tp, &info.deathNumber, &info.deathType);
    GetSpawn(t, "step", tp, &info.stepNumber, &info.stepType);
  }
  return info;
}

std::vector<ParticleSystemInfo> ReadParticleSystems(json_object* list, json_object* sprites) {
  std::vector<ParticleSystemInfo> out;
  const size_t n = ArrayLength(list, "particleSystems");
  for (size_t i = 0; i < n; ++i) {
    json_object* s = json_object_array_get_idx(list, i);
    const std::string path = "particleSystems[" + std::to_string(i) + "]";
    // As with the curves, this is a plain list without holes, and leaving an entry out would shift
    // the indexes of the ones after it.
    if (s == nullptr) Fail(path, "must be a particle system");
    CheckKeys(s, path, {"name", "origin", "oldToNew", "emitters"});
    ParticleSystemInfo info;
    GetString(s, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    float origin[2] = {0, 0};
    GetFloats(s, "origin", path, origin, 2);
    // Stored as ints: a value no int holds is refused rather than converted.
    for (float o : origin)
      if (!(o >= -2147483648.0f && o < 2147483648.0f)) Fail(path + ".origin", "must lie in the int range");
    // The conversion drops the fraction, so 10.9 becomes 10 and -0.5 becomes 0. The range test
    // above has to come first, since converting a float that no int can hold is undefined.
    info.xOrigin = int32_t(origin[0]);
    info.yOrigin = int32_t(origin[1]);
    GetBool(s, "oldToNew", path, &info.oldToNew);
    // Each emitter is read by ReadParticleEmitter; the lambda is there to bring the sprite list
    // along for names.
    info.emitters = ReadEntries<ParticleEmitterInfo>(s, "emitters", path, SIZE_MAX, [&](json_object* e, const std::string& ep) {
      return ReadParticleEmitter(e, ep, sprites);
    });
    out.push_back(std::move(info));
  }
  return out;
}

// Either returns the index of an entry that exists or fails, and ReadLayer counts on that when it
// fetches the tileset right afterwards. A name that is found has an entry by nature, so the extra
// tests are for numbers.
int32_t TilesetIndex(json_object* tilemap, const std::string& path, json_object* tilesets) {
  json_object* v = Member(tilemap, "tileset");
  if (!v) Fail(path, "needs a \"tileset\" (a name or index of \"tilesets\")");
  if (json_object_is_type(v, json_type_string))
    return AssetIndexByName(tilesets, AsString(v, path + ".tileset"), "tileset", path + ".tileset");
  const int64_t index = AsInt(v, path + ".tileset", INT32_MIN, INT32_MAX);
  const size_t n = tilesets != nullptr && json_object_is_type(tilesets, json_type_array) ? json_object_array_length(tilesets) : 0;
  // Three cases share one message: below 0, past the end, and a hole in the list.
  if (index < 0 || size_t(index) >= n || json_object_array_get_idx(tilesets, size_t(index)) == nullptr)
    Fail(path + ".tileset", "names no tileset of \"tilesets\" (" + std::to_string(n) + " listed)");
  return int32_t(index);
}

// Every cell's tile (its low 19 bits; the bits above are its flags) must be one of the tileset's
// "count" tiles: a cell naming a tile past them would pack and draw nothing.
void CheckTilemapCells(const std::vector<uint32_t>& cells, const std::string& path, json_object* tileset) {
  constexpr uint32_t kTileIndexBits = 0x7FFFF;
  // A tileset without "count" has 0 tiles here, so each cell of a map that uses it is refused,
  // even one that names tile 0.
  int64_t count = 0;
  if (json_object* c = Member(tileset, "count")) count = AsInt(c, "count", 0, INT32_MAX);
  std::string name;
  if (json_object* n = Member(tileset, "name")) name = json_object_get_string(n);
  for (size_t i = 0; i < cells.size(); ++i) {
    // The flag bits are masked off first. A cell 0x80005 has bit 19 set and names tile 5, so it
    // passes with a count of 6 and fails with 5.
    const uint32_t tile = cells[i] & kTileIndexBits;
    if (tile >= count)
      Fail(path + ".cells[" + std::to_string(i) + "]",
           "names tile " + std::to_string(tile) + " of tileset \"" + name + "\", which has " + std::to_string(count) +
               (count == 1 ? " tile" : " tiles") + (count > 0 ? " (0 to " + std::to_string(count - 1) + ")" : ""));
  }
}

// Reads the settings common to layers first and then whichever data blocks are present. Each block
// is read by its own key and not by the layer's type, and references by name are resolved against
// the JSON lists passed in.
RoomLayerInfo ReadLayer(json_object* l, const std::string& path, json_object* sprites, json_object* tilesets,
                        json_object* particleSystems, json_object* sequences) {
  CheckKeys(l, path, {"name", "id", "type", "depth", "offsets", "speeds", "visible", "effect", "background", "instances",
                      "assets", "tilemap"});
  RoomLayerInfo info;
  GetString(l, "name", path, &info.name);
  GetInt(l, "id", path, &info.id);
  if (json_object* t = Member(l, "type")) {
    if (json_object_is_type(t, json_type_string)) {
      const std::string name = AsString(t, path + ".type");
      // The position in the table is the type's number: background 1, instances 2, assets 3,
      // tilemap 4 and effect 6. Number 5 has no name here and can only be given as a number.
      const char* kNames[] = {"", "background", "instances", "assets", "tilemap", "", "effect"};
      info.type = -1;
      for (int32_t k = 1; k < 7; ++k)
        if (name == kNames[k]) info.type = k;
      // The empty text would match the nameless slot 5 in the loop, so it is ruled out by a test
      // of its own.
      if (info.type < 0 || name.empty()) Fail(path + ".type", "must be background, instances, assets, tilemap or effect");
    } else {
      GetInt(l, "type", path, &info.type);
    }
  }
  GetInt(l, "depth", path, &info.depth);
  GetPair(l, "offsets", path, &info.x, &info.y);
  GetPair(l, "speeds", path, &info.hspeed, &info.vspeed);
  GetBool(l, "visible", path, &info.visible);
  if (json_object* e = Member(l, "effect")) {
    const std::string ep = path + ".effect";
    CheckKeys(e, ep, {"type", "enabled", "properties"});
    GetString(e, "type", ep, &info.effectType);
    GetBool(e, "enabled", ep, &info.effectEnabled);
    info.properties = ReadEntries<RoomLayerPropertyInfo>(e, "properties", ep, SIZE_MAX, [](json_object* p, const std::string& pp) {
      CheckKeys(p, pp, {"type", "name", "value"});
      RoomLayerPropertyInfo prop;
      GetInt(p, "type", pp, &prop.type);
      GetString(p, "name", pp, &prop.name);
      // The value is stored only when the key is there, so a property without a value stays
      // different from one whose value is the empty text.
      if (Member(p, "value")) {
        std::string value;
        GetString(p, "value", pp, &value);
        prop.value = value;
      }
      return prop;
    });
  }
  if (json_object* b = Member(l, "background")) {
    const std::string bp = path + ".background";
    CheckKeys(b, bp, {"visible", "foreground", "sprite", "htiled", "vtiled", "stretch", "colour", "imageIndex",
                      "imageSpeed", "speedType"});
    // A reference, so the settings go straight into the layer's record, and keys left out keep the
    // record's defaults.
    RoomLayerBackgroundInfo& g = info.background;
    GetBool(b, "visible", bp, &g.visible);
    GetBool(b, "foreground", bp, &g.foreground);
    GetSprite(b, "sprite", bp, sprites, &g.sprite);
    GetBool(b, "htiled", bp, &g.htiled);
    GetBool(b, "vtiled", bp, &g.vtiled);
    GetBool(b, "stretch", bp, &g.stretch);
    GetInt(b, "colour", bp, &g.colour);
    GetFloat(b, "imageIndex", bp, &g.imageIndex);
    GetFloat(b, "imageSpeed", bp, &g.imageSpeed);
    GetInt(b, "speedType", bp, &g.speedType);
  }
  info.instances = ReadEntries<int32_t>(l, "instances", path, SIZE_MAX, [](json_object* i, const std::string& ip) {
    return int32_t(AsInt(i, ip, INT32_MIN, INT32_MAX));
  });
  if (json_object* a = Member(l, "assets")) {
    const std::string ap = path + ".assets";
    CheckKeys(a, ap, {"tiles", "sprites", "sequences", "particles"});
    info.tiles = ReadEntries<RoomTileInfo>(a, "tiles", ap, SIZE_MAX, [&](json_object* t, const std::string& tp) {
      CheckKeys(t, tp, {"x", "y", "sprite", "left", "top", "width", "height", "depth", "id", "xscale", "yscale", "colour"});
      RoomTileInfo e;
      GetInt(t, "x", tp, &e.x);
      GetInt(t, "y", tp, &e.y);
      // A tile on an asset layer names a sprite, yet it is stored in the field that holds the
      // background index for the tiles of a room's own "tiles" list. Both lists use the same
      // record.
      GetSprite(t, "sprite", tp, sprites, &e.background);
      GetInt(t, "left", tp, &e.left);
      GetInt(t, "top", tp, &e.top);
      GetInt(t, "width", tp, &e.width);
      GetInt(t, "height", tp, &e.height);
      GetInt(t, "depth", tp, &e.depth);
      GetInt(t, "id", tp, &e.id);
      GetFloat(t, "xscale", tp, &e.xscale);
      GetFloat(t, "yscale", tp, &e.yscale);
      GetInt(t, "colour", tp, &e.colour);
      return e;
    });
    info.sprites = ReadEntries<RoomLayerSpriteInfo>(a, "sprites", ap, SIZE_MAX, [&](json_object* t, const std::string& sp) {
      CheckKeys(t, sp, {"name", "sprite", "x", "y", "xscale", "yscale", "colour", "imageSpeed", "speedType",
                        "imageIndex", "angle"});
      RoomLayerSpriteInfo e;
      GetString(t, "name", sp, &e.name);
      GetSprite(t, "sprite", sp, sprites, &e.sprite);
      GetInt(t, "x", sp, &e.x);
      GetInt(t, "y", sp, &e.y);
      GetFloat(t, "xscale", sp, &e.xscale);
      GetFloat(t, "yscale", sp, &e.yscale);
      GetInt(t, "colour", sp, &e.colour);
      GetFloat(t, "imageSpeed", sp, &e.imageSpeed);
      GetInt(t, "speedType", sp, &e.speedType);
      GetFloat(t, "imageIndex", sp, &e.imageIndex);
      GetFloat(t, "angle", sp, &e.angle);
      return e;
    });
    info.sequences = ReadEntries<RoomLayerSequenceInfo>(a, "sequences", ap, SIZE_MAX, [&](json_object* t, const std::string& qp) {
      CheckKeys(t, qp, {"name", "sequence", "x", "y", "xscale", "yscale", "colour", "speedScale", "speedType",
                        "headPosition", "angle"});
      RoomLayerSequenceInfo e;
      GetString(t, "name", qp, &e.name);
      // AssetRef gives -1 when the key is missing, so the field is set in each case and the
      // record's own default does not count.
      e.sequence = AssetRef(t, "sequence", qp, sequences, "sequence");
      GetInt(t, "x", qp, &e.x);
      GetInt(t, "y", qp, &e.y);
      GetFloat(t, "xscale", qp, &e.xscale);
      GetFloat(t, "yscale", qp, &e.yscale);
      GetInt(t, "colour", qp, &e.colour);
      GetFloat(t, "speedScale", qp, &e.speedScale);
      GetInt(t, "speedType", qp, &e.speedType);
      GetFloat(t, "headPosition", qp, &e.headPosition);
      GetFloat(t, "angle", qp, &e.angle);
      return e;
    });
    info.particles = ReadEntries<RoomLayerParticleInfo>(a, "particles", ap, SIZE_MAX, [&](json_object* t, const std::string& pp) {
      CheckKeys(t, pp, {"name", "system", "x", "y", "xscale", "yscale", "colour", "angle"});
      RoomLayerParticleInfo e;
      GetString(t, "name", pp, &e.name);
      // A name is searched in the particle systems. A number or a missing key goes to GetInt,
      // which keeps the default when there is nothing to read.
      if (json_object* v = Member(t, "system"); v != nullptr && json_object_is_type(v, json_type_string))
        e.system = AssetIndexByName(particleSystems, json_object_get_string(v), "particle system", pp + ".system");
      else
        GetInt(t, "system", pp, &e.system);
      GetInt(t, "x", pp, &e.x);
      GetInt(t, "y", pp, &e.y);
      GetFloat(t, "xscale", pp, &e.xscale);
      GetFloat(t, "yscale", pp, &e.yscale);
      GetInt(t, "colour", pp, &e.colour);
      GetFloat(t, "angle", pp, &e.angle);
      return e;
    });
  }
  if (json_object* t = Member(l, "tilemap")) {
    const std::string tp = path + ".tilemap";
    CheckKeys(t, tp, {"tileset", "width", "height", "cells"});
    GetInt(t, "width", tp, &info.tilemap.width);
    GetInt(t, "height", tp, &info.tilemap.height);
    info.tilemap.cells = ReadEntries<uint32_t>(t, "cells", tp, SIZE_MAX, [](json_object* c, const std::string& cp) {
      return uint32_t(AsInt(c, cp, 0, UINT32_MAX));
    });
    // The signs are tested first, because a negative number would turn into a huge one when
    // converted for the product. A map of 3 x 2 needs exactly 6 cells.
    if (info.tilemap.width < 0 || info.tilemap.height < 0 ||
        info.tilemap.cells.size() != size_t(info.tilemap.width) * size_t(info.tilemap.height))
      Fail(tp + ".cells", "needs width x height cells");
    // Comes before the cell check, which needs the tileset's own entry. TilesetIndex has failed
    // already if the list has no such entry, so the lookup on the next line finds one.
    info.tilemap.tileset = TilesetIndex(t, tp, tilesets);
    CheckTilemapCells(info.tilemap.cells, tp, json_object_array_get_idx(tilesets, size_t(info.tilemap.tileset)));
  }
  return info;
}

// A placed instance as the manifest lists it: its key path, its room's name, whether it gave an id.
struct PlacedInstance {
  // ReadRooms adds one of these for each instance, in reading order. The list has no room or
  // instance index; its order is the only link to the instances.
  std::string path;
  std::string room;
  bool given;
};

// Instances without an id take the ids after the header's lastInstanceId and every id the manifest
// gives, in manifest order; no two placed instances may share an id (the runner would make one of
// them twice and lose the other).
void NumberInstances(std::vector<std::optional<RoomInfo>>* rooms, const std::vector<PlacedInstance>& placed,
                     int64_t largestId) {
  // Kept in 64 bits so that passing INT32_MAX can be noticed before the id is stored. With
  // lastInstanceId 100000 and a given id of 100005, the first instance without an id gets 100006.
  int64_t nextId = largestId + 1;
  std::unordered_map<int32_t, size_t> owners;
  // Counts through `placed` in step with the two loops. That works because ReadRooms filled the
  // list in this same order and the holes among the rooms added nothing to it.
  size_t k = 0;
  for (std::optional<RoomInfo>& room : *rooms) {
    if (!room) continue;
    for (RoomInstanceInfo& e : room->instances) {
      const PlacedInstance& p = placed[k];
      if (!p.given) {
        if (nextId > INT32_MAX) Fail(p.path, "no instance id is left after the header's lastInstanceId and the ids given");
        e.id = int32_t(nextId++);
      }
      // emplace does not replace an entry that is already there, so on a clash `at` leads to the
      // first owner and the message can name both places.
      const auto [at, fresh] = owners.emplace(e.id, k);
      if (!fresh) {
        const PlacedInstance& first = placed[at->second];
        Fail(p.path + ".id", "instance id " + std::to_string(e.id) + " is given twice: to " + first.path +
                                 " in room \"" + first.room + "\" and to " + p.path + " in room \"" + p.room + "\"");
      }
      ++k;
    }
  }
}

// Objects and code entries are named; instances are numbered by NumberInstances.
std::vector<std::optional<RoomInfo>> ReadRooms(json_object* list, json_object* objects, json_object* sprites,
                                               json_object* tilesets, json_object* particleSystems,
                                               json_object* sequences, const CodeNames& code, uint32_t lastInstanceId) {
  // Filled by the lambda below while the rooms are read and used once at the end. The numbering
  // has to wait until then, because the largest given id may stand in the last room.
  std::vector<PlacedInstance> placed;
  int64_t largestId = lastInstanceId;
  // Gives -1 for a missing "object" and leaves the judgement to the caller: a view may follow
  // nothing, while an instance without an object is refused.
  auto objectIndex = [&](json_object* o, const std::string& path) {
    json_object* v = Member(o, "object");
    if (!v) return int32_t(-1);
    if (!objects) Fail(path + ".object", "the manifest has no \"objects\"");
    return ObjectIndexByName(objects, AsString(v, path + ".object"), path + ".object");
  };
  std::vector<std::optional<RoomInfo>> rooms = ReadAssetList<RoomInfo>(list, "rooms", [&](json_object* r, const std::string& path) {
    CheckKeys(r, path,
              {"name", "caption", "width", "height", "speed", "persistent", "colour", "showColour", "creationCode",
               "enableViews", "clearWindow", "clearDisplay", "format", "physics", "backgrounds", "views", "instances",
               "tiles", "layers", "sequences"});
    RoomInfo info;
    GetString(r, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    GetString(r, "caption", path, &info.caption);
    GetInt(r, "width", path, &info.width);
    GetInt(r, "height", path, &info.height);
    GetInt(r, "speed", path, &info.speed);
    GetBool(r, "persistent", path, &info.persistent);
    GetInt(r, "colour", path, &info.colour);
    GetBool(r, "showColour", path, &info.showColour);
    info.creationCode = CodeIndexByName(r, "creationCode", path, code);
    GetBool(r, "enableViews", path, &info.enableViews);
    GetBool(r, "clearWindow", path, &info.clearWindow);
    GetBool(r, "clearDisplay", path, &info.clearDisplay);
    GetInt(r, "format", path, &info.format);
    // The format given is checked by itself here; below it may still be raised to fit the room's
    // content.
    if (info.format < 1 || info.format > 3) Fail(path + ".format", "must be 1, 2 or 3");
    if (json_object* p = Member(r, "physics")) {
      CheckKeys(p, path + ".physics", {"world", "gravityX", "gravityY", "pixelsToMetres"});
      GetBool(p, "world", path + ".physics", &info.physics);
      GetFloat(p, "gravityX", path + ".physics", &info.gravityX);
      GetFloat(p, "gravityY", path + ".physics", &info.gravityY);
      GetFloat(p, "pixelsToMetres", path + ".physics", &info.pixelsToMetres);
    }
    // A room has at most 8 backgrounds, and the same goes for the views. Fewer are allowed, and
    // the list keeps the length it has in the manifest.
    info.backgrounds = ReadEntries<RoomBackgroundInfo>(r, "backgrounds", path, 8, [](json_object* b, const std::string& bp) {
      CheckKeys(b, bp, {"visible", "foreground", "index", "x", "y", "htiled", "vtiled", "hspeed", "vspeed", "stretch"});
      RoomBackgroundInfo e;
      GetBool(b, "visible", bp, &e.visible);
      GetBool(b, "foreground", bp, &e.foreground);
      GetInt(b, "index", bp, &e.index);
      GetInt(b, "x", bp, &e.x);
      GetInt(b, "y", bp, &e.y);
      GetBool(b, "htiled", bp, &e.htiled);
      GetBool(b, "vtiled", bp, &e.vtiled);
      GetInt(b, "hspeed", bp, &e.hspeed);
      GetInt(b, "vspeed", bp, &e.vspeed);
      GetBool(b, "stretch", bp, &e.stretch);
      return e;
    });
    info.views = ReadEntries<RoomViewInfo>(r, "views", path, 8, [&](json_object* v, const std::string& vp) {
      CheckKeys(v, vp, {"visible", "xview", "yview", "wview", "hview", "xport", "yport", "wport", "hport", "hborder",
                        "vborder", "hspeed", "vspeed", "object"});
      RoomViewInfo e;
      GetBool(v, "visible", vp, &e.visible);
      GetInt(v, "xview", vp, &e.xview);
      GetInt(v, "yview", vp, &e.yview);
      GetInt(v, "wview", vp, &e.wview);
      GetInt(v, "hview", vp, &e.hview);
      GetInt(v, "xport", vp, &e.xport);
      GetInt(v, "yport", vp, &e.yport);
      GetInt(v, "wport", vp, &e.wport);
      GetInt(v, "hport", vp, &e.hport);
      GetInt(v, "hborder", vp, &e.hborder);
      GetInt(v, "vborder", vp, &e.vborder);
      GetInt(v, "hspeed", vp, &e.hspeed);
      GetInt(v, "vspeed", vp, &e.vspeed);
      e.object = objectIndex(v, vp);
      return e;
    });
    info.instances = ReadEntries<RoomInstanceInfo>(r, "instances", path, SIZE_MAX, [&](json_object* i, const std::string& ip) {
      CheckKeys(i, ip, {"object", "x", "y", "id", "creationCode", "preCreationCode", "xscale", "yscale", "imageSpeed",
                        "imageIndex", "colour", "angle"});
      RoomInstanceInfo e;
      e.object = objectIndex(i, ip);
      if (e.object < 0) Fail(ip, "needs an \"object\"");
      GetInt(i, "x", ip, &e.x);
      GetInt(i, "y", ip, &e.y);
      // Whether an id was given is noted apart from its value, since the record's default id
      // cannot be told from the same number written in the manifest.
      const bool given = Member(i, "id") != nullptr;
      if (given) {
        GetInt(i, "id", ip, &e.id);
        // Only raises the value, which starts at the header's lastInstanceId. Given ids below that
        // are allowed and do not affect the numbering.
        largestId = std::max<int64_t>(largestId, e.id);
      }
      placed.push_back(PlacedInstance{ip, info.name, given});
      e.creationCode = CodeIndexByName(i, "creationCode", ip, code);
      e.preCreationCode = CodeIndexByName(i, "preCreationCode", ip, code);
      GetFloat(i, "xscale", ip, &e.xscale);
      GetFloat(i, "yscale", ip, &e.yscale);
      GetFloat(i, "imageSpeed", ip, &e.imageSpeed);
      GetInt(i, "imageIndex", ip, &e.imageIndex);
      GetInt(i, "colour", ip, &e.colour);
      GetFloat(i, "angle", ip, &e.angle);
      return e;
    });
    info.tiles = ReadEntries<RoomTileInfo>(r, "tiles", path, SIZE_MAX, [](json_object* t, const std::string& tp) {
      CheckKeys(t, tp, {"x", "y", "background", "left", "top", "width", "height", "depth", "id", "xscale", "yscale", "colour"});
      RoomTileInfo e;
      GetInt(t, "x", tp, &e.x);
      GetInt(t, "y", tp, &e.y);
      GetInt(t, "background", tp, &e.background);
      GetInt(t, "left", tp, &e.left);
      GetInt(t, "top", tp, &e.top);
      GetInt(t, "width", tp, &e.width);
      GetInt(t, "height", tp, &e.height);
      GetInt(t, "depth", tp, &e.depth);
      GetInt(t, "id", tp, &e.id);
      GetFloat(t, "xscale", tp, &e.xscale);
      GetFloat(t, "yscale", tp, &e.yscale);
      GetInt(t, "colour", tp, &e.colour);
      return e;
    });
    info.layers = ReadEntries<RoomLayerInfo>(r, "layers", path, SIZE_MAX, [&](json_object* l, const std::string& lp) {
      return ReadLayer(l, lp, sprites, tilesets, particleSystems, sequences);
    });
    info.sequences = ReadEntries<int32_t>(r, "sequences", path, SIZE_MAX, [&](json_object* s, const std::string& sp) {
      if (json_object_is_type(s, json_type_string)) return AssetIndexByName(sequences, AsString(s, sp), "sequence", sp);
      return int32_t(AsInt(s, sp, INT32_MIN, INT32_MAX));
    });
    // Layers need the room format that holds a layer list, sequences the one that holds theirs.
    if (!info.layers.empty() && info.format < 2) info.format = 2;
    // Sequences raise the format to 3 whatever was given, while layers alone raise it from 1 to 2
    // and leave a 3 as it is. A room in format 1 that has both ends up with 3.
    if (!info.sequences.empty()) info.format = 3;
    return info;
  });
  NumberInstances(&rooms, placed, largestId);
  return rooms;
}

// Entries of "bytecode" files (the manifest's other entries carry no code of their own).
size_t BytecodeEntryCount(const GameDescription& game) {
  // An entry of a bytecode file has either a parent or instructions of its own: ReadBytecode
  // refuses an empty block, so an owner has words. Entries taken from "code" or from the runner's
  // list have neither.
  return size_t(std::count_if(game.code->entries.begin(), game.code->entries.end(),
                              [](const CodeEntryInfo& e) { return e.parent >= 0 || !e.code.words.empty(); }));
}

// The runner binds code entry i to its compiled entry i, and orders its compiled entries by name
// (byte order): the entries are written in that order, whatever order the manifest lists them
// in, and the indexes that name them (scripts, globalInit, gameEnd) follow their entries. The
// first `count` entries are put in name order; the rest keep their places.
void SortCodeEntries(GameDescription* game, size_t count) {
  // Only the references that exist at this point are remapped. Objects, timelines and rooms are
  // read afterwards and look their code up by name in the refilled list, so reading one of them
  // before the sort would leave it with old indexes.
  std::vector<CodeEntryInfo>& entries = game->code->entries;
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // `order` lists old indexes in their new sequence. Only the first `count` places are sorted, so
  // bytecode entries stay put, and with them their parent indexes and the debug file's entry
  // indexes remain right. strcmp compares by bytes, without regard to the locale.
  std::stable_sort(order.begin(), order.begin() + std::ptrdiff_t(std::min(count, order.size())), [&](uint32_t a, uint32_t b) {
    return std::strcmp(entries[a].name.c_str(), entries[b].name.c_str()) < 0;
  });
  // The reverse of `order`: the new place for each old index. For entries c, a, b the order is 1,
  // 2, 0 and newIndex is 2, 0, 1, so a script that ran entry 0, which is c, now runs entry 2.
  std::vector<uint32_t> newIndex(entries.size());
  std::vector<CodeEntryInfo> sorted;
  sorted.reserve(entries.size());
  for (uint32_t k = 0; k < order.size(); ++k) {
    newIndex[order[k]] = k;
    // The entries are moved out one by one, which is fine only because the sort that reads their
    // names is finished.
    sorted.push_back(std::move(entries[order[k]]));
  }
  entries = std::move(sorted);
  if (game->scripts)
    for (auto& script : *game->scripts)
      if (script) script->codeIndex = newIndex[script->codeIndex];
  // Both lists are optional and are handled alike. The codes keep their sequence in the list; only
  // the numbers change.
  for (auto* list : {&game->globalInit, &game->gameEnd})
    if (*list)
      for (uint32_t& id : **list) id = newIndex[id];
}

// Room names in the header's order become indexes of "rooms"; indexes must name a room when rooms exist.
void ResolveRoomOrder(json_object* header, GameDescription* game) {
  // Needs the rooms, so it runs after them. The header's list has the same length as the JSON one,
  // because ReadHeader put a 0 wherever a name stood.
  json_object* order = Member(header, "roomOrder");
  if (!order) return;
  for (size_t i = 0; i < game->header.roomOrder.size(); ++i) {
    const std::string path = "header.roomOrder[" + std::to_string(i) + "]";
    json_object* e = json_object_array_get_idx(order, i);
    // Without rooms the count is 0: a name then fails as unknown, while numbers are left as they
    // are.
    const size_t rooms = game->rooms ? game->rooms->size() : 0;
    if (json_object_is_type(e, json_type_string)) {
      const std::string name = AsString(e, path);
      bool found = false;
      for (size_t k = 0; k < rooms && !found; ++k)
        if ((*game->rooms)[k] && (*game->rooms)[k]->name == name) {
          game->header.roomOrder[i] = uint32_t(k);
          found = true;
        }
      if (!found) Fail(path, "no room named \"" + name + "\"");
    } else if (game->rooms && (game->header.roomOrder[i] >= rooms || !(*game->rooms)[game->header.roomOrder[i]])) {
      Fail(path, "names no room of \"rooms\"");
    }
  }
}

// Shaders: both stages compiled, their reflection tables computed from the GLSL.
// Fonts: rendered with FreeType into one atlas image each (packed whole).
std::vector<std::optional<FontInfo>> ReadFonts(json_object* list, ImageList& images, bool* sdf) {
  // Renders each font while reading it, and adds the atlas to the images that are packed later.
  // *sdf is only ever switched on here, so one distance-field font is enough to make ParseManifest
  // add the shader; the caller must set it to false beforehand.
  return ReadAssetList<FontInfo>(list, "fonts", [&](json_object* o, const std::string& path) {
    CheckKeys(o, path, {"name", "file", "size", "bold", "italic", "first", "last", "antialias", "sdfSpread"});
    FontInfo info;
    GetString(o, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    FontRasterOptions options;
    std::string file;
    GetString(o, "file", path, &file);
    if (file.empty()) Fail(path, "needs a font \"file\"");
    options.file = std::filesystem::path(file).is_absolute() || images.baseDir.empty()
                       ? file
                       : (std::filesystem::path(images.baseDir) / file).string();
    GetFloat(o, "size", path, &options.size);
    // The first half is written as "not above 0" so that a NaN is refused too.
    if (!(options.size > 0) || options.size > 1000) Fail(path + ".size", "must be above 0 and at most 1000");
    GetBool(o, "bold", path, &options.bold);
    GetBool(o, "italic", path, &options.italic);
    GetInt(o, "first", path, &options.first);
    GetInt(o, "last", path, &options.last);
    if (options.first > 0xFFFF || options.last > 0xFFFF || options.first > options.last)
      Fail(path, "\"first\" and \"last\" must be characters below U+10000, first at most last");
    GetInt(o, "antialias", path, &options.antialias);
    GetInt(o, "sdfSpread", path, &options.sdfSpread);
    // 0 switches the distance field off; 1 is refused, as are values above 32.
    if (options.sdfSpread != 0 && (options.sdfSpread < 2 || options.sdfSpread > 32))
      Fail(path + ".sdfSpread", "must be 0 or 2 to 32");
    *sdf |= options.sdfSpread > 0;
    PackImage atlas;
    std::string error;
    if (!RasteriseFont(options, &info, &atlas, &error)) Fail(path + ".file", error);
    atlas.source = path + " (" + file + ")";
    // Added directly and not through ImageList::Add, which reads PNG files: this image exists only
    // in memory. The position noted on the next line is used in the same way.
    images.images.push_back(std::move(atlas));
    info.entry = int32_t(images.images.size() - 1);
    return info;
  });
}

// Tilesets: the BGND records with their tileset blocks; the image is packed whole.
std::vector<std::optional<BackgroundInfo>> ReadTilesets(json_object* list, ImageList& images) {
  return ReadAssetList<BackgroundInfo>(list, "tilesets", [&](json_object* o, const std::string& path) {
    CheckKeys(o, path, {"name", "image", "tileWidth", "tileHeight", "separatorX", "separatorY", "columns", "count",
                        "framesPerTile", "frameLengthUs", "frames", "transparent", "smooth", "preload"});
    BackgroundInfo info;
    GetString(o, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    json_object* image = Member(o, "image");
    if (!image) Fail(path, "needs an \"image\"");
    info.entry = images.Add(image, path + ".image");
    // Set after Add, which creates the image and returns its position. It asks for the whole
    // picture to be kept, so that the tiles stay where the tile size and the separators say they
    // are.
    images.images[size_t(info.entry)].uncropped = true;
    GetInt(o, "tileWidth", path, &info.tileWidth);
    GetInt(o, "tileHeight", path, &info.tileHeight);
    GetInt(o, "separatorX", path, &info.separatorX);
    GetInt(o, "separatorY", path, &info.separatorY);
    GetInt(o, "columns", path, &info.columns);
    GetInt(o, "count", path, &info.tileCount);
    GetInt(o, "framesPerTile", path, &info.framesPerTile);
    GetInt(o, "frameLengthUs", path, &info.frameLengthUs);
    GetBool(o, "transparent", path, &info.transparent);
    GetBool(o, "smooth", path, &info.smooth);
    GetBool(o, "preload", path, &info.preload);
    if (info.tileCount < 0 || info.framesPerTile < 1 || info.tileWidth < 0 || info.tileHeight < 0 || info.columns < 0)
      Fail(path, "sizes and counts must not be negative and \"framesPerTile\" must be at least 1");
    // Multiplied in 64 bits, as two large 32-bit counts would overflow. The signs are tested
    // above, so the conversion to unsigned does not change them.
    const uint64_t entries = uint64_t(info.tileCount) * uint64_t(info.framesPerTile);
    if (json_object* frames = Member(o, "frames")) {
      info.frames = U32List(frames, path + ".frames");
      if (info.frames.size() != entries)
        Fail(path + ".frames", "must hold count x framesPerTile = " + std::to_string(entries) + " tile indexes");
    } else {
      // Without "frames" each tile shows itself in all its frames: count 3 and framesPerTile 2
      // give 0, 0, 1, 1, 2, 2. The frames of one tile stand next to each other.
      for (int32_t t = 0; t < info.tileCount; ++t)
        for (int32_t k = 0; k < info.framesPerTile; ++k) info.frames.push_back(uint32_t(t));
    }
    return info;
  });
}

std::vector<std::optional<ShaderInfo>> ReadShaders(json_object* list, const std::string& folder) {
  // Both stages are needed and are compiled together, as their tables are worked out from the
  // pair. An error in either is reported at the shader, with the compiler's text.
  return ReadAssetList<ShaderInfo>(list, "shaders", [&](json_object* s, const std::string& path) {
    CheckKeys(s, path, {"name", "type", "vertex", "pixel", "attributes"});
    ShaderInfo info;
    GetString(s, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    if (json_object* t = Member(s, "type")) info.type = uint32_t(AsInt(t, path + ".type", 0, 0x7FFFFFFF));
    if (json_object* a = Member(s, "attributes")) info.attributes = StringList(a, path + ".attributes");
    std::string sources[2];
    const char* stages[2] = {"vertex", "pixel"};
    for (int k = 0; k < 2; ++k) {
      json_object* file = Member(s, stages[k]);
      if (!file) Fail(path, std::string("needs a \"") + stages[k] + "\" source file");
      const std::string key = path + "." + stages[k];
      sources[k] = ReadSourceFile(folder, AsString(file, key), key);
    }
    std::string error;
    if (!CompileShader(sources[0], sources[1], &info, &error)) Fail(path, error);
    return info;
  });
}

// Effect types: descriptions read relative to the manifest's folder; each must parse as JSON.
std::vector<std::optional<EffectTypeInfo>> ReadEffects(json_object* list, const std::string& folder) {
  return ReadAssetList<EffectTypeInfo>(list, "effects", [&](json_object* e, const std::string& path) {
    CheckKeys(e, path, {"name", "description"});
    EffectTypeInfo info;
    GetString(e, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    json_object* file = Member(e, "description");
    if (!file) Fail(path, "needs a \"description\" file");
    info.description = ReadSourceFile(folder, AsString(file, path + ".description"), path + ".description");
    // The parse is only a check: its result is released at once, and the text itself goes into the
    // game data as the file has it.
    json_tokener* tok = json_tokener_new();
    json_object* parsed = json_tokener_parse_ex(tok, info.description.c_str(), int(info.description.size()));
    const json_tokener_error jerr = json_tokener_get_error(tok);
    json_tokener_free(tok);
    json_object_put(parsed);
    if (!parsed || jerr != json_tokener_success)
      Fail(path + ".description", std::string("not valid JSON: ") +
                                      (jerr == json_tokener_success || jerr == json_tokener_continue
                                           ? "the text ends before the JSON value is complete"
                                           : json_tokener_error_desc(jerr)));
    return info;
  });
}

// Sounds: WAVE files read relative to the manifest's folder, checked to be data the runner plays.
std::vector<std::optional<SoundInfo>> ReadSounds(json_object* list, const std::string& folder) {
  // The kind is read before the file, because it decides which check the data has to pass and
  // where the data ends up.
  return ReadAssetList<SoundInfo>(list, "sounds", [&](json_object* o, const std::string& path) {
    CheckKeys(o, path, {"name", "file", "kind", "volume", "group"});
    SoundInfo info;
    GetString(o, "name", path, &info.name);
    if (info.name.empty()) Fail(path, "needs a name");
    GetInt(o, "kind", path, &info.kind);
    // Kinds 1 to 100 stream an Ogg Vorbis file, 102 and 103 keep or decode Ogg Vorbis data.
    const bool streamed = info.kind >= 1 && info.kind <= 100;
    const bool ogg = streamed || info.kind == 102 || info.kind == 103;
    if (json_object* v = Member(o, "volume")) info.volume = float(AsNumber(v, path + ".volume"));
    GetInt(o, "group", path, &info.group);
    json_object* file = Member(o, "file");
    if (!file) Fail(path, "needs a \"file\"");
    const std::string name = AsString(file, path + ".file");
    const std::filesystem::path at = std::filesystem::path(name).is_absolute() || folder.empty()
                                         ? std::filesystem::path(name)
                                         : std::filesystem::path(folder) / name;
    std::ifstream in(at, std::ios::binary);
    if (!in) Fail(path + ".file", "cannot open \"" + name + "\"");
    info.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string why;
    // The same `why` serves both checks. For Ogg data the kind is added to the message, since the
    // kind is what asked for that format.
    if (ogg ? !CheckOgg(info.data, &why) : !CheckWav(info.data, &why))
      Fail(path + ".file", "\"" + name + "\" " + why + (ogg ? " (kind " + std::to_string(info.kind) + ")" : ""));
    // Only the last part of the name is kept: "snd/a.ogg" becomes "a.ogg". For a streamed sound
    // BuildSideFiles returns the data under this name.
    info.fileName = std::filesystem::path(name).filename().string();
    // A streamed sound's bytes leave the game data and become a side file. The clear makes sure
    // that `data` is empty, which a moved-from vector does not promise by itself in each case.
    if (streamed) info.streamFile = std::move(info.data), info.data.clear();
    return info;
  });
}

// Libraries: a library's manifest fragment (its scripts, global scripts, shaders at the indices its
// scripts draw with, a spare shader and its fonts, files named relative to the fragment) merged
// into the manifest before it is read. The game's scripts and fonts keep their indices and the
// libraries' follow them; the libraries' global scripts run before the game's, so that those may
// call them; each library shader takes its own index, which the game's list leaves null.
using JsonHold = std::unique_ptr<json_object, decltype(&json_object_put)>;

// One shader placed by a library. The pointer is borrowed from that library's JSON tree, so it is
// good only while the list of libraries exists.
struct LibraryShader {
  json_object* shader = nullptr;
  size_t library = 0;
};

// Owns its JSON tree through `root`, and `spare` points into that tree. Moving a Library hands the
// tree over without copying it, so `spare` stays right when the vector of libraries grows.
struct Library {
  std::string named;  // as "libraries" names it
  JsonHold root{nullptr, json_object_put};
  json_object* spare = nullptr;
};

// A file that the fragment names, made absolute from the fragment's folder.
void RebaseFile(json_object* obj, const char* key, const std::filesystem::path& folder) {
  // Readers resolve relative names from the manifest's folder, which would be wrong for a fragment
  // that lies elsewhere, so the name is rewritten in the tree. From /lib/sdf, "a.vert" becomes
  // "/lib/sdf/a.vert" and "../x.vert" becomes "/lib/x.vert". Items that are null and values that
  // are no text are left for the readers to judge.
  json_object* v = obj ? Member(obj, key) : nullptr;
  if (!v || !json_object_is_type(v, json_type_string)) return;
  const std::filesystem::path file(json_object_get_string(v));
  if (file.is_absolute()) return;
  json_object_object_add(obj, key, json_object_new_string((folder / file).lexically_normal().c_str()));
}

// Reads and checks one fragment, makes its file names absolute and returns it for merging. The
// entries themselves, such as a script's keys, are checked later by the ordinary readers, once
// they are part of the manifest.
Library ReadLibrary(const std::string& named, const std::string& baseDir, const std::string& path) {
  Library lib;
  lib.named = named;
  std::filesystem::path file(named);
  if (file.is_relative() && !baseDir.empty()) file = std::filesystem::path(baseDir) / file;
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(path, "cannot open the library \"" + file.string() + "\"");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const std::string where = path + " (" + file.string() + ")";
  json_tokener* tok = json_tokener_new();
  lib.root.reset(json_tokener_parse_ex(tok, text.data(), int(text.size())));
  const json_tokener_error jerr = json_tokener_get_error(tok);
  // The error and the end position are read before the tokener is freed. The end serves twice: it
  // marks where stray text would begin, and it limits the part that KeyScanner walks over.
  const size_t consumed = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (!lib.root || jerr != json_tokener_success || text.find_first_not_of(" \t\r\n", consumed) != std::string::npos)
    Fail(where, "not a valid JSON object at " + Position(text, consumed));
  // The paths inside the fragment start at its own root, such as "library" or "shaders[1]". The
  // catch puts the file in front of them, so they cannot be mistaken for places in the game's
  // manifest.
  try {
    KeyScanner(std::string_view(text).substr(0, consumed)).Scan();
    CheckKeys(lib.root.get(), "library", {"scripts", "globalInit", "shaders", "spareShader", "fonts"});
  } catch (const ManifestError& e) {
    Fail(where, e.what());
  }
  // Made absolute here because the manifest's base folder is added to relative names only; names
  // based on this folder are left alone by the readers.
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  if (json_object* shaders = Member(lib.root.get(), "shaders")) {
    for (size_t i = 0, n = ArrayLength(shaders, where + ".shaders"); i < n; ++i) {
      RebaseFile(json_object_array_get_idx(shaders, i), "vertex", folder);
      RebaseFile(json_object_array_get_idx(shaders, i), "pixel", folder);
    }
  }
  // The spare is not part of the fragment's shader list, so it is rebased separately, and its keys
  // are checked even when no hole ever needs it.
  if ((lib.spare = Member(lib.root.get(), "spareShader"))) {
    CheckKeys(lib.spare, where + ".spareShader", {"name", "type", "vertex", "pixel", "attributes"});
    RebaseFile(lib.spare, "vertex", folder);
    RebaseFile(lib.spare, "pixel", folder);
  }
  if (json_object* fonts = Member(lib.root.get(), "fonts"))
    for (size_t i = 0, n = ArrayLength(fonts, where + ".fonts"); i < n; ++i)
      RebaseFile(json_object_array_get_idx(fonts, i), "file", folder);
  // The results are not needed; the calls make sure that both are lists. JoinList asks json-c for
  // their lengths without a test of its own.
  for (const char* key : {"scripts", "globalInit"})
    if (json_object* list = Member(lib.root.get(), key)) ArrayLength(list, where + "." + key);
  return lib;
}

// The "name" of a list item, or its text for a list of names.
std::string ItemName(json_object* item) {
  // Gives the empty text for a null item or one without a name. The merging code reads that as
  // "has no name", and such items do not clash with others.
  if (item && json_object_is_type(item, json_type_string)) return json_object_get_string(item);
  json_object* name = item && json_object_is_type(item, json_type_object) ? Member(item, "name") : nullptr;
  return name && json_object_is_type(name, json_type_string) ? json_object_get_string(name) : std::string();
}

// The place lists join: `first` items, then `second` ones. Items named in both are refused (the
// library's would be listed twice), unless `gameWins`, where the game's own item stands for the
// library's.
void JoinList(json_object* root, const char* key, const std::vector<Library>& libs, bool librariesFirst,
              bool gameWins) {
  // Used for scripts, global scripts and fonts. The two flags decide whose items come first and
  // whether an equal name is an error or simply drops the library's item.
  json_object* own = Member(root, key);
  std::vector<json_object*> game, library;
  std::vector<size_t> owner;
  if (own)
    for (size_t i = 0, n = ArrayLength(own, key); i < n; ++i) game.push_back(json_object_array_get_idx(own, i));
  for (size_t l = 0; l < libs.size(); ++l)
    if (json_object* list = Member(libs[l].root.get(), key))
      for (size_t i = 0, n = json_object_array_length(list); i < n; ++i) {
        json_object* item = json_object_array_get_idx(list, i);
        const std::string name = ItemName(item);
        bool shadowed = false;
        // Looks for a game item with the library item's name. With gameWins the first match
        // settles it and the library's item is left out; otherwise the match ends the pack.
        for (size_t g = 0; g < game.size() && !name.empty(); ++g) {
          if (ItemName(game[g]) != name) continue;
          if (gameWins) {
            shadowed = true;
            break;
          }
          Fail(std::string(key) + "[" + std::to_string(g) + "]",
               "\"" + name + "\" is the library's (\"" + libs[l].named +
                   "\" lists it): name the library or list its entries, not both");
        }
        if (!shadowed) library.push_back(item), owner.push_back(l);
      }
  // Nothing to add leaves the manifest's list as it was, and a key that was missing stays missing.
  if (library.empty()) return;
  JsonHold joined(json_object_new_array(), json_object_put);
  const auto add = [&](const std::vector<json_object*>& items) {
    // An array takes over one reference for each item it is given, while the item still belongs to
    // the tree it came from. json_object_get counts the second owner, so each of the two can be
    // released without the other.
    for (json_object* item : items) json_object_array_add(joined.get(), json_object_get(item));
  };
  // With the game's [A] and a library's [B], scripts and fonts become [A, B], so A keeps its
  // index. The global scripts become [B, A].
  add(librariesFirst ? library : game);
  add(librariesFirst ? game : library);
  // Replaces the old list, and root becomes the owner of the new one. The old list is released by
  // this, but its items live on through the references taken above.
  json_object_object_add(root, key, joined.release());
}

// Library shaders at their indices; a hole below a library's last index gets the library's spare
// shader, since the runner numbers only the shaders the game data holds and a hole would move the
// ones after it down.
void PlaceLibraryShaders(json_object* root, const std::vector<Library>& libs) {
  // Index i holds the library shader that must end up at i, if there is one. The first loop
  // collects them from all libraries, so that a clash between two libraries is found before the
  // game's own list is looked at.
  std::vector<std::optional<LibraryShader>> places;
  for (size_t l = 0; l < libs.size(); ++l) {
    json_object* list = Member(libs[l].root.get(), "shaders");
    if (!list) continue;
    const size_t n = json_object_array_length(list);
    if (places.size() < n) places.resize(n);
    for (size_t i = 0; i < n; ++i) {
      json_object* shader = json_object_array_get_idx(list, i);
      if (!shader) continue;
      if (places[i])
        Fail("libraries[" + std::to_string(l) + "]", "\"" + libs[l].named + "\" places its shader \"" + ItemName(shader) +
                                                        "\" at index " + std::to_string(i) + ", where \"" +
                                                        libs[places[i]->library].named + "\" places \"" +
                                                        ItemName(places[i]->shader) + "\"");
      places[i] = LibraryShader{shader, l};
    }
  }
  if (places.empty()) return;
  json_object* own = Member(root, "shaders");
  const size_t ownCount = own ? ArrayLength(own, "shaders") : 0;
  // The indices every library shader takes, for the message.
  std::string taken;
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i]) taken += (taken.empty() ? "" : ", ") + std::to_string(i);
  JsonHold joined(json_object_new_array(), json_object_put);
  for (size_t i = 0; i < std::max(ownCount, places.size()); ++i) {
    // Null when the game's list is too short or has a hole at this index, which are the same thing
    // here: the place is free.
    json_object* mine = i < ownCount ? json_object_array_get_idx(own, i) : nullptr;
    const std::optional<LibraryShader>& place = i < places.size() ? places[i] : std::nullopt;
    if (mine && place)
      Fail("shaders[" + std::to_string(i) + "]",
           "\"" + ItemName(mine) + "\" is where the library \"" + libs[place->library].named + "\" places its shader \"" +
               ItemName(place->shader) + "\": leave index " + std::to_string(i) +
               " null (the libraries' shaders take indices " + taken + ")");
    if (mine || place) {
      json_object_array_add(joined.get(), json_object_get(mine ? mine : place->shader));
      continue;
    }
    // A hole: the spare of the library whose next shader it would move.
    size_t next = i;
    while (next < places.size() && !places[next]) ++next;
    // No library shader follows, so nothing that needs a fixed index would move, and the hole may
    // stay.
    if (next == places.size()) {
      json_object_array_add(joined.get(), nullptr);
      continue;
    }
    // With library shaders at 0 and 3 and a game shader at 2, index 1 is a hole and the next
    // library shader is the one at 3. The library that owns it has to supply the filler.
    const Library& lib = libs[places[next]->library];
    if (!lib.spare)
      Fail("shaders[" + std::to_string(i) + "]",
           "needs a shader: the runner numbers only the shaders the game data holds, and a hole here would move the "
           "library \"" + lib.named + "\"'s shader \"" + ItemName(places[next]->shader) + "\" from index " +
               std::to_string(next));
    // A new object for each hole, sharing the spare's values by reference count. Only the name
    // differs: a spare called "blank" becomes "blank_1" at index 1, so two holes do not get the
    // same name and the library's own object is not changed.
    json_object* spare = json_object_new_object();
    json_object_object_foreach(lib.spare, k, v) json_object_object_add(spare, k, json_object_get(v));
    json_object_object_add(spare, "name", json_object_new_string((ItemName(lib.spare) + "_" + std::to_string(i)).c_str()));
    json_object_array_add(joined.get(), spare);
  }
  json_object_object_add(root, "shaders", joined.release());
}

// A second-generation game runs at its game speed, whatever speed its rooms give, and its rooms'
// physics worlds step at that speed too: a room's "speed" is kept in the game data but not used,
// which the packer says.
void WarnOfRoomSpeeds(json_object* rooms, GameDescription* game) {
  // Works on the JSON because RoomInfo has a speed in any case; only the manifest shows whether
  // one was asked for. It adds warnings and does not stop the pack.
  if (!rooms || game->header.version < 8 || game->header.secondGeneration < 2) return;
  for (size_t i = 0, n = json_object_array_length(rooms); i < n; ++i) {
    json_object* room = json_object_array_get_idx(rooms, i);
    if (room && Member(room, "speed"))
      game->warnings.push_back("rooms[" + std::to_string(i) +
                               "].speed: not used: a second-generation game (\"header.secondGeneration\" 2 or more, "
                               "the default) runs at its game speed, 60 frames a second until a script sets another "
                               "(game_set_speed, room_speed), and its physics worlds step at it");
  }
}

// Bodies meet only when their objects are a collision pair (one has a Collision event, its own or
// inherited from a parent, naming the other) or when both fixtures have the same positive group;
// an object that uses physics with neither gets a body that passes through everything, which the
// packer says.
void WarnOfUntouchableBodies(GameDescription* game) {
  if (!game->objects) return;
  const auto& objects = *game->objects;
  // Tests an index from the manifest before it is used: parents and subtypes may be negative, past
  // the end or point at a hole.
  const auto exists = [&](int32_t i) { return i >= 0 && size_t(i) < objects.size() && objects[i].has_value(); };
  const int32_t collision = EventTypeFromName("Collision");
  // The objects named by each object's collision handlers, inherited ones included.
  std::vector<std::set<int32_t>> named(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    // Bounded by the object count: a parent loop ends.
    int32_t o = int32_t(i);
    // Climbs from the object through its parents and collects what each one's collision handlers
    // name, so an inherited handler counts for the child.
    for (size_t depth = 0; depth <= objects.size() && exists(o); ++depth, o = objects[o]->parent)
      for (const ObjectEventInfo& e : objects[o]->events)
        if (e.type == collision && exists(e.subtype)) named[i].insert(e.subtype);
  }
  std::vector<bool> paired(objects.size(), false);
  // One handler is enough for both sides: if object 0 names object 3, both are marked as paired.
  for (size_t i = 0; i < objects.size(); ++i)
    for (int32_t j : named[i]) paired[i] = paired[j] = true;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Quiet for holes, for objects without physics, for paired objects and for those in a positive
    // group. A group of 0 or below does not count as sharing one.
    if (!objects[i] || !objects[i]->physics.uses || paired[i] || objects[i]->physics.group > 0) continue;
    const std::string& name = objects[i]->name;
    game->warnings.push_back(
        "objects[" + std::to_string(i) + "].physics: " + name + "'s bodies can never touch anything: bodies collide "
        "only when their objects have a Collision event with each other (in either object, or inherited from a "
        "parent) or share a positive \"group\"; give " + name + " a Collision event with each object it should "
        "meet, or give the objects that should meet the same positive group");
  }
}

void MergeLibraries(json_object* root, const std::string& baseDir) {
  // Changes the parsed manifest in place and must run before the readers, which then cannot tell a
  // library's entries from the game's. The libraries are released on return; what was merged
  // survives through its own references.
  json_object* list = Member(root, "libraries");
  if (!list) return;
  std::vector<Library> libs;
  for (size_t i = 0, n = ArrayLength(list, "libraries"); i < n; ++i) {
    const std::string path = "libraries[" + std::to_string(i) + "]";
    libs.push_back(ReadLibrary(AsString(json_object_array_get_idx(list, i), path), baseDir, path));
  }
  // Scripts follow the game's and must not share a name with them, global scripts go in front, and
  // for fonts the game's own one stands in for a library font of the same name.
  JoinList(root, "scripts", libs, false, false);
  JoinList(root, "globalInit", libs, true, false);
  JoinList(root, "fonts", libs, false, true);
  PlaceLibraryShaders(root, libs);
}

// Distance-field fonts draw through the runner's SDF shader, which the game data carries.
void AddSDFShader(GameDescription* game) {
  // A game without shaders gets a list for this one. The shader goes at the end, so the indexes of
  // the others do not change, and nothing is added when the game already has a shader of that
  // name.
  if (!game->shaders) game->shaders.emplace();
  for (const auto& shader : *game->shaders)
    if (shader && shader->name == kSDFShaderName) return;
  ShaderInfo info;
  info.name = kSDFShaderName;
  std::string error;
  if (!CompileShader(kSDFVertexSource, kSDFPixelSource, &info, &error)) Fail("fonts", error);
  game->shaders->push_back(std::move(info));
}

// The debugger names room instances' creation codes from the debug-information file: their code
// entries' names, room by room in the room table's order, for each placed instance (id 0 or more)
// that has one. A game with such instances gets the file even without bytecode.
void AddInstanceCodeNames(GameDescription* game) {
  // Runs after the rooms are read, which is after the sort, so the creation codes are final
  // indexes. Bytecode alone gives a game a debug file earlier; here one is made only if there is a
  // name to put in it.
  if (!game->rooms || !game->code) return;
  std::vector<std::string> names;
  const std::vector<CodeEntryInfo>& entries = game->code->entries;
  for (const std::optional<RoomInfo>& room : *game->rooms) {
    if (!room) continue;
    for (const RoomInstanceInfo& i : room->instances)
      if (i.id >= 0 && i.creationCode >= 0 && size_t(i.creationCode) < entries.size())
        names.push_back(entries[size_t(i.creationCode)].name);
  }
  if (names.empty()) return;
  if (!game->debugFile) {
    DebugFileInfo debug;
    debug.records.emplace_back();  // no line tables: every entry's record is none
    debug.entryIndexes.resize(entries.size(), 0);
    game->debugFile = std::move(debug);
  }
  game->debugFile->instanceCodeNames = std::move(names);
}

}  // namespace

// An exact match, capitals included. The result is the position in kAssetTypeNames, or -1, which
// ReadTags turns into an error.
int32_t AssetTypeFromName(std::string_view name) {
  for (size_t i = 0; i < std::size(kAssetTypeNames); ++i)
    if (name == kAssetTypeNames[i]) return int32_t(i);
  return -1;
}

namespace {

// The header as written: the runner numbers the instances scripts create from its last instance
// id on, so it is at least every placed instance's id (or a new instance would take a placed one's).
HeaderInfo WrittenHeader(const GameDescription& game) {
  // Works on a copy, so the game's own description is left as the manifest gave it. With
  // lastInstanceId 100000 and a placed instance 100004, the header is written with 100004. The
  // sign is tested before the cast, as a negative id would become a huge one.
  HeaderInfo header = game.header;
  if (game.rooms)
    for (const std::optional<RoomInfo>& room : *game.rooms)
      if (room)
        for (const RoomInstanceInfo& instance : room->instances)
          if (instance.id > 0 && uint32_t(instance.id) > header.lastInstanceId) header.lastInstanceId = uint32_t(instance.id);
  return header;
}

}  // namespace

std::vector<uint8_t> BuildGameData(const GameDescription& game) {
  // The order of the Add calls is the order of the chunks in the image. Most parts are written
  // only when the description has them, so an absent list gives no chunk and not an empty one.
  FormWriter form;
  WriteHeader(form.Add("GEN8"), WrittenHeader(game));
  if (game.options) WriteOptions(form.Add("OPTN"), *game.options);
  if (game.languages) WriteLanguages(form.Add("LANG"), *game.languages);
  // Scripts come before FUNC: a function reference may name a script, found only once the
  // scripts table is filled.
  if (game.scripts) WriteScripts(form.Add("SCPT"), *game.scripts);
  if (game.globalInit) WriteCodeIds(form.Add("GLOB"), *game.globalInit);
  if (game.gameEnd) WriteCodeIds(form.Add("QVEN"), *game.gameEnd);
  if (game.tags) WriteTags(form.Add("TAGS"), *game.tags);
  if (game.extensions) WriteExtensions(form.Add("EXTN"), *game.extensions);
  // Curves and sequences before the chunks of raw bytes: their records are aligned on the file.
  if (game.animCurves) WriteAnimCurves(form.Add("ACRV"), *game.animCurves);
  if (game.sequences) WriteSequences(form.Add("SEQN"), *game.sequences);
  // These three take their place in the file now but are filled further down, once the page
  // entries exist. The pointers stay good while more chunks are added, because FormWriter keeps
  // its chunks in a deque.
  Chunk* sprt = game.sprites ? &form.Add("SPRT") : nullptr;
  Chunk* bgnd = game.backgrounds ? &form.Add("BGND") : nullptr;
  Chunk* font = game.fonts ? &form.Add("FONT") : nullptr;
  if (game.objects) WriteObjects(form.Add("OBJT"), *game.objects, game.header.version);
  if (game.paths) WritePaths(form.Add("PATH"), *game.paths);
  if (game.timelines) WriteTimelines(form.Add("TMLN"), *game.timelines);
  if (game.shaders) WriteShaders(form.Add("SHDR"), *game.shaders);
  if (game.effects) WriteEffects(form.Add("FEDS"), *game.effects);
  if (game.rooms) WriteRooms(form.Add("ROOM"), *game.rooms);
  if (game.particleSystems) {
    WriteParticleEmitters(form.Add("PSEM"), *game.particleSystems);
    WriteParticleSystems(form.Add("PSYS"), *game.particleSystems);
  }
  // Sprite frames and embedded images point at the page entries, written after them.
  if (game.sprites || game.embeddedImages || game.fonts || game.backgrounds || !game.texturePages.empty()) {
    Chunk* embi = game.embeddedImages ? &form.Add("EMBI") : nullptr;
    // Stays empty when there are no texture pages; the writers below are then called with no
    // entries to point at.
    std::vector<Label> entries;
    if (!game.texturePages.empty()) {
      entries = WriteTPageEntries(form.Add("TPAG"), game.pageEntries);
      WriteTexturePages(form.Add("TXTR"), game.texturePages);
    }
    if (embi) WriteEmbeddedImages(*embi, *game.embeddedImages, entries);
    if (sprt) WriteSprites(*sprt, *game.sprites, game.header.secondGeneration >= 2, entries);
    if (bgnd) WriteBackgrounds(*bgnd, *game.backgrounds, game.header.secondGeneration >= 2, entries);
    if (font) WriteFonts(*font, *game.fonts, game.header.version, entries);
  }
  if (game.textureGroups) WriteTextureGroups(form.Add("TGIN"), *game.textureGroups);
  if (game.code) {
    // A copy, since the format flag depends on the header's version and the description is const.
    CodeInfo code = *game.code;
    code.newFormat = game.header.version >= 15;
    // All three chunks exist before WriteCode is called, which fills them together: code refers to
    // variables and functions, and offsets into any chunk of the form can be resolved at Build.
    Chunk& codeChunk = form.Add("CODE");
    Chunk& vari = form.Add("VARI");
    Chunk& func = form.Add("FUNC");
    WriteCode(code, codeChunk, vari, func);
  }
  if (game.sounds) {
    // Added first and written last, so that the sound records come before the group names and the
    // audio data in the file.
    Chunk& sond = form.Add("SOND");
    if (game.audioGroupNames) WriteAudioGroups(form.Add("AGRP"), *game.audioGroupNames);
    WriteSounds(sond, form.Add("AUDO"), *game.sounds, game.audioGroupNames.has_value());
  }
  // Puts the string table last. Texts are collected by all the writers above, and their offsets
  // become known only when Build lays out the chunks.
  form.AddStrings();
  return form.Build();
}

// Returns names and contents, and leaves it to the caller to write them. The names have no folder.
// Without sounds there is nothing to put beside the game data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> BuildSideFiles(const GameDescription& game) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  if (!game.sounds) return files;
  if (game.audioGroupNames)
    for (size_t g = 1; g < game.audioGroupNames->size(); ++g)
      files.emplace_back("audiogroup" + std::to_string(g) + ".dat", MakeAudioGroupFile(*game.sounds, int32_t(g)));
  for (const auto& s : *game.sounds)
    if (s && !s->streamFile.empty()) files.emplace_back(s->fileName, s->streamFile);
  return files;
}

// Parses the text, checks its keys, merges the libraries and then reads the parts in an order that
// their references demand. Entries later parts refer to by code index are sorted on the way. On
// failure it returns false with the first error in *error, if that is not null, and *game may be
// partly filled. On success *game holds copies and needs nothing from the JSON tree.
bool ParseManifest(std::string_view json, GameDescription* game, std::string* error, const std::string& baseDir,
                   const CodeList* codeList, const BuiltinList* builtins) {
  *game = GameDescription{};
  json_tokener* tok = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tok, json.data(), int(json.size()));
  const json_tokener_error jerr = json_tokener_get_error(tok);
  const size_t consumed = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (!root || jerr != json_tokener_success) {
    // An unfinished value leaves the parser waiting for more: the text ended too early.
    const std::string why = (jerr == json_tokener_continue || jerr == json_tokener_success)
                                ? "the text ends before the JSON value is complete"
                                : json_tokener_error_desc(jerr);
    if (error) *error = "manifest: not valid JSON at " + Position(json, consumed) + ": " + why;
    json_object_put(root);
    return false;
  }
  try {
    // The parser stops after the first complete value, so what follows has to be looked at here.
    // Only white space may come after it.
    const size_t trailing = json.find_first_not_of(" \t\r\n", consumed);
    if (trailing != std::string_view::npos)
      throw ManifestError("manifest: text after the JSON object at " + Position(json, trailing));
    // Runs before the readers, as they see the tree in which a repeated key has already lost its
    // first value.
    KeyScanner(json.substr(0, consumed)).Scan();
    CheckKeys(root, "manifest",
              {"header", "options", "languages", "tags", "code", "bytecode", "variables", "functions", "scripts", "globalInit",
               "gameEnd", "sprites", "objects", "paths", "timelines", "shaders", "rooms", "embeddedImages", "texturePages",
               "textureGroups", "sounds", "audioGroupNames", "fonts", "tilesets", "effects", "particleSystems", "animCurves",
               "sequences", "extensions", "libraries"});
    // From here on root includes the libraries' entries, so each part below is read once, from the
    // merged lists.
    MergeLibraries(root, baseDir);
    json_object* header = Member(root, "header");
    if (!header) throw ManifestError("manifest: needs a \"header\"");
    game->header = ReadHeader(header);
    game->options = ReadOptions(Member(root, "options"));
    if (json_object* l = Member(root, "languages")) game->languages = ReadLanguages(l);
    if (json_object* t = Member(root, "tags")) game->tags = ReadTags(t);
    if (json_object* x = Member(root, "extensions")) game->extensions = ReadExtensions(x);
    json_object* code = Member(root, "code");
    json_object* vars = Member(root, "variables");
    json_object* funcs = Member(root, "functions");
    // With the runner's code list the game data holds every compiled entry of the runner, in its
    // order, and the manifest's "code" only names entries the game uses (each must be in the list).
    const std::vector<std::string> listed = code ? StringList(code, "code") : std::vector<std::string>{};
    CodeNames codeNames;
    if (codeList) {
      codeNames.entries = codeList->names;
      codeNames.listFile = codeList->file;
      // Each name in "code" has to exist in the runner's list. Past this point ResolveIndex can
      // look a listed name up without a failure.
      for (size_t i = 0; i < listed.size(); ++i)
        if (codeNames.Find(listed[i]) < 0) codeNames.Missing("code[" + std::to_string(i) + "]", listed[i]);
    } else {
      codeNames.entries = listed;
    }
    // The list that numbers in the manifest count in. It is a reference: without "code" it is the
    // entry list itself and grows with the functions that ReadBytecode appends.
    const std::vector<std::string>& indexed = code ? listed : codeNames.entries;
    json_object* bytecode = Member(root, "bytecode");
    std::vector<vmasm::Result> assembled;
    // One of these five is enough to give the game its code chunks; the parts that are missing
    // stay empty.
    if (code || vars || funcs || codeList || bytecode) {
      CodeInfo info;
      for (const std::string& name : codeNames.entries) {
        CodeEntryInfo entry;
        entry.name = name;
        info.entries.push_back(std::move(entry));
      }
      // Variables and functions listed in the manifest come before the bytecode, so they keep the
      // indexes of their lists and the code's references find them by name.
      if (vars) ReadVariables(vars, game->header.version, &info);
      if (funcs) info.functions = StringList(funcs, "functions");
      if (bytecode) {
        DebugFileInfo debug;
        // Compiled entries have no debug record: record 0 is none.
        debug.records.emplace_back();
        ReadBytecode(bytecode, baseDir, &codeNames, &info, &debug, &assembled);
        // Covers the case of an empty "bytecode" list, where no file has brought the index list up
        // to the number of entries.
        debug.entryIndexes.resize(info.entries.size(), 0);
        game->debugFile = std::move(debug);
      }
      game->code = std::move(info);
    }
    // Read after the bytecode, because a script may run one of its functions, and before
    // CheckBytecode, which has to know the scripts' names.
    if (json_object* s = Member(root, "scripts")) game->scripts = ReadScripts(s, codeNames, indexed);
    if (bytecode) CheckBytecode(bytecode, assembled, *game, builtins);
    if (json_object* g = Member(root, "globalInit")) game->globalInit = CodeRefList(g, "globalInit", codeNames, indexed);
    if (json_object* q = Member(root, "gameEnd")) game->gameEnd = CodeRefList(q, "gameEnd", codeNames, indexed);
    // Bytecode entries stay after the others, where the runner looks for them.
    if (game->code) SortCodeEntries(game, game->code->entries.size() - BytecodeEntryCount(*game));
    // The names are taken again in their final order. From here on Find returns the index that is
    // written to the file, which objects, timelines and rooms rely on.
    codeNames.entries.clear();
    if (game->code)
      for (const CodeEntryInfo& e : game->code->entries) codeNames.entries.push_back(e.name);
    // Collects the images of sprites, embedded images, fonts and tilesets, in that order. Packing
    // has to wait until all four are read, since it works on the whole list at once.
    ImageList images{baseDir, {}};
    if (json_object* sp = Member(root, "sprites")) game->sprites = ReadSprites(sp, images);
    if (json_object* em = Member(root, "embeddedImages")) game->embeddedImages = ReadEmbeddedImages(em, images);
    bool sdfFonts = false;
    if (json_object* f = Member(root, "fonts")) game->fonts = ReadFonts(f, images, &sdfFonts);
    if (json_object* t = Member(root, "tilesets")) game->backgrounds = ReadTilesets(t, images);
    const int32_t pageSize = Member(root, "texturePages") ? ReadPageSize(Member(root, "texturePages")) : kDefaultPageSize;
    // A game without images gets no pages, and BuildGameData then writes neither page entries nor
    // pages.
    if (!images.images.empty()) {
      try {
        PackedTextures packed = PackTextures(images.images, pageSize);
        game->pageEntries = std::move(packed.entries);
        game->texturePages = std::move(packed.pages);
      } catch (const std::runtime_error& e) {
        // The outer catch takes ManifestError only, so the packer's error is thrown again as one.
        throw ManifestError(e.what());
      }
    }
    if (json_object* o = Member(root, "objects")) game->objects = ReadObjects(o, Member(root, "sprites"), codeNames);
    WarnOfUntouchableBodies(game);
    if (json_object* p = Member(root, "paths")) game->paths = ReadPaths(p);
    if (json_object* t = Member(root, "timelines")) game->timelines = ReadTimelines(t, codeNames);
    if (json_object* ac = Member(root, "animCurves")) game->animCurves = ReadAnimCurves(ac);
    // Built after the scripts and the extensions, whose names it copies. The "functions" list and
    // the sequences are checked against it.
    const FunctionNames functionNames(*game, builtins);
    if (funcs) {
      const std::vector<std::string> listedFunctions = StringList(funcs, "functions");
      for (size_t i = 0; i < listedFunctions.size(); ++i)
        functionNames.Check(listedFunctions[i], "functions[" + std::to_string(i) + "]");
    }
    if (json_object* sq = Member(root, "sequences"))
      game->sequences = ReadSequences(sq, SequenceRefs{Member(root, "sprites"), Member(root, "objects"), Member(root, "sounds"),
                                                       sq, Member(root, "animCurves"), &functionNames});
    // Comes after both lists, since it copies sequence records into the sprites that name them.
    if (game->sprites) AttachSpriteSequences(Member(root, "sprites"), game);
    if (json_object* sh = Member(root, "shaders")) game->shaders = ReadShaders(sh, baseDir);
    if (json_object* fx = Member(root, "effects")) game->effects = ReadEffects(fx, baseDir);
    if (json_object* ps = Member(root, "particleSystems"))
      game->particleSystems = ReadParticleSystems(ps, Member(root, "sprites"));
    // Comes after the manifest's shaders, so that it can see whether the shader is already there
    // and can append it behind the others.
    if (sdfFonts) AddSDFShader(game);
    // Read late because rooms refer to nearly everything else. Most references are resolved in the
    // JSON lists, and code is looked up in the sorted names.
    if (json_object* r = Member(root, "rooms"))
      game->rooms = ReadRooms(r, Member(root, "objects"), Member(root, "sprites"), Member(root, "tilesets"),
                              Member(root, "particleSystems"), Member(root, "sequences"), codeNames,
                              game->header.lastInstanceId);
    WarnOfRoomSpeeds(Member(root, "rooms"), game);
    if (json_object* tg = Member(root, "textureGroups"))
      game->textureGroups = ReadTextureGroups(tg, Member(root, "sprites"));
    if (json_object* so = Member(root, "sounds")) game->sounds = ReadSounds(so, baseDir);
    if (json_object* ag = Member(root, "audioGroupNames")) {
      game->audioGroupNames = StringList(ag, "audioGroupNames");
      // Group 0 is the one without a side file, and sounds are checked against the number of
      // names, so at least one name is needed.
      if (game->audioGroupNames->empty()) throw ManifestError("audioGroupNames: needs group 0's name at least");
      if (game->sounds)
        for (size_t i = 0; i < game->sounds->size(); ++i)
          if (const auto& s = (*game->sounds)[i]; s && (s->group < 0 || size_t(s->group) >= game->audioGroupNames->size()))
            throw ManifestError("sounds[" + std::to_string(i) + "].group: no audio group " + std::to_string(s->group) +
                                " in \"audioGroupNames\"");
    }
    // Needs the rooms' names. The default order further down is filled in afterwards and holds
    // indexes from the start, so it needs no such step.
    ResolveRoomOrder(header, game);
    AddInstanceCodeNames(game);
    // Without an order the rooms play in the order they are listed.
    if (!Member(header, "roomOrder") && game->rooms)
      for (size_t i = 0; i < game->rooms->size(); ++i)
        if ((*game->rooms)[i]) game->header.roomOrder.push_back(uint32_t(i));
  } catch (const ManifestError& e) {
    if (error) *error = e.what();
    // The tree is released on both ways out. The error text has been copied by then, so it does
    // not depend on it.
    json_object_put(root);
    return false;
  }
  json_object_put(root);
  return true;
}

bool ReadManifestFile(const std::string& path, GameDescription* game, std::string* error, const CodeList* codeList,
                      const BuiltinList* builtins) {
  // Opened as binary, so that byte offsets in error messages match the file on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The manifest's own folder becomes the base for the files it names. For a bare "game.json" it
  // is empty, and the names are then taken from the current folder.
  return ParseManifest(text.str(), game, error, std::filesystem::path(path).parent_path().string(), codeList,
                       builtins);
}

bool ReadBuiltinListFile(const std::string& path, BuiltinList* list, std::string* error) {
  list->file = path;
  // Reads the same file twice, once for each generation, because the set of builtins and their ids
  // may differ between the two. A failure in either pass fails the whole call.
  for (const bool firstGeneration : {false, true}) {
    vmasm::Symbols symbols;
    if (!vmasm::ReadBuiltinList(path, &symbols, error, firstGeneration)) return false;
    std::vector<std::string>& names = firstGeneration ? list->firstGenerationNames : list->names;
    // A name's position is its id. The list starts with one empty text for each function and grows
    // when an id lies beyond it: two functions with ids 0 and 3 give four places, of which 1 and 2
    // stay empty. Negative ids are left out.
    names.assign(symbols.functions.size(), std::string());
    for (const auto& [name, id] : symbols.functions)
      if (id >= 0) {
        if (size_t(id) >= names.size()) names.resize(size_t(id) + 1);
        names[size_t(id)] = name;
      }
  }
  return true;
}

bool ReadCodeListFile(const std::string& path, CodeList* list, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open the code list " + path;
    return false;
  }
  list->file = path;
  // Cleared first, so that a list used before does not mix with the new one. On a bad line the
  // names read so far remain in it, and false tells the caller not to use them.
  list->names.clear();
  std::string line;
  // The number counts each line, comments and empty ones included, so the line in a message is the
  // one an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    // getline leaves the carriage return of a file with Windows line ends, which would fail the
    // identifier test below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Entry names are C identifiers: anything else is not a list the build wrote.
    const bool identifier = std::all_of(line.begin(), line.end(), [](char c) {
      return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (!identifier) {
      if (error) *error = path + ":" + std::to_string(number) + ": not a code entry name";
      return false;
    }
    list->names.push_back(line);
  }
  return true;
}

}  // namespace datapack
