// Draws the four help bitmaps and the program icon into the directory given as the one argument
// (normally app/resources). Needs a Qt platform; QT_QPA_PLATFORM=offscreen serves without a display.

#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "editor_pictures.h"
#include "formula_pictures.h"
#include "icon_picture.h"
#include "picture_files.h"

namespace {

// Writes bytes to name inside directory through pictures::write_file. It prints the path and size
// on stdout, or an error on stderr, and returns whether the write worked.
bool save(const QDir& directory, const char* name, const QByteArray& bytes) {
    const QString path = directory.filePath(QString::fromUtf8(name));
    if (!pictures::write_file(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s: %lld bytes\n", qPrintable(path), static_cast<long long>(bytes.size()));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // QGuiApplication takes argc by reference and strips the Qt options it recognises, so the
    // check below counts only the remaining arguments. It is constructed first because drawing
    // text needs a Qt platform.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return EXIT_FAILURE;
    }
    // Arguments arrive in the local 8-bit encoding, not necessarily UTF-8.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    using pictures::bitmap_file_bytes;
    using pictures::BitmapDepth;
    // The && chain stops at the first failed save, so the later files are not written and the exit
    // status is a failure.
    const bool ok =
        save(out, "cff_file_example2.bmp",
             bitmap_file_bytes(pictures::draw_transform_output_example(), BitmapDepth::kBits32)) &&
        save(out, "Formel_Rho.bmp",
             bitmap_file_bytes(pictures::draw_density_formula(), BitmapDepth::kBits24)) &&
        save(out, "Formel_Vunity.bmp",
             bitmap_file_bytes(pictures::draw_volume_formula(), BitmapDepth::kBits24)) &&
        save(out, "cff_file_example1.bmp",
             bitmap_file_bytes(pictures::draw_element_table_example(), BitmapDepth::kBits24)) &&
        save(out, "MorvaneV2_Icon.ico", pictures::icon_file_bytes(pictures::draw_program_icon()));
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
