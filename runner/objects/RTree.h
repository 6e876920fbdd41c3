// RTree: the collision tree, an R-tree with the quadratic split over instance bounding boxes in two
// float dimensions, 6 branches per node at most and 2 at least, nodes recycled through a block pool.
//
// Invariants between calls:
// - every node but the root holds 2 to 6 branches; the root holds 0 to 6 and, when it is not a leaf,
//   at least 2;
// - an inner branch's rectangle is the cover of its child's branches; leaves are all at level 0;
// - every node in use came from the pool, and a node on the pool's free list is in no tree.
#pragma once
#include <cstdint>

class CInstance;

struct RTreeRect {
  float minX, minY, maxX, maxY;
};
// Rectangles that only touch overlap.
inline bool RTree_Overlap(const RTreeRect& a, const RTreeRect& b) {
  return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

constexpr int32_t kRTreeMaxBranches = 6;
constexpr int32_t kRTreeMinBranches = 2;

struct RTreeNode;
struct RTreeBranch {
  RTreeRect rect;
  RTreeNode* child;  // inner nodes
  CInstance* data;   // leaves
};
struct RTreeNode {
  int32_t count;  // branches in use
  int32_t level;  // 0 = leaf; -1 fresh from the pool
  RTreeBranch branch[kRTreeMaxBranches];
  bool IsLeaf() const { return level == 0; }
};

// Fixed-size nodes in blocks; freed nodes go to a free list and blocks return only with the pool.
class RTreeNodePool {
 public:
  explicit RTreeNodePool(int32_t blockSize) : blockSize_(blockSize) {}
  ~RTreeNodePool();
  RTreeNodePool(const RTreeNodePool&) = delete;
  RTreeNodePool& operator=(const RTreeNodePool&) = delete;
  RTreeNode* Take();  // count 0, level -1
  void Give(RTreeNode* node);

 private:
  struct Block {
    Block* next;
    RTreeNode nodes[1];  // blockSize_ of them
  };
  int32_t blockSize_;
  Block* blocks_ = nullptr;  // newest first
  int32_t usedInNewest_ = 0;
  RTreeNode* free_ = nullptr;  // linked through each node's first 8 bytes
};

class RTree {
 public:
  // Called per leaf hit; false stops the search.
  using Callback = bool (*)(CInstance* instance, void* context);

  explicit RTree(int32_t blockSize);
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  void Insert(const RTreeRect& rect, CInstance* instance);
  // Removes the leaf branch of the instance, looking only below branches that overlap rect. True when
  // it was not found (nothing changed).
  bool Remove(const RTreeRect& rect, CInstance* instance);
  // Every leaf branch overlapping rect, from node down; false when a callback stopped the search.
  bool Search(const RTreeNode* node, const RTreeRect& rect, Callback callback, void* context) const;
  bool Search(const RTreeRect& rect, Callback callback, void* context) const {
    return Search(root_, rect, callback, context);
  }
  static RTreeRect NodeCover(const RTreeNode* node);
  // Every leaf branch whose rectangle the segment (x1, y1)-(x2, y2) may cross (LineCrossesRect), from
  // the root down; false when a callback stopped the search. The answer is the same for either
  // direction of the segment.
  bool SearchLine(float x1, float y1, float x2, float y2, Callback callback, void* context) const;
  // The segment from (x0, y0) running w >= 0 to the right and h down (h may be negative) against a
  // rectangle; a conservative test that never rejects a rectangle the segment crosses.
  static bool LineCrossesRect(float x0, float y0, float w, float h, const RTreeRect& rect);
  const RTreeNode* Root() const { return root_; }

 private:
  bool InsertAt(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split, int32_t level);
  void InsertRoot(const RTreeBranch& branch, int32_t level);
  bool AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split);
  void Split(RTreeNode* node, const RTreeBranch& branch, RTreeNode** split);
  struct ReinsertList;
  bool SearchLineAt(const RTreeNode* node, float x0, float y0, float w, float h, Callback callback,
                    void* context) const;
  bool RemoveAt(const RTreeRect& rect, CInstance* instance, RTreeNode* node, ReinsertList* reinsert);

  RTreeNodePool pool_;
  RTreeNode* root_;
};
