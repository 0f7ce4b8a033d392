// PNG through libpng's simplified interface: 8-bit RGB, encoded in memory,
// then written like every other format.
#include <png.h>

#include <string>

#include "mesh_writers.h"

namespace tavrelon {

void WritePng(const Image& image, OutputFile& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.Width);
  png.height = static_cast<png_uint_32>(image.Height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.Pixels.data(), 0, nullptr)) {
    const std::string reason = png.message;
    png_image_free(&png);
    throw ExportError("cannot encode the picture (" + reason + ")");
  }
  bytes.resize(size);
  file.Append(bytes);
}

}  // namespace tavrelon
