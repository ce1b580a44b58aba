// SVG documents rendered with librsvg and cairo, at one pixel per view-box unit or at a
// given size, on white or clear.
#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/image/load.h"
#include "internal/platform/parallel.h"

namespace quorvel::image {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

platform::Error GError2Error(const char* what, GError* err) {
  std::string msg = std::string("svg: ") + what;
  if (err) {
    msg += ": ";
    msg += err->message;
    g_error_free(err);
  }
  return platform::MakeError(msg);
}

}  // namespace

platform::Result<Bitmap> LoadSVG(std::string_view svg) { return LoadSVGAtSize(svg, 0, 0); }

namespace {

// A document read, with the size it draws at.
struct ReadLayer {
  std::unique_ptr<RsvgHandle, GObjectUnref> handle;
  double width = 0, height = 0;
};

}  // namespace

struct SvgDrawing::Impl {
  struct Layer {
    std::unique_ptr<RsvgHandle, GObjectUnref> handle;
    std::mutex drawing;  // a handle draws on one thread at a time
  };
  std::vector<std::unique_ptr<Layer>> layers;  // drawn in order, one over the other
  double width = 0, height = 0;  // the view box's size, or the intrinsic size without one

  // Adds a layer read, which must be of the layers' size.
  platform::Status Add(ReadLayer read) {
    if (layers.empty()) {
      width = read.width;
      height = read.height;
    } else if (read.width != width || read.height != height) {
      return platform::MakeError("svg: the layers of a drawing differ in size");
    }
    layers.push_back(std::make_unique<Layer>());
    layers.back()->handle = std::move(read.handle);
    return platform::Status::Ok();
  }
};

SvgDrawing::SvgDrawing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SvgDrawing::~SvgDrawing() = default;

namespace {

platform::Result<ReadLayer> ReadHandle(std::string_view svg) {
  if (auto st = CheckPicturesInSVG(svg); !st) return st.error();
  // Read from memory with no base file: librsvg then resolves data: references only, so a
  // document can never pull in files or network resources. The stream is read whole here.
  std::unique_ptr<GInputStream, GObjectUnref> stream(
      g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
  GError* err = nullptr;
  ReadLayer out;
  out.handle.reset(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &err));
  if (!out.handle) return GError2Error("cannot read the document", err);

  gboolean hasW = FALSE, hasH = FALSE, hasViewBox = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(out.handle.get(), &hasW, &lw, &hasH, &lh, &hasViewBox, &vb);
  double w = 0, h = 0;
  if (hasViewBox) {
    w = vb.width;
    h = vb.height;
  } else if (!rsvg_handle_get_intrinsic_size_in_pixels(out.handle.get(), &w, &h)) {
    w = h = 0;
  }
  if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h)) {
    return platform::MakeError("invalid SVG dimensions");
  }
  out.width = w;
  out.height = h;
  return out;
}

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

platform::Result<Surface> ClearSurface(int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return platform::MakeError("svg: cannot create a bitmap of " + std::to_string(width) + "x" + std::to_string(height));
  }
  return surface;
}

// Layers drawn apart take a bitmap each; past this much for all of them together they are drawn
// one after the other onto the one bitmap. Either way by the size alone, never by the threads.
constexpr double kLayerBitmapsBytes = 64.0 * 1024 * 1024;

}  // namespace

platform::Result<std::shared_ptr<SvgDrawing>> SvgDrawing::Read(std::string_view svg) {
  auto layer = ReadHandle(svg);
  if (!layer) return layer.error();
  auto impl = std::make_unique<Impl>();
  if (auto st = impl->Add(std::move(*layer)); !st) return st.error();
  return std::shared_ptr<SvgDrawing>(new SvgDrawing(std::move(impl)));
}

platform::Result<std::shared_ptr<SvgDrawing>> SvgDrawing::ReadLayers(std::span<const std::string> layers) {
  if (layers.empty()) return platform::MakeError("svg: a drawing of no documents");
  std::vector<std::optional<platform::Result<ReadLayer>>> read(layers.size());
  platform::ParallelFor(layers.size(), [&](std::size_t i) { read[i].emplace(ReadHandle(layers[i])); });
  auto impl = std::make_unique<Impl>();
  for (auto& r : read) {
    if (!*r) return (*r).error();
    if (auto st = impl->Add(std::move(**r)); !st) return st.error();
  }
  return std::shared_ptr<SvgDrawing>(new SvgDrawing(std::move(impl)));
}

platform::Result<Bitmap> SvgDrawing::Draw(int pixelWidth, int pixelHeight, SvgBackground background) const {
  const double w = impl_->width, h = impl_->height;
  const bool sized = pixelWidth > 0 && pixelHeight > 0;
  const double pw = sized ? pixelWidth : std::floor(w), ph = sized ? pixelHeight : std::floor(h);
  if (auto st = CheckBitmapSize(pw > 1e12 ? 1e12 : static_cast<std::int64_t>(pw),
                                ph > 1e12 ? 1e12 : static_cast<std::int64_t>(ph));
      !st) {
    return st.error().Wrap("svg");
  }
  const int iw = static_cast<int>(pw), ih = static_cast<int>(ph);
  auto surface = ClearSurface(iw, ih);
  if (!surface) return surface.error();
  std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface->get()));
  if (background == SvgBackground::kWhite) {
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
  }
  // The whole view box maps onto (0, 0, w, h); the fraction past the last pixel is cut off.
  // At a given size the same picture is scaled onto the bitmap, each axis on its own.
  auto render = [&](Impl::Layer& layer, cairo_t* onto) -> platform::Status {
    cairo_save(onto);
    if (sized) cairo_scale(onto, pw / w, ph / h);
    const RsvgRectangle viewport{0, 0, w, h};
    GError* err = nullptr;
    std::lock_guard lock(layer.drawing);
    const bool ok = rsvg_handle_render_document(layer.handle.get(), onto, &viewport, &err);
    cairo_restore(onto);
    if (!ok) return GError2Error("cannot render the document", err);
    return platform::Status::Ok();
  };
  const std::size_t count = impl_->layers.size();
  if (count > 1 && static_cast<double>(iw) * ih * 4 * count <= kLayerBitmapsBytes) {
    // Each layer on a clear bitmap of its own, on the shared threads, then laid on in order.
    std::vector<std::optional<platform::Result<Surface>>> drawn(count);
    platform::ParallelFor(count, [&](std::size_t i) {
      auto own = ClearSurface(iw, ih);
      if (own) {
        std::unique_ptr<cairo_t, ContextDestroy> layer_cr(cairo_create(own->get()));
        if (auto st = render(*impl_->layers[i], layer_cr.get()); !st) own = st.error();
      }
      drawn[i].emplace(std::move(own));
    });
    for (auto& d : drawn) {
      if (!*d) return (*d).error();
      cairo_set_source_surface(cr.get(), (**d).get(), 0, 0);
      cairo_paint(cr.get());
    }
  } else {
    for (auto& layer : impl_->layers) {
      if (auto st = render(*layer, cr.get()); !st) return st.error();
    }
  }
  cairo_surface_flush(surface->get());

  auto bmp = Bitmap::Create(iw, ih);
  if (!bmp) return bmp.error();
  const unsigned char* data = cairo_image_surface_get_data(surface->get());
  const int stride = cairo_image_surface_get_stride(surface->get());
  for (int y = 0; y < ih; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < iw; ++x) {
      // Cairo pixels are premultiplied ARGB words; the bitmap keeps straight colour.
      const std::uint32_t px = src[x];
      const std::uint32_t a = px >> 24;
      auto un = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      bmp->Set(x, y, Rgba8{un((px >> 16) & 0xff), un((px >> 8) & 0xff), un(px & 0xff), static_cast<std::uint8_t>(a)});
    }
  }
  return bmp;
}

platform::Result<Bitmap> LoadSVGAtSize(std::string_view svg, int pixelWidth, int pixelHeight,
                                       SvgBackground background) {
  auto drawing = SvgDrawing::Read(svg);
  if (!drawing) return drawing.error();
  return (*drawing)->Draw(pixelWidth, pixelHeight, background);
}

}  // namespace quorvel::image
