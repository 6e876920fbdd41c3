// Function_DsGrid: the ds_grid builtins over CDS_Grid, the release-mode routines of
// ds_grid_get and ds_grid_set, and the direct grid accessors of compiled scripts.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Grid.h"
#include "library/DS_GridCells.h"
#include "library/DS_Handles.h"
#include "library/Function_Data_Structures.h"
#include "library/Motion_GridDs.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

// The grid named by argument i, or null after the handle report.
CDS_Grid* GridArg(const RValue* args, int32_t i) { return DsGrid_Checked(Code_GetArgInt32(args, i)); }

// Prints one console line and leaves the refusal itself to the caller, which has to return
// afterwards. The grid must not be null, because its width and height are read for the message; a
// write at [5,2] on a 4 by 3 grid ends in "size is [4,3]".
void ReportOutside(const char* verb, int32_t handle, int32_t x, int32_t y, const CDS_Grid* g) {
  OutputConsole->Output("Grid %d, index out of bounds %s [%d,%d] - size is [%d,%d]\n", handle, verb, x, y, g->m_width,
                        g->m_height);
}

// Chooses what a checked cell write hands back: kPre the cell after the store, kPost the cell
// before it, kPlain nothing. With a cell holding 5 that is set to 6, kPre gives 6 and kPost gives
// 5.
enum class SetForm { kPlain, kPre, kPost };

// Shared body of the three checked writes; the arguments are grid, x, y and the new value. A bad
// handle or a position outside the grid is reported, and then neither the grid nor the result is
// touched.
void CheckedSet(RValue* result, RValue* args, SetForm form) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  CDS_Grid* grid = DsGrid_Checked(handle);
  if (grid == nullptr) return;
  const int32_t x = Code_GetArgInt32(args, 1), y = Code_GetArgInt32(args, 2);
  // The position has to pass here first, since At and Store below are called without a further
  // test in this function.
  if (!grid->Contains(x, y)) {
    ReportOutside("writing", handle, x, y, grid);
    return;
  }
  // The old value has to be copied out before Store runs, because Store replaces what the cell
  // holds.
  if (form == SetForm::kPost) DS_CopyOut(result, grid->At(x, y));
  grid->Store(x, y, &args[3]);
  // Reads the cell back instead of copying args[3], so the result is what the grid now holds.
  if (form == SetForm::kPre) DS_CopyOut(result, grid->At(x, y));
}

// Arguments 1 to 4 are the region's corners as integers and argument 5 is the operand, passed by
// address. The operation code selects set, add or multiply, so one body serves three builtins. A
// bad handle ends the call after its report.
void RegionOp(RValue* args, int32_t operation) {
  if (CDS_Grid* g = GridArg(args, 0))
    g->RegionOp(operation, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
                Code_GetArgInt32(args, 4), &args[5]);
}

// The three numbers that describe the disk stay reals, so a fraction such as 2.5 reaches CDS_Grid
// unrounded. A disk needs one number fewer than a region, which puts the operand at args[4]
// instead of args[5].
void DiskOp(RValue* args, int32_t operation) {
  if (CDS_Grid* g = GridArg(args, 0))
    g->DiskOp(operation, Code_GetArgReal(args, 1), Code_GetArgReal(args, 2), Code_GetArgReal(args, 3), &args[4]);
}

// Argument 0 is the grid written to and argument 1 the grid read from. Both handles are resolved
// before anything changes, and a bad destination returns before the source is looked up. The six
// integers that follow are passed on in the script's order.
void GridRegionOp(RValue* args, int32_t operation) {
  CDS_Grid* g = GridArg(args, 0);
  if (g == nullptr) return;
  CDS_Grid* source = GridArg(args, 1);
  if (source == nullptr) return;
  g->GridRegionOp(operation, source, Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3), Code_GetArgInt32(args, 4),
                  Code_GetArgInt32(args, 5), Code_GetArgInt32(args, 6), Code_GetArgInt32(args, 7));
}

using RegionStat = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
using DiskStat = void (CDS_Grid::*)(RValue*, double, double, double);
using RegionSearch = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*);
using DiskSearch = void (CDS_Grid::*)(RValue*, double, double, double, const RValue*);

// An empty region or disk leaves the real 0.
void Stat(RValue* result, RValue* args, RegionStat fn) {
  // Written before the handle is looked up, so a bad handle also gives 0 and the result is a
  // number on either path.
  SetReal(result, 0.0);
  if (CDS_Grid* g = GridArg(args, 0))
    (g->*fn)(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
             Code_GetArgInt32(args, 4));
}
// Overload for disks. The type of the member pointer picks it: a routine taking three doubles
// matches DiskStat and nothing else, so the arguments are then read as reals instead of integers.
void Stat(RValue* result, RValue* args, DiskStat fn) {
  SetReal(result, 0.0);
  if (CDS_Grid* g = GridArg(args, 0))
    (g->*fn)(result, Code_GetArgReal(args, 1), Code_GetArgReal(args, 2), Code_GetArgReal(args, 3));
}
// Region search: four integer corners, then the value looked for at args[5]. Unlike Stat it writes
// no default, so after a bad handle the result stays as the caller set it.
void Find(RValue* result, RValue* args, RegionSearch fn) {
  if (CDS_Grid* g = GridArg(args, 0))
    (g->*fn)(result, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
             Code_GetArgInt32(args, 4), &args[5]);
}
// Disk search: three reals, then the value looked for at args[4]. The overload is chosen by the
// member pointer's type, as with Stat.
void Find(RValue* result, RValue* args, DiskSearch fn) {
  if (CDS_Grid* g = GridArg(args, 0))
    (g->*fn)(result, Code_GetArgReal(args, 1), Code_GetArgReal(args, 2), Code_GetArgReal(args, 3), &args[4]);
}

// The release-mode accessors still refuse a handle or position outside the table or grid:
// a comparison each, and no memory outside a grid is ever read or written.
// Scripts keep records in columns and walk them along x, one field (row) at a time: a record's
// fields lie a row apart, so each field is a stream of its own that the processor does not follow
// across calls. The cells two cache lines on along the row are asked for ahead of their turn (a
// prefetch past the grid's end is harmless).
constexpr int kPrefetchCellsAhead = 8;
// The read or write hint of __builtin_prefetch must be a compile-time constant, hence two calls in
// a branch instead of passing forWrite through. For the cell at x = 3 the request goes out for the
// one at x = 11 on the same row.
inline void PrefetchAlongRow(const RValue* cell, bool forWrite) {
  if (forWrite)
    __builtin_prefetch(cell + kPrefetchCellsAhead, 1);
  else
    __builtin_prefetch(cell + kPrefetchCellsAhead, 0);
}

// Returns the grid, not the cell, once both the handle and the position have passed; null stands
// for either failure. It reports nothing, so callers can't tell a dead handle from a position
// outside the grid.
CDS_Grid* FastCell(int32_t handle, int32_t x, int32_t y) {
  CDS_Grid* grid = DsGrid_Find(handle);
  return (grid != nullptr && grid->Contains(x, y)) ? grid : nullptr;
}

}  // namespace

// ---- whole grids ----

void F_DsGridCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The new grid's handle goes back to the script as a real; the other builtins turn it into an
  // int32 again when they read their arguments.
  SetReal(result, DsGrid_Create(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1)));
}

// The handle goes straight to DsGrid_DestroyHandle without being resolved here, so this function
// does no checking or reporting of its own.
void F_DsGridDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  DsGrid_DestroyHandle(Code_GetArgInt32(args, 0));
}

// The destination comes first and the source second. Both must be live before Assign runs, so a
// bad source handle leaves the destination as it was.
void F_DsGridCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Grid* destination = GridArg(args, 0);
  if (destination == nullptr) return;
  CDS_Grid* source = GridArg(args, 1);
  if (source == nullptr) return;
  destination->Assign(source);
}

void F_DsGridResize(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->Resize(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

// The 0 is written first so that a bad handle reads as a width of 0 instead of leaving the result
// unset.
void F_DsGridWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_width);
}

void F_DsGridHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_height);
}

// The fill value is passed by address as an RValue, so it is not limited to numbers at this point.
void F_DsGridClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->Clear(&args[1]);
}

void F_DsGridShuffle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->Shuffle();
}

// The third argument becomes a direction sign for Sort: true gives 1 and false gives -1. Sorting
// on column 2 with false therefore calls Sort(2, -1).
void F_DsGridSort(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->Sort(Code_GetArgInt32(args, 1), Code_GetArgBool(args, 2) ? 1 : -1);
}

void F_DsGridWrite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (g == nullptr) return;
  // The text belongs to this function, which must release it through MemoryManager, and only after
  // the result has been set from it.
  char* text = g->WriteToString();
  Code_SetString(result, text);
  MemoryManager::Free(text);
}

void F_DsGridRead(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (g == nullptr) return;
  const char* text = Code_GetArgString(args, 1);
  // The argument count is tested first, so args[2] is not read when the script passed two
  // arguments. The legacy form is taken only for a third argument above 0.
  const bool legacy = argc > 2 && Code_GetArgInt32(args, 2) > 0;
  // Without a text the grid keeps its present contents.
  if (text != nullptr) g->ReadFromString(text, legacy);
}

namespace {
// A handle read as a real and truncated; values no int32 holds name no grid.
int32_t TruncatedHandle(const RValue* args, int32_t i) {
  // The range test comes before the cast because converting a double that int32 can't hold is
  // undefined in C++. The bounds allow for truncation: 2147483647.9 passes and becomes 2147483647,
  // while 2147483648.0 gives -1. NaN fails both comparisons and gives -1 as well.
  const double v = Code_GetArgReal(args, i);
  return v > -2147483649.0 && v < 2147483648.0 ? int32_t(v) : -1;
}
}  // namespace

// ds_grid_to_mp_grid(grid, mp_grid [, function]): the errors are MPGrid_FromDsGrid's own.
void F_DsGridToMPGrid(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // The script names the ds_grid first, while MPGrid_FromDsGrid below takes the mp_grid first;
  // keep the two apart when changing this call.
  const int32_t ds = TruncatedHandle(args, 0);
  const int32_t mp = TruncatedHandle(args, 1);
  // Null is a legal value here when the script gave no function, so the next line has to look at
  // argc as well to tell that case from an argument that could not be read.
  const RValue* function = argc > 2 ? Code_GetArgCallable(args, 2, self, other) : nullptr;
  if (argc > 2 && function == nullptr) return;  // the reader reported the argument
  MPGrid_FromDsGrid(mp, ds, function, reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other));
}

// ---- single cells ----

void F_DsGridGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Shares DsGrid_Get with compiled scripts, so a bad handle or position gives undefined, and
  // whether it is also reported depends on g_DsGridChecks.
  DsGrid_Get(result, Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2));
}

// The plain form leaves the result untouched, even when the store succeeds.
void F_DsGridSet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CheckedSet(result, args, SetForm::kPlain);
}
// Gives the cell's value after the store, as a prefix increment would.
void F_DsGridSetPre(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CheckedSet(result, args, SetForm::kPre);
}
// Gives the value the cell held before the store, as a postfix increment would.
void F_DsGridSetPost(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  CheckedSet(result, args, SetForm::kPost);
}

// The position is not tested here: CellOp receives the handle and the raw coordinates and deals
// with the range itself. That is why the handle is kept in a variable next to the grid pointer.
void F_DsGridAdd(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  if (CDS_Grid* g = DsGrid_Checked(handle))
    g->CellOp(kDsCellAdd, handle, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &args[3]);
}

void F_DsGridMultiply(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t handle = Code_GetArgInt32(args, 0);
  if (CDS_Grid* g = DsGrid_Checked(handle))
    g->CellOp(kDsCellMultiply, handle, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &args[3]);
}

// Release-mode read. A dead handle or a position outside the grid leaves the result untouched and
// prints nothing, where DsGrid_Get would write undefined.
void F_DsGridGetFast(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t x = Code_GetArgInt32(args, 1), y = Code_GetArgInt32(args, 2);
  if (CDS_Grid* g = FastCell(Code_GetArgInt32(args, 0), x, y)) DS_CopyOut(result, g->At(x, y));
}

// Release-mode write. A refused handle or position simply drops the value, with no report.
void F_DsGridSetFast(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t x = Code_GetArgInt32(args, 1), y = Code_GetArgInt32(args, 2);
  if (CDS_Grid* g = FastCell(Code_GetArgInt32(args, 0), x, y)) g->Store(x, y, &args[3]);
}

// ---- regions, disks and grid regions ----

void F_DsGridSetRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { RegionOp(args, kDsCellSet); }
void F_DsGridAddRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { RegionOp(args, kDsCellAdd); }
void F_DsGridMultiplyRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  RegionOp(args, kDsCellMultiply);
}
// The disk builtins differ from the region ones only in the wrapper they call, which reads real
// instead of integer coordinates.
void F_DsGridSetDisk(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { DiskOp(args, kDsCellSet); }
void F_DsGridAddDisk(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { DiskOp(args, kDsCellAdd); }
void F_DsGridMultiplyDisk(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { DiskOp(args, kDsCellMultiply); }
// Here the new values come from a second grid instead of from one operand, so the arguments hold
// two handles and no value.
void F_DsGridSetGridRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GridRegionOp(args, kDsCellSet); }
void F_DsGridAddGridRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GridRegionOp(args, kDsCellAdd); }
void F_DsGridMultiplyGridRegion(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  GridRegionOp(args, kDsCellMultiply);
}

// ---- statistics and searches ----

void F_DsGridGetSum(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetSum); }
void F_DsGridGetMax(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetMax); }
void F_DsGridGetMin(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetMin); }
void F_DsGridGetMean(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetMean); }
void F_DsGridGetDiskSum(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetDiskSum); }
void F_DsGridGetDiskMax(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetDiskMax); }
void F_DsGridGetDiskMin(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Stat(r, a, &CDS_Grid::GetDiskMin); }
void F_DsGridGetDiskMean(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  Stat(r, a, &CDS_Grid::GetDiskMean);
}
// The three region searches and the three disk searches go through Find, so a bad handle gives
// them no default result, unlike the statistics above.
void F_DsGridValueExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  Find(r, a, &CDS_Grid::ValueExists);
}
void F_DsGridValueX(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Find(r, a, &CDS_Grid::ValueX); }
void F_DsGridValueY(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Find(r, a, &CDS_Grid::ValueY); }
void F_DsGridValueDiskExists(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
  Find(r, a, &CDS_Grid::ValueDiskExists);
}
void F_DsGridValueDiskX(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Find(r, a, &CDS_Grid::ValueDiskX); }
void F_DsGridValueDiskY(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { Find(r, a, &CDS_Grid::ValueDiskY); }

// ---- number entries ----

namespace {
using ds_grid_numbers::Int32Of;
}  // namespace

// Release mode drops this entry (see InitDSFastFunctions): its calls then reach the unchecked routine.
void F_DsGridSetNumbers(RValue*, CInstance*, CInstance*, double grid, double x, double y, double value) {
  // The number entry receives its arguments as plain doubles, so Int32Of does the conversion that
  // Code_GetArgInt32 does for the RValue form.
  const int32_t handle = Int32Of(grid);
  CDS_Grid* g = DsGrid_Checked(handle);
  if (g == nullptr) return;
  const int32_t cx = Int32Of(x), cy = Int32Of(y);
  // Same order of checks and same message as CheckedSet, so a script sees the same report
  // whichever entry its call took.
  if (!g->Contains(cx, cy)) {
    ReportOutside("writing", handle, cx, cy, g);
    return;
  }
  // Store takes an RValue, so the double is wrapped in a local one. It holds a plain real, which
  // owns no memory, so nothing has to be freed afterwards.
  RValue v;
  RValue_InitReal(&v, value);
  g->Store(cx, cy, &v);
}

// The operation is a template argument, so each one is a function of its own with a plain address
// and no operation code to pass at run time. The work is done in DsGrid_RegionNumbers; self and
// other are not used.
template <int32_t Operation>
void F_DsGridRegionNumbers(RValue* result, CInstance*, CInstance*, double grid, double x1, double y1, double x2,
                           double y2, double value) {
  DsGrid_RegionNumbers<Operation>(result, grid, x1, y1, x2, y2, value);
}
// The template's body is in this source file, so another file can link only to the forms
// instantiated here. A further operation needs its own line.
template void F_DsGridRegionNumbers<kDsCellSet>(RValue*, CInstance*, CInstance*, double, double, double, double,
                                                double, double);
template void F_DsGridRegionNumbers<kDsCellAdd>(RValue*, CInstance*, CInstance*, double, double, double, double,
                                                double, double);
template void F_DsGridRegionNumbers<kDsCellMultiply>(RValue*, CInstance*, CInstance*, double, double, double, double,
                                                     double, double);

// Takes the destination grid, then the source grid, then four region numbers and the two position
// numbers, the same order as the RValue form reads them.
template <int32_t Operation>
void F_DsGridGridRegionNumbers(RValue* result, CInstance*, CInstance*, double grid, double source, double x1,
                               double y1, double x2, double y2, double xpos, double ypos) {
  DsGrid_GridRegionNumbers<Operation>(result, grid, source, x1, y1, x2, y2, xpos, ypos);
}
template void F_DsGridGridRegionNumbers<kDsCellSet>(RValue*, CInstance*, CInstance*, double, double, double, double,
                                                    double, double, double, double);
template void F_DsGridGridRegionNumbers<kDsCellAdd>(RValue*, CInstance*, CInstance*, double, double, double, double,
                                                    double, double, double, double);
template void F_DsGridGridRegionNumbers<kDsCellMultiply>(RValue*, CInstance*, CInstance*, double, double, double,
                                                         double, double, double, double, double);

// Statistic is a compile-time selector handed on to DsGrid_StatNumbers; the forms 0, 1 and 2 are
// instantiated further down.
template <int32_t Statistic>
void F_DsGridStatNumbers(RValue* result, CInstance*, CInstance*, double grid, double x1, double y1, double x2,
                         double y2) {
  DsGrid_StatNumbers<Statistic>(result, grid, x1, y1, x2, y2);
}
// Side 0 gives the width and any other value the height; only 0 and 1 are instantiated. As in the
// RValue forms, 0 is written first, so a bad handle gives 0.
template <int32_t Side>
void F_DsGridSizeNumbers(RValue* result, CInstance*, CInstance*, double grid) {
  SetReal(result, 0.0);
  if (CDS_Grid* g = DsGrid_Checked(Int32Of(grid))) SetReal(result, Side == 0 ? g->m_width : g->m_height);
}
template void F_DsGridSizeNumbers<0>(RValue*, CInstance*, CInstance*, double);
template void F_DsGridSizeNumbers<1>(RValue*, CInstance*, CInstance*, double);

template void F_DsGridStatNumbers<0>(RValue*, CInstance*, CInstance*, double, double, double, double, double);
template void F_DsGridStatNumbers<1>(RValue*, CInstance*, CInstance*, double, double, double, double, double);
template void F_DsGridStatNumbers<2>(RValue*, CInstance*, CInstance*, double, double, double, double, double);

// ---- release mode ----

void InitDSFastFunctions(bool checks) {
  // DsGrid_Get and DsGrid_Set read this flag on each refused access, so it governs the reports of
  // compiled scripts as well as the choice of routines below.
  g_DsGridChecks = checks;
  // The replacement drops the number entry; the checked routine takes it back.
  const int32_t set = Function_ReplaceRoutine("ds_grid_set", checks ? F_DsGridSet : F_DsGridSetFast);
  // A negative index means there is no record to fill in, and using it would index outside
  // g_BuiltinRecords. This has to follow the replacement, which clears the number entry.
  if (checks && set >= 0) {
    // Four matches the doubles that F_DsGridSetNumbers takes: grid, x, y and value. The count and
    // the routine must be changed together.
    g_BuiltinRecords[set].numberCount = 4;
    // The table stores number routines under one generic pointer type; a caller has to cast back
    // to the real signature before calling.
    g_BuiltinRecords[set].numberRoutine = reinterpret_cast<void (*)()>(&F_DsGridSetNumbers);
  }
  // No number entry is put back for the read, in either mode.
  Function_ReplaceRoutine("ds_grid_get", checks ? F_DsGridGet : F_DsGridGetFast);
}

// ---- direct access of compiled scripts ----

RValue* DsGrid_Get(RValue* result, int32_t grid, int32_t x, int32_t y) {
  // Uses the silent lookup, so that the flag below alone decides whether a dead handle is
  // reported.
  CDS_Grid* g = DsGrid_Find(grid);
  if (g == nullptr) {
    // Release mode takes the handle as valid; a dead one still reads nothing.
    if (g_DsGridChecks) DS_ReportBadHandle();
    SetUndefined(result);
    return result;
  }
  // The position is tested in both modes; turning the checks off removes the report and not the
  // refusal.
  if (!g->Contains(x, y)) {
    if (g_DsGridChecks) ReportOutside("reading", grid, x, y, g);
    SetUndefined(result);
    return result;
  }
  const RValue* cell = g->At(x, y);
  // Issued before the copy so that the request for the later cell is already under way while this
  // one is read.
  PrefetchAlongRow(cell, false);
  DS_CopyOut(result, cell);
  // Returns its own result pointer on each path, so compiled code can use the call directly as an
  // operand.
  return result;
}

// Write counterpart of DsGrid_Get: a dead handle or a position outside the grid drops the value,
// with a report only while the checks are on.
void DsGrid_Set(int32_t grid, int32_t x, int32_t y, const RValue* value) {
  CDS_Grid* g = DsGrid_Find(grid);
  if (g == nullptr) {
    if (g_DsGridChecks) DS_ReportBadHandle();
    return;
  }
  if (!g->Contains(x, y)) {
    if (g_DsGridChecks) ReportOutside("writing", grid, x, y, g);
    return;
  }
  // At is reached only after Contains has passed. The hint is for writing, since a script filling
  // a row will store to the later cell too.
  PrefetchAlongRow(g->At(x, y), true);
  g->Store(x, y, value);
}
