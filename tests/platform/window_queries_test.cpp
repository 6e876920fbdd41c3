// The window layer's display and clipboard queries on SDL's offscreen driver and the null form:
// the DPI of the display, and clipboard text that reads back as written and empties with "".
#include <gtest/gtest.h>

#include <string>

#include "platform/window.h"

namespace {
namespace window_queries_test {

class WindowQueriesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    plat::Window_SetOps(GetParam() ? &plat::Window_RealOps() : &plat::Window_NullOps());
    if (!plat::Window_Ops().init(true)) GTEST_SKIP() << "no video driver";
    window_ = plat::Window_Ops().create("queries", 64, 48);
    if (window_ == nullptr) GTEST_SKIP() << "no window";
  }
  void TearDown() override {
    if (window_ != nullptr) plat::Window_Ops().destroy(window_);
    plat::Window_SetOps(nullptr);
  }
  plat::PlatWindow* window_ = nullptr;
};

TEST_P(WindowQueriesTest, DpiIsPositiveAndClipboardTextReadsBack) {
  float x = 0, y = 0;
  plat::Window_Ops().displayDPI(window_, &x, &y);
  EXPECT_GT(x, 0.0f);
  EXPECT_GT(y, 0.0f);
  plat::Window_Ops().displayDPI(nullptr, &x, &y);  // no window: the first display
  EXPECT_GT(x, 0.0f);

  plat::Window_Ops().setClipboardText("caf\xc3\xa9");
  std::string text;
  EXPECT_TRUE(plat::Window_Ops().hasClipboardText());
  EXPECT_TRUE(plat::Window_Ops().getClipboardText(&text));
  EXPECT_EQ(text, "caf\xc3\xa9");
  plat::Window_Ops().setClipboardText("");
  EXPECT_FALSE(plat::Window_Ops().getClipboardText(&text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(plat::Window_Ops().hasClipboardText());
}

INSTANTIATE_TEST_SUITE_P(NullAndOffscreen, WindowQueriesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Offscreen" : "Null"; });

}  // namespace window_queries_test
}  // namespace
