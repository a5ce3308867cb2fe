// Condensing of a delta/beta table: keeps the points where the table changes by more than a relative
// limit or moves on by a full energy step, drops the rest, and copies the four header lines unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tables/dialog_fields.h"
#include "tables/table_file.h"

namespace tables {

/// Indices of the points to keep, ascending, in one forward pass: each reference point is kept, the
/// candidates after it are dropped while E rises by less than the step limit and delta and beta stay
/// within the percentage of the reference's signed values; the first that fails becomes the next
/// reference. The last point is always kept; an empty table keeps nothing.
std::vector<std::size_t> select_condensed_points(const TableColumns& columns, double step_limit_eV,
                                                 double gradient_limit_percent);

/// The rows of `columns` at `indices`, in that order.
TableColumns retained_columns(const TableColumns& columns, const std::vector<std::size_t>& indices);

/// Runs the whole operation, reading the dialog's fields when it needs them.
void run_condense(CondenseFields& dialog, const NumberLocale& locale);

}  // namespace tables
