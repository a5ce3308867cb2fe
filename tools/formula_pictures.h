// The two typeset conversion formulas shown in the density and volume tooltips.
#pragma once

#include <QImage>

namespace pictures {

/// 482 x 133: f1,2 summed over the atoms, converted with the compound's density.
QImage draw_density_formula();

/// 415 x 121: the same sum converted with the volume the atoms occupy.
QImage draw_volume_formula();

}  // namespace pictures
