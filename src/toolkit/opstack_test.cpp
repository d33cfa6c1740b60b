#include "opstack.h"

#include <gtest/gtest.h>

namespace tapforge {
namespace {

std::string 内层() {
  OP_SCOPE();
  return fun_name(1) + "|" + fun_name(2) + "|" + funs_name() + "|" + funs_name(2);
}

std::string 外层() {
  OP_SCOPE();
  return 内层();
}

TEST(OpStackTest, NamesTheRunningOperationItsCallerAndTheChain) {
  EXPECT_EQ(外层(), "内层|外层|外层.内层|外层");
  EXPECT_EQ(fun_name(1), "");
  EXPECT_EQ(funs_name(), "");
}

}  // namespace
}  // namespace tapforge
