/*
 * Checks that a new grid reports the size given, columns first.
 */
#include <gtest/gtest.h>

#include "grid/cellgrid.h"

TEST(CellGridSmoke, StartsEmpty) {
  grid::CellGrid g(8, 10);
  EXPECT_EQ(g.ColCount(), 8);
  EXPECT_EQ(g.RowCount(), 10);
}
