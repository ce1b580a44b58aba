// PNG writer for large pictures: the rows are filtered and deflated in bands on several
// threads and joined into one zlib stream, so the bytes never depend on the thread count.
// The file holds the fewest channels that keep every RGBA pixel as it is (grey, grey with
// alpha, RGB or RGBA): a grey photograph is a quarter of the data to compress.
#include "internal/image/png_write.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/platform/parallel.h"

namespace quorvel::image {

namespace {

// About this much filtered data per band: enough for deflate to find its matches, small
// enough that a 1600-pixel preview still spreads over the cores.
constexpr std::size_t kBandBytes = 512 * 1024;
// Each band starts with the last window of the data before it, as one serial stream would.
constexpr std::size_t kWindow = 32768;
// Level 4 is the first with lazy matching: a third smaller than level 1 on drawings, within
// a few per cent of level 6 on photographs at a quarter of its time.
constexpr int kLevel = 4;
constexpr int kClassifyRows = 64;
// Chunks stay far below the 2^31 limit of the format.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kGreyAlpha = 4, kRgba = 6 };

int Channels(ColourType t) {
  switch (t) {
    case kGrey: return 1;
    case kGreyAlpha: return 2;
    case kRgb: return 3;
    case kRgba: return 4;
  }
  return 4;
}

// What the rows need: alpha where a pixel is not opaque, colour where one is not grey.
ColourType Classify(const Bitmap& bitmap, int bandRows) {
  const int height = bitmap.height();
  const std::size_t bands = (static_cast<std::size_t>(height) + bandRows - 1) / bandRows;
  std::atomic<bool> alpha{false}, colour{false};
  platform::ParallelFor(bands, [&](std::size_t band) {
    const int y0 = static_cast<int>(band) * bandRows;
    const int y1 = std::min(height, y0 + bandRows);
    bool a = false, c = false;
    for (int y = y0; y < y1 && !(a && c); ++y) {
      if (alpha.load(std::memory_order_relaxed) && colour.load(std::memory_order_relaxed)) break;
      const std::uint8_t* p = bitmap.Row(bitmap.bounds().minY + y);
      const std::uint8_t* end = p + static_cast<std::size_t>(bitmap.width()) * 4;
      for (; p != end; p += 4) {
        a |= p[3] != 255;
        c |= (p[0] != p[1]) | (p[1] != p[2]);
      }
    }
    if (a) alpha.store(true, std::memory_order_relaxed);
    if (c) colour.store(true, std::memory_order_relaxed);
  });
  if (colour) return alpha ? kRgba : kRgb;
  return alpha ? kGreyAlpha : kGrey;
}

// Row y of the picture in the file's channels; `scratch` holds it unless the layout is RGBA.
const std::uint8_t* PackedRow(const Bitmap& bitmap, int y, ColourType type,
                              std::vector<std::uint8_t>& scratch) {
  const std::uint8_t* src = bitmap.Row(bitmap.bounds().minY + y);
  const int width = bitmap.width();
  std::uint8_t* out = scratch.data();
  switch (type) {
    case kRgba: return src;
    case kGrey:
      for (int x = 0; x < width; ++x) out[x] = src[4 * x];
      break;
    case kGreyAlpha:
      for (int x = 0; x < width; ++x) {
        out[2 * x] = src[4 * x];
        out[2 * x + 1] = src[4 * x + 3];
      }
      break;
    case kRgb:
      for (int x = 0; x < width; ++x) std::memcpy(out + 3 * x, src + 4 * x, 3);
      break;
  }
  return out;
}

// One filtered byte: x less its predictor from the left (a), above (b) and above-left (c).
template <int kFilter>
std::uint8_t Filtered(int x, int a, int b, int c) {
  if constexpr (kFilter == 0) return static_cast<std::uint8_t>(x);
  if constexpr (kFilter == 1) return static_cast<std::uint8_t>(x - a);
  if constexpr (kFilter == 2) return static_cast<std::uint8_t>(x - b);
  if constexpr (kFilter == 3) return static_cast<std::uint8_t>(x - ((a + b) >> 1));
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(x - ((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)));
}

template <int kFilter>
void WriteFiltered(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
                   std::uint8_t* out) {
  const std::size_t lead = std::min<std::size_t>(static_cast<std::size_t>(bpp), n);
  for (std::size_t i = 0; i < lead; ++i) out[i] = Filtered<kFilter>(row[i], 0, prev[i], 0);
  for (std::size_t i = lead; i < n; ++i) {
    out[i] = Filtered<kFilter>(row[i], row[i - bpp], prev[i], prev[i - bpp]);
  }
}

std::uint32_t Weight(std::uint8_t v) { return v < 128 ? v : 256 - v; }

#if defined(__SSE2__)
// Paeth predictors of 8 bytes widened to 16 bits: a, b or c, whichever is nearest to
// a + b - c, ties to a, then b.
__m128i PaethPredictors(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i abc = _mm_add_epi16(ac, bc);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));     // |p - a| = |b - c|
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));     // |p - b| = |a - c|
  const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));  // |p - c|
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Per byte, its weight as a signed byte: |v| for v < 128, else 256 - v.
__m128i Weights(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
#endif

}  // namespace

namespace png_detail {

void FilterRowPlain(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
                    std::uint8_t* out) {
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  auto add = [&](int x, int a, int b, int c) {
    sums[0] += Weight(Filtered<0>(x, a, b, c));
    sums[1] += Weight(Filtered<1>(x, a, b, c));
    sums[2] += Weight(Filtered<2>(x, a, b, c));
    sums[3] += Weight(Filtered<3>(x, a, b, c));
    sums[4] += Weight(Filtered<4>(x, a, b, c));
  };
  const std::size_t lead = std::min<std::size_t>(static_cast<std::size_t>(bpp), n);
  for (std::size_t i = 0; i < lead; ++i) add(row[i], 0, prev[i], 0);
  for (std::size_t i = lead; i < n; ++i) add(row[i], row[i - bpp], prev[i], prev[i - bpp]);
  int best = 0;
  for (int f = 1; f < 5; ++f) {
    if (sums[f] < sums[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  switch (best) {
    case 0: std::memcpy(out + 1, row, n); break;
    case 1: WriteFiltered<1>(row, prev, n, bpp, out + 1); break;
    case 2: WriteFiltered<2>(row, prev, n, bpp, out + 1); break;
    case 3: WriteFiltered<3>(row, prev, n, bpp, out + 1); break;
    default: WriteFiltered<4>(row, prev, n, bpp, out + 1); break;
  }
}

void FilterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
               std::uint8_t* out, std::uint8_t* scratch) {
#if defined(__SSE2__)
  // All four filtered forms are made at once, 16 bytes at a time, and the chosen one copied.
  std::uint8_t* const f[5] = {nullptr, scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  const auto one = [&](std::size_t i, int a, int b, int c) {
    const int x = row[i];
    sums[0] += Weight(static_cast<std::uint8_t>(x));
    std::uint8_t v = Filtered<1>(x, a, b, c);
    f[1][i] = v;
    sums[1] += Weight(v);
    v = Filtered<2>(x, a, b, c);
    f[2][i] = v;
    sums[2] += Weight(v);
    v = Filtered<3>(x, a, b, c);
    f[3][i] = v;
    sums[3] += Weight(v);
    v = Filtered<4>(x, a, b, c);
    f[4][i] = v;
    sums[4] += Weight(v);
  };
  const std::size_t lead = std::min<std::size_t>(static_cast<std::size_t>(bpp), n);
  for (std::size_t i = 0; i < lead; ++i) one(i, 0, prev[i], 0);
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  const __m128i zero = _mm_setzero_si128(), lowByte = _mm_set1_epi16(0xFF), one1 = _mm_set1_epi8(1);
  __m128i acc[5] = {zero, zero, zero, zero, zero};
  std::size_t i = lead;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load(row + i), a = load(row + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
    const __m128i f1 = _mm_sub_epi8(x, a);
    const __m128i f2 = _mm_sub_epi8(x, b);
    // (a + b) >> 1: the rounded-up mean less the carry it rounded up by.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one1));
    const __m128i f3 = _mm_sub_epi8(x, mean);
    const __m128i lo = PaethPredictors(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                       _mm_unpacklo_epi8(c, zero));
    const __m128i hi = PaethPredictors(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                       _mm_unpackhi_epi8(c, zero));
    const __m128i f4 = _mm_sub_epi8(x, _mm_packus_epi16(_mm_and_si128(lo, lowByte), _mm_and_si128(hi, lowByte)));
    store(f[1] + i, f1);
    store(f[2] + i, f2);
    store(f[3] + i, f3);
    store(f[4] + i, f4);
    acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(Weights(x), zero));
    acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(Weights(f1), zero));
    acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(Weights(f2), zero));
    acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(Weights(f3), zero));
    acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(Weights(f4), zero));
  }
  for (int k = 0; k < 5; ++k) {
    std::uint64_t lanes[2];
    std::memcpy(lanes, &acc[k], sizeof lanes);
    sums[k] += lanes[0] + lanes[1];
  }
  for (; i < n; ++i) one(i, row[i - bpp], prev[i], prev[i - bpp]);
  int best = 0;
  for (int k = 1; k < 5; ++k) {
    if (sums[k] < sums[best]) best = k;
  }
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : f[best], n);
#else
  (void)scratch;
  FilterRowPlain(row, prev, n, bpp, out);
#endif
}

}  // namespace png_detail

namespace {

// Filters rows [y0, y1) into `out`, (1 + rowBytes) bytes a row.
void FilterRows(const Bitmap& bitmap, ColourType type, int y0, int y1, std::uint8_t* out) {
  const std::size_t rowBytes = static_cast<std::size_t>(bitmap.width()) * Channels(type);
  const int bpp = Channels(type);
  std::vector<std::uint8_t> packed[2] = {std::vector<std::uint8_t>(rowBytes),
                                         std::vector<std::uint8_t>(rowBytes)};
  const std::vector<std::uint8_t> zeros(rowBytes, 0);
  std::vector<std::uint8_t> forms(4 * rowBytes);  // the filtered forms of a row
  const std::uint8_t* prev =
      y0 > 0 ? PackedRow(bitmap, y0 - 1, type, packed[1]) : zeros.data();
  for (int y = y0; y < y1; ++y) {
    std::vector<std::uint8_t>& scratch = packed[(y - y0) & 1];  // the other one holds prev
    const std::uint8_t* row = PackedRow(bitmap, y, type, scratch);
    png_detail::FilterRow(row, prev, rowBytes, bpp, out + static_cast<std::size_t>(y - y0) * (rowBytes + 1),
                          forms.data());
    prev = row;
  }
}

struct Band {
  std::unique_ptr<char[]> deflated;  // `size` bytes
  std::size_t size = 0;
  std::uint32_t adler = 0;
  std::size_t length = 0;
  std::string error;
};

// Raw deflate of data[begin, end), primed with the window before it (as much of it as there
// is; at most kWindow bytes, which `data` holds from data + begin - min(begin, kWindow) on); a
// band that is not the last ends on a byte boundary without closing the stream, so the bands
// join end to end.
void DeflateBand(const std::uint8_t* data, std::size_t begin, std::size_t end, bool last,
                 Band& band) {
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.error = "cannot start the compressor";
    return;
  }
  const std::size_t dict = std::min(begin, kWindow);
  if (dict > 0 &&
      deflateSetDictionary(&z, data + begin - dict, static_cast<uInt>(dict)) != Z_OK) {
    deflateEnd(&z);
    band.error = "cannot prime the compressor";
    return;
  }
  const std::size_t length = end - begin;
  // The bound covers all but the few bytes of a sync flush; the buffer grows if ever short.
  std::size_t capacity = deflateBound(&z, static_cast<uLong>(length)) + 64;
  band.deflated = std::make_unique_for_overwrite<char[]>(capacity);
  z.next_in = const_cast<Bytef*>(data + begin);
  z.avail_in = static_cast<uInt>(length);
  std::size_t written = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (written == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(larger.get(), band.deflated.get(), written);
      band.deflated = std::move(larger);
      capacity *= 2;
    }
    z.next_out = reinterpret_cast<Bytef*>(band.deflated.get() + written);
    z.avail_out = static_cast<uInt>(capacity - written);
    const int rc = deflate(&z, flush);
    written = capacity - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      band.error = "compression failed";
      return;
    }
    // A sync flush is complete once all input is taken and output space is left over.
    if (!last && z.avail_in == 0 && z.avail_out > 0) break;
  }
  deflateEnd(&z);
  band.size = written;
  band.adler = static_cast<std::uint32_t>(
      adler32(adler32(0, nullptr, 0), data + begin, static_cast<uInt>(length)));
  band.length = length;
}

void PutU32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// Closes the chunk whose type starts at out[start] with the checksum of its type and data.
void EndChunk(std::string& out, std::size_t start) {
  const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
  PutU32(out, static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), typed, out.size() - start)));
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out += type;
  out += data;
  EndChunk(out, start);
}

}  // namespace

namespace png_detail {

platform::Result<std::string> EncodePngInBands(const Bitmap& bitmap, int bandRows) {
  if (bitmap.empty()) return platform::MakeError("png encode: empty picture");
  const int width = bitmap.width(), height = bitmap.height();
  const ColourType type = Classify(bitmap, kClassifyRows);
  const std::size_t line = static_cast<std::size_t>(width) * Channels(type) + 1;
  if (bandRows <= 0) bandRows = static_cast<int>(std::min<std::size_t>(kBandBytes / line, 1 << 20));
  bandRows = std::clamp(bandRows, 1, height);
  const std::size_t bands = (static_cast<std::size_t>(height) + bandRows - 1) / bandRows;

  // Each band filters its own rows and, for the window before it, as many rows before them
  // as the window reaches (a filtered row depends on the row above alone), and deflates them
  // while they are in the cache: the filtered picture is never held whole.
  const int windowRows = static_cast<int>((kWindow + line - 1) / line);
  const std::size_t bufferBytes = line * static_cast<std::size_t>(std::min(height, bandRows + windowRows));
  // Buffers for the bands' rows, each made once and taken by one band at a time: as many as
  // threads work at once, not one per band.
  std::mutex buffersMu;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;  // the idle ones, guarded by buffersMu
  std::vector<Band> parts(bands);
  platform::ParallelFor(bands, [&](std::size_t b) {
    std::unique_ptr<std::uint8_t[]> rows;
    {
      std::lock_guard lock(buffersMu);
      if (!buffers.empty()) {
        rows = std::move(buffers.back());
        buffers.pop_back();
      }
    }
    if (!rows) rows = std::make_unique_for_overwrite<std::uint8_t[]>(bufferBytes);
    const int y0 = static_cast<int>(b) * bandRows;
    const int y1 = std::min(height, y0 + bandRows);
    const int from = std::max(0, y0 - windowRows);
    const std::size_t size = line * static_cast<std::size_t>(y1 - from);
    FilterRows(bitmap, type, from, y1, rows.get());
    const std::size_t before = line * static_cast<std::size_t>(y0 - from);
    // The window is as long as it would be in the whole filtered picture.
    const std::size_t window = std::min(line * static_cast<std::size_t>(y0), kWindow);
    DeflateBand(rows.get() + before - window, window, size - before + window, b + 1 == bands, parts[b]);
    std::lock_guard lock(buffersMu);
    buffers.push_back(std::move(rows));
  });

  std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  std::size_t total = 0;
  for (const Band& part : parts) {
    if (!part.error.empty()) return platform::MakeError("png encode: " + part.error);
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, part.adler, static_cast<z_off_t>(part.length)));
    total += part.size;
  }

  std::string ihdr;
  PutU32(ihdr, static_cast<std::uint32_t>(width));
  PutU32(ihdr, static_cast<std::uint32_t>(height));
  ihdr += static_cast<char>(8);  // bits per channel
  ihdr += static_cast<char>(type);
  ihdr.append(3, '\0');  // deflate, adaptive filters, no interlace

  // The zlib stream: header (32 KiB window, a middle level), the bands, the checksum; put
  // into the IDAT chunks straight from the bands, without a copy of the whole stream first.
  const char head[2] = {static_cast<char>(0x78), static_cast<char>(0x5E)};
  std::string checksum;
  PutU32(checksum, adler);
  std::vector<std::string_view> pieces;
  pieces.reserve(parts.size() + 2);
  pieces.emplace_back(head, 2);
  for (const Band& part : parts) pieces.emplace_back(part.deflated.get(), part.size);
  pieces.emplace_back(checksum);
  const std::size_t streamSize = total + 6;

  std::string out;
  out.reserve(streamSize + 64 + 12 * (streamSize / kMaxChunk));
  out += "\x89PNG\r\n\x1a\n";
  PutChunk(out, "IHDR", ihdr);
  std::size_t piece = 0, used = 0;  // the stream's next byte: pieces[piece][used]
  for (std::size_t at = 0; at < streamSize; at += kMaxChunk) {
    const std::size_t size = std::min(kMaxChunk, streamSize - at);
    PutU32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out += "IDAT";
    for (std::size_t left = size; left > 0;) {
      const std::size_t take = std::min(left, pieces[piece].size() - used);
      out.append(pieces[piece].data() + used, take);
      left -= take;
      used += take;
      if (used == pieces[piece].size()) {
        ++piece;
        used = 0;
      }
    }
    EndChunk(out, start);
  }
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace png_detail

platform::Result<std::string> EncodePng(const Bitmap& bitmap) {
  return png_detail::EncodePngInBands(bitmap, 0);
}

}  // namespace quorvel::image
