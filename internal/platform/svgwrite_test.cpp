#include "internal/platform/svgwrite.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

TEST(SvgRootStart, ViewBoxPlacesAndTwoPlaceSize) {
  std::string out = "x";
  AppendSvgRootStart(out, -1, 0.5, 210.125, 297.0004, 4);
  EXPECT_EQ(out,
            "x<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1.0000 0.5000 210.1250 "
            "297.0004\" width=\"210.12\" height=\"297.00\">\n");
}

}  // namespace
}  // namespace quorvel::platform
