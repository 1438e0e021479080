// `TJPEGImage`: JPEG pictures over libjpeg-turbo.
//
// libjpeg's own error handling ends the process on a damaged file; here every
// error, and every warning about corrupt data (a truncated file, a bad
// marker), becomes an `EJPEG` exception once the library has returned, so a
// damaged or non-JPEG input raises and the caller decides what to do.
// Nothing is thrown through libjpeg's C frames: its error exit jumps back to
// the one call site that entered it, which then throws.
//
// LoadFromStream reads the whole remaining content of a stream and decodes
// it at once, so a picture that cannot be shown is refused where it is read,
// never later at the first paint. The bytes are kept as read (SaveToStream
// writes them back unchanged).
#pragma once

#include <QImage>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"

namespace platform {

PLATFORM_DECLARE_EXCEPTION(EJPEG, Exception);

// Decodes JPEG bytes into an RGB image; EJPEG when they are not a whole,
// valid JPEG picture.
QImage DecodeJpeg(std::span<const uint8_t> bytes);
// Encodes `image` as a baseline JPEG of the given quality (1 to 100).
std::vector<uint8_t> EncodeJpeg(const QImage& image, int quality = 90);

// The same on plain pixel rows, for code that keeps no Qt image: `rgb` holds
// `height` rows of `width` pixels, three bytes (red, green, blue) each.
std::vector<uint8_t> EncodeJpegRgb(int width, int height, std::span<const uint8_t> rgb, int quality = 90);
std::vector<uint8_t> DecodeJpegRgb(std::span<const uint8_t> bytes, int& width, int& height);

class TJPEGImage {
 public:
  // Reads from the stream's position to its end and decodes the bytes;
  // on failure the image keeps what it held before.
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(std::vector<uint8_t> bytes);
  void SaveToStream(TStream& stream) const;

  bool Empty() const { return image_.isNull(); }
  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  const QImage& Image() const { return image_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  QImage image_;
};

}  // namespace platform
