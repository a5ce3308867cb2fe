// The compiled-in help pictures and program icon: their paths, sizes, file formats, how they are stored,
// and the icon reaching the program's windows.

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QSet>
#include <QWidget>
#include <QtTest>
#include <cstdint>

#include "app_test_support.h"
#include "dialog_fonts.h"

namespace {

// kPrefix is the folder holding all five files, and kProgramRoot is its parent. The tree walk uses
// kProgramRoot to separate our resources from Qt's own.
const QString kPrefix = QStringLiteral(":/MorvaneV2/resources/");
const QString kProgramRoot = QStringLiteral(":/MorvaneV2");

// A 14-byte file header plus a 40-byte BITMAPINFOHEADER: 54 bytes, with the pixels following
// directly because there is no palette.
constexpr int kBitmapHeadersBytes = 14 + 40;
// A 6-byte icon directory header plus one 16-byte entry: 22 bytes, after which the PNG starts.
constexpr int kIconHeadersBytes = 6 + 16;
// The length is passed explicitly so the constructor copies exactly the eight signature bytes.
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads four little-endian bytes starting at at, walking from the most significant byte at at+3
// down to at. For example, bytes 36 00 00 00 give 54. Callers must keep at+4 within the array.
std::uint32_t le32(const QByteArray& bytes, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(bytes[at + i]);
    return v;
}

// Same as le32 for two bytes: the low byte comes first, and the high byte is shifted left by 8.
std::uint16_t le16(const QByteArray& bytes, int at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8));
}

// The big-endian counterpart used for the PNG header fields. For example, bytes 00 00 01 00 give
// 256.
std::uint32_t be32(const QByteArray& bytes, int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | std::uint8_t(bytes[at + i]);
    return v;
}

// Shared by two data functions so that the header test and the decode test always check the same
// four bitmaps. Only the transform output example has 32 bits per pixel.
void addBitmapRows() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::newRow("transform output example") << "cff_file_example2.bmp" << 466 << 212 << 32;
    QTest::newRow("density formula") << "Formel_Rho.bmp" << 482 << 133 << 24;
    QTest::newRow("volume formula") << "Formel_Vunity.bmp" << 415 << 121 << 24;
    QTest::newRow("element table example") << "cff_file_example1.bmp" << 380 << 144 << 24;
}

// Scans area inclusively, from top to bottom() and from left to right() as QRect defines them, and
// stops at the first matching pixel. An empty area gives false. The area must lie inside the
// image.
bool imageContains(const QImage& image, QRect area, QRgb colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour) return true;
    return false;
}

}  // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useDialogFonts(); }

    void eachFileOpensWithItsSize_data();
    void eachFileOpensWithItsSize();
    void bitmapsAreUncompressedBottomUpWindowsBitmaps_data() { addBitmapRows(); }
    void bitmapsAreUncompressedBottomUpWindowsBitmaps();
    void bitmapsDecodeToTheirDimensions_data() { addBitmapRows(); }
    void bitmapsDecodeToTheirDimensions();
    void thirtyTwoBitPixelsHaveFourthByte255();
    void editorPicturesShowTheirFirstLineAtTheTop_data();
    void editorPicturesShowTheirFirstLineAtTheTop();
    void treeHoldsExactlyTheFiveFiles();
    void bitmapsAreStoredZlibCompressedAndTheIconIsNot_data();
    void bitmapsAreStoredZlibCompressedAndTheIconIsNot();
    void iconIsOneEntryHoldingAnRgbaPng();
    void iconDecodesOnTransparentBackground();
    void windowsGetTheProgramIcon();
};

void ResourcesTest::eachFileOpensWithItsSize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("transform output example") << "cff_file_example2.bmp" << qint64(395222);
    QTest::newRow("density formula") << "Formel_Rho.bmp" << qint64(192638);
    QTest::newRow("volume formula") << "Formel_Vunity.bmp" << qint64(151062);
    QTest::newRow("element table example") << "cff_file_example1.bmp" << qint64(164214);
    // The icon's size is whatever its PNG weighs, plus the 22 bytes of the container.
    QTest::newRow("program icon") << "MorvaneV2_Icon.ico" << qint64(16152);
}

void ResourcesTest::eachFileOpensWithItsSize() {
    QFETCH(QString, name);
    QFETCH(qint64, bytes);
    QFile file(kPrefix + name);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    QCOMPARE(qint64(file.readAll().size()), bytes);
}

// Parses the 54 header bytes by fixed offsets and checks every field this program's bitmaps share,
// then checks that the pixel data fills the file exactly.
void ResourcesTest::bitmapsAreUncompressedBottomUpWindowsBitmaps() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bitsPerPixel);
    const QByteArray bmp = apptest::readFile(kPrefix + name);
    QVERIFY(bmp.size() > kBitmapHeadersBytes);

    QCOMPARE(bmp.left(2), QByteArray("BM"));
    QCOMPARE(le32(bmp, 2), std::uint32_t(bmp.size()));
    QCOMPARE(le32(bmp, 10), std::uint32_t(kBitmapHeadersBytes));  // pixels right after the headers
    QCOMPARE(le32(bmp, 14), 40u);                                 // BITMAPINFOHEADER
    QCOMPARE(std::int32_t(le32(bmp, 18)), width);
    QCOMPARE(std::int32_t(le32(bmp, 22)), height);  // positive: rows stored bottom-up
    QCOMPARE(le16(bmp, 26), 1);
    QCOMPARE(int(le16(bmp, 28)), bitsPerPixel);
    QCOMPARE(le32(bmp, 30), 0u);  // BI_RGB
    QCOMPARE(le32(bmp, 38), 2835u);
    QCOMPARE(le32(bmp, 42), 2835u);
    QCOMPARE(le32(bmp, 46), 0u);  // no palette

    // Rows are padded up to a multiple of 4 bytes. For Formel_Rho, 482 × 24 / 8 = 1446, rounded up
    // to 1448; 1448 × 133 + 54 = 192638, which is its listed size. For the 32-bit example, 466 × 4
    // = 1864 needs no padding.
    const int rowBytes = (width * bitsPerPixel / 8 + 3) / 4 * 4;
    QCOMPARE(bmp.size(), kBitmapHeadersBytes + rowBytes * height);
}

void ResourcesTest::bitmapsDecodeToTheirDimensions() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    const QImage image(kPrefix + name);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(width, height));
    // This holds even for the 32-bit bitmap: its fourth byte is checked separately below.
    QVERIFY(!image.hasAlphaChannel());
}

void ResourcesTest::thirtyTwoBitPixelsHaveFourthByte255() {
    const QByteArray bmp = apptest::readFile(kPrefix + "cff_file_example2.bmp");
    QCOMPARE(bmp.size(), 395222);
    // Starts at offset 57, the fourth byte of the first pixel, and steps by 4. Rows of 1864 bytes
    // carry no padding, so every step lands on a pixel's fourth byte.
    for (int at = kBitmapHeadersBytes + 3; at < bmp.size(); at += 4) {
        if (std::uint8_t(bmp[at]) != 255) QFAIL(qPrintable(QStringLiteral("byte %1 is not 255").arg(at)));
    }
}

// The shaded first line sits at the top of the decoded picture, the margin runs down its left side:
// a bitmap whose rows were stored in the wrong order shows the shade at the bottom.
void ResourcesTest::editorPicturesShowTheirFirstLineAtTheTop_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("transform output example") << "cff_file_example2.bmp";
    QTest::newRow("element table example") << "cff_file_example1.bmp";
}

void ResourcesTest::editorPicturesShowTheirFirstLineAtTheTop() {
    QFETCH(QString, name);
    // Converting to RGB32 makes pixel() return opaque values that compare equal to the qRgb
    // colours below.
    const QImage image = QImage(kPrefix + name).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!image.isNull());
    const QRgb shade = qRgb(232, 232, 255);
    const QRgb margin = qRgb(228, 228, 228);
    const int h = image.height();
    const int w = image.width();
    // With h = 212, the top band is rows 0 to 52, the shade-free lower half is rows 106 to 211,
    // and the margin band is rows 106 to 158 within the leftmost eighth of the width.
    QVERIFY(imageContains(image, QRect(0, 0, w, h / 4), shade));
    QVERIFY(!imageContains(image, QRect(0, h / 2, w, h - h / 2), shade));
    QVERIFY(imageContains(image, QRect(0, h / 2, w / 8, h / 4), margin));
}

// Qt keeps resources of its own beside ours (":/qt-project.org", ":/qpdf"); below our root there are
// exactly the five files, one directory down.
void ResourcesTest::treeHoldsExactlyTheFiveFiles() {
    QStringList files;
    // The walk covers the whole resource tree, hidden files included, so that no stray file under
    // our root can hide.
    QDirIterator it(QStringLiteral(":/"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Matching the root plus '/' keeps a sibling such as a longer name that merely starts with
        // "MorvaneV2" out of the list.
        if (path.startsWith(kProgramRoot + u'/')) files << path;
    }
    // Both lists are sorted, so the comparison does not depend on the order the iterator returns
    // paths in.
    files.sort();
    QStringList expected = {kPrefix + "cff_file_example2.bmp", kPrefix + "Formel_Rho.bmp",
                            kPrefix + "Formel_Vunity.bmp", kPrefix + "cff_file_example1.bmp",
                            kPrefix + "MorvaneV2_Icon.ico"};
    expected.sort();
    QCOMPARE(files, expected);
    // Shows the root holds only the resources folder: no second folder and no files directly under
    // the root.
    QCOMPARE(QDir(kProgramRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("resources")});
}

void ResourcesTest::bitmapsAreStoredZlibCompressedAndTheIconIsNot_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("algorithm");
    QTest::newRow("transform output example") << "cff_file_example2.bmp" << int(QResource::ZlibCompression);
    QTest::newRow("density formula") << "Formel_Rho.bmp" << int(QResource::ZlibCompression);
    QTest::newRow("volume formula") << "Formel_Vunity.bmp" << int(QResource::ZlibCompression);
    QTest::newRow("element table example") << "cff_file_example1.bmp" << int(QResource::ZlibCompression);
    QTest::newRow("program icon") << "MorvaneV2_Icon.ico" << int(QResource::NoCompression);
}

void ResourcesTest::bitmapsAreStoredZlibCompressedAndTheIconIsNot() {
    QFETCH(QString, name);
    QFETCH(int, algorithm);
    const QResource resource(kPrefix + name);
    QVERIFY(resource.isValid());
    QCOMPARE(int(resource.compressionAlgorithm()), algorithm);
}

void ResourcesTest::iconIsOneEntryHoldingAnRgbaPng() {
    const QByteArray ico = apptest::readFile(kPrefix + "MorvaneV2_Icon.ico");
    // Beyond the 22 header bytes, 33 more bytes cover the PNG signature and the whole IHDR chunk:
    // length, type, 13 data bytes and CRC. The reads below need only the first 26 of those bytes.
    QVERIFY(ico.size() > kIconHeadersBytes + 33);
    QCOMPARE(le16(ico, 0), 0);          // reserved
    QCOMPARE(le16(ico, 2), 1);          // an icon, not a cursor
    QCOMPARE(le16(ico, 4), 1);          // one entry
    QCOMPARE(std::uint8_t(ico[6]), 0);  // width 256
    QCOMPARE(std::uint8_t(ico[7]), 0);  // height 256
    QCOMPARE(le16(ico, 10), 1);         // planes
    QCOMPARE(le16(ico, 12), 32);        // bits per pixel
    // The image size is everything after the headers and its offset is 22, so the PNG fills the
    // rest of the file with no gap.
    QCOMPARE(le32(ico, 14), std::uint32_t(ico.size() - kIconHeadersBytes));
    QCOMPARE(le32(ico, 18), std::uint32_t(kIconHeadersBytes));

    const QByteArray png = ico.mid(kIconHeadersBytes);
    QCOMPARE(png.left(8), kPngSignature);
    // IHDR follows the 8-byte signature and its 4-byte chunk length. Width and height come next as
    // big-endian values, then the bit depth and the colour type.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(be32(png, 16), 256u);
    QCOMPARE(be32(png, 20), 256u);
    QCOMPARE(int(std::uint8_t(png[24])), 8);  // bits per channel
    QCOMPARE(int(std::uint8_t(png[25])), 6);  // RGBA
}

// Needs Qt's ico image-format plugin, as the program does for its window icon.
void ResourcesTest::iconDecodesOnTransparentBackground() {
    QImageReader reader(kPrefix + "MorvaneV2_Icon.ico");
    QCOMPARE(reader.format(), QByteArray("ico"));
    // Converting to ARGB32 makes qAlpha read a real alpha value from every pixel.
    const QImage icon = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!icon.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(icon.size(), QSize(256, 256));
    // The top corners are fully transparent, which shows that the alpha channel survived decoding.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(255, 0)), 0);
    // On failure, the missing colour is printed in hexadecimal.
    for (const QRgb colour : {qRgb(27, 0, 188), qRgb(254, 40, 40), qRgb(14, 117, 0)})
        QVERIFY2(imageContains(icon, icon.rect(), colour), qPrintable(QString::number(colour, 16)));
}

void ResourcesTest::windowsGetTheProgramIcon() {
#ifdef Q_OS_WIN
    QSKIP("On Windows the icon comes from the program file's IDI_ICON1 resource");
#else
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
    QWidget window;
    // A newly created window that sets no icon of its own reports the application icon. Equal
    // cache keys show it is the same icon, not just one of the same size.
    QCOMPARE(window.windowIcon().cacheKey(), icon.cacheKey());
#endif
}

QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"
