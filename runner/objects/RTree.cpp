// RTree: insertion with the quadratic split, removal with reinsertion of under-full nodes, and search.
#include "objects/RTree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/Memory_Manager.h"

namespace {

float Area(const RTreeRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }

RTreeRect Combine(const RTreeRect& a, const RTreeRect& b) {
  return {std::fmin(a.minX, b.minX), std::fmin(a.minY, b.minY), std::fmax(a.maxX, b.maxX), std::fmax(a.maxY, b.maxY)};
}

// The branch whose rectangle grows least to take rect; ties to the smaller area, then the earlier.
int32_t PickBranch(const RTreeRect& rect, const RTreeNode* node) {
  int32_t best = 0;
  float bestGrowth = 0;
  float bestArea = 0;
  for (int32_t i = 0; i < node->count; ++i) {
    const float area = Area(node->branch[i].rect);
    const float growth = Area(Combine(rect, node->branch[i].rect)) - area;
    if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
      best = i;
      bestGrowth = growth;
      bestArea = area;
    }
  }
  return best;
}

// Takes branch i out by moving the last branch into its place.
void DisconnectBranch(RTreeNode* node, int32_t i) {
  node->branch[i] = node->branch[node->count - 1];
  --node->count;
}

}  // namespace

// ---- pool ----

RTreeNodePool::~RTreeNodePool() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    MemoryManager::Free(blocks_);
    blocks_ = next;
  }
}

RTreeNode* RTreeNodePool::Take() {
  RTreeNode* node;
  if (free_ != nullptr) {
    node = free_;
    std::memcpy(&free_, node, sizeof free_);
  } else {
    if (blocks_ == nullptr || usedInNewest_ == blockSize_) {
      const size_t bytes = offsetof(Block, nodes) + sizeof(RTreeNode) * size_t(blockSize_);
      auto* block = static_cast<Block*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, true));
      block->next = blocks_;
      blocks_ = block;
      usedInNewest_ = 0;
    }
    node = &blocks_->nodes[usedInNewest_++];
  }
  node->count = 0;
  node->level = -1;
  return node;
}

void RTreeNodePool::Give(RTreeNode* node) {
  std::memcpy(node, &free_, sizeof free_);
  free_ = node;
}

// ---- tree ----

RTree::RTree(int32_t blockSize) : pool_(blockSize), root_(pool_.Take()) { root_->level = 0; }

RTree::~RTree() = default;  // the pool frees every block and with them every node

RTreeRect RTree::NodeCover(const RTreeNode* node) {
  if (node->count == 0) return {0, 0, 0, 0};
  RTreeRect cover = node->branch[0].rect;
  for (int32_t i = 1; i < node->count; ++i) cover = Combine(cover, node->branch[i].rect);
  return cover;
}

void RTree::Insert(const RTreeRect& rect, CInstance* instance) { InsertRoot(RTreeBranch{rect, nullptr, instance}, 0); }

void RTree::InsertRoot(const RTreeBranch& branch, int32_t level) {
  RTreeNode* split = nullptr;
  if (!InsertAt(branch, root_, &split, level)) return;
  RTreeNode* root = pool_.Take();
  root->level = root_->level + 1;
  AddBranch(RTreeBranch{NodeCover(root_), root_, nullptr}, root, nullptr);
  AddBranch(RTreeBranch{NodeCover(split), split, nullptr}, root, nullptr);
  root_ = root;
}

// True when node split; *split is then the new sibling.
bool RTree::InsertAt(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split, int32_t level) {
  if (node->level > level) {
    const int32_t i = PickBranch(branch.rect, node);
    RTreeNode* childSplit = nullptr;
    if (!InsertAt(branch, node->branch[i].child, &childSplit, level)) {
      node->branch[i].rect = Combine(branch.rect, node->branch[i].rect);
      return false;
    }
    node->branch[i].rect = NodeCover(node->branch[i].child);
    return AddBranch(RTreeBranch{NodeCover(childSplit), childSplit, nullptr}, node, split);
  }
  return AddBranch(branch, node, split);
}

bool RTree::AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split) {
  if (node->count < kRTreeMaxBranches) {
    node->branch[node->count++] = branch;
    return false;
  }
  Split(node, branch, split);
  return true;
}

void RTree::Split(RTreeNode* node, const RTreeBranch& extra, RTreeNode** split) {
  constexpr int32_t kAll = kRTreeMaxBranches + 1;
  constexpr int32_t kMaxFill = kAll - kRTreeMinBranches;
  RTreeBranch all[kAll];
  for (int32_t i = 0; i < kRTreeMaxBranches; ++i) all[i] = node->branch[i];
  all[kRTreeMaxBranches] = extra;
  float area[kAll];
  for (int32_t i = 0; i < kAll; ++i) area[i] = Area(all[i].rect);

  // Seeds: the pair that would waste the most area together.
  int32_t seedA = 0, seedB = 1;
  float worst = 0;
  bool first = true;
  for (int32_t a = 0; a < kAll - 1; ++a)
    for (int32_t b = a + 1; b < kAll; ++b) {
      const float waste = Area(Combine(all[a].rect, all[b].rect)) - area[a] - area[b];
      if (first || waste > worst) {
        worst = waste;
        seedA = a;
        seedB = b;
        first = false;
      }
    }
  int32_t group[kAll];
  for (int32_t& g : group) g = -1;
  int32_t count[2] = {1, 1};
  RTreeRect cover[2] = {all[seedA].rect, all[seedB].rect};
  group[seedA] = 0;
  group[seedB] = 1;
  int32_t assigned = 2;
  auto assign = [&](int32_t i, int32_t g) {
    group[i] = g;
    cover[g] = count[g] == 0 ? all[i].rect : Combine(cover[g], all[i].rect);
    ++count[g];
    ++assigned;
  };
  while (assigned < kAll && count[0] < kMaxFill && count[1] < kMaxFill) {
    int32_t chosen = -1, chosenGroup = 0;
    float bestWeight = -1;
    for (int32_t i = 0; i < kAll; ++i) {
      if (group[i] >= 0) continue;
      const float growth0 = Area(Combine(all[i].rect, cover[0])) - Area(cover[0]);
      const float growth1 = Area(Combine(all[i].rect, cover[1])) - Area(cover[1]);
      const float diff = growth1 - growth0;
      const int32_t preferred = diff >= 0 ? 0 : 1;
      const float weight = std::fabs(diff);
      if (weight > bestWeight || (weight == bestWeight && count[preferred] < count[chosenGroup])) {
        chosen = i;
        chosenGroup = preferred;
        bestWeight = weight;
      }
    }
    assign(chosen, chosenGroup);
  }
  if (assigned < kAll) {
    const int32_t rest = count[0] >= kMaxFill ? 1 : 0;
    for (int32_t i = 0; i < kAll; ++i)
      if (group[i] < 0) assign(i, rest);
  }
  RTreeNode* sibling = pool_.Take();
  sibling->level = node->level;
  node->count = 0;
  for (int32_t i = 0; i < kAll; ++i) {
    RTreeNode* target = group[i] == 0 ? node : sibling;
    target->branch[target->count++] = all[i];
  }
  *split = sibling;
}

// Nodes taken out while removing, reinserted afterwards.
struct RTree::ReinsertList {
  struct Entry {
    RTreeNode* node;
    Entry* next;
  };
  Entry* first = nullptr;
};

bool RTree::Remove(const RTreeRect& rect, CInstance* instance) {
  ReinsertList reinsert;
  if (RemoveAt(rect, instance, root_, &reinsert)) return true;
  while (reinsert.first != nullptr) {
    ReinsertList::Entry* e = reinsert.first;
    reinsert.first = e->next;
    RTreeNode* node = e->node;
    for (int32_t i = 0; i < node->count; ++i) InsertRoot(node->branch[i], node->level);
    pool_.Give(node);
    MemoryManager::Free(e);
  }
  if (root_->count == 1 && !root_->IsLeaf()) {
    RTreeNode* old = root_;
    root_ = root_->branch[0].child;
    pool_.Give(old);
  }
  return false;
}

bool RTree::RemoveAt(const RTreeRect& rect, CInstance* instance, RTreeNode* node, ReinsertList* reinsert) {
  if (!node->IsLeaf()) {
    for (int32_t i = 0; i < node->count; ++i) {
      if (!RTree_Overlap(rect, node->branch[i].rect)) continue;
      RTreeNode* child = node->branch[i].child;
      if (RemoveAt(rect, instance, child, reinsert)) continue;
      if (child->count >= kRTreeMinBranches) {
        node->branch[i].rect = NodeCover(child);
      } else {
        auto* e = static_cast<ReinsertList::Entry*>(
            MemoryManager::Alloc(sizeof(ReinsertList::Entry), __FILE__, __LINE__, false));
        e->node = child;
        e->next = reinsert->first;
        reinsert->first = e;
        DisconnectBranch(node, i);
      }
      return false;
    }
    return true;
  }
  for (int32_t i = 0; i < node->count; ++i) {
    if (node->branch[i].data != instance) continue;
    DisconnectBranch(node, i);
    return false;
  }
  return true;
}

bool RTree::Search(const RTreeNode* node, const RTreeRect& rect, Callback callback, void* context) const {
  if (node->IsLeaf()) {
    for (int32_t i = 0; i < node->count; ++i)
      if (RTree_Overlap(rect, node->branch[i].rect) && !callback(node->branch[i].data, context)) return false;
    return true;
  }
  for (int32_t i = 0; i < node->count; ++i)
    if (RTree_Overlap(rect, node->branch[i].rect) && !Search(node->branch[i].child, rect, callback, context))
      return false;
  return true;
}

bool RTree::LineCrossesRect(float x0, float y0, float w, float h, const RTreeRect& rect) {
  const float yLow = std::min(y0, y0 + h), yHigh = std::max(y0, y0 + h);
  if (x0 >= rect.maxX + 1 || x0 + w < rect.minX || yLow >= rect.maxY + 1 || rect.minY > yHigh) return false;
  if (w <= 0) return true;  // vertical: the y range test above decided
  const float xa = std::max(x0, rect.minX), xb = std::min(x0 + w, rect.maxX);
  const float ya = y0 + h * (xa - x0) / w, yb = y0 + h * (xb - x0) / w;
  if (ya < rect.minY && yb < rect.minY) return false;
  if (ya >= rect.maxY + 1 && yb >= rect.maxY + 1) return false;
  return true;
}

bool RTree::SearchLineAt(const RTreeNode* node, float x0, float y0, float w, float h, Callback callback,
                         void* context) const {
  for (int32_t k = 0; k < node->count; ++k) {
    const RTreeBranch& b = node->branch[k];
    if (!LineCrossesRect(x0, y0, w, h, b.rect)) continue;
    if (node->IsLeaf()) {
      if (callback != nullptr && !callback(b.data, context)) return false;
    } else if (!SearchLineAt(b.child, x0, y0, w, h, callback, context)) {
      return false;
    }
  }
  return true;
}

bool RTree::SearchLine(float x1, float y1, float x2, float y2, Callback callback, void* context) const {
  if (root_ == nullptr) return true;
  // Walk from the endpoint with the smaller x so both directions test the same rectangles.
  const bool swap = x1 >= x2;
  const float x0 = swap ? x2 : x1, y0 = swap ? y2 : y1;
  const float w = swap ? x1 - x2 : x2 - x1, h = swap ? y1 - y2 : y2 - y1;
  return SearchLineAt(root_, x0, y0, w, h, callback, context);
}
