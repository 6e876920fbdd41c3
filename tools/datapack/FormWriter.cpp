// FormWriter: lays out the chunks, writes the STRG chunk and resolves string and offset fix-ups.
#include "datapack/FormWriter.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace datapack {

namespace {

// Builds a FORM image in two stages, because a reference can't be resolved until every chunk has
// its final place. While chunks are filled, string and offset words are placeholders, each with a
// fix-up recording what it refers to; all chunks share one string table. Build then computes every
// chunk's base and every string's position, copies the chunks out in order and overwrites the
// placeholders in the copy.
constexpr uint32_t kFormHeaderBytes = 8;
constexpr uint32_t kChunkHeaderBytes = 8;

// Copies the value in the host's byte order, as Patch32 and the fix-ups in Build do.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// Equal texts share one index and so one STRG entry. Indexes follow the order in which texts are
// first added.
uint32_t StringTable::Add(std::string_view text) {
  auto it = index_.find(std::string(text));
  if (it != index_.end()) return it->second;
  const uint32_t index = Count();
  texts_.emplace_back(text);
  index_.emplace(texts_.back(), index);
  return index;
}

void Chunk::Put(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void Chunk::Patch32(uint32_t pos, uint32_t value) {
  // The sum is widened to 64 bits because a position such as 0xFFFFFFFE would wrap to 2 and pass
  // the check.
  if (uint64_t(pos) + 4 > bytes_.size()) throw std::out_of_range("chunk patch past its end");
  std::memcpy(bytes_.data() + pos, &value, 4);
}

uint32_t Chunk::Read32(uint32_t pos) const {
  if (uint64_t(pos) + 4 > bytes_.size()) throw std::out_of_range("chunk read past its end");
  uint32_t v;
  std::memcpy(&v, bytes_.data() + pos, 4);
  return v;
}

void Chunk::String(std::string_view text) { PatchString(Reserve32(), text); }

// Empty text becomes a literal 0 with no fix-up, whereas String would add an empty entry and refer
// to it.
void Chunk::StringOrNull(std::string_view text) {
  if (text.empty()) U32(0);
  else String(text);
}

void Chunk::Offset(Label target) { PatchOffset(Reserve32(), target); }

// The word itself stays unchanged until Build; here the text only joins the shared table and the
// position is queued.
void Chunk::PatchString(uint32_t pos, std::string_view text) {
  if (uint64_t(pos) + 4 > bytes_.size()) throw std::out_of_range("chunk patch past its end");
  fixups_.push_back({pos, true, strings_->Add(text), {}});
}

void Chunk::PatchOffset(uint32_t pos, Label target) {
  if (uint64_t(pos) + 4 > bytes_.size()) throw std::out_of_range("chunk patch past its end");
  fixups_.push_back({pos, false, 0, target});
}

Chunk& FormWriter::Add(uint32_t tag) {
  // Taken before the chunk is appended, when the count still equals the new chunk's index.
  order_.push_back(int(chunks_.size()));
  return chunks_.emplace_back(tag, &strings_);
}

// Fixes where STRG goes among the chunks. Without this call Build puts it last, and only if some
// text was added.
void FormWriter::AddStrings() { order_.push_back(kStringsSlot); }

std::vector<uint8_t> FormWriter::Build() const {
  std::vector<int> order = order_;
  bool placed = false;
  for (int slot : order) placed |= slot == kStringsSlot;
  if (!placed && strings_.Count() > 0) order.push_back(kStringsSlot);

  // STRG: u32 count, count offsets of the entries, entries {u32 length, text, NUL}.
  const uint32_t n = strings_.Count();
  std::vector<uint64_t> entryPos(n);
  // Positions are relative to the chunk's data. For "ab" and "c" the header takes 4 + 8 = 12
  // bytes, so the entries start at 12 and 19 and the chunk is 25 bytes long; entries are not
  // padded.
  uint64_t strgSize = 4 + uint64_t(n) * 4;
  for (uint32_t i = 0; i < n; ++i) {
    entryPos[i] = strgSize;
    strgSize += 4 + strings_.Text(i).size() + 1;
  }

  // Lay out: the data base of every chunk.
  std::unordered_map<const Chunk*, uint64_t> base;
  uint64_t strgBase = 0;
  uint64_t pos = kFormHeaderBytes;
  for (int slot : order) {
    pos += kChunkHeaderBytes;
    if (slot == kStringsSlot) {
      strgBase = pos;
      pos += strgSize;
    } else {
      // The first chunk's data starts at 16. If it held 6 bytes, the next data would start at 16 +
      // 6 + 8 = 30, which an aligned chunk refuses.
      if (chunks_[slot].wordAlignedBase() && pos % 4 != 0)
        throw std::logic_error("a chunk whose records are aligned on the file starts at an unaligned offset");
      base[&chunks_[slot]] = pos;
      pos += chunks_[slot].Size();
    }
  }
  // The FORM size excludes its own 8-byte header, so a position can pass this check and still
  // exceed 32 bits; offsetOf checks each one separately.
  if (pos - kFormHeaderBytes > UINT32_MAX) throw std::length_error("game data image too large");
  auto offsetOf = [](uint64_t v) {
    if (v > UINT32_MAX) throw std::length_error("file offset past 32 bits");
    return uint32_t(v);
  };

  std::vector<uint8_t> out;
  out.reserve(pos);
  out.insert(out.end(), {'F', 'O', 'R', 'M'});
  PutU32(out, uint32_t(pos - kFormHeaderBytes));
  for (int slot : order) {
    if (slot == kStringsSlot) {
      PutU32(out, Tag("STRG"));
      PutU32(out, uint32_t(strgSize));
      PutU32(out, n);
      // The table points at each entry's length word, four bytes before the text that string
      // references point at.
      for (uint32_t i = 0; i < n; ++i) PutU32(out, offsetOf(strgBase + entryPos[i]));
      for (uint32_t i = 0; i < n; ++i) {
        const std::string& t = strings_.Text(i);
        PutU32(out, uint32_t(t.size()));
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
      }
      continue;
    }
    const Chunk& c = chunks_[slot];
    PutU32(out, c.tag());
    PutU32(out, c.Size());
    const size_t dataAt = out.size();
    out.insert(out.end(), c.bytes().begin(), c.bytes().end());
    // Patching the output rather than the chunk leaves the writer unchanged, so Build can be
    // called again.
    for (const Chunk::Fixup& f : c.fixups_) {
      uint32_t value;
      if (f.isString) {
        value = offsetOf(strgBase + entryPos[f.stringIndex] + 4);  // references point at the text
      } else {
        auto it = base.find(f.target.chunk);
        // A label must belong to a chunk laid out above; one from another writer has no base here.
        if (it == base.end()) throw std::logic_error("offset to a chunk outside this form");
        value = offsetOf(it->second + f.target.pos);
      }
      std::memcpy(out.data() + dataAt + f.pos, &value, 4);
    }
  }
  return out;
}

}  // namespace datapack
