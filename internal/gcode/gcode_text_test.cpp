#include "internal/gcode/gcode_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace quorvel::gcode {
namespace {

std::string Put(double v) {
  char buf[400];
  return std::string(buf, PutFixed4(buf, v));
}

std::string PutInt(std::uint64_t v) {
  char buf[24];
  return std::string(buf, PutUInt(buf, v));
}

// The buffer forms write exactly what the string forms and the standard formatters write.
TEST(GcodeText, BufferFormsWriteAsTheStringForms) {
  std::vector<double> values = {0.0, -0.0, 1.0, 9.99995, 0.00005, 0.00015, 1.23455, 12.34565,
                                0.49995, 99.99995, 999.99995, 9999.99995, 999999.99995, 1e6,
                                1e6 - 1e-4, 123456.7891, 5e-324, 1e-10, 300.0, 254.0 / 25.4,
                                -1.5, -0.00004, -123.45678, 1e300,
                                std::numeric_limits<double>::max()};
  // Values a hair either side of ties at every magnitude.
  for (double scale : {1.0, 10.0, 1000.0, 100000.0}) {
    for (int k : {1, 3, 7, 12345}) {
      const double tie = (k + 0.5) / 1e4 * scale;
      for (double d : {0.0, 1e-12, -1e-12, 1e-9, -1e-9}) values.push_back(tie + d * scale);
    }
  }
  std::mt19937_64 rng(11);
  for (double top : {1.0, 10.0, 100.0, 1000.0, 10000.0, 1e6, 2e6}) {
    std::uniform_real_distribution<double> any(0, top);
    for (int i = 0; i < 20000; ++i) values.push_back(any(rng));
  }
  // Raster coordinates: an offset plus a pixel pitch times a count.
  for (int i = 0; i < 20000; ++i) values.push_back(5 + i * (25.4 / 254));
  for (double v : values) {
    std::string want;
    AppendFixedFast(want, v, 4);
    ASSERT_EQ(Put(v), want) << v;
    if (v != 0) {  // the platform formatter keeps the sign of -0
      std::string exact;
      platform::AppendFixed(exact, v, 4);
      ASSERT_EQ(Put(v), exact) << v;
    }
  }
  std::vector<std::uint64_t> ints = {std::numeric_limits<std::uint64_t>::max(), 99999, 100000,
                                     123456789, 10000000000ull};
  for (std::uint64_t v = 0; v <= 20000; ++v) ints.push_back(v);
  for (std::uint64_t v : ints) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    ASSERT_EQ(PutInt(v), std::string(buf, end));
  }
}

TEST(GcodeText, CountNewlinesCountsEveryLineFeedAndNothingElse) {
  // Lengths around the eight-byte words and the 255-word blocks, with bytes that differ from
  // a line feed in one bit only (0x0b, 0x8a) and bytes with the high bit set.
  std::mt19937 rng(7);
  const char alphabet[] = {'\n', '\n', 'G', '1', ' ', '\x0b', '\x8a', '\xff', '\0'};
  for (const std::size_t size : {0, 1, 7, 8, 9, 63, 2039, 2040, 2041, 4096, 100000}) {
    std::string text(size, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof(alphabet)];
    for (const std::size_t skip : {0, 3}) {  // unaligned starts too
      const std::string_view view = std::string_view(text).substr(std::min(skip, text.size()));
      EXPECT_EQ(CountNewlines(view), static_cast<std::size_t>(std::count(view.begin(), view.end(), '\n')))
          << "size " << size << " skip " << skip;
    }
  }
  EXPECT_EQ(CountNewlines(std::string(5000, '\n')), 5000u);  // every lane full past a block
}

}  // namespace
}  // namespace quorvel::gcode
