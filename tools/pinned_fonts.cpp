/*
 * Maps each Face to a fixed font file with italic and bold flags, registers each file with
 * QFontDatabase once, and caches its family name by path. A QFont is built from that family with
 * the pixel size, antialiasing, no hinting and kerning. A font that cannot be loaded ends the
 * process, so pinned_font returns only fonts from the pinned files.
 */
#include "pinned_fonts.h"

#include <QFontDatabase>
#include <QHash>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace pictures {
namespace {

struct FaceFile {
    const char* path;
    bool italic;
    bool bold;
};

// Debian 12: fonts-urw-base35 (Courier, Times and Helvetica clones) and fonts-dejavu-core.
FaceFile face_file(Face face) {
    switch (face) {
        case Face::kMonospace:
            return {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", false, false};
        case Face::kInterface:
            return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, false};
        case Face::kSerifRoman:
            return {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf", false, false};
        case Face::kSerifItalic:
            return {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf", true, false};
        case Face::kHeavySans:
            return {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", false, true};
    }
    // The switch has no default, so a value outside the enumerators falls through to here and
    // aborts.
    std::abort();
}

QString loaded_family(const char* path) {
    // The cache is keyed by path, so each file is added to the font database only once.
    static QHash<QString, QString> families;
    const QString key = QString::fromUtf8(path);
    if (auto it = families.constFind(key); it != families.constEnd()) return *it;
    const int id = QFontDatabase::addApplicationFont(key);
    // A negative id means the file was rejected; this is treated the same as a file that yields no
    // family names.
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
        std::fprintf(stderr, "cannot load the font file %s\n", path);
        std::exit(EXIT_FAILURE);
    }
    families.insert(key, names.front());
    return names.front();
}

}  // namespace

QFont pinned_font(Face face, int pixel_size) {
    const FaceFile file = face_file(face);
    QFont font(loaded_family(file.path));
    font.setPixelSize(pixel_size);
    font.setItalic(file.italic);
    font.setBold(file.bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Hinting is turned off so outlines are not snapped to the pixel grid when they are measured
    // and drawn.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

}  // namespace pictures
