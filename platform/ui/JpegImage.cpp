#include "platform/ui/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace platform {

namespace {

// Pictures above this many pixels are refused before any memory is taken
// for them: a damaged header must not ask for gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// libjpeg reports through these callbacks. error_exit must not return; it
// jumps back to the setjmp of the call that entered the library. Warnings
// about corrupt data count as errors: the picture would otherwise be shown
// half grey.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
  if (level < 0) ErrorExit(info);
}

void OutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.message[0] = '\0';
}

// The library's state lives outside the frames that call setjmp, so that
// nothing those frames hold is left undefined by a jump.
struct Decoder {
  ErrorManager err;
  jpeg_decompress_struct info;
};

struct Encoder {
  ErrorManager err;
  jpeg_compress_struct info;
};

// Everything between setjmp and the jump is C: no object with a destructor
// is created in this frame.
bool RunDecode(Decoder* d, const uint8_t* data, size_t size, QImage* image) {
  InstallErrorManager(d->err);
  d->info.err = &d->err.pub;
  if (setjmp(d->err.jump) != 0) {
    jpeg_destroy_decompress(&d->info);
    return false;
  }
  jpeg_create_decompress(&d->info);
  jpeg_mem_src(&d->info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->info, TRUE);
  d->info.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&d->info);
  if (uint64_t{d->info.output_width} * d->info.output_height > kMaxPixels) {
    std::snprintf(d->err.message, sizeof d->err.message, "JPEG image too large (%ux%u)",
                  d->info.output_width, d->info.output_height);
    jpeg_destroy_decompress(&d->info);
    return false;
  }
  jpeg_start_decompress(&d->info);
  *image = QImage(static_cast<int>(d->info.output_width), static_cast<int>(d->info.output_height),
                  QImage::Format_RGB888);
  if (image->isNull()) {
    std::snprintf(d->err.message, sizeof d->err.message, "Out of memory for a JPEG image");
    jpeg_destroy_decompress(&d->info);
    return false;
  }
  while (d->info.output_scanline < d->info.output_height) {
    JSAMPROW row = image->scanLine(static_cast<int>(d->info.output_scanline));
    jpeg_read_scanlines(&d->info, &row, 1);
  }
  jpeg_finish_decompress(&d->info);
  jpeg_destroy_decompress(&d->info);
  return true;
}

bool RunEncode(Encoder* e, const QImage* rgb, int quality, unsigned char** out, unsigned long* size) {
  InstallErrorManager(e->err);
  e->info.err = &e->err.pub;
  if (setjmp(e->err.jump) != 0) {
    jpeg_destroy_compress(&e->info);
    return false;
  }
  jpeg_create_compress(&e->info);
  jpeg_mem_dest(&e->info, out, size);
  e->info.image_width = static_cast<JDIMENSION>(rgb->width());
  e->info.image_height = static_cast<JDIMENSION>(rgb->height());
  e->info.input_components = 3;
  e->info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e->info);
  jpeg_set_quality(&e->info, quality, TRUE);
  jpeg_start_compress(&e->info, TRUE);
  while (e->info.next_scanline < e->info.image_height) {
    // libjpeg only reads the row; its interface is not const-correct.
    JSAMPROW row = const_cast<JSAMPLE*>(rgb->constScanLine(static_cast<int>(e->info.next_scanline)));
    jpeg_write_scanlines(&e->info, &row, 1);
  }
  jpeg_finish_compress(&e->info);
  jpeg_destroy_compress(&e->info);
  return true;
}

}  // namespace

QImage DecodeJpeg(std::span<const uint8_t> bytes) {
  if (bytes.empty()) throw EJPEG("JPEG error: the picture holds no data");
  Decoder decoder{};
  QImage image;
  if (!RunDecode(&decoder, bytes.data(), bytes.size(), &image)) {
    throw EJPEG(std::string("JPEG error: ") + decoder.err.message);
  }
  return image;
}

std::vector<uint8_t> EncodeJpeg(const QImage& image, int quality) {
  if (image.isNull()) throw EJPEG("JPEG error: no picture to encode");
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  Encoder encoder{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = RunEncode(&encoder, &rgb, quality, &out, &size);
  std::vector<uint8_t> bytes;
  if (ok) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) throw EJPEG(std::string("JPEG error: ") + encoder.err.message);
  return bytes;
}

std::vector<uint8_t> EncodeJpegRgb(int width, int height, std::span<const uint8_t> rgb, int quality) {
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
    throw EJPEG("JPEG error: the pixel rows do not match the picture's size");
  const QImage image(rgb.data(), width, height, width * 3, QImage::Format_RGB888);
  return EncodeJpeg(image, quality);
}

std::vector<uint8_t> DecodeJpegRgb(std::span<const uint8_t> bytes, int& width, int& height) {
  const QImage image = DecodeJpeg(bytes);
  width = image.width();
  height = image.height();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3, image.constScanLine(y),
                static_cast<size_t>(width) * 3);
  return rgb;
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  const int64_t left = stream.GetSize() - stream.GetPosition();
  std::vector<uint8_t> bytes(static_cast<size_t>(left > 0 ? left : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromBytes(std::vector<uint8_t> bytes) {
  QImage image = DecodeJpeg(bytes);
  bytes_ = std::move(bytes);
  image_ = std::move(image);
}

void TJPEGImage::SaveToStream(TStream& stream) const {
  if (!bytes_.empty()) stream.WriteBuffer(bytes_.data(), static_cast<int32_t>(bytes_.size()));
}

}  // namespace platform
