#include "platform/ui/JpegImage.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cstdlib>
#include <string>

#include "tests/support/BytesStream.h"

namespace platform {
namespace {

// Four quarters of clearly different colours.
QImage Quarters(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  QPainter p(&image);
  p.fillRect(0, 0, w / 2, h / 2, QColor(220, 30, 30));
  p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 40));
  p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(40, 40, 210));
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(250, 250, 250));
  return image;
}

void ExpectNear(QColor actual, QColor expected, const std::string& where) {
  constexpr int kTolerance = 12;  // JPEG is lossy; the quarters are far apart
  EXPECT_LE(std::abs(actual.red() - expected.red()), kTolerance) << where;
  EXPECT_LE(std::abs(actual.green() - expected.green()), kTolerance) << where;
  EXPECT_LE(std::abs(actual.blue() - expected.blue()), kTolerance) << where;
}

TEST(JpegImage, EncodedPictureDecodesToItsSizeAndColours) {
  const QImage source = Quarters(130, 195);
  const std::vector<uint8_t> bytes = EncodeJpeg(source, 90);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);  // SOI

  const QImage decoded = DecodeJpeg(bytes);
  ASSERT_EQ(decoded.width(), 130);
  ASSERT_EQ(decoded.height(), 195);
  ExpectNear(decoded.pixelColor(30, 45), QColor(220, 30, 30), "top left");
  ExpectNear(decoded.pixelColor(100, 45), QColor(30, 200, 40), "top right");
  ExpectNear(decoded.pixelColor(30, 150), QColor(40, 40, 210), "bottom left");
  ExpectNear(decoded.pixelColor(100, 150), QColor(250, 250, 250), "bottom right");
}

TEST(JpegImage, EncodingIsDeterministic) {
  EXPECT_EQ(EncodeJpeg(Quarters(64, 48), 85), EncodeJpeg(Quarters(64, 48), 85));
}

// Every one of these must raise EJPEG and leave the process running.
TEST(JpegImage, DamagedOrForeignBytesRaise) {
  const std::vector<uint8_t> good = EncodeJpeg(Quarters(130, 195), 90);

  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> soi_only = {0xFF, 0xD8};
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::vector<uint8_t> text(200, 'x');
  std::vector<uint8_t> scrambled = good;  // header intact, entropy data replaced
  for (size_t i = scrambled.size() / 3; i + 2 < scrambled.size(); ++i) scrambled[i] = 0xFF;
  std::vector<uint8_t> huge = good;  // SOF0 claims 60000 x 60000 pixels
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA; huge[i + 6] = 0x60;  // height
      huge[i + 7] = 0xEA; huge[i + 8] = 0x60;  // width
      break;
    }
  }

  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
  } cases[] = {
      {"empty", {}},          {"truncated", truncated}, {"SOI only", soi_only}, {"PNG", png},
      {"text", text},         {"scrambled", scrambled}, {"huge", huge},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(DecodeJpeg(c.bytes), EJPEG) << c.name;
  }
}

TEST(JpegImage, LoadFromStreamReadsTheRestAndAFailureKeepsTheFormerPicture) {
  const std::vector<uint8_t> good = EncodeJpeg(Quarters(40, 60), 90);
  std::vector<uint8_t> with_prefix = {1, 2, 3};
  with_prefix.insert(with_prefix.end(), good.begin(), good.end());
  kst::test::BytesStream stream(with_prefix);
  stream.SetPosition(3);

  TJPEGImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 60);
  EXPECT_EQ(image.Bytes(), good);

  kst::test::BytesStream bad(std::vector<uint8_t>(100, 0x42));
  EXPECT_THROW(image.LoadFromStream(bad), EJPEG);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Bytes(), good);

  kst::test::BytesStream out;
  image.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), good);
}

}  // namespace
}  // namespace platform
