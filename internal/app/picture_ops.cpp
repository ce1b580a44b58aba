// The canvas's picture of a large drawing: the markup the page shows, rendered here as a PNG at
// the size the canvas shows it. The page would otherwise render the whole drawing on its own
// thread, freezing it for as long; a bound call runs on a thread of its own.
#include "internal/app/picture_ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/image/load.h"
#include "internal/image/png_write.h"
#include "internal/image/svg_layers.h"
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

namespace {

Status CheckPictureSize(int pixelWidth, int pixelHeight) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxDrawingPictureSide || pixelHeight > kMaxDrawingPictureSide) {
    return Error(fmt::format("a drawing's picture is {} to {} pixels a side, not {}x{}", 1,
                             kMaxDrawingPictureSide, pixelWidth, pixelHeight));
  }
  return Status::Ok();
}

Result<std::string> PictureOf(const image::SvgDrawing& drawing, int pixelWidth, int pixelHeight) {
  // The view box stretches onto the bitmap: the page asks for the drawing's own ratio.
  auto bitmap = drawing.Draw(pixelWidth, pixelHeight, image::SvgBackground::kClear);
  if (!bitmap) return bitmap.error();
  auto png = image::EncodePng(*bitmap);
  if (!png) return png.error();
  return platform::MakeDataUrl("image/png", *png);
}

}  // namespace

Result<std::shared_ptr<image::SvgDrawing>> ReadDrawing(std::string_view dataUrl) {
  auto url = platform::ParseDataUrl(dataUrl);
  if (!url) return url.error().Wrap("the drawing is not a data URL");
  if (url->mime_type != "image/svg+xml") return Error("the drawing is not SVG: " + url->mime_type);
  return ReadDrawingMarkup(url->data);
}

Result<std::shared_ptr<image::SvgDrawing>> ReadDrawingMarkup(std::string_view markup) {
  auto framed = FramedDrawing(markup);
  if (!framed) return framed.error();
  // A large drawing is read and drawn in layers on the shared threads where its parts allow.
  const std::vector<std::string> layers = image::SvgLayers(*framed, kDrawingLayers);
  if (layers.empty()) return image::SvgDrawing::Read(*framed);
  return image::SvgDrawing::ReadLayers(layers);
}

Result<std::string> RenderDrawingPicture(std::string_view dataUrl, int pixelWidth, int pixelHeight) {
  if (auto st = CheckPictureSize(pixelWidth, pixelHeight); !st) return st.error();
  auto drawing = ReadDrawing(dataUrl);
  if (!drawing) return drawing.error();
  return PictureOf(**drawing, pixelWidth, pixelHeight);
}

Result<std::string> PreparedDrawings::Prepare(std::string_view drawingText) {
  // Markup begins with '<' (after any white space); a data URL with its scheme.
  auto drawing = drawingText.substr(0, 5) == "data:" ? ReadDrawing(drawingText) : ReadDrawingMarkup(drawingText);
  if (!drawing) return drawing.error();
  std::lock_guard lock(mu_);
  const std::string id = "drawing-" + std::to_string(++last_);
  kept_.push_front({id, std::move(*drawing)});
  if (kept_.size() > capacity_) kept_.pop_back();
  return id;
}

Result<std::string> PreparedDrawings::Render(std::string_view id, int pixelWidth, int pixelHeight) {
  if (auto st = CheckPictureSize(pixelWidth, pixelHeight); !st) return st.error();
  std::shared_ptr<image::SvgDrawing> drawing;
  {
    std::lock_guard lock(mu_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.id == id; });
    if (it == kept_.end()) return Error(fmt::format("{}: {}", kNotPrepared, id));
    drawing = it->drawing;
    kept_.splice(kept_.begin(), kept_, it);  // the latest drawn is kept longest
  }
  // Drawn outside the lock: other drawings are prepared and drawn meanwhile.
  return PictureOf(*drawing, pixelWidth, pixelHeight);
}

void RegisterPictureOperations(App&, platform::OperationTable& ops) {
  ops.Add("RenderDrawingPicture", [](std::string svgDataUrl, int pixelWidth, int pixelHeight) {
    return RenderDrawingPicture(svgDataUrl, pixelWidth, pixelHeight);
  });
  auto prepared = std::make_shared<PreparedDrawings>(kPreparedDrawings);
  ops.Add("PrepareDrawingPicture", [prepared](std::string svg) { return prepared->Prepare(svg); });
  ops.Add("RenderPreparedDrawingPicture", [prepared](std::string id, int pixelWidth, int pixelHeight) {
    return prepared->Render(id, pixelWidth, pixelHeight);
  });
}

}  // namespace quorvel::app
