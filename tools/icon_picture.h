// The program icon: two absorption-edge curves under the program's name.
#pragma once

#include <QImage>

namespace pictures {

/// 256 x 256 on a transparent background.
QImage draw_program_icon();

}  // namespace pictures
