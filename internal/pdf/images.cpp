// Raster images painted on the page: JPEG passed through unchanged, CCITT fax decoded to PNG.
// Each image is read from its own stream; sizes are bounded before anything is allocated.
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

#include <fmt/format.h>

#include "internal/platform/base64.h"
#include "internal/pdf/converter.h"
#include "internal/platform/numbers.h"

namespace quorvel::pdf {

namespace {

// HandleImageXObject chooses a route by filter: JPEG bytes are kept, fax data is wrapped in a
// small TIFF in memory and decoded by libtiff, and plain or generally packed samples go to
// DecodeSampledImage. Fax rows flow straight from libtiff into libpng through a callback, so the
// full bitmap is not held. The C callbacks of both libraries reach their state through MemFile and
// PngSink, and leave error texts there for the C++ side to report. ImageAsDrawn may then replace
// the picture, and EmitImageElement writes what results as an SVG image and widens bbox_.
int64_t IntOf(QPDFObjectHandle h) { return h.isInteger() ? h.getIntValue() : 0; }
// A missing entry or one of another type reads as false.
bool BoolOf(QPDFObjectHandle h) { return h.isBool() && h.getBoolValue(); }

QPDFObjectHandle DecodeParms(QPDFObjectHandle dict) {
  QPDFObjectHandle p = dict.getKey("/DecodeParms");
  // A single filter may be written as an array of one, and its parameters then are too.
  // SingleFilter unwraps the filter in the same way.
  if (p.isArray() && p.getArrayNItems() == 1) p = p.getArrayItem(0);
  // Anything but a dictionary becomes null, which leaves the caller on its defaults.
  return p.isDictionary() ? p : QPDFObjectHandle::newNull();
}

// Returns the bytes still encoded, as the JPEG and fax routes need them; an absent buffer gives an
// empty string.
std::string RawData(QPDFObjectHandle& stream) {
  std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  if (!raw) return {};
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// --- PNG ---------------------------------------------------------------------------------

struct PngSink {
  std::string out;
  // Stays empty unless libpng raises an error, which is how EncodeGrayPNG tells its message from a
  // plain failure.
  std::string error;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out.append(reinterpret_cast<const char*>(data), length);
}
// Output goes to a string in memory, so there is nothing to flush.
void PngFlush(png_structp) {}
// libpng requires that its error handler does not return. The message is stored first, then the
// jump lands at the setjmp in WritePng.
void PngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  sink->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Runs the libpng calls; kept free of objects with destructors because of setjmp.
bool WritePng(PngSink* sink, uint32_t width, uint32_t height, uint8_t* row,
              const std::function<bool(uint32_t, uint8_t*)>* produce) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // An error in a later libpng call resumes here with a nonzero value and takes the clean-up
  // branch. `png` and `info` are set before this point and so still hold their values after the
  // jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, PngWrite, PngFlush);
  // Eight-bit grey makes a row exactly `width` bytes, the size of the buffer that EncodeGrayPNG
  // passes in.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    // The producer's failure is not a libpng error and causes no jump, so the structures are
    // released here and sink->error stays empty.
    if (!(*produce)(y, row)) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// --- In-memory TIFF around CCITT data ------------------------------------------------------

struct MemFile {
  // Borrowed, as is `error`: both must outlive the TIFF handle that reads through them.
  const std::string* data;
  toff_t pos = 0;
  std::string* error;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemFile*>(h);
  // A seek may have gone past the end; that counts as nothing left instead of wrapping the
  // unsigned difference.
  const toff_t left = f->pos < f->data->size() ? f->data->size() - f->pos : 0;
  const toff_t n = std::min<toff_t>(left, static_cast<toff_t>(size));
  std::memcpy(buf, f->data->data() + f->pos, n);
  f->pos += n;
  return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// The position is not limited to the data, since MemRead deals with one beyond the end.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  const toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data->size() : 0;
  f->pos = base + off;
  return f->pos;
}
// The string belongs to DecodeCCITTToPNG, so closing releases nothing.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data->size(); }
// Zero declines memory mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first message, as later ones tend to be consequences of it. Returning 1 marks the
// error as handled, so libtiff does not pass it on to its global handler.
int TiffError(TIFF*, void* user, const char* module, const char* fmtText, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) {
    char buffer[512];
    // Longer messages are cut to fit the buffer and stay terminated.
    std::vsnprintf(buffer, sizeof(buffer), fmtText, ap);
    *error = buffer;
  }
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Low byte first, to match the "II" byte order mark of the header.
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A one-strip, one-bit TIFF holding the fax data as it stands.
std::string WrapInTiff(std::string_view data, uint32_t width, uint32_t height,
                       uint16_t compression, uint32_t t4Options) {
  struct Entry { uint16_t tag, type; uint32_t value; };
  const uint16_t kShort = 3, kLong = 4;
  // TIFF wants its tags in ascending order. Tag 292 or 293 is added at the end, which keeps that
  // order, and the strip offset in 273 is filled in once the entry count is known.
  std::vector<Entry> entries = {
      {256, kLong, width},  {257, kLong, height}, {258, kShort, 1}, {259, kShort, compression},
      {262, kShort, 0},     {266, kShort, 1},     {273, kLong, 0},  {277, kShort, 1},
      {278, kLong, height}, {279, kLong, static_cast<uint32_t>(data.size())}};
  if (compression == COMPRESSION_CCITTFAX3) entries.push_back({292, kLong, t4Options});
  if (compression == COMPRESSION_CCITTFAX4) entries.push_back({293, kLong, 0});
  // Header 8, entry count 2, 12 for each entry and 4 for the next-directory offset. With 11
  // entries the fax data starts at byte 146.
  const uint32_t dataOffset = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (Entry& e : entries) {
    if (e.tag == 273) e.value = dataOffset;
  }
  std::string tiff = "II";
  Put16(tiff, 42);
  Put32(tiff, 8);
  Put16(tiff, static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    Put16(tiff, e.tag);
    Put16(tiff, e.type);
    Put32(tiff, 1);
    // A short value sits in the first two bytes of the four-byte field, so the padding follows it.
    if (e.type == kShort) {
      Put16(tiff, static_cast<uint16_t>(e.value));
      Put16(tiff, 0);
    } else {
      Put32(tiff, e.value);
    }
  }
  // A zero offset ends the list of directories; the strip comes directly after it, where
  // dataOffset points.
  Put32(tiff, 0);
  tiff.append(data);
  return tiff;
}

}  // namespace

platform::Result<std::string> EncodeGrayPNG(
    uint32_t width, uint32_t height, const std::function<bool(uint32_t, uint8_t*)>& row) {
  // `row` is called once for each line from the top down and fills `width` bytes; returning false
  // abandons the PNG.
  PngSink sink;
  std::vector<uint8_t> buffer(width);
  if (!WritePng(&sink, width, height, buffer.data(), &row)) {
    return platform::MakeError("PNG encode: " + (sink.error.empty() ? "failed" : sink.error));
  }
  return std::move(sink.out);
}

platform::Result<std::string> DecodeCCITTToPNG(std::string_view data, int64_t width,
                                               int64_t height, int64_t k, bool blackIs1,
                                               bool byteAlign) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    return platform::MakeError(fmt::format(
        "CCITT decode: image of {} x {} pixels is larger than the limit of {} pixels per side "
        "and {} pixels in all",
        width, height, kMaxImageSide, kMaxImagePixels));
  }
  // TIFF offsets and counts are 32 bits wide here; the margin below 4 GiB leaves room for the
  // header in front of the data.
  if (data.size() > 0xffff0000u) return platform::MakeError("CCITT decode: image data too large");
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);

  uint16_t compression = COMPRESSION_CCITTFAX4;
  uint32_t t4 = 0;
  // A negative K means Group 4, zero Group 3 with one-dimensional rows, and a positive one Group 3
  // with mixed rows.
  if (k >= 0) {
    compression = COMPRESSION_CCITTFAX3;
    if (k > 0) t4 |= GROUP3OPT_2DENCODING;
    if (byteAlign) t4 |= GROUP3OPT_FILLBITS;
  }
  const std::string tiff = WrapInTiff(data, w, h, compression, t4);

  std::string error;
  MemFile file{&tiff, 0, &error};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, nullptr);
  // Limits a single allocation inside libtiff to 64 MiB, whatever the data asks for.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, 64 << 20);
  TIFF* tif = TIFFClientOpenExt("ccitt", "rm", &file, MemRead, MemWrite, MemSeek, MemClose,
                                MemSize, MemMap, MemUnmap, options);
  // The options are needed only for the open call, and are freed before its result is tested so
  // that both outcomes release them.
  TIFFOpenOptionsFree(options);
  if (!tif) return platform::MakeError("CCITT decode: " + (error.empty() ? "cannot read" : error));
  // The Group 4 options tag has no bit for byte alignment, so the mode is set on the open handle,
  // before the first row is decoded.
  if (byteAlign && compression == COMPRESSION_CCITTFAX4) {
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_BYTEALIGN);
  }

  std::vector<uint8_t> bits(static_cast<size_t>(TIFFScanlineSize(tif)) + 8);
  // Ensures that bits[x >> 3] lies inside the buffer for each x below w.
  if (bits.size() * 8 < w) {
    TIFFClose(tif);
    return platform::MakeError("CCITT decode: unexpected row size");
  }
  // Decoded fax rows hold 1 for black runs; inversion swaps black and white.
  const uint8_t black = blackIs1 ? 255 : 0, white = blackIs1 ? 0 : 255;
  auto row = [&](uint32_t y, uint8_t* out) {
    // Rows of a compressed strip build on one another, which suits WritePng asking for them in
    // ascending order. A recorded error also stops the work when the read itself reports success.
    if (TIFFReadScanline(tif, bits.data(), y, 0) < 0 || !error.empty()) return false;
    for (uint32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the high bit: x = 10 is in byte 1, shifted right by 5.
      out[x] = (bits[x >> 3] >> (7 - (x & 7))) & 1 ? black : white;
    }
    return true;
  };
  auto png = EncodeGrayPNG(w, h, row);
  // The row callback reads from `tif`, so it is closed only after the encoder has finished.
  TIFFClose(tif);
  // Comes before the PNG result, which in this case would say no more than "failed".
  if (!error.empty()) return platform::MakeError("CCITT decode: " + error);
  return png;
}

std::string SingleFilter(QPDFObjectHandle filter) {
  if (filter.isName()) return PlainName(filter);
  if (filter.isArray() && filter.getArrayNItems() == 1) return PlainName(filter.getArrayItem(0));
  // A longer chain or an absent filter gives an empty string, which matches none of the names
  // callers compare with.
  return {};
}

platform::Result<std::string> DecodeCCITTImage(QPDFObjectHandle image, int64_t width, int64_t height,
                                               bool& inverted) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle parms = DecodeParms(dict);
  // Without parameters the PDF defaults hold: K is 0, black is 0 and rows are not byte-aligned.
  int64_t k = 0;
  bool blackIs1 = false, byteAlign = false;
  if (parms.isDictionary()) {
    k = IntOf(parms.getKey("/K"));
    blackIs1 = BoolOf(parms.getKey("/BlackIs1"));
    byteAlign = BoolOf(parms.getKey("/EncodedByteAlign"));
  }
  // A Decode array of [1 0] inverts the image as BlackIs1 does.
  QPDFObjectHandle decode = dict.getKey("/Decode");
  // Reported to the caller as well, because ImageAsDrawn must get back to the stored bits for a
  // colour key.
  inverted = decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
             decode.getArrayItem(0).getNumericValue() == 1 && decode.getArrayItem(1).isNumber() &&
             decode.getArrayItem(1).getNumericValue() == 0;
  // Toggles instead of setting, so BlackIs1 together with [1 0] cancels out.
  if (inverted) blackIs1 = !blackIs1;
  return DecodeCCITTToPNG(RawData(image), width, height, k, blackIs1, byteAlign);
}

void Converter::EmitImageElement(const std::string& bytes, const char* mime) {
  const Matrix& m = state_.CTM;
  // A PDF image fills the unit square with its top row at y = 1, while SVG counts down from the
  // top. Putting (u, 1 - v) through the CTM and flipping the page gives these signs. For a CTM of
  // [200 0 0 100 50 600] on a page 800 high, the corner is at x = 50 and y = 800 - 100 - 600 = 100
  // points, before the scaling to millimetres.
  const double k = kPtToMm;
  const double A = k * m.a, B = -k * m.b, C = -k * m.c, D = k * m.d, E = k * (m.c + m.e),
               F = k * (pageHeight_ - m.d - m.f);
  std::string transform;
  bool ok = true;
  for (double v : {A, B, C, D, E, F}) {
    if (!transform.empty()) transform += ',';
    ok = ok && platform::AppendFixed(transform, v, 4);
  }
  // A coefficient that cannot be written drops the image before any element, box or count is
  // changed.
  if (!ok) return;
  BoundingBox own;
  // All four corners are needed, since under rotation or skew any of them may be the outermost.
  for (const auto& [X, Y] : {std::pair{E, F}, {E + A, F + B}, {E + C, F + D}, {E + A + C, F + B + D}}) own.Expand(X, Y);
  NoteUnappliedDrawing(own, true, false);
  // The image is one unit square and the matrix gives it its size. Without
  // preserveAspectRatio="none" a picture that is not square would be fitted inside that square
  // instead of filling it.
  std::string e = "<image href=\"data:";
  e += mime;
  e += ";base64,";
  e += platform::Base64Encode(bytes);
  e += "\" width=\"1\" height=\"1\" preserveAspectRatio=\"none\" transform=\"matrix(";
  e += transform;
  e += ")\"/>";
  AppendElement(std::move(e));
  bbox_.Expand(E, F);
  bbox_.Expand(E + A, F + B);
  bbox_.Expand(E + C, F + D);
  bbox_.Expand(E + A + C, F + B + D);
  ++stats_.imagePaintOps;
}

namespace {

// Filters that only pack the samples (no picture format of their own): what qpdf decodes.
bool GeneralFiltersOnly(QPDFObjectHandle filter) {
  const auto general = [](QPDFObjectHandle f) {
    const std::string n = PlainName(f);
    return n == "FlateDecode" || n == "Fl" || n == "LZWDecode" || n == "LZW" || n == "RunLengthDecode" ||
           n == "RL" || n == "ASCII85Decode" || n == "A85" || n == "ASCIIHexDecode" || n == "AHx";
  };
  // No filter at all means bare samples, which DecodeSampledImage can read.
  if (filter.isNull()) return true;
  if (filter.isName()) return general(filter);
  if (!filter.isArray()) return false;
  // One other filter disqualifies the chain: Flate around DCTDecode would yield JPEG data, not
  // samples.
  for (int i = 0; i < filter.getArrayNItems(); ++i) {
    if (!general(filter.getArrayItem(i))) return false;
  }
  return true;
}

}  // namespace

void Converter::HandleImageXObject(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  const std::string filter = SingleFilter(dict.getKey("/Filter"));
  const int64_t width = IntOf(dict.getKey("/Width")), height = IntOf(dict.getKey("/Height"));
  // Entries that are missing or not integers read as 0 and end here as well.
  if (width < 1 || height < 1) return;

  if (filter == "DCTDecode") {
    const std::string jpeg = RawData(image);
    // Only real JPEG data is passed through (start of image followed by a marker).
    if (jpeg.size() < 3 || static_cast<uint8_t>(jpeg[0]) != 0xFF ||
        static_cast<uint8_t>(jpeg[1]) != 0xD8 || static_cast<uint8_t>(jpeg[2]) != 0xFF) {
      return;
    }
    // The JPEG is replaced by a PNG only if a mask, colour key or decode array changes it.
    if (auto drawn = ImageAsDrawn(dict, jpeg, true, false)) {
      EmitImageElement(*drawn, "image/png");
    } else {
      EmitImageElement(jpeg, "image/jpeg");
    }
  } else if (filter == "CCITTFaxDecode") {
    bool inverted = false;
    if (RawData(image).empty()) return;
    auto png = DecodeCCITTImage(image, width, height, inverted);
    if (!png) {
      warnings_.push_back("CCITT decode failed: " + png.error().message());
      return;
    }
    // Passes `inverted` on, so that a colour key can be compared with the bits as stored; an empty
    // result falls back to the decoded fax picture.
    EmitImageElement(ImageAsDrawn(dict, *png, false, inverted).value_or(*png), "image/png");
  } else if (GeneralFiltersOnly(dict.getKey("/Filter"))) {
    // Samples stored as they are or through general filters (Flate above all: what most
    // producers write, also for a JPEG that was re-encoded).
    auto png = DecodeSampledImage(image);
    if (!png) {
      // Counted as well as warned about, and nothing is painted in its place.
      ++picturesNotImported_;
      warnings_.push_back(fmt::format("embedded image of {} x {} pixels not imported: {}; export it as PNG or "
                                      "JPEG and import that",
                                      width, height, png.error().message()));
      return;
    }
    // The last argument says that the colour key is already applied; a mask stream or the fill
    // colour of a stencil may still be due.
    EmitImageElement(ImageAsDrawn(dict, *png, false, false, true).value_or(*png), "image/png");
  }
}

}  // namespace quorvel::pdf
