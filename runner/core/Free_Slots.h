// Free_Slots: which slots of a handle table are free, kept so that the lowest free slot is found
// without walking the table. A bitmap of the free slots has summary levels above it: a bit of a
// level is set when the 64-bit word it stands for in the level below has any bit set. Finding the
// lowest free slot, freeing a slot and taking one each touch one word per level (four levels cover
// 16 million slots), whatever the table's size or the order of its frees.
//
// Invariant between calls: for every level above the first, bit i is set exactly when word i of
// the level below is not zero; slots never marked free (those past the table's count) read taken.
#pragma once
#include <bit>
#include <cstdint>
#include <vector>

class FreeSlots {
 public:
  // Marks the slot free; the slot may lie beyond every slot seen so far.
  void Free(int32_t slot) {
    if (slot < 0) return;
    Cover(slot);
    uint32_t index = uint32_t(slot);
    for (std::vector<uint64_t>& level : m_levels) {
      uint64_t& word = level[index >> 6];
      const bool wasEmpty = word == 0;
      word |= uint64_t(1) << (index & 63);
      if (!wasEmpty) return;  // the levels above already know this word has a free slot
      index >>= 6;
    }
  }
  // Marks the slot taken.
  void Take(int32_t slot) {
    if (slot < 0 || m_levels.empty() || (uint32_t(slot) >> 6) >= m_levels[0].size()) return;
    uint32_t index = uint32_t(slot);
    for (std::vector<uint64_t>& level : m_levels) {
      uint64_t& word = level[index >> 6];
      word &= ~(uint64_t(1) << (index & 63));
      if (word != 0) return;  // the word still has a free slot: the levels above stay
      index >>= 6;
    }
  }
  // The lowest free slot, or -1 when none is free.
  int32_t Lowest() const {
    if (m_levels.empty() || m_levels.back()[0] == 0) return -1;
    uint32_t index = 0;
    for (size_t l = m_levels.size(); l-- > 0;)
      index = (index << 6) | uint32_t(std::countr_zero(m_levels[l][index]));
    return int32_t(index);
  }
  // Every slot taken, nothing kept.
  void Clear() { m_levels.clear(); }

 private:
  // Makes the bitmap hold the slot, doubling its first level as it grows; the levels above are
  // rebuilt from the one below (a new word is zero, so no summary bit changes for it).
  void Cover(int32_t slot) {
    const size_t words = (size_t(slot) >> 6) + 1;
    if (!m_levels.empty() && words <= m_levels[0].size()) return;
    size_t size = m_levels.empty() ? 1 : m_levels[0].size();
    while (size < words) size *= 2;
    if (m_levels.empty()) m_levels.emplace_back();
    m_levels[0].resize(size, 0);
    for (size_t l = 1;; ++l) {
      const size_t below = m_levels[l - 1].size();
      if (below == 1) {
        m_levels.resize(l);
        return;
      }
      const size_t need = (below + 63) / 64;
      if (m_levels.size() <= l) m_levels.emplace_back();
      std::vector<uint64_t>& level = m_levels[l];
      level.assign(need, 0);
      const std::vector<uint64_t>& lower = m_levels[l - 1];
      for (size_t i = 0; i < below; ++i)
        if (lower[i] != 0) level[i >> 6] |= uint64_t(1) << (i & 63);
    }
  }

  std::vector<std::vector<uint64_t>> m_levels;  // m_levels[0]: a bit per slot; the last has one word
};
