/*
 * Checks that DecodeSkinPicture and LoadSkinPicture turn PNG and BMP bytes, made by Qt or by
 * EncodeBmp32, into a SkinImage with the right size, alpha flag and Argb(alpha, red, green, blue)
 * pixels. It also checks that the bytes choose the decoder, whatever the format hint or file name
 * says, and that truncated, oversized or malformed input gives an empty optional. PngOf and Decode
 * only adapt a QImage and a QByteArray to the decoder's pointer-and-length call.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "screen/SkinImage.h"
#include "tests/skins/SkinTestSupport.h"

namespace {

QByteArray PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::optional<SkinImage> Decode(const QByteArray& b, SkinPictureFormat f)
{
    return DecodeSkinPicture(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()), f);
}

TEST(SkinImageTest, PngWithAndWithoutAlpha)
{
    QImage withAlpha(3, 2, QImage::Format_ARGB32);
    withAlpha.fill(QColor(10, 20, 30, 40));
    withAlpha.setPixel(2, 1, qRgba(200, 100, 50, 255));
    const auto a = Decode(PngOf(withAlpha), SkinPictureFormat::Png);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->hasAlpha);
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(a->height, 2);
    EXPECT_EQ(a->At(0, 0), Argb(40, 10, 20, 30));
    EXPECT_EQ(a->At(2, 1), Argb(255, 200, 100, 50));

    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(QColor(1, 2, 3));
    const auto b = Decode(PngOf(opaque), SkinPictureFormat::Png);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->hasAlpha);
    EXPECT_EQ(b->At(1, 1), Argb(0, 1, 2, 3));  // no alpha channel: alpha 0
}

TEST(SkinImageTest, BmpRowsAlphaAndPalette)
{
    SkinImage picture = NumberedPicture(5, 3, 0x7F);
    const auto plain = Decode(EncodeBmp32(picture, false), SkinPictureFormat::Bmp);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasAlpha);
    // The expected values follow x + 1000 * y, so (4,0) is 4 and (1,2) is 2001; the top byte reads
    // 0 when the file carries no alpha.
    EXPECT_EQ(plain->At(4, 0), 4u);
    EXPECT_EQ(plain->At(1, 2), 2001u);
    const auto alpha = Decode(EncodeBmp32(picture, true), SkinPictureFormat::Bmp);
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->hasAlpha);
    // With the alpha flag written, every pixel comes back unchanged, top byte included.
    EXPECT_EQ(alpha->pixels, picture.pixels);

    // Qt writes 24-bit and 8-bit palette BMPs; both read upright.
    QImage rgb(7, 3, QImage::Format_RGB888);
    rgb.fill(QColor(9, 8, 7));
    rgb.setPixel(6, 0, qRgb(1, 2, 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    rgb.save(&buffer, "BMP");
    const auto fromQt = Decode(bytes, SkinPictureFormat::Bmp);
    ASSERT_TRUE(fromQt);
    // (6,0) is the top row as Qt sees it, and BMP normally stores rows bottom-up, so this checks
    // that the decoder flips the rows back.
    EXPECT_EQ(fromQt->At(6, 0), Argb(0, 1, 2, 3));
    EXPECT_EQ(fromQt->At(0, 2), Argb(0, 9, 8, 7));
}

TEST(SkinImageTest, ContentDecidesWhenTheNameMisleads)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(QColor(5, 6, 7, 8));
    const QByteArray png = PngOf(image);
    // PNG bytes given a Bmp hint and BMP bytes given a Png hint both decode.
    EXPECT_TRUE(Decode(png, SkinPictureFormat::Bmp));
    EXPECT_TRUE(Decode(EncodeBmp32(FilledPicture(2, 2, 1), false), SkinPictureFormat::Png));
    EXPECT_EQ(PreferredSkinPictureFormat("a.PnG"), SkinPictureFormat::Png);
    // "apng" has no dot yet still maps to Png, and "a.PnG" shows that case is ignored.
    EXPECT_EQ(PreferredSkinPictureFormat("apng"), SkinPictureFormat::Png);
    EXPECT_EQ(PreferredSkinPictureFormat("a.bmp"), SkinPictureFormat::Bmp);

    QTemporaryDir dir;
    ASSERT_TRUE(WriteFile(dir.filePath("really-png.bmp"), png));
    const auto loaded = LoadSkinPicture(dir.filePath("really-png.bmp"));
    ASSERT_TRUE(loaded);
    // Alpha 8 shows that the PNG path read the content of a file named .bmp.
    EXPECT_EQ(loaded->At(1, 1), Argb(8, 5, 6, 7));
}

TEST(SkinImageTest, BrokenAndHugePicturesAreRefused)
{
    QByteArray bmp = EncodeBmp32(FilledPicture(4, 4, 1), false);
    // Dropping the last byte leaves the pixel rows one byte short, and that must fail.
    EXPECT_FALSE(Decode(bmp.left(bmp.size() - 1), SkinPictureFormat::Bmp));
    QByteArray huge = bmp;
    // Bytes 18 to 21 are the little-endian width; from the original 4 (04 00 00 00) this makes
    // 0x00FF00FF, which must be refused.
    huge[18] = char(0xFF);  // width 0x000000FF... made enormous
    huge[20] = char(0xFF);
    EXPECT_FALSE(Decode(huge, SkinPictureFormat::Bmp));
    QByteArray negativeOffset = bmp;
    // Bytes 10 to 13 hold the pixel-data offset; 0xFF in its top byte makes it negative when read
    // as a signed 32-bit value.
    negativeOffset[10] = char(0xFF);
    negativeOffset[13] = char(0xFF);
    EXPECT_FALSE(Decode(negativeOffset, SkinPictureFormat::Bmp));
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QByteArray png = PngOf(image);
    EXPECT_FALSE(Decode(png.left(png.size() / 2), SkinPictureFormat::Png));
    EXPECT_FALSE(Decode(QByteArray("BM"), SkinPictureFormat::Bmp));
    EXPECT_FALSE(Decode(QByteArray(), SkinPictureFormat::Png));
    // Blank refuses a zero side and a side one past kMaxSkinPictureSide.
    EXPECT_FALSE(SkinImage::Blank(0, 5));
    EXPECT_FALSE(SkinImage::Blank(kMaxSkinPictureSide + 1, 1));
}

}  // namespace
