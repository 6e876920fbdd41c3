// Skel_Json: the skeleton file reader (format at the top of Skel_Json.h). json-c parses the text;
// a second pass over the text finds the line where every JSON value starts, for the errors.
#include "anim/Skel_Json.h"

#include <json-c/json.h>

#include <charconv>
#include <cstring>
#include <vector>
#include <cmath>
#include <initializer_list>
#include <unordered_map>

#include "anim/Skel_Animation.h"

namespace {

// Reads a skeleton file from JSON text into a newly made SkelSkeletonData, or leaves one error
// text that names a line. Skel_ReadSkeletonData has json-c build the tree, LineIndex walks the
// same text to note where each value starts, and Reader then turns the tree into records, checking
// as it goes. Reader refuses input by throwing ReadError, which does not leave
// Skel_ReadSkeletonData: it becomes the reader's error and a null result. Reading order matters,
// since later sections look up names from earlier ones.
struct ReadError {
  SkelString text;
};

SkelString Named(const char* kind, const char* name) {
  SkelString s = kind;
  s += " \"";
  s += name;
  s += "\"";
  return s;
}

// 24 characters are enough for any 64-bit value, whose longest form has 20 with its sign. to_chars
// writes no closing NUL, so the string is built from the range it filled.
SkelString Number(long long n) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
  return SkelString(buffer, r.ptr);
}

// ---- Lines of JSON values --------------------------------------------------------------------
// The text was accepted by json-c; this walks it again alongside the parsed tree and notes the
// offset at which each value starts. Every step is bounded by the text's length.
class LineIndex {
 public:
  LineIndex(const char* text, size_t length) : text_(text), length_(length) {
    lineStarts_.push_back(0);
    for (size_t k = 0; k < length; ++k)
      if (text[k] == '\n') lineStarts_.push_back(k + 1);
  }
  // Needed before LineOf can find anything. LineOfOffset works without it, which the errors for
  // text that json-c refuses rely on.
  void Index(json_object* root) {
    size_t pos = SkipSpace(0);
    Value(root, pos, 0);
  }
  int LineOfOffset(size_t offset) const {
    size_t lo = 0, hi = lineStarts_.size();
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (lineStarts_[mid] <= offset) lo = mid;
      else hi = mid;
    }
    return int(lo + 1);
  }
  // Gives 0, which is no real line number, for a value whose start was not noted.
  int LineOf(const json_object* o) const {
    auto found = offsets_.find(o);
    return found == offsets_.end() ? 0 : LineOfOffset(found->second);
  }

 private:
  static constexpr int kMaxDepth = 64;  // json-c refuses deeper texts before we get here

  size_t SkipSpace(size_t p) const {
    while (p < length_ && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n' || text_[p] == '\r')) ++p;
    return p;
  }
  // A string starting at p (at its quote); its unescaped text into out when given.
  size_t String(size_t p, SkelString* out) const {
    // Steps over the opening quote and ends past the closing one, or at the end of the text. An
    // escape is consumed together with the character after it, so an escaped quote does not end
    // the string.
    ++p;
    while (p < length_ && text_[p] != '"') {
      char c = text_[p++];
      if (c == '\\' && p < length_) {
        c = text_[p++];
        switch (c) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u': {
            // Takes up to four hex digits and appends the code as UTF-8 so that the key matches
            // the form json-c stores. The continue skips the push_back below, which would add one
            // stray character more.
            unsigned code = 0;
            for (int k = 0; k < 4 && p < length_; ++k, ++p) {
              const char h = text_[p];
              code = code * 16 + unsigned(h >= 'a' ? h - 'a' + 10 : h >= 'A' ? h - 'A' + 10 : h - '0');
            }
            if (out) AppendUtf8(out, code);
            continue;
          }
          // An escaped quote, backslash or slash stands for itself, so the character is kept as
          // read.
          default: break;
        }
      }
      if (out) out->push_back(c);
    }
    return p < length_ ? p + 1 : p;
  }
  static void AppendUtf8(SkelString* out, unsigned code) {
    // Surrogate halves stay unmatched here: such keys are simply not found, and their
    // values then report the line of the object that holds them.
    if (code < 0x80) {
      out->push_back(char(code));
    } else if (code < 0x800) {
      // Two-byte form: 0xE9 gives 0xC0 | 3 = 0xC3 here and 0x80 | 0x29 = 0xA9 on the next line.
      out->push_back(char(0xC0 | (code >> 6)));
      out->push_back(char(0x80 | (code & 0x3F)));
    } else {
      out->push_back(char(0xE0 | (code >> 12)));
      out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(char(0x80 | (code & 0x3F)));
    }
  }
  // Notes where o starts and returns the offset just past the value at p, calling itself for
  // members and items. A null o still has its text stepped over. Where text and grammar disagree
  // it returns length_, which ends the callers' loops as well, so later values simply have no
  // noted line.
  size_t Value(json_object* o, size_t p, int depth) {
    if (p >= length_ || depth > kMaxDepth) return length_;
    if (o) offsets_[o] = p;
    const char c = text_[p];
    if (c == '"') return String(p, nullptr);
    if (c == '{') {
      p = SkipSpace(p + 1);
      while (p < length_ && text_[p] != '}') {
        if (text_[p] != '"') return length_;
        SkelString key;
        p = SkipSpace(String(p, &key));
        if (p >= length_ || text_[p] != ':') return length_;
        p = SkipSpace(p + 1);
        json_object* child = nullptr;
        // For a key given twice the tree keeps the last value, and both places in the text look up
        // that same child. The second visit overwrites the first offset, so the noted line is that
        // of the value kept. The type test covers an earlier value of another kind than the one in
        // the tree.
        if (o && json_object_is_type(o, json_type_object)) json_object_object_get_ex(o, key.c_str(), &child);
        p = SkipSpace(Value(child, p, depth + 1));
        if (p < length_ && text_[p] == ',') p = SkipSpace(p + 1);
      }
      return p < length_ ? p + 1 : p;
    }
    if (c == '[') {
      p = SkipSpace(p + 1);
      size_t index = 0;
      while (p < length_ && text_[p] != ']') {
        json_object* child = nullptr;
        if (o && json_object_is_type(o, json_type_array) && index < json_object_array_length(o))
          child = json_object_array_get_idx(o, index);
        ++index;
        const size_t end = Value(child, p, depth + 1);
        // A value that consumes nothing would keep this loop at the same place for ever, so the
        // walk gives up instead.
        if (end <= p) return length_;
        p = SkipSpace(end);
        if (p < length_ && text_[p] == ',') p = SkipSpace(p + 1);
      }
      return p < length_ ? p + 1 : p;
    }
    // Numbers and words.
    while (p < length_ && text_[p] != ',' && text_[p] != '}' && text_[p] != ']' && text_[p] != ' ' &&
           text_[p] != '\t' && text_[p] != '\n' && text_[p] != '\r')
      ++p;
    return p;
  }

  const char* text_;
  size_t length_;
  SkelVector<size_t> lineStarts_;
  // Keyed by the address of the json-c object, so the entries mean something only while the parsed
  // tree is alive.
  std::unordered_map<const json_object*, size_t, std::hash<const json_object*>, std::equal_to<>,
                     SkelAllocator<std::pair<const json_object* const, size_t>>>
      offsets_;
};

// ---- The reader --------------------------------------------------------------------------------
class Reader {
 public:
  // Keeps a reference to the line index, which must outlive the reader. clips_ and triangles_
  // gather over one Read and are not reset, so each text needs a new Reader.
  Reader(SkelJsonReader* owner, const LineIndex& lines) : owner_(owner), lines_(lines) {}

  // Builds "line N: item: what" and throws it; the item part is left out when empty. Nothing after
  // a call to Fail runs, so the checks below need no return of their own.
  [[noreturn]] void Fail(const json_object* at, const SkelString& item, const SkelString& what) const {
    SkelString t = "line " + Number(lines_.LineOf(at)) + ": ";
    if (!item.empty()) t += item + ": ";
    t += what;
    throw ReadError{t};
  }

  // Refuses keys that the object may not hold; constraints, deformation and weights by name.
  void Keys(json_object* o, const SkelString& item, std::initializer_list<const char*> allowed) const {
    json_object_object_foreach(o, key, value) {
      (void)value;
      bool ok = false;
      for (const char* a : allowed) ok = ok || std::strcmp(a, key) == 0;
      if (ok) continue;
      // These three keys get their own message in place of the general unknown-key one. The line
      // reported is that of the object holding the key, not of the key itself.
      if (!std::strcmp(key, "constraints")) Fail(o, item, "constraints are not part of the format");
      if (!std::strcmp(key, "weights")) Fail(o, item, "weighted meshes are not part of the format");
      if (!std::strcmp(key, "deform")) Fail(o, item, "deformation is not part of the format");
      Fail(o, item, "unknown key \"" + SkelString(key) + "\"");
    }
  }
  json_object* Object(json_object* o, const SkelString& item) const {
    if (!json_object_is_type(o, json_type_object)) Fail(o, item, "must be an object");
    return o;
  }
  // Gives null both for a missing key and for a key whose value is JSON null, because json-c
  // represents null as a null pointer. Optional keys set to null therefore take their defaults.
  static json_object* Get(json_object* o, const char* key) {
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
  }
  // An array of at most limit items (an absent key gives none).
  size_t List(json_object* o, const char* key, const SkelString& item, size_t limit, json_object** out) const {
    json_object* v = Get(o, key);
    *out = v;
    // A missing key and an empty list both give 0 items; callers that must tell them apart look at
    // *out, which is null only for the missing one.
    if (!v) return 0;
    if (!json_object_is_type(v, json_type_array)) Fail(v, item, "\"" + SkelString(key) + "\" must be a list");
    const size_t n = json_object_array_length(v);
    if (n > limit) Fail(v, item, "\"" + SkelString(key) + "\" holds more than " + Number(static_cast<long long>(limit)) + " items");
    return n;
  }
  // Accepts JSON integers and reals alike, but no numbers written as strings. A null v, as from a
  // null item in a list, is refused too.
  float NumberOf(json_object* v, const SkelString& item, const char* what) const {
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
      Fail(v, item, SkelString(what) + " must be a number");
    // Both widths are checked because a value such as 1e39 is finite as a double but beyond the
    // largest float, about 3.4e38.
    const double d = json_object_get_double(v);
    // Finite as a double and as the float it is kept in.
    if (!std::isfinite(d) || !std::isfinite(float(d))) Fail(v, item, SkelString(what) + " is not a finite number");
    return float(d);
  }
  float Float(json_object* o, const char* key, const SkelString& item, float fallback) const {
    json_object* v = Get(o, key);
    return v ? NumberOf(v, item, ("\"" + SkelString(key) + "\"").c_str()) : fallback;
  }
  int Int(json_object* o, const char* key, const SkelString& item, int lo, int hi, int fallback) const {
    json_object* v = Get(o, key);
    if (!v) return fallback;
    const SkelString what = "\"" + SkelString(key) + "\"";
    const float f = NumberOf(v, item, what.c_str());
    // Read again as a double, since a float is exact for whole numbers only up to 2^24: 16777217
    // would become 16777216. NumberOf is called above for its type and finiteness checks; its
    // result is not used. The double holds every int exactly, so the range test is exact as well.
    const double d = json_object_get_double(v);
    if (d != std::floor(d) || d < lo || d > hi)
      Fail(v, item, what + " must be a whole number of " + Number(lo) + " to " + Number(hi));
    (void)f;
    return int(d);
  }
  SkelString String(json_object* o, const char* key, const SkelString& item, bool required) const {
    json_object* v = Get(o, key);
    if (!v) {
      if (required) Fail(o, item, "needs \"" + SkelString(key) + "\"");
      return SkelString();
    }
    if (!json_object_is_type(v, json_type_string)) Fail(v, item, "\"" + SkelString(key) + "\" must be a text");
    // Takes the length from json-c rather than stopping at the first NUL, which is what lets Name
    // see a NUL inside a name.
    return SkelString(json_object_get_string(v), size_t(json_object_get_string_len(v)));
  }
  SkelString Name(json_object* o, const SkelString& kind) const {
    SkelString name = String(o, "name", kind, true);
    if (name.empty()) Fail(o, kind, "needs a name");
    // Lookups receive names as C strings, so a name with a NUL inside would be compared only up to
    // it and could not be told from a shorter one.
    if (name.find('\0') != SkelString::npos) Fail(o, kind, "a name holds a NUL character");
    return name;
  }
  void Colour(json_object* o, const char* key, const SkelString& item, int count, float* out) const {
    json_object* v = Get(o, key);
    // An absent colour leaves out untouched, so the defaults of the record stay in force.
    if (!v) return;
    if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != size_t(count))
      Fail(v, item, "\"" + SkelString(key) + "\" must be a list of " + Number(count) + " numbers");
    // Writes count floats in a row from out. Callers pass the address of the first channel, so the
    // channel fields of their records must stay declared next to each other and in this order.
    for (int k = 0; k < count; ++k) out[k] = NumberOf(json_object_array_get_idx(v, size_t(k)), item, "a colour channel");
  }
  // A list of numbers, an even count of at most limit pairs (at least minPairs).
  void Pairs(json_object* o, const char* key, const SkelString& item, size_t minPairs, size_t limitPairs,
             SkelVector<float>* out) const {
    json_object* v = Get(o, key);
    if (!v) Fail(o, item, "needs \"" + SkelString(key) + "\"");
    if (!json_object_is_type(v, json_type_array)) Fail(v, item, "\"" + SkelString(key) + "\" must be a list");
    const size_t n = json_object_array_length(v);
    if (n % 2) Fail(v, item, "\"" + SkelString(key) + "\" must hold x, y pairs");
    if (n / 2 < minPairs) Fail(v, item, "\"" + SkelString(key) + "\" needs at least " + Number(static_cast<long long>(minPairs)) + " points");
    if (n / 2 > limitPairs) Fail(v, item, "\"" + SkelString(key) + "\" holds more than " + Number(static_cast<long long>(limitPairs)) + " points");
    // The size is set only after the checks on count, so a list over the limit is refused before
    // room is made for it.
    out->resize(n);
    for (size_t k = 0; k < n; ++k) (*out)[k] = NumberOf(json_object_array_get_idx(v, k), item, "a coordinate");
  }

  // Returns data that the caller then owns. Whatever is thrown on the way, a refusal or a failed
  // allocation, the half-filled data is disposed first. This works because the read functions put
  // each new record into its owner before filling it.
  SkelSkeletonData* Read(json_object* root) {
    data_ = Skel_New<SkelSkeletonData>();
    try {
      ReadAll(root);
    } catch (...) {
      Skel_DisposeSkeletonData(data_);
      throw;
    }
    return data_;
  }

 private:
  // Later steps use earlier results: slots name bones, skins name slots, the clip check needs the
  // triangles of all skins, defaultSkin is looked up among the skins, and animations name bones,
  // slots and events. Changing the order would make valid names fail.
  void ReadAll(json_object* root) {
    Object(root, "the skeleton");
    Keys(root, "the skeleton", {"rig", "name", "bones", "slots", "skins", "defaultSkin", "events", "animations"});
    json_object* rig = Get(root, "rig");
    if (!rig) Fail(root, "the skeleton", "needs \"rig\": 1 (the format version)");
    // The wide range lets another version number, such as 2, reach the message about the version
    // instead of the one about the range.
    if (Int(root, "rig", "the skeleton", 0, 1 << 30, 0) != 1) Fail(rig, "the skeleton", "only \"rig\" 1 is read");
    data_->name = String(root, "name", "the skeleton", false);
    Bones(root);
    Slots(root);
    Skins(root);
    CheckClipWork();
    if (json_object* d = Get(root, "defaultSkin")) {
      const SkelString name = String(root, "defaultSkin", "the skeleton", true);
      data_->defaultSkin = Skel_FindSkin(data_, name.c_str());
      if (!data_->defaultSkin) Fail(d, "the skeleton", "\"defaultSkin\" names no skin (\"" + name + "\")");
    }
    Events(root);
    Animations(root);
  }

  // Each object of a list of the skeleton, named, with its allowed keys; a name given before is refused.
  template <class Find, class Body>
  void NamedItems(json_object* root, const char* key, const char* kind, std::initializer_list<const char*> keys,
                  Find find, Body body) {
    json_object* list;
    const size_t n = List(root, key, "the skeleton", kSkelMaxItems, &list);
    for (size_t k = 0; k < n; ++k) {
      json_object* o = json_object_array_get_idx(list, k);
      // Until the name is known, errors call the item by its position, as in "bone 3"; from Named
      // on they quote its name.
      const SkelString at = SkelString(kind) + " " + Number(static_cast<long long>(k));
      Object(o, at);
      const SkelString name = Name(o, at);
      const SkelString item = Named(kind, name.c_str());
      Keys(o, item, keys);
      // Runs before body adds the record, so a match is an earlier item and not this one. Names
      // are thus unique within each list, and a lookup by name has at most one answer.
      if (find(data_, name.c_str())) Fail(o, item, "the name is listed before");
      body(o, k, name, item);
    }
  }

  void Bones(json_object* root) {
    NamedItems(root, "bones", "bone", {"name", "parent", "length", "x", "y", "angle", "xscale", "yscale"}, Skel_FindBoneData,
               [&](json_object* o, size_t k, const SkelString& name, const SkelString& item) {
      SkelBoneData* b = Skel_New<SkelBoneData>();
      // Added to the data before the fields are read, so that a Fail further down frees it with
      // the rest.
      data_->bones.push_back(b);
      b->index = int(k);
      b->name = name;
      if (Get(o, "parent")) {
        const SkelString parent = String(o, "parent", item, true);
        b->parent = Skel_FindBoneData(data_, parent.c_str());
        // This bone is already in the list, so a bone naming itself as parent is found and needs
        // the second test. Later bones are not in the list yet and come back as null. Together the
        // tests keep parents before children and rule out cycles.
        if (!b->parent || b->parent == b) Fail(Get(o, "parent"), item, "parent \"" + parent + "\" is not listed before it");
      }
      b->length = Float(o, "length", item, 0);
      b->x = Float(o, "x", item, 0);
      b->y = Float(o, "y", item, 0);
      b->rotation = Float(o, "angle", item, 0);
      b->scaleX = Float(o, "xscale", item, 1);
      b->scaleY = Float(o, "yscale", item, 1);
    });
  }

  void Slots(json_object* root) {
    NamedItems(root, "slots", "slot", {"name", "bone", "attachment", "blend", "colour", "dark"}, Skel_FindSlotData,
               [&](json_object* o, size_t k, const SkelString& name, const SkelString& item) {
      const SkelString bone = String(o, "bone", item, true);
      // Looked up before the slot record is made, so a bad bone name leaves nothing to free.
      SkelBoneData* boneData = Skel_FindBoneData(data_, bone.c_str());
      if (!boneData) Fail(Get(o, "bone"), item, "bone \"" + bone + "\" names no bone");
      SkelSlotData* s = Skel_New<SkelSlotData>();
      data_->slots.push_back(s);
      s->index = int(k);
      s->name = name;
      s->boneData = boneData;
      // Kept as text and not looked up: the skins that hold attachments are read after the slots.
      s->attachmentName = String(o, "attachment", item, false);
      // The range 0 to 3 matches the SkelBlendMode enumerators, so the cast gives a named mode.
      // Extending the enum means widening this range too.
      s->blendMode = SkelBlendMode(Int(o, "blend", item, 0, 3, 0));
      Colour(o, "colour", item, 4, &s->r);
      if (Get(o, "dark")) {
        // Set by the presence of the key, so an explicit dark colour of [0, 0, 0] is still told
        // apart from having none.
        s->hasDarkColour = true;
        Colour(o, "dark", item, 3, &s->darkR);
      }
    });
  }

  void Skins(json_object* root) {
    NamedItems(root, "skins", "skin", {"name", "attachments"}, Skel_FindSkin,
               [&](json_object* o, size_t k, const SkelString& name, const SkelString& item) {
      SkelSkin* skin = Skel_NewSkin(name.c_str());
      data_->skins.push_back(skin);
      json_object* items;
      const size_t m = List(o, "attachments", item, kSkelMaxSkinAttachments, &items);
      for (size_t j = 0; j < m; ++j) Attachment(skin, item, json_object_array_get_idx(items, j), j);
    });
  }

  // The region name defaults to the attachment's own name. Without an atlas the result is null and
  // the name is not checked; with one, a name that is not found is an error.
  SkelAtlasRegion* Region(json_object* o, const SkelString& name, const SkelString& item) const {
    const SkelString region = Get(o, "region") ? String(o, "region", item, true) : name;
    if (!owner_->atlas) return nullptr;
    SkelAtlasRegion* r = Skel_FindRegion(owner_->atlas, region.c_str());
    if (!r) Fail(Get(o, "region") ? Get(o, "region") : o, item, "region \"" + region + "\" is not in the atlas");
    return r;
  }

  // Every clipping polygon against the triangles that a frame may clip with it.
  void CheckClipWork() const {
    // Done after all skins are read because a clip may come before the meshes it is weighed
    // against. The product stands for the edge-by-triangle steps of clipping: 4 vertices over 100
    // triangles count as 400. The triangles of all skins count, whichever of them is shown.
    for (const ClipSeen& c : clips_)
      if (c.vertices * triangles_ > kSkelMaxClipWork)
        Fail(c.at, c.item, "a clipping polygon of " + Number(static_cast<long long>(c.vertices)) + " vertices over the skeleton's " +
                               Number(static_cast<long long>(triangles_)) + " triangles is more clipping than a frame allows");
  }

  void Attachment(SkelSkin* skin, const SkelString& skinItem, json_object* o, size_t j) {
    const SkelString at = skinItem + " attachment " + Number(static_cast<long long>(j));
    Object(o, at);
    const SkelString name = Name(o, at);
    const SkelString item = skinItem + " " + Named("attachment", name.c_str());
    const SkelString slotName = String(o, "slot", item, true);
    const int slot = Skel_FindSlotIndex(data_, slotName.c_str());
    if (slot < 0) Fail(Get(o, "slot"), item, "slot \"" + slotName + "\" names no slot");
    // Skel_SkinSetAttachment would silently replace the earlier attachment, so a repeated slot and
    // name is refused here.
    if (Skel_SkinGetAttachment(skin, slot, name.c_str())) Fail(o, item, "the skin holds one of that name for that slot");
    // The type is read before Keys runs, since each type allows its own set of keys.
    const SkelString type = String(o, "type", item, true);
    if (type == "region") {
      Keys(o, item, {"slot", "name", "type", "region", "x", "y", "angle", "xscale", "yscale", "width", "height", "colour"});
      SkelAtlasRegion* region = Region(o, name, item);
      SkelRegionAttachment* a = Skel_New<SkelRegionAttachment>();
      Hold(skin, slot, name, a);
      a->path = Get(o, "region") ? String(o, "region", item, true) : name;
      a->region = region;
      a->x = Float(o, "x", item, 0);
      a->y = Float(o, "y", item, 0);
      a->rotation = Float(o, "angle", item, 0);
      a->scaleX = Float(o, "xscale", item, 1);
      a->scaleY = Float(o, "yscale", item, 1);
      // Sizes left out come from the atlas region's original size, or are 0 when there is no
      // atlas. A given width or height wins over both.
      a->width = Float(o, "width", item, region ? float(region->originalWidth) : 0);
      a->height = Float(o, "height", item, region ? float(region->originalHeight) : 0);
      Colour(o, "colour", item, 4, &a->r);
      // Both calls take the finished attachment, so they stay after the last field is read.
      Skel_SetRegionUVs(a);
      Skel_UpdateRegionOffsets(a);
      // A region is drawn as a quad, which is two triangles.
      triangles_ += 2;
    } else if (type == "mesh") {
      Keys(o, item, {"slot", "name", "type", "region", "vertices", "uvs", "triangles", "colour"});
      SkelAtlasRegion* region = Region(o, name, item);
      SkelMeshAttachment* m = Skel_New<SkelMeshAttachment>();
      Hold(skin, slot, name, m);
      m->path = Get(o, "region") ? String(o, "region", item, true) : name;
      m->region = region;
      Pairs(o, "vertices", item, 3, kSkelMaxVertices, &m->vertices);
      Pairs(o, "uvs", item, 3, kSkelMaxVertices, &m->regionUVs);
      // Compares float counts, two for each vertex on both sides: 4 vertices need 8 numbers in
      // each list.
      if (m->regionUVs.size() != m->vertices.size()) Fail(Get(o, "uvs"), item, "\"uvs\" must hold one pair per vertex");
      json_object* tri;
      const size_t t = List(o, "triangles", item, kSkelMaxTriangleIndexes, &tri);
      // List gives 0 both for a missing key and an empty list; the null pointer marks the missing
      // one, which is reported at the attachment because there is no value to point to.
      if (!tri) Fail(o, item, "needs \"triangles\"");
      if (t == 0 || t % 3) Fail(tri, item, "\"triangles\" must hold three vertex indexes a triangle");
      const double vertexCount = double(m->vertices.size() / 2);
      triangles_ += t / 3;
      m->triangles.resize(t);
      for (size_t k = 0; k < t; ++k) {
        json_object* v = json_object_array_get_idx(tri, k);
        const double d = NumberOf(v, item, "a triangle index");
        // Every index stored is a whole number below the vertex count. A mesh of 4 vertices takes
        // 0 to 3; 4, -1 and 1.5 are refused.
        if (d != std::floor(d) || d < 0 || d >= vertexCount)
          Fail(v, item, "triangle index " + Number(static_cast<long long>(k)) + " names no vertex");
        m->triangles[k] = uint32_t(d);
      }
      Colour(o, "colour", item, 4, &m->r);
      Skel_UpdateMeshUVs(m);
    } else if (type == "box") {
      Keys(o, item, {"slot", "name", "type", "vertices"});
      SkelBoundingBoxAttachment* b = Skel_New<SkelBoundingBoxAttachment>();
      Hold(skin, slot, name, b);
      Pairs(o, "vertices", item, 1, kSkelMaxVertices, &b->vertices);
    } else if (type == "clip") {
      Keys(o, item, {"slot", "name", "type", "vertices", "end"});
      SkelClippingAttachment* c = Skel_New<SkelClippingAttachment>();
      Hold(skin, slot, name, c);
      Pairs(o, "vertices", item, 3, kSkelMaxClipVertices, &c->vertices);
      // Clipping cuts triangles against one polygon edge after another, which gives the right area
      // only for a convex polygon. Either winding is accepted here, as Skel_ClipStart turns
      // clockwise polygons round.
      if (!Convex(c->vertices)) Fail(Get(o, "vertices"), item, "the clipping polygon is not convex");
      clips_.push_back(ClipSeen{Get(o, "vertices"), item, c->vertices.size() / 2});
      if (Get(o, "end")) {
        const SkelString end = String(o, "end", item, true);
        // All slots are read by now, so the end slot may come before or after the clip's own slot
        // in the list.
        c->endSlot = Skel_FindSlotIndex(data_, end.c_str());
        if (c->endSlot < 0) Fail(Get(o, "end"), item, "end slot \"" + end + "\" names no slot");
      }
    } else {
      Fail(Get(o, "type"), item, "type \"" + type + "\" is not region, mesh, box or clip");
    }
  }

  // The skin holds the attachment from the start, so a later refusal frees it with the data.
  static void Hold(SkelSkin* skin, int slot, const SkelString& name, SkelAttachment* a) {
    a->name = name;
    // From here on the skin's reference keeps the attachment alive, while the caller goes on
    // filling it through its own pointer.
    Skel_SkinSetAttachment(skin, slot, name.c_str(), a);
  }

  // Convex and simple: every turn the same way, and the turns add up to one full turn.
  static bool Convex(const SkelVector<float>& v) {
    const size_t n = v.size() / 2;
    int sign = 0;
    double turning = 0;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n, k = (i + 2) % n;
      const double ex = double(v[2 * j]) - v[2 * i], ey = double(v[2 * j + 1]) - v[2 * i + 1];
      const double fx = double(v[2 * k]) - v[2 * j], fy = double(v[2 * k + 1]) - v[2 * j + 1];
      const double cross = ex * fy - ey * fx;
      if (cross != 0) {
        const int s = cross > 0 ? 1 : -1;
        // A turn against the earlier ones means a dent. Points in the middle of a straight side
        // have cross 0 and pass without setting a sign.
        if (sign && s != sign) return false;
        sign = s;
      }
      if ((ex == 0 && ey == 0) || (fx == 0 && fy == 0)) return false;  // repeated point
      // atan2 gives the signed angle between the two edges. A square adds four quarter turns, 2 pi
      // in all. A five-pointed star also turns one way throughout but adds five times 144 degrees,
      // 4 pi, and is refused below.
      turning += std::atan2(cross, ex * fx + ey * fy);
    }
    // sign stays 0 when all points lie on one line, which has no area. The outer fabs pair accepts
    // both windings, and the tolerance takes up rounding in the sum.
    return sign != 0 && std::fabs(std::fabs(turning) - 2 * 3.14159265358979323846) < 1e-3;
  }

  void Events(json_object* root) {
    NamedItems(root, "events", "event", {"name", "integer", "float", "string"}, Skel_FindEventData,
               [&](json_object* o, size_t k, const SkelString& name, const SkelString& item) {
      SkelEventData* e = Skel_New<SkelEventData>();
      data_->events.push_back(e);
      e->name = name;
      // Written as a difference because 2147483648 does not fit an int, so the lowest int has no
      // plain literal.
      e->intValue = Int(o, "integer", item, -2147483647 - 1, 2147483647, 0);
      e->floatValue = Float(o, "float", item, 0);
      e->stringValue = String(o, "string", item, false);
    });
  }

  void Animations(json_object* root) {
    NamedItems(root, "animations", "animation", {"name", "duration", "bones", "slots", "events"}, Skel_FindAnimation,
               [&](json_object* o, size_t k, const SkelString& name, const SkelString& item) {
      SkelAnimation* a = Skel_NewAnimation(name.c_str());
      data_->animations.push_back(a);
      // Greatest key time over all timelines of this animation; Timeline and EventKeys raise it
      // through the pointer.
      float last = 0;
      json_object* bones;
      const size_t nb = List(o, "bones", item, kSkelMaxItems, &bones);
      for (size_t j = 0; j < nb; ++j) {
        json_object* b = json_object_array_get_idx(bones, j);
        const SkelString bat = item + " bone timeline " + Number(static_cast<long long>(j));
        Object(b, bat);
        const SkelString boneName = String(b, "bone", bat, true);
        const SkelString bitem = item + " " + Named("bone", boneName.c_str());
        Keys(b, bitem, {"bone", "rotate", "translate", "scale"});
        const int bone = Skel_FindBoneIndex(data_, boneName.c_str());
        if (bone < 0) Fail(Get(b, "bone"), bitem, "names no bone");
        // An absent key makes no timeline. The number before last is the count of values after the
        // time in each key: one angle, or an x and y pair.
        Timeline(a, b, "rotate", bitem, SkelTimelineKind::Rotate, bone, 1, &last);
        Timeline(a, b, "translate", bitem, SkelTimelineKind::Translate, bone, 2, &last);
        Timeline(a, b, "scale", bitem, SkelTimelineKind::Scale, bone, 2, &last);
      }
      json_object* slots;
      const size_t ns = List(o, "slots", item, kSkelMaxItems, &slots);
      for (size_t j = 0; j < ns; ++j) {
        json_object* s = json_object_array_get_idx(slots, j);
        const SkelString sat = item + " slot timeline " + Number(static_cast<long long>(j));
        Object(s, sat);
        const SkelString slotName = String(s, "slot", sat, true);
        const SkelString sitem = item + " " + Named("slot", slotName.c_str());
        Keys(s, sitem, {"slot", "attachment", "colour"});
        const int slot = Skel_FindSlotIndex(data_, slotName.c_str());
        if (slot < 0) Fail(Get(s, "slot"), sitem, "names no slot");
        Timeline(a, s, "colour", sitem, SkelTimelineKind::Colour, slot, 4, &last);
        Timeline(a, s, "attachment", sitem, SkelTimelineKind::Attachment, slot, 0, &last);
      }
      EventKeys(a, o, item, &last);
      // A given duration is taken as it is, even when keys lie beyond it. Otherwise the animation
      // ends at its last key: with keys at 0, 0.5 and 1.25 it lasts 1.25.
      a->duration = Get(o, "duration") ? Float(o, "duration", item, 0) : last;
      if (a->duration < 0) Fail(Get(o, "duration"), item, "\"duration\" must not be negative");
    });
  }

  // A timeline of keys [time, values...] (attachment keys: [time, name or null]).
  void Timeline(SkelAnimation* a, json_object* o, const char* key, const SkelString& owner, SkelTimelineKind kind,
                int target, int values, float* last) {
    json_object* keys;
    const SkelString item = owner + " " + key;
    const size_t n = List(o, key, item, kSkelMaxItems, &keys);
    // An absent list makes no timeline, while an empty one still makes a timeline without keys.
    if (!keys) return;
    // A bone or slot may be listed more than once in an animation, as long as no kind of timeline
    // repeats for it.
    for (const SkelTimeline* t : a->timelines)
      if (t->kind == kind && t->target == target) Fail(keys, item, "is given twice");
    SkelTimeline* t = Skel_New<SkelTimeline>();
    a->timelines.push_back(t);
    t->kind = kind;
    t->target = target;
    // Floats for each key in frames. Translate has stride 3, so two keys are stored as t, x, y, t,
    // x, y. Attachment timelines keep only the time there, with hidden and names running in step
    // beside it.
    t->stride = kind == SkelTimelineKind::Attachment ? 1 : 1 + values;
    t->frames.reserve(n * size_t(t->stride));
    for (size_t k = 0; k < n; ++k) {
      json_object* key_ = json_object_array_get_idx(keys, k);
      const SkelString kitem = item + " key " + Number(static_cast<long long>(k));
      const size_t want = kind == SkelTimelineKind::Attachment ? 2 : size_t(1 + values);
      if (!json_object_is_type(key_, json_type_array) || json_object_array_length(key_) != want)
        Fail(key_, kitem, "must be a list of a time and " + Number(static_cast<long long>(want - 1)) + " value" + (want > 2 ? "s" : ""));
      // Checked before this key's time is pushed, because Time finds the key before it by counting
      // back from the end of frames.
      const float time = Time(json_object_array_get_idx(key_, 0), kitem, t);
      *last = std::fmax(*last, time);
      t->frames.push_back(time);
      if (kind == SkelTimelineKind::Attachment) {
        json_object* v = json_object_array_get_idx(key_, 1);
        if (v && !json_object_is_type(v, json_type_string)) Fail(v, kitem, "the attachment must be a name or null");
        // The hidden flag marks a null, so it stays distinct from an empty name, which leaves the
        // same text in names.
        t->hidden.push_back(v == nullptr);
        t->names.emplace_back(v ? json_object_get_string(v) : "");
        continue;
      }
      for (int j = 1; j <= values; ++j) t->frames.push_back(NumberOf(json_object_array_get_idx(key_, size_t(j)), kitem, "a value"));
    }
  }

  // A key's time: finite, not negative, not before the key before it.
  float Time(json_object* v, const SkelString& item, const SkelTimeline* t) const {
    const float time = NumberOf(v, item, "the time");
    if (time < 0) Fail(v, item, "the time must not be negative");
    // One stride back from the end is the time of the previous key: with stride 3 and two keys
    // stored, that is frames[3]. Equal times pass, so several keys may share a moment.
    if (!t->frames.empty() && time < t->frames[t->frames.size() - size_t(t->stride)])
      Fail(v, item, "the time is before the key before it");
    return time;
  }

  void EventKeys(SkelAnimation* a, json_object* o, const SkelString& owner, float* last) {
    json_object* keys;
    const SkelString item = owner + " events";
    const size_t n = List(o, "events", item, kSkelMaxItems, &keys);
    if (!keys) return;
    SkelTimeline* t = Skel_New<SkelTimeline>();
    a->timelines.push_back(t);
    t->kind = SkelTimelineKind::Event;
    // Set before the loop because Time divides frames into keys by this stride. Each event key has
    // one float here and its record at the same position in events.
    t->stride = 1;
    for (size_t k = 0; k < n; ++k) {
      json_object* e = json_object_array_get_idx(keys, k);
      const SkelString kitem = item + " key " + Number(static_cast<long long>(k));
      Object(e, kitem);
      Keys(e, kitem, {"time", "event", "integer", "float", "string"});
      json_object* tv = Get(e, "time");
      if (!tv) Fail(e, kitem, "needs \"time\"");
      const float time = Time(tv, kitem, t);
      const SkelString name = String(e, "event", kitem, true);
      SkelEventData* data = Skel_FindEventData(data_, name.c_str());
      if (!data) Fail(Get(e, "event"), kitem, "event \"" + name + "\" names no event");
      SkelEvent* ev = Skel_New<SkelEvent>();
      // Handed to the timeline before its values are read, so a refused value does not leave it
      // without an owner.
      t->events.push_back(ev);
      t->frames.push_back(time);
      *last = std::fmax(*last, time);
      ev->data = data;
      ev->time = time;
      // Values that the key leaves out come from the event's own data, so that data must have been
      // read first.
      ev->intValue = Int(e, "integer", kitem, -2147483647 - 1, 2147483647, data->intValue);
      ev->floatValue = Float(e, "float", kitem, data->floatValue);
      // Needed because an absent string and an empty one both leave stringValue empty. Unlike the
      // two numbers, the event's default string is not copied into the key.
      ev->hasString = Get(e, "string") != nullptr;
      ev->stringValue = String(e, "string", kitem, false);
    }
  }

  SkelJsonReader* owner_;
  const LineIndex& lines_;
  SkelSkeletonData* data_ = nullptr;
  // The clipping polygons read (where, which, how many vertices) and the triangles of every
  // region (two) and mesh, checked against each other once the skins are read.
  struct ClipSeen {
    // Borrowed from the parsed tree to find the line for an error; it is valid only until the root
    // is released.
    json_object* at;
    SkelString item;
    size_t vertices;
  };
  std::vector<ClipSeen> clips_;
  size_t triangles_ = 0;
};

// json-c nests at most this deep; the format needs seven levels.
constexpr int kJsonDepth = 16;

}  // namespace

// A null atlas is accepted: regions are then left unresolved and their names unchecked.
SkelJsonReader* Skel_NewJsonReader(SkelAtlas* atlas) {
  SkelJsonReader* r = Skel_New<SkelJsonReader>();
  r->atlas = atlas;
  return r;
}

void Skel_DisposeJsonReader(SkelJsonReader* reader) { Skel_Delete(reader); }

// Returns data that the caller disposes with Skel_DisposeSkeletonData, or null with the reason in
// reader->error. The error is cleared first, so it tells about this call alone. Running out of
// memory is thrown as an exception and not reported as an error text.
SkelSkeletonData* Skel_ReadSkeletonData(SkelJsonReader* reader, const char* text, size_t length) {
  reader->error.clear();
  if (!text && length) {
    reader->error = "line 1: no text";
    return nullptr;
  }
  // json-c takes an int length.
  if (length > size_t(0x7FFFFFFF)) {
    reader->error = "line 1: the text is too long";
    return nullptr;
  }
  // Built before parsing so that a syntax error can already be given a line. A null text of length
  // 0 is read as an empty one.
  LineIndex lines(text ? text : "", length);
  json_tokener* tok = json_tokener_new_ex(kJsonDepth);
  if (!tok) throw std::bad_alloc();
  json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
  json_object* root = json_tokener_parse_ex(tok, text ? text : "", int(length));
  // The error and the end offset are taken out before the tokener that holds them is freed.
  const json_tokener_error err = json_tokener_get_error(tok);
  const size_t end = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (!root || err != json_tokener_success) {
    if (root) json_object_put(root);
    reader->error = "line " + Number(lines.LineOfOffset(end)) + ": not JSON: " +
                    (err == json_tokener_continue ? "the text ends too early" : json_tokener_error_desc(err));
    return nullptr;
  }
  // json-c stops at the end of the first value, so the rest is looked at here: white space may
  // follow, anything else is refused at its own line.
  for (size_t p = end; p < length; ++p)
    if (text[p] != ' ' && text[p] != '\t' && text[p] != '\n' && text[p] != '\r') {
      json_object_put(root);
      reader->error = "line " + Number(lines.LineOfOffset(p)) + ": not JSON: more text after the skeleton";
      return nullptr;
    }
  SkelSkeletonData* data = nullptr;
  try {
    // Has to come before Read, whose errors look up the offsets noted here.
    lines.Index(root);
    Reader r(reader, lines);
    data = r.Read(root);
  } catch (const ReadError& e) {
    reader->error = e.text;
  } catch (...) {
    // Read has already disposed the half-made data when this runs, so the tree is all that is left
    // to release.
    json_object_put(root);
    throw;
  }
  // Released last: the line offsets and clip records refer to objects of the tree by address. The
  // data keeps its own copies of all texts and numbers, so it outlives the tree.
  json_object_put(root);
  return data;
}
