// PNG through libpng's simplified interface: 8-bit RGB, encoded in memory,
// then written like every other format.
#include <png.h>

#include <memory>
#include <string>
#include <string_view>

#include "export/mesh_writers.h"

namespace tavrelon {

namespace {

constexpr size_t kFastAbovePixels = size_t{2048} * 2048;

}  // namespace

void WritePng(const Image& image, OutputFile& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.Width);
  png.height = static_cast<png_uint_32>(image.Height);
  png.format = PNG_FORMAT_RGB;
  // Past a few million pixels zlib's default effort takes seconds; the
  // faster setting halves that for a file two or three times larger.
  if (size_t{png.width} * png.height > kFastAbovePixels) png.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  // Only the bytes written are touched.
  const auto bytes = std::make_unique_for_overwrite<char[]>(size);
  if (!png_image_write_to_memory(&png, bytes.get(), &size, 0, image.Pixels.data(), 0, nullptr)) {
    const std::string reason = png.message;
    png_image_free(&png);
    Fail(ErrorCode::InvalidArgument, "cannot encode the picture (" + reason + ")");
  }
  file.Append(std::string_view(bytes.get(), size));
}

}  // namespace tavrelon
