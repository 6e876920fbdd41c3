// FormWriter: builds a "FORM" game data image chunk by chunk, with a string table and offset fix-ups.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace datapack {

constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The texts of the STRG chunk, in order of first use; equal texts share one entry, so every
// reference to a text is the same offset.
class StringTable {
 public:
  uint32_t Add(std::string_view text);
  uint32_t Count() const { return uint32_t(texts_.size()); }
  const std::string& Text(uint32_t index) const { return texts_[index]; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, uint32_t> index_;
};

class Chunk;

// A position inside a chunk's data; it becomes a file offset when the form is assembled.
struct Label {
  const Chunk* chunk = nullptr;
  uint32_t pos = 0;
};

// One chunk's data with little-endian put helpers. String references and file offsets are
// recorded as fix-ups and written when the form is assembled.
class Chunk {
 public:
  Chunk(uint32_t tag, StringTable* strings) : tag_(tag), strings_(strings) {}

  uint32_t tag() const { return tag_; }
  uint32_t Size() const { return uint32_t(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Put(&v, 2); }
  void U32(uint32_t v) { Put(&v, 4); }
  void S32(int32_t v) { Put(&v, 4); }
  void U64(uint64_t v) { Put(&v, 8); }
  void F32(float v) { Put(&v, 4); }
  void F64(double v) { Put(&v, 8); }
  void Bytes(const void* data, size_t size) { Put(data, size); }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  // Zeros up to the next multiple of 4 of the chunk's size.
  void Align4() { Zeros((4 - Size() % 4) % 4); }
  // The chunk's data must start at a file offset that is a multiple of 4 (Build throws otherwise).
  void RequireWordAlignedBase() { wordAlignedBase_ = true; }
  bool wordAlignedBase() const { return wordAlignedBase_; }

  // A u32 placeholder to be patched later; returns its position.
  uint32_t Reserve32() {
    const uint32_t pos = Size();
    U32(0);
    return pos;
  }
  void Patch32(uint32_t pos, uint32_t value);
  uint32_t Read32(uint32_t pos) const;

  Label Here() const { return Label{this, Size()}; }
  Label At(uint32_t pos) const { return Label{this, pos}; }

  // String reference: the file offset of the text in STRG.
  void String(std::string_view text);
  // String reference, or 0 for the empty text.
  void StringOrNull(std::string_view text);
  // The index of the text in STRG (bytecode string operands).
  uint32_t StringIndex(std::string_view text) { return strings_->Add(text); }
  // File offset of a position in any chunk of the same form.
  void Offset(Label target);
  void PatchString(uint32_t pos, std::string_view text);
  void PatchOffset(uint32_t pos, Label target);

 private:
  friend class FormWriter;
  struct Fixup {
    uint32_t pos;
    bool isString;
    uint32_t stringIndex;
    Label target;
  };
  void Put(const void* data, size_t size);

  uint32_t tag_;
  StringTable* strings_;
  std::vector<uint8_t> bytes_;
  std::vector<Fixup> fixups_;
  bool wordAlignedBase_ = false;
};

// Chunks in file order, plus the string table. Build lays the chunks out, writes STRG where
// AddStrings placed it (at the end when texts were used without it) and resolves the fix-ups.
class FormWriter {
 public:
  Chunk& Add(uint32_t tag);
  Chunk& Add(const char (&tag)[5]) { return Add(Tag(tag)); }
  void AddStrings();
  StringTable& strings() { return strings_; }

  // Throws std::length_error when the image would pass the 32-bit offsets' reach.
  std::vector<uint8_t> Build() const;

 private:
  static constexpr int kStringsSlot = -1;
  StringTable strings_;
  std::deque<Chunk> chunks_;  // stable addresses for labels
  std::vector<int> order_;    // index into chunks_, or kStringsSlot
};

}  // namespace datapack
