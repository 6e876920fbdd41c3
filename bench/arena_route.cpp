// One route replanning of an arena enemy (its Alarm 0: mp_grid_path on the controller's 80 x 45
// grid of 8-pixel cells, then the shortening's swept-box line tests against the sight blockers)
// against `RouteByHand`: a plain breadth-first search over a byte array of the same grid with the
// same moves, and the same four line tests per waypoint against the walls' boxes in a plain array
// (goal: at most 3x). Two routes: around a pillar, and across the arena from corner to corner.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "arena_game.h"
#include "objects/Event_Class.h"
#include "ratio_reporter.h"

namespace {

using arena_game::Call;
using script::Builtin;
using script::Member;

QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(alarm);
QVL_VARIABLE(path);
QVL_VARIABLE(bbox_left);
QVL_VARIABLE(bbox_top);
QVL_VARIABLE(bbox_right);
QVL_VARIABLE(bbox_bottom);

struct Route {
  double ex, ey, px, py;
};
// Around the pillar at (160, 96)..(191, 127); from the top-left corner to the bottom-right one.
constexpr Route kRoutes[] = {{176, 72, 176, 150}, {28, 28, 610, 330}};

constexpr int32_t kColumns = 80, kRows = 45, kCell = 8;
// The enemy's box around its position: spr_enemy's origin (8, 8) and size 16 x 16.
constexpr double kOriginX = 8, kOriginY = 8, kWidth = 16, kHeight = 16;

struct Box {
  double left, top, right, bottom;
};

// The hand-written world: the walls' boxes and the grid marked from them, as the controller marks it.
std::vector<Box> g_walls;
std::vector<uint8_t> g_blocked;  // column-major, 1 for a blocked cell

CInstance* g_enemy = nullptr;

bool Prepare() {
  if (!arena_game::Start()) return false;
  Builtin(arena_game::Find(arena::kObjGame), var_alarm)[0] = -1;
  const int32_t n = Call("instance_number", {arena::kObjSightBlocker}).ToInt32();
  g_blocked.assign(size_t(kColumns) * kRows, 0);
  for (int32_t i = 0; i < n; ++i) {
    CInstance* wall = arena_game::Find(arena::kObjSightBlocker, i);
    const Box b{Builtin(wall, var_bbox_left).Get().Real(), Builtin(wall, var_bbox_top).Get().Real(),
                Builtin(wall, var_bbox_right).Get().Real(), Builtin(wall, var_bbox_bottom).Get().Real()};
    g_walls.push_back(b);
    // The cells the box overlaps.
    for (int32_t c = int32_t(b.left) / kCell; c < int32_t(std::ceil(b.right / kCell)) && c < kColumns; ++c)
      for (int32_t r = int32_t(b.top) / kCell; r < int32_t(std::ceil(b.bottom / kCell)) && r < kRows; ++r)
        g_blocked[size_t(c) * kRows + r] = 1;
  }
  const int32_t id = Call("instance_create_layer", {100, 100, arena::kLayerInstances, arena::kObjEnemy}).ToInt32();
  g_enemy = Instance_FindById(id);
  Builtin(g_enemy, var_alarm)[0] = -1;
  return g_enemy != nullptr;
}
bool Started() {
  static const bool started = Prepare();
  return started;
}

void Place(const Route& r) {
  CInstance* player = arena_game::Find(arena::kObjPlayer);
  Builtin(player, var_x) = r.px;
  Builtin(player, var_y) = r.py;
  Builtin(g_enemy, var_x) = r.ex;
  Builtin(g_enemy, var_y) = r.ey;
}

void BM_Replan(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the arena did not start");
    return;
  }
  Place(kRoutes[state.range(0)]);
  for (auto _ : state) Event_Perform(g_enemy, g_enemy, kEventAlarm, 0);
  state.counters["points"] = Call("path_get_number", {Member(g_enemy, var_path)}).Real();
}
BENCHMARK(BM_Replan)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Whether the segment meets the box (edges included): clipped against the box's slabs.
bool SegmentMeetsBox(double x1, double y1, double x2, double y2, const Box& b) {
  if (std::max(x1, x2) < b.left || std::min(x1, x2) > b.right || std::max(y1, y2) < b.top || std::min(y1, y2) > b.bottom)
    return false;
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - b.left, b.right - x1, y1 - b.top, b.bottom - y1};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}
bool LineHitsWall(double x1, double y1, double x2, double y2) {
  for (const Box& b : g_walls)
    if (SegmentMeetsBox(x1, y1, x2, y2, b)) return true;
  return false;
}

// The breadth-first search with the grid's moves (diagonals only past two free side cells), the
// route from the goal's labels back to the start, and the shortening.
size_t RouteByHand(const Route& r, std::vector<int32_t>& label, std::vector<int32_t>& queue,
                   std::vector<std::pair<double, double>>& points) {
  const int32_t s = int32_t(r.ex) / kCell * kRows + int32_t(r.ey) / kCell;
  const int32_t g = int32_t(r.px) / kCell * kRows + int32_t(r.py) / kCell;
  std::fill(label.begin(), label.end(), 0);
  for (size_t i = 0; i < label.size(); ++i)
    if (g_blocked[i]) label[i] = -1;
  size_t head = 0;
  queue.clear();
  label[s] = 1;
  queue.push_back(s);
  while (head < queue.size()) {
    const int32_t k = queue[head++];
    if (k == g) break;
    const int32_t c = k / kRows, row = k % kRows, v = label[k] + 1;
    const bool left = c > 0 && label[k - kRows] == 0, right = c < kColumns - 1 && label[k + kRows] == 0;
    const bool up = row > 0 && label[k - 1] == 0, down = row < kRows - 1 && label[k + 1] == 0;
    const auto visit = [&](bool ok, int32_t n) {
      if (ok && label[n] == 0) {
        label[n] = v;
        queue.push_back(n);
      }
    };
    visit(left, k - kRows);
    visit(right, k + kRows);
    visit(up, k - 1);
    visit(down, k + 1);
    visit(down && left, k - kRows + 1);
    visit(up && left, k - kRows - 1);
    visit(down && right, k + kRows + 1);
    visit(up && right, k + kRows - 1);
  }
  points.clear();
  points.emplace_back(r.px, r.py);
  // Back from the goal through the labels, the sides first, then the diagonals past two open sides.
  for (int32_t k = g; k != s;) {
    const int32_t c = k / kRows, row = k % kRows, want = label[k] - 1;
    const bool hasLeft = c > 0, hasRight = c < kColumns - 1, hasUp = row > 0, hasDown = row < kRows - 1;
    const auto holds = [&](bool inside, int32_t n) { return inside && label[n] == want; };
    const auto open = [&](bool inside, int32_t n) { return inside && label[n] >= 0; };
    int32_t next = -1;
    if (holds(hasLeft, k - kRows)) next = k - kRows;
    else if (holds(hasRight, k + kRows)) next = k + kRows;
    else if (holds(hasUp, k - 1)) next = k - 1;
    else if (holds(hasDown, k + 1)) next = k + 1;
    else {
      const bool l = open(hasLeft, k - kRows), rt = open(hasRight, k + kRows), u = open(hasUp, k - 1),
                 d = open(hasDown, k + 1);
      if (l && d && holds(true, k - kRows + 1)) next = k - kRows + 1;
      else if (rt && d && holds(true, k + kRows + 1)) next = k + kRows + 1;
      else if (l && u && holds(true, k - kRows - 1)) next = k - kRows - 1;
      else if (rt && u && holds(true, k + kRows - 1)) next = k + kRows - 1;
    }
    if (next < 0) break;
    k = next;
    if (k != s) points.emplace_back(k / kRows * kCell + kCell / 2.0, k % kRows * kCell + kCell / 2.0);
  }
  points.emplace_back(r.ex, r.ey);
  std::reverse(points.begin(), points.end());
  const double ox = r.ex - kOriginX, oy = r.ey - kOriginY;
  size_t i = 0;
  while (i + 2 < points.size()) {
    const double tx = points[i + 2].first - kOriginX, ty = points[i + 2].second - kOriginY;
    const bool blocked = LineHitsWall(ox, oy, tx, ty) || LineHitsWall(ox + kWidth, oy, tx + kWidth, ty) ||
                         LineHitsWall(ox, oy + kHeight, tx, ty + kHeight) ||
                         LineHitsWall(ox + kWidth, oy + kHeight, tx + kWidth, ty + kHeight);
    if (!blocked) points.erase(points.begin() + std::ptrdiff_t(i + 1));
    else ++i;
  }
  return points.size();
}

void BM_RouteByHand(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the arena did not start");
    return;
  }
  std::vector<int32_t> label(size_t(kColumns) * kRows), queue;
  std::vector<std::pair<double, double>> points;
  size_t n = 0;
  for (auto _ : state) {
    n = RouteByHand(kRoutes[state.range(0)], label, queue, points);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["points"] = double(n);
}
BENCHMARK(BM_RouteByHand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* route : {"0", "1"})
    if (const auto ratio = reporter.Ratio(std::string("BM_Replan/") + route, std::string("BM_RouteByHand/") + route))
      PrintRatio(std::string("replanning / RouteByHand, ") + (*route == '0' ? "around a pillar" : "across the arena"),
                 *ratio, 3);
  benchmark::Shutdown();
  return 0;
}
