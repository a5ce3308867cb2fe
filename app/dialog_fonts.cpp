#include "dialog_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

const QString kDialogFamily = QStringLiteral("Tahoma");
// Windows gives a dialog 8 pt; the form's own sizes (8, 9, 10 pt) are set on top of it.
constexpr int kDialogPointSize = 8;
// Debian's fonts-wine puts Wine's metric-compatible Tahoma here, where fontconfig does not look.
const QString kWineFontDirectory = QStringLiteral("/usr/share/wine/fonts");
const QStringList kWineTahomaFiles = {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")};
// Where no Tahoma is found at all: families narrow enough that most captions still fit.
const QStringList kNarrowFallbacks = {QStringLiteral("DejaVu Sans Condensed"),
                                      QStringLiteral("Liberation Sans Narrow"),
                                      QStringLiteral("Arial Narrow")};
// The family that the rich texts (labels and tooltips) name in their body style.
const QString kRichTextFamily = QStringLiteral("MS Shell Dlg 2");

QString availableFamily() {
    if (QFontDatabase::hasFamily(kDialogFamily)) return kDialogFamily;
    const QDir wine(kWineFontDirectory);
    bool registered = false;
    for (const QString& file : kWineTahomaFiles) {
        const QString path = wine.filePath(file);
        if (wine.exists(file) && QFontDatabase::addApplicationFont(path) >= 0) registered = true;
    }
    if (registered && QFontDatabase::hasFamily(kDialogFamily)) return kDialogFamily;
    for (const QString& family : kNarrowFallbacks) {
        if (QFontDatabase::hasFamily(family)) return family;
    }
    return QApplication::font().family();
}

}  // namespace

QString useDialogFonts() {
    const QString family = availableFamily();
    QApplication::setFont(QFont(family, kDialogPointSize));
    QFont::insertSubstitution(kRichTextFamily, family);
    return family;
}
