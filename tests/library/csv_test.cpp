// load_csv: lines, empty lines, quotes and the grid it fills.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/error_fixture.h"
#include "data/Support_CSV.h"
#include "data/data_fixture.h"
#include "library/DS_Grid.h"

namespace {

class CsvTest : public FileAreaTest {
 protected:
  void SetUp() override {
    FileAreaTest::SetUp();
    DsGrid_InstallCsvSink();
  }
  static std::string CellText(CDS_Grid* g, int x, int y) {
    const char* t = RValue_StringText(g->Cell(x, y));
    return t ? t : "<not a string>";
  }
};

TEST_F(CsvTest, LinesQuotesAndEmptyLines) {
  Write(bundle / "table.csv", "a,b\r\n\r\nc,\"d,e\"");
  const int32_t handle = Support_LoadCSV("table.csv");
  ASSERT_GE(handle, 0);
  CDS_Grid* grid = DsGrid_Find(handle);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->m_width, 2);
  EXPECT_EQ(grid->m_height, 2);
  EXPECT_EQ(CellText(grid, 0, 0), "a");
  EXPECT_EQ(CellText(grid, 1, 0), "b");
  EXPECT_EQ(CellText(grid, 0, 1), "c");
  EXPECT_EQ(CellText(grid, 1, 1), "d,e");
  DsGrid_DestroyHandle(handle);
}

TEST_F(CsvTest, QuoteRulesAndRaggedRows) {
  // A doubled quote inside a quoted field is one quote; a stray quote disappears; a long
  // row's extra fields are dropped; a short row keeps the number 0.
  Write(save / "q.csv", "\"x\"\"y\",k,l\nm\"n\nextra,1,2,3\n");
  const int32_t handle = Support_LoadCSV("q.csv");
  ASSERT_GE(handle, 0);
  CDS_Grid* grid = DsGrid_Find(handle);
  EXPECT_EQ(grid->m_width, 3);
  EXPECT_EQ(grid->m_height, 3);
  EXPECT_EQ(CellText(grid, 0, 0), "x\"y");
  EXPECT_EQ(CellText(grid, 0, 1), "mn");
  EXPECT_EQ(RValue_GetKind(grid->Cell(1, 1)), kKindNumber);
  EXPECT_EQ(grid->Cell(1, 1)->val, 0.0);
  EXPECT_EQ(CellText(grid, 2, 2), "2");
  DsGrid_DestroyHandle(handle);
}

TEST_F(CsvTest, MissingEmptyAndNulBytes) {
  EXPECT_EQ(Support_LoadCSV("absent.csv"), -1);
  Write(bundle / "empty.csv", "");
  EXPECT_EQ(Support_LoadCSV("empty.csv"), -1);
  Write(bundle / "breaks.csv", "\r\n\n");
  EXPECT_EQ(Support_LoadCSV("breaks.csv"), -1);
  // A NUL byte inside a line does not start a line of its own.
  Write(bundle / "nul.csv", std::string("a,b\0c\nd,e", 9));
  const int32_t handle = Support_LoadCSV("nul.csv");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DsGrid_Find(handle)->m_height, 2);
  DsGrid_DestroyHandle(handle);
}

TEST_F(CsvTest, SaveAreaWinsOverTheBundle) {
  Write(bundle / "both.csv", "bundle");
  fs::create_directories(save);
  Write(save / "both.csv", "save");
  const int32_t handle = Support_LoadCSV("both.csv");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(CellText(DsGrid_Find(handle), 0, 0), "save");
  DsGrid_DestroyHandle(handle);
}

TEST_F(CsvTest, BuiltinWantsAFileName) {
  testing_core::ResetErrorState();
  RValue result, arg;
  RValue_InitUndefined(&result);
  RValue_InitReal(&arg, 3.0);
  EXPECT_EQ(testing_core::ErrorOf([&] { F_LoadCSV(&result, nullptr, nullptr, 1, &arg); }),
            "load_csv - parameter should be a filename");
  EXPECT_EQ(result.val, -1.0);
  Write(bundle / "one.csv", "z");
  Code_InitString(&arg, "one.csv");
  F_LoadCSV(&result, nullptr, nullptr, 1, &arg);
  EXPECT_GE(result.val, 0.0);
  DsGrid_DestroyHandle(static_cast<int32_t>(result.val));
  RValue_Free(&arg);
  testing_core::ResetErrorState();
  plat::Dialog_SetOps(nullptr);
}

// A size whose byte count would overflow is refused before any grid is made.
TEST_F(CsvTest, GridsNoBlockCanHoldAreRefused) {
  testing_core::ResetErrorState();
  EXPECT_EQ(testing_core::ErrorOf([] { DsGrid_Create(INT32_MAX, INT32_MAX); }),
            "ds_grid size 2147483647 x 2147483647 is too large");
  g_bErrorsSuppressed = true;
  EXPECT_EQ(DsGrid_Create(65536, 65536), -1);
  testing_core::ResetErrorState();
  const int32_t small = DsGrid_Create(2, 3);
  ASSERT_NE(DsGrid_Find(small), nullptr);
  EXPECT_EQ(DsGrid_Find(small)->m_height, 3);
  // w x h x 16 wraps round 64 bits to under 4 GiB for these sides: refused on the cell count.
  EXPECT_EQ(testing_core::ErrorOf([&] { DsGrid_Find(small)->Resize(2147464727, 1610626927); }),
            "ds_grid size 2147464727 x 1610626927 is too large");
  EXPECT_EQ(DsGrid_Find(small)->m_height, 3) << "a refused resize changes nothing";
  DsGrid_DestroyHandle(small);
  plat::Dialog_SetOps(nullptr);
}

}  // namespace
