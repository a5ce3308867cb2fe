// The compound table: up to five element tables summed point by point, weighted by their atom counts,
// and written as an f1/f2 table or converted to a delta/beta table.
#pragma once

#include "tables/dialog_fields.h"
#include "tables/number_text.h"

namespace tables {

/// The data-source choices of the dialog's combo box; any other index takes the names as typed.
inline constexpr int kDataSourceByFileName = 0;
inline constexpr int kDataSourceChantler = 1;
inline constexpr int kDataSourceHenke = 2;

/// Runs the whole operation, reading the dialog's fields when it needs them.
void run_compound(CompoundFields& dialog, const NumberLocale& locale);

}  // namespace tables
