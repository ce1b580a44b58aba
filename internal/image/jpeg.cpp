// JPEG decoding through libjpeg(-turbo). The library reports errors by longjmp, so the
// decoding itself stays in plain C style with no C++ objects alive across the jump.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "internal/image/load.h"

namespace quorvel::image {

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr) {}  // warnings are not printed

// Warnings are passed over, except the end of the data before the picture is whole: the
// library would fill the rest with grey and call it a success.
void OnEmit(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message,
                  "the picture is truncated (the data ends before its last row)");
    std::longjmp(err->jump, 1);
  }
  if (level == -1) ++cinfo->err->num_warnings;
}

// Gives the buffer the picture is decoded into (4 * width bytes a row), once its size is
// known; null when it cannot be had (message set).
using Target = unsigned char* (*)(void* ctx, int w, int h, char* message, std::size_t size);

// Decodes RGBA rows into the buffer that `target` gives; returns 0 on success, 1 with message
// set on failure, 2 when the picture is past the size limits (width and height set).
int DecodeRaw(const unsigned char* data, unsigned long size, Target target, void* ctx, int* w,
              int* h, JpegError* err) {
  jpeg_decompress_struct cinfo;
  unsigned char* volatile row = nullptr;
  cinfo.err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = OnError;
  err->mgr.output_message = OnMessage;
  err->mgr.emit_message = OnEmit;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  *w = static_cast<int>(cinfo.image_width);
  *h = static_cast<int>(cinfo.image_height);
  if (cinfo.image_width > static_cast<unsigned>(kMaxBitmapSide) ||
      cinfo.image_height > static_cast<unsigned>(kMaxBitmapSide) ||
      static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxBitmapPixels) {
    jpeg_destroy_decompress(&cinfo);
    return 2;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 4;
  unsigned char* const pixels =
      target(ctx, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
             err->message, sizeof err->message);
  row = cmyk ? static_cast<unsigned char*>(std::malloc(stride)) : nullptr;
  if (!pixels || (cmyk && !row)) {
    if (pixels) std::snprintf(err->message, sizeof err->message, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return 1;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* dst = pixels + stride * cinfo.output_scanline;
    JSAMPROW rows[1] = {cmyk ? row : dst};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) {
      // Adobe writes inverted CMYK: the stored values are already 255 - ink.
      for (std::size_t x = 0; x < cinfo.output_width; ++x) {
        const unsigned c = row[x * 4], m = row[x * 4 + 1], y = row[x * 4 + 2], k = row[x * 4 + 3];
        dst[x * 4] = static_cast<unsigned char>(c * k / 255);
        dst[x * 4 + 1] = static_cast<unsigned char>(m * k / 255);
        dst[x * 4 + 2] = static_cast<unsigned char>(y * k / 255);
        dst[x * 4 + 3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::free(row);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  return 0;
}

// The bitmap being decoded into, made when the decoder knows the size.
struct Decoded {
  std::optional<Bitmap> bitmap;
};

unsigned char* MakeBitmap(void* ctx, int w, int h, char* message, std::size_t size) {
  auto bmp = Bitmap::CreateUnfilled(w, h);  // every row is decoded or the load fails
  if (!bmp) {
    std::snprintf(message, size, "%s", bmp.error().message().c_str());
    return nullptr;
  }
  auto* d = static_cast<Decoded*>(ctx);
  d->bitmap.emplace(std::move(bmp).value());
  return d->bitmap->Row(0);
}

}  // namespace

platform::Result<Bitmap> DecodeJpeg(std::span<const std::uint8_t> bytes) {
  JpegError err{};
  Decoded decoded;
  int w = 0, h = 0;
  const int rc = DecodeRaw(bytes.data(), static_cast<unsigned long>(bytes.size()), MakeBitmap,
                           &decoded, &w, &h, &err);
  if (rc == 1) return platform::MakeError(std::string("jpeg: ") + err.message);
  if (rc == 2) {
    auto st = CheckBitmapSize(w, h);
    return st ? platform::MakeError("jpeg: picture too large") : st.error();
  }
  return std::move(*decoded.bitmap);
}

}  // namespace quorvel::image
