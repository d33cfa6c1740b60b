#include "figure.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(FigureTest, BuildsTheListsInOrder) {
  vexa_figure f;
  EXPECT_EQ(f.大厅元素, (vexa_figure::TemplateList{f.大厅对战图标, f.大厅排位赛, f.大厅娱乐模式}));
}

}  // namespace
}  // namespace kelvane
