// An image as the page draws it rather than as its stream stores it: the decode array, a
// stencil image painted in the fill colour, and soft, stencil and colour-key masks turned into
// transparency. What cannot be honoured is reported with what will burn instead.
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "internal/image/load.h"
#include "internal/image/png_write.h"
#include "internal/pdf/converter.h"

namespace quorvel::pdf {

namespace {

using platform::Error;
using platform::Result;

// Two routes lead to a finished PNG. DecodeSampledImage unpacks stored samples into pixels and
// applies the decode array and the colour key on the way, while ImageAsDrawn starts from an
// encoded JPEG or PNG and applies, in this order, colour key, decode array, fill colour and mask
// opacity. ReadMask brings soft and stencil masks into one form, opacity bytes, which OpacityAt
// stretches over the picture. ImageAsDrawn returns nullopt both when nothing needs changing and
// when it fails, so its caller must keep the stored bytes to fall back on. Helpers phrase their
// errors as "its ..." so that they read on from a subject put in front.
const uint8_t* BytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The numbers of an array; nullopt when it is not an array of numbers.
std::optional<std::vector<double>> Numbers(QPDFObjectHandle h) {
  // An empty array passes and gives an empty vector, not nullopt, so callers check the size before
  // they index.
  if (!h.isArray()) return std::nullopt;
  std::vector<double> out;
  for (int i = 0; i < h.getArrayNItems(); ++i) {
    QPDFObjectHandle item = h.getArrayItem(i);
    // One entry that is not a number rejects the whole array; a partial result would shift the
    // pairs that follow.
    if (!item.isNumber()) return std::nullopt;
    out.push_back(item.getNumericValue());
  }
  return out;
}

// Whether a decode array maps every component as if it were absent ([0 1] each).
bool IsIdentityDecode(const std::vector<double>& d) {
  // An empty array has no pair to fail on and counts as identity, while an odd length is refused
  // at the end: [0 1 0] is not identity.
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    if (d[i] != 0 || d[i + 1] != 1) return false;
  }
  return d.size() % 2 == 0;
}

// Clamps before scaling, so decode arrays that reach outside 0..1 saturate instead of wrapping:
// 1.2 gives 255, -0.1 gives 0 and 0.5 gives 128.
uint8_t ToByte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

// Collects a stream's decoded bytes up to a cap; what lies beyond is not kept.
class CappedSink : public Pipeline {
 public:
  CappedSink(std::string& out, size_t cap) : Pipeline("capped sink", nullptr), out_(out), cap_(cap) {}
  // Surplus bytes are dropped without an error, so a stream longer than the picture needs still
  // decodes. With a cap of 10 and 8 bytes held, a write of 5 keeps 2.
  void write(unsigned char const* data, size_t len) override {
    // The inner min keeps this unsigned subtraction from wrapping if the string already held more
    // than the cap.
    const size_t room = cap_ - std::min(cap_, out_.size());
    out_.append(reinterpret_cast<const char*>(data), std::min(room, len));
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t cap_;
};

// The first `need` bytes of a stream's decoded data, or why they cannot be had.
Result<std::string> ReadSamples(QPDFObjectHandle stream, size_t need, qpdf_stream_decode_level_e level) {
  // Memory stays bounded by `need` however far the stream expands, because the sink discards the
  // rest.
  std::string data;
  CappedSink sink(data, need);
  bool filtered = false;
  bool ok = false;
  try {
    ok = stream.pipeStreamData(&sink, &filtered, 0, level, true);
  } catch (const std::exception& e) {
    return Error(fmt::format("its data cannot be decoded ({})", e.what()));
  }
  QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
  // When the filters cannot be undone at this level, the bytes that arrive are still encoded. They
  // could be numerous enough to pass the length test below and be read as samples, so this test
  // has to come first.
  if (!filter.isNull() && !filtered) {
    const std::string name = filter.isName() ? PlainName(filter) : std::string("a filter chain");
    return Error(fmt::format("its filter {} is not supported", name));
  }
  if (!ok) return Error("its data cannot be decoded");
  // Guarantees the callers' row arithmetic: on success the string holds exactly `need` bytes, so a
  // row offset within the picture stays inside it.
  if (data.size() < need) return Error(fmt::format("its data ends early ({} of {} bytes)", data.size(), need));
  return data;
}

// A mask as opacity bytes (255: painted, 0: not), one a pixel, rows top down.
struct Opacity {
  int width = 0, height = 0;
  // Holds width * height bytes without row padding, so pixel (x, y) is at y * width + x.
  std::vector<uint8_t> values;
};

// Reads a soft mask (grey samples are the opacity) or a stencil mask (1 bit; a sample of 1
// masks the image out, as the decode array has it).
Result<Opacity> ReadMask(QPDFObjectHandle mask, bool stencil) {
  QPDFObjectHandle dict = mask.getDict();
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
  if (!w.isInteger() || !h.isInteger()) return Error("it has no whole width and height");
  const int64_t width = w.getIntValue(), height = h.getIntValue();
  // The size is settled before it enters the products below that set row lengths and buffer sizes.
  if (width < 1 || height < 1) return Error(fmt::format("its size {} x {} is empty", width, height));
  if (platform::Status s = image::CheckBitmapSize(width, height); !s) return s.error();
  // A stencil mask is one bit a sample by definition, so its /BitsPerComponent is not consulted.
  int64_t bpc = 1;
  if (!stencil) {
    QPDFObjectHandle b = dict.getKey("/BitsPerComponent");
    // A missing or non-integer entry becomes 0, which the list of sizes below then refuses.
    bpc = b.isInteger() ? b.getIntValue() : 0;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
      return Error(fmt::format("its {} bits a sample are not a PDF sample size", bpc));
    }
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    // An absent colour space is accepted and read as grey; only a named one that differs is
    // refused.
    if (!space.isNull() && PlainName(space) != "DeviceGray") return Error("it is not in DeviceGray");
  }
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (SingleFilter(filter) == "CCITTFaxDecode") {
    // Fax-coded masks (common for scanned pages) through the image decoder; its grey is the
    // decoded sample, decode array applied.
    bool inverted = false;
    // `inverted` is not needed afterwards: the decoder has already folded the decode array into
    // the grey values, and applying it here again would undo it.
    auto png = DecodeCCITTImage(mask, width, height, inverted);
    auto gray = png ? image::DecodePngBytes(BytesOf(*png), png->size()) : Result<image::Bitmap>(png.error());
    if (!gray) return Error(fmt::format("its fax data cannot be decoded ({})", gray.error().message()));
    Opacity out{static_cast<int>(width), static_cast<int>(height), {}};
    out.values.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const uint8_t v = gray->At(x, y).r;
        // For a stencil, white (255, a sample of 1) becomes opacity 0 and black becomes 255; for a
        // soft mask the grey is the opacity itself.
        out.values.push_back(stencil ? (v >= 128 ? 0 : 255) : v);
      }
    }
    return out;
  }
  // Rows start on byte boundaries, so the bit count is rounded up: 10 pixels at 1 bit take 2
  // bytes.
  const size_t row_bytes = static_cast<size_t>((width * bpc + 7) / 8);
  // The widest decode level also undoes lossy filters, so a soft mask stored as JPEG can be read
  // as grey samples.
  auto samples = ReadSamples(mask, row_bytes * static_cast<size_t>(height), qpdf_dl_all);
  if (!samples) return samples.error();
  const std::string& data = *samples;

  double d0 = 0, d1 = 1;
  // With fewer than two numbers the default of 0 to 1 stays in force.
  if (auto decode = Numbers(dict.getKey("/Decode")); decode && decode->size() >= 2) {
    d0 = (*decode)[0];
    d1 = (*decode)[1];
  }
  // The highest sample value, which is both the bit mask below and the divisor that scales to
  // 0..1: 3 for 2 bits, 65535 for 16.
  const uint32_t max_sample = (1u << std::min<int64_t>(bpc, 16)) - 1;
  Opacity out{static_cast<int>(width), static_cast<int>(height), {}};
  out.values.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + static_cast<size_t>(y) * row_bytes;
    for (int64_t x = 0; x < width; ++x) {
      uint32_t s = 0;
      if (bpc == 16) {
        // Samples of 16 bits are stored high byte first.
        s = static_cast<uint32_t>(row[2 * x]) << 8 | row[2 * x + 1];
      } else {
        const int64_t bit = x * bpc;
        // Samples are packed from the high bit down and do not cross a byte at these sizes. At 2
        // bits, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        s = (row[bit >> 3] >> (8 - bpc - (bit & 7))) & max_sample;
      }
      const double value = d0 + (d1 - d0) * s / max_sample;
      uint8_t& o = out.values[static_cast<size_t>(y * width + x)];
      // With a decode array of [1 0], a stencil sample of 1 gives value 0 and so opacity 255, the
      // reverse of the default.
      o = stencil ? (value >= 0.5 ? 0 : 255) : ToByte(value);
    }
  }
  return out;
}

// The opacity at pixel (x, y) of an ow x oh picture, the mask stretched over it.
uint8_t OpacityAt(const Opacity& m, int x, int y, int ow, int oh) {
  // Nearest sample by integer scaling, widened to 64 bits for the product. Since x < ow, the
  // result stays below m.width: a mask 200 wide over a picture of 100 maps x = 99 to 198.
  const int mx = static_cast<int>(static_cast<int64_t>(x) * m.width / ow);
  const int my = static_cast<int>(static_cast<int64_t>(y) * m.height / oh);
  return m.values[static_cast<size_t>(my) * static_cast<size_t>(m.width) + static_cast<size_t>(mx)];
}


// How the samples of a colour space become RGB: the components a pixel has, and for an indexed
// space its table of base colours.
struct SampleSpace {
  // Samples stored for one pixel. For an indexed space this is 1, the index, and baseComponents
  // tells how many bytes one table entry has.
  int components = 0;
  enum class Kind { kGray, kRGB, kCMYK, kInk, kIndexed } kind = Kind::kGray;
  Kind base = Kind::kGray;  // of an indexed space
  int baseComponents = 0;
  // The highest valid index, not the entry count: the table has hival + 1 entries.
  int hival = 0;
  // Entries packed one after another, baseComponents bytes each; entry i starts at i *
  // baseComponents.
  std::string table;
};

// Returns the kind and sets `components` through the comma operator; on an error `components`
// keeps its old value. Accepts a plain name or an array that starts with one.
Result<SampleSpace::Kind> DeviceSpace(QPDFObjectHandle space, int& components) {
  using Kind = SampleSpace::Kind;
  const std::string name = space.isName() ? PlainName(space)
                           : space.isArray() && space.getArrayNItems() >= 1 ? PlainName(space.getArrayItem(0))
                                                                            : std::string();
  if (name == "DeviceGray" || name == "CalGray" || name == "G") return components = 1, Kind::kGray;
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return components = 3, Kind::kRGB;
  if (name == "DeviceCMYK" || name == "CMYK") return components = 4, Kind::kCMYK;
  // The tint is drawn as a darkness of black; the alternate space and tint transform in the array
  // are not read.
  if (name == "Separation") return components = 1, Kind::kInk;
  if (name == "ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
    // The profile itself is not interpreted. Its component count alone picks the device space that
    // stands in for it.
    QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
    const int64_t count = n.isInteger() ? n.getIntValue() : 0;
    if (count == 1) return components = 1, Kind::kGray;
    if (count == 3) return components = 3, Kind::kRGB;
    if (count == 4) return components = 4, Kind::kCMYK;
  }
  // Indexed is not among the names above, so an indexed space whose base is again indexed ends
  // here.
  return Error(fmt::format("its colour space {} is not supported", name.empty() ? "(unnamed)" : name));
}

Result<SampleSpace> ReadSampleSpace(QPDFObjectHandle space) {
  SampleSpace out;
  // An indexed space is an array of four: the name, the base space, the highest index and the
  // lookup table.
  if (space.isArray() && space.getArrayNItems() == 4 &&
      (PlainName(space.getArrayItem(0)) == "Indexed" || PlainName(space.getArrayItem(0)) == "I")) {
    out.kind = SampleSpace::Kind::kIndexed;
    out.components = 1;
    auto base = DeviceSpace(space.getArrayItem(1), out.baseComponents);
    if (!base) return base.error();
    out.base = *base;
    QPDFObjectHandle hival = space.getArrayItem(2), lookup = space.getArrayItem(3);
    if (!hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255) {
      return Error("its indexed colour space has no table size of 0 to 255");
    }
    out.hival = static_cast<int>(hival.getIntValue());
    if (lookup.isString()) {
      out.table = lookup.getStringValue();
    } else if (lookup.isStream()) {
      // Caps the table at the bytes it can use: 256 entries of 3 components make 768.
      CappedSink sink(out.table, static_cast<size_t>(out.hival + 1) * static_cast<size_t>(out.baseComponents));
      try {
        lookup.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized);
      } catch (const std::exception&) {
        // Drops what arrived before the failure, so a half-decoded table is reported as short
        // rather than used.
        out.table.clear();
      }
    }
    // The pixel loop indexes the table without a further test, relying on this check together with
    // its clamp to hival.
    if (out.table.size() < static_cast<size_t>(out.hival + 1) * static_cast<size_t>(out.baseComponents)) {
      return Error("its indexed colour table is short");
    }
    return out;
  }
  auto kind = DeviceSpace(space, out.components);
  if (!kind) return kind.error();
  out.kind = *kind;
  return out;
}

// A colour of `kind` from components in 0..1.
image::Rgba8 ToRgba(SampleSpace::Kind kind, const double* c) {
  using Kind = SampleSpace::Kind;
  switch (kind) {
    case Kind::kRGB:
      return {ToByte(c[0]), ToByte(c[1]), ToByte(c[2]), 255};
    case Kind::kCMYK:
      // Each ink and black multiply their remaining light: cyan 0 with black 0.25 leaves 0.75, a
      // red of 191.
      return {ToByte((1 - c[0]) * (1 - c[3])), ToByte((1 - c[1]) * (1 - c[3])), ToByte((1 - c[2]) * (1 - c[3])), 255};
    case Kind::kInk:
      return {ToByte(1 - c[0]), ToByte(1 - c[0]), ToByte(1 - c[0]), 255};
    default:
      // Serves grey. An indexed colour must be looked up first and passed with its base kind, or
      // its index would be drawn as a grey.
      return {ToByte(c[0]), ToByte(c[0]), ToByte(c[0]), 255};
  }
}

}  // namespace

Result<std::string> DecodeSampledImage(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
  if (!w.isInteger() || !h.isInteger()) return Error("it has no whole width and height");
  const int64_t width = w.getIntValue(), height = h.getIntValue();
  if (width < 1 || height < 1) return Error(fmt::format("its size {} x {} is empty", width, height));
  // The sides are tested first, so the product is formed only for sides within the limit.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Error(fmt::format("its {} x {} pixels are past the import's bound", width, height));
  }
  if (platform::Status s = image::CheckBitmapSize(width, height); !s) return s.error();
  const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  SampleSpace space;
  int64_t bpc = 1;
  if (!stencil) {
    auto read = ReadSampleSpace(dict.getKey("/ColorSpace"));
    if (!read) return read.error();
    space = std::move(read).value();
    QPDFObjectHandle b = dict.getKey("/BitsPerComponent");
    bpc = b.isInteger() ? b.getIntValue() : 0;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
      return Error(fmt::format("its {} bits a sample are not a PDF sample size", bpc));
    }
  } else {
    // The kind stays at its default of grey, so a stencil comes out black for 0 and white for 1.
    // ImageAsDrawn then swaps those two for the fill colour and transparency.
    space.components = 1;
  }
  const int n = space.components;
  // Padding applies to the whole row, not to a pixel: 5 RGB pixels at 4 bits are 60 bits, so 8
  // bytes.
  const size_t row_bytes = static_cast<size_t>((width * n * bpc + 7) / 8);
  // This level undoes general and lossless filters but not lossy ones, which would leave JPEG data
  // unfiltered and reported as unsupported.
  auto samples = ReadSamples(image, row_bytes * static_cast<size_t>(height), qpdf_dl_specialized);
  if (!samples) return samples.error();
  const std::string& data = *samples;

  const uint32_t max_sample = (1u << std::min<int64_t>(bpc, 16)) - 1;
  // The decode array maps samples onto component values (an index for an indexed space).
  std::vector<double> decode;
  for (int c = 0; c < n; ++c) {
    decode.push_back(0);
    // An indexed space defaults to the full sample range, so that scaling hands the index back
    // unchanged: at 4 bits, 0 + 15 * 7 / 15 is 7.
    decode.push_back(space.kind == SampleSpace::Kind::kIndexed ? (1 << bpc) - 1 : 1);
  }
  // An array too short for the components is ignored as a whole and the defaults remain.
  if (auto d = Numbers(dict.getKey("/Decode")); d && d->size() >= static_cast<size_t>(2 * n)) decode = *d;
  // /Mask may be an array of colour ranges or a mask stream. A stream gives nullopt here and is
  // left to ImageAsDrawn.
  const std::optional<std::vector<double>> key = Numbers(dict.getKey("/Mask"));
  const bool keyed = key && key->size() >= static_cast<size_t>(2 * n);

  auto out = image::Bitmap::Create(static_cast<int>(width), static_cast<int>(height));
  if (!out) return out.error();
  // Four places cover the largest component count that ReadSampleSpace yields, CMYK.
  std::vector<double> values(4);
  for (int64_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(data.data()) + static_cast<size_t>(y) * row_bytes;
    for (int64_t x = 0; x < width; ++x) {
      // Starts as true for a keyed image and is cleared by the first component outside its range,
      // so a pixel is hidden only if all its components match.
      bool hidden = keyed;
      for (int c = 0; c < n; ++c) {
        const int64_t index = x * n + c;
        uint32_t s;
        if (bpc == 16) {
          s = static_cast<uint32_t>(row[2 * index]) << 8 | row[2 * index + 1];
        } else if (bpc == 8) {
          s = row[index];
        } else {
          const int64_t bit = index * bpc;
          s = (row[bit >> 3] >> (8 - bpc - (bit & 7))) & max_sample;
        }
        // Compares the sample as stored, before decoding, with both ends of the range included.
        if (keyed) hidden = hidden && s >= (*key)[2 * c] && s <= (*key)[2 * c + 1];
        const double lo = decode[2 * static_cast<size_t>(c)], hi = decode[2 * static_cast<size_t>(c) + 1];
        values[static_cast<size_t>(c)] = lo + (hi - lo) * s / max_sample;
      }
      image::Rgba8 p;
      if (space.kind == SampleSpace::Kind::kIndexed) {
        // Samples may exceed the table: a 4-bit index of 15 with a hival of 9 uses entry 9.
        const int i = std::clamp(static_cast<int>(std::lround(values[0])), 0, space.hival);
        double base[4];
        for (int c = 0; c < space.baseComponents && c < 4; ++c) {
          // The cast keeps bytes above 127 positive where char is signed.
          base[c] = static_cast<uint8_t>(space.table[static_cast<size_t>(i * space.baseComponents + c)]) / 255.0;
        }
        p = ToRgba(space.base, base);
      } else {
        p = ToRgba(space.kind, values.data());
      }
      // Only the alpha changes; the colour stays in the pixel.
      if (hidden) p.a = 0;
      out->Set(static_cast<int>(x), static_cast<int>(y), p);
    }
  }
  return image::EncodePng(*out);
}

std::optional<std::string> Converter::ImageAsDrawn(QPDFObjectHandle dict, const std::string& bytes, bool jpeg,
                                                   bool decodeInverted, bool samplesDone) {
  // `decodeInverted` tells that a fax picture was already flipped by its decode array, and
  // `samplesDone` that DecodeSampledImage has applied the colour key.
  const bool stencilImage = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  QPDFObjectHandle smask = dict.getKey("/SMask"), mask = dict.getKey("/Mask");
  // Read for JPEG only: the fax and sample decoders have applied the array by now, and a second
  // pass would turn [1 0] back.
  const std::optional<std::vector<double>> decode = jpeg ? Numbers(dict.getKey("/Decode")) : std::nullopt;
  const bool recolour = decode && !IsIdentityDecode(*decode);
  const std::optional<std::vector<double>> colourKey = samplesDone ? std::nullopt : Numbers(mask);
  // Leaves before any decoding, so a plain JPEG reaches the page byte for byte without being
  // encoded again.
  if (!stencilImage && !smask.isStream() && !mask.isStream() && !colourKey && !recolour) return std::nullopt;

  auto base = jpeg ? image::DecodeJpegBytes(BytesOf(bytes), bytes.size()) : image::DecodePngBytes(BytesOf(bytes), bytes.size());
  const std::string what = fmt::format("embedded image of {} x {} pixels", base ? base->width() : 0,
                                       base ? base->height() : 0);
  if (!base) {
    warnings_.push_back(fmt::format("embedded image: its pixels cannot be read ({}); it is placed as stored, "
                                    "without its decode array or masks, so its whole rectangle burns as stored",
                                    base.error().message()));
    return std::nullopt;
  }
  image::Bitmap& pixels = *base;
  const int w = pixels.width(), h = pixels.height();
  // The colour-key mask compares the stored samples, before the decode array.
  std::vector<bool> keyed;
  if (colourKey) {
    // Two numbers a component. The pixels are at hand only as RGB, so one or three ranges can be
    // compared, but not the four of CMYK.
    const size_t n = colourKey->size() / 2;
    if (n != 1 && n != 3) {
      warnings_.push_back(fmt::format("{}: its colour-key mask of {} values is not supported; the colours it "
                                      "would hide burn as well",
                                      what, colourKey->size()));
    } else {
      // Filled only when a key is in use; the output loop takes an empty vector to mean that no
      // pixel is keyed.
      keyed.assign(static_cast<size_t>(w) * static_cast<size_t>(h), false);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const image::Rgba8 p = pixels.At(x, y);
          const int stored[3] = {p.r, p.g, p.b};
          bool inside = true;
          for (size_t c = 0; c < n && inside; ++c) {
            // A fax image's samples are bits: 1 is white unless the decode array turns it round.
            const double s = jpeg ? stored[c] : ((stored[c] == 255) != decodeInverted ? 1 : 0);
            inside = s >= (*colourKey)[2 * c] && s <= (*colourKey)[2 * c + 1];
          }
          // Kept aside instead of clearing the alpha now, because the steps below may rewrite the
          // pixels.
          keyed[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = inside;
        }
      }
    }
  }
  if (recolour) {
    const size_t n = decode->size() / 2;
    if (n != 1 && n != 3) {
      warnings_.push_back(fmt::format("{}: its decode array of {} values is not applied; it burns with the tones "
                                      "it stores, which may be the negative of the page",
                                      what, decode->size()));
    } else {
      for (int y = 0; y < h; ++y) {
        uint8_t* row = pixels.Row(y);
        for (int x = 0; x < w; ++x) {
          for (size_t c = 0; c < 3; ++c) {
            // A single pair belongs to a grey image, whose three channels are equal, so it is
            // applied to each of them.
            const size_t k = n == 1 ? 0 : c;
            const double lo = (*decode)[2 * k], hi = (*decode)[2 * k + 1];
            // With [1 0], a stored 200 becomes 1 - 200 / 255, which is 55.
            row[4 * x + c] = ToByte(lo + (hi - lo) * row[4 * x + c] / 255.0);
          }
        }
      }
    }
  }
  if (stencilImage) {
    // Painted in the fill colour where the decoded sample is 0 (black in the decoded picture).
    const image::Rgba8 ink{static_cast<uint8_t>(state_.FillColor.R), static_cast<uint8_t>(state_.FillColor.G),
                           static_cast<uint8_t>(state_.FillColor.B), 255};
    for (int y = 0; y < h; ++y) {
      // Unpainted pixels get alpha 0, so the page shows through between the strokes.
      for (int x = 0; x < w; ++x) pixels.Set(x, y, pixels.At(x, y).r < 128 ? ink : image::Rgba8{255, 255, 255, 0});
    }
  }
  std::optional<Opacity> opacity;
  const char* maskKind = smask.isStream() ? "soft mask" : "stencil mask";
  if (!stencilImage && (smask.isStream() || mask.isStream())) {
    // /SMask takes precedence when both are streams, and the second argument makes /Mask read as a
    // stencil.
    auto read = ReadMask(smask.isStream() ? smask : mask, !smask.isStream());
    if (read) {
      opacity = std::move(read).value();
    } else {
      // Does not return: the colour key and decode array still take effect without the mask.
      warnings_.push_back(fmt::format("{}: its {} cannot be used ({}); its whole rectangle burns", what, maskKind,
                                      read.error().message()));
    }
  }
  // A soft mask's matte: the stored colours were blended with it by the mask's opacity, so they
  // are separated again (only for a mask of the image's own size, as poppler does).
  std::optional<std::vector<double>> matte;
  if (opacity && smask.isStream() && opacity->width == w && opacity->height == h) {
    matte = Numbers(smask.getDict().getKey("/Matte"));
    // Only a grey or an RGB matte can be matched to the pixels; with another count the colours
    // stay as they are.
    if (matte && matte->size() != 1 && matte->size() != 3) matte.reset();
  }
  // A mask finer than the image sets the picture's resolution, as the page shows both stretched
  // over the same rectangle.
  const int ow = opacity ? std::max(w, opacity->width) : w, oh = opacity ? std::max(h, opacity->height) : h;
  auto out = image::Bitmap::Create(ow, oh);
  if (!out) {
    warnings_.push_back(fmt::format("{}: its {} cannot be used ({}); its whole rectangle burns", what, maskKind,
                                    out.error().message()));
    return std::nullopt;
  }
  for (int y = 0; y < oh; ++y) {
    // Nearest row of the image, scaled as OpacityAt scales the mask, so both line up on the output
    // grid.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * h / oh);
    for (int x = 0; x < ow; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * w / ow);
      image::Rgba8 p = pixels.At(sx, sy);
      if (!keyed.empty() && keyed[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)]) p.a = 0;
      if (opacity) {
        const uint8_t a = OpacityAt(*opacity, x, y, ow, oh);
        // Opacity 0 would divide by zero, and such a pixel is invisible whatever its colour.
        if (matte && a > 0) {
          uint8_t* c[3] = {&p.r, &p.g, &p.b};
          for (size_t k = 0; k < 3; ++k) {
            // Undoes stored = m + (colour - m) * a / 255. With a black matte, opacity 128 and a
            // stored 64, the colour is 64 * 255 / 128 = 127.5, rounded to 128; ToByte clamps any
            // overshoot.
            const double m = 255 * (*matte)[matte->size() == 1 ? 0 : k];
            *c[k] = ToByte((m + (*c[k] - m) * 255 / a) / 255);
          }
        }
        // Multiplies rather than assigns, so a pixel hidden by the colour key stays hidden under
        // an opaque mask.
        p.a = static_cast<uint8_t>(p.a * a / 255);
      }
      out->Set(x, y, p);
    }
  }
  auto png = image::EncodePng(*out);
  if (!png) {
    warnings_.push_back(fmt::format("{}: {}; it is placed as stored, so its whole rectangle burns", what,
                                    png.error().message()));
    return std::nullopt;
  }
  return std::move(png).value();
}

}  // namespace quorvel::pdf
