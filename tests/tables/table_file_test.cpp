#include "table_file.h"

#include <gtest/gtest.h>

namespace tables {
namespace {
TEST(NumberFormat, Placeholder) { EXPECT_EQ(format_number(10), "10"); }
}  // namespace
}  // namespace tables
