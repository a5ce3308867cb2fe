// The dialog's geometry was drawn for Windows' dialog font, Tahoma at 8 pt. Other platforms would show
// their own, wider default font and cut the captions; so the program brings that font along.
#pragma once

#include <QString>

/// Makes Tahoma 8 pt (or the closest narrow family present) the application's default font and the
/// family that "MS Shell Dlg 2" in the rich texts stands for. Call once the QApplication exists and
/// before any widget is built; returns the family chosen.
QString useDialogFonts();
