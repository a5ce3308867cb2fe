// The two pictures of a table as a text editor shows it.
#pragma once

#include <QImage>

namespace pictures {

/// 466 x 212: the start of a table the transform wrote, white space made visible, under a tab bar.
QImage draw_transform_output_example();

/// 380 x 144: the first eight lines of the copper element table, white space not shown.
QImage draw_element_table_example();

}  // namespace pictures
