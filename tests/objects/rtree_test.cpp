// The collision tree's R-tree on its own: splits, removal with reinsertion, root collapse, and a
// seeded random workload checked against a plain list after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "objects/RTree.h"

namespace {

CInstance* Item(intptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

std::set<CInstance*> Found(const RTree& tree, const RTreeRect& r) {
  std::set<CInstance*> out;
  tree.Search(r, [](CInstance* i, void* c) { return static_cast<std::set<CInstance*>*>(c)->insert(i).second; }, &out);
  return out;
}

// Checks the invariants of the header from node down; returns the leaf count.
int32_t Check(const RTreeNode* node, bool root, int32_t* leafLevel) {
  EXPECT_LE(node->count, kRTreeMaxBranches);
  if (!root) {
    EXPECT_GE(node->count, kRTreeMinBranches);
  }
  if (root && !node->IsLeaf()) {
    EXPECT_GE(node->count, 2);
  }
  if (node->IsLeaf()) return node->count;
  int32_t leaves = 0;
  for (int32_t i = 0; i < node->count; ++i) {
    const RTreeNode* child = node->branch[i].child;
    EXPECT_EQ(child->level, node->level - 1);
    const RTreeRect cover = RTree::NodeCover(child);
    const RTreeRect& r = node->branch[i].rect;
    EXPECT_TRUE(r.minX == cover.minX && r.minY == cover.minY && r.maxX == cover.maxX && r.maxY == cover.maxY)
        << "an inner rectangle is its child's cover";
    leaves += Check(child, false, leafLevel);
  }
  return leaves;
}

TEST(RTreeTest, SplitRemovalReinsertionAndRootCollapse) {
  RTree tree(4);  // small blocks: the pool grows several times
  for (intptr_t i = 0; i < 6; ++i) tree.Insert({float(i * 10), 0, float(i * 10 + 5), 5}, Item(i + 1));
  EXPECT_TRUE(tree.Root()->IsLeaf());
  tree.Insert({70, 0, 75, 5}, Item(7));
  ASSERT_EQ(tree.Root()->level, 1) << "the seventh rectangle splits the root";
  ASSERT_EQ(tree.Root()->count, 2);
  int32_t level = 0;
  EXPECT_EQ(Check(tree.Root(), true, &level), 7);

  // Identical rectangles for different instances are both found; touching counts as overlap.
  tree.Insert({70, 0, 75, 5}, Item(8));
  EXPECT_EQ(Found(tree, {75, 5, 80, 9}), (std::set<CInstance*>{Item(7), Item(8)}));

  // A rectangle that misses the stored one finds nothing and changes nothing.
  EXPECT_TRUE(tree.Remove({500, 500, 501, 501}, Item(1)));
  EXPECT_EQ(Found(tree, {-1000, -1000, 1000, 1000}).size(), 8u);

  // Emptying one leaf below the minimum moves its last branch to the other leaf; the root, left with
  // one child, is replaced by it.
  std::set<CInstance*> all = Found(tree, {-1000, -1000, 1000, 1000});
  for (intptr_t i = 1; i <= 6; ++i) {
    EXPECT_FALSE(tree.Remove({-1000, -1000, 1000, 1000}, Item(i)));
    all.erase(Item(i));
    EXPECT_EQ(Found(tree, {-1000, -1000, 1000, 1000}), all);
    EXPECT_EQ(Check(tree.Root(), true, &level), int32_t(all.size()));
  }
  EXPECT_TRUE(tree.Root()->IsLeaf());
  EXPECT_EQ(tree.Root()->count, 2);
}

TEST(RTreeTest, SeededRandomWorkloadMatchesAList) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> pos(0, 1000), size(0, 40);
  RTree tree(1024);
  std::map<CInstance*, RTreeRect> live;
  intptr_t next = 1;
  for (int32_t step = 0; step < 4000; ++step) {
    const int32_t op = int32_t(rng() % 10);
    if (op < 5 || live.size() < 10) {
      const float x = pos(rng), y = pos(rng);
      const RTreeRect r{x, y, x + size(rng), y + size(rng)};
      tree.Insert(r, Item(next));
      live[Item(next++)] = r;
    } else if (op < 8) {
      auto it = std::next(live.begin(), long(rng() % live.size()));
      EXPECT_FALSE(tree.Remove(it->second, it->first));
      live.erase(it);
    } else {
      // A move: out under the old box, in under the new one.
      auto it = std::next(live.begin(), long(rng() % live.size()));
      EXPECT_FALSE(tree.Remove(it->second, it->first));
      const float x = pos(rng), y = pos(rng);
      it->second = RTreeRect{x, y, x + size(rng), y + size(rng)};
      tree.Insert(it->second, it->first);
    }
    const float qx = pos(rng), qy = pos(rng);
    const RTreeRect q{qx, qy, qx + size(rng) * 3, qy + size(rng) * 3};
    std::set<CInstance*> expected;
    for (const auto& [item, r] : live)
      if (RTree_Overlap(q, r)) expected.insert(item);
    ASSERT_EQ(Found(tree, q), expected) << "step " << step;
  }
  int32_t level = 0;
  EXPECT_EQ(Check(tree.Root(), true, &level), int32_t(live.size()));
  // A callback that returns false stops the search.
  int32_t calls = 0;
  EXPECT_FALSE(tree.Search({0, 0, 1000, 1000}, [](CInstance*, void* c) { return ++*static_cast<int32_t*>(c) < 3; },
                           &calls));
  EXPECT_EQ(calls, 3);
}

}  // namespace
