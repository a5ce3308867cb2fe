// The font files the pictures are drawn with, loaded by path so that the output does not depend on
// which fonts the machine's font matching would prefer.
#pragma once

#include <QFont>

namespace pictures {

enum class Face {
    kMonospace,    // the editor's text
    kInterface,    // tab label, line numbers
    kSerifRoman,   // formula digits and operators
    kSerifItalic,  // formula letters
    kHeavySans,    // the icon's lettering
};

/// `face` at `pixel_size`; exits the program with a message when its font file cannot be loaded.
QFont pinned_font(Face face, int pixel_size);

}  // namespace pictures
