// The canvas's picture of a large drawing: the markup the page shows, rendered here as a PNG at
// the size the canvas shows it. The page would otherwise render the whole drawing on its own
// thread, freezing it for as long; a bound call runs on a thread of its own.
#include "internal/app/picture_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/image/load.h"
#include "internal/image/png_write.h"
#include "internal/platform/base64.h"
#include "internal/platform/xml.h"

namespace quorvel::app {

namespace {

// A plain number of user units, as the page writes the root's size ("12.5", "1e3"), "px" allowed.
std::optional<double> UserUnits(std::string_view text) {
  if (text.size() > 2 && text.substr(text.size() - 2) == "px") text.remove_suffix(2);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Result<std::string> FramedDrawing(std::string_view markup) {
  platform::XmlTokenizer tokens(markup);
  platform::XmlToken root;
  do {
    auto more = tokens.Next(root);
    if (!more) return more.error().Wrap("the drawing cannot be read");
    if (!*more) return Error("the drawing has no root element");
  } while (root.kind != platform::XmlTokenKind::kStartElement);
  if (root.local != "svg" || !root.prefix.empty()) return Error("the drawing's root is not <svg>");
  std::optional<double> x = 0, y = 0, width, height;
  for (const platform::XmlAttribute& a : root.attributes) {
    if (!a.prefix.empty()) continue;
    if (a.local == "x") x = UserUnits(a.value);
    else if (a.local == "y") y = UserUnits(a.value);
    else if (a.local == "width") width = UserUnits(a.value);
    else if (a.local == "height") height = UserUnits(a.value);
  }
  if (!x || !y) return Error("the drawing's root has a position that is not a number");
  if (!width || !height || !(*width > 0) || !(*height > 0)) {
    return Error("the drawing's root has no width and height in user units");
  }
  // The outer view box shows the drawing's viewport, wherever its own x and y put it.
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{2}\" height=\"{3}\" viewBox=\"{0} {1} {2} {3}\">{4}</svg>",
      *x, *y, *width, *height, markup.substr(root.offset));
}

Result<std::string> RenderDrawingPicture(std::string_view dataUrl, int pixelWidth, int pixelHeight) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxDrawingPictureSide || pixelHeight > kMaxDrawingPictureSide) {
    return Error(fmt::format("a drawing's picture is {} to {} pixels a side, not {}x{}", 1,
                             kMaxDrawingPictureSide, pixelWidth, pixelHeight));
  }
  auto url = platform::ParseDataUrl(dataUrl);
  if (!url) return url.error().Wrap("the drawing is not a data URL");
  if (url->mime_type != "image/svg+xml") return Error("the drawing is not SVG: " + url->mime_type);
  auto framed = FramedDrawing(url->data);
  if (!framed) return framed.error();
  // The view box stretches onto the bitmap: the page asks for the drawing's own ratio.
  auto bitmap = image::LoadSVGAtSize(*framed, pixelWidth, pixelHeight, image::SvgBackground::kClear);
  if (!bitmap) return bitmap.error();
  auto png = image::EncodePng(*bitmap);
  if (!png) return png.error();
  return platform::MakeDataUrl("image/png", *png);
}

void RegisterPictureOperations(App&, platform::OperationTable& ops) {
  ops.Add("RenderDrawingPicture", [](std::string svgDataUrl, int pixelWidth, int pixelHeight) {
    return RenderDrawingPicture(svgDataUrl, pixelWidth, pixelHeight);
  });
}

}  // namespace quorvel::app
