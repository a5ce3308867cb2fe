// The Kramers-Kronig transform: f1 from f2 by a principal-value integral over the whole table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/dialog_fields.h"
#include "tables/number_text.h"

namespace tables {

/// Factor of the grid values in f1: 2 / 3.1415926535 in double precision, not the exact 2/pi.
inline constexpr double kGridScale = 0.6366197723857773;

namespace detail {
/// A segment whose lower energy lies closer than this to the midpoint interval's lower energy is
/// integrated exactly; all others by the trapezoid rule.
inline constexpr double kNearPoleWindow_eV = 200.0;
/// A midpoint, and the mean of the two integrals beside a grid point, are sums times this.
inline constexpr double kMeanWeight = 0.5;
/// The trapezoid rule weighs a segment's two node terms with half its width.
inline constexpr double kTrapezoidWeight = 0.5;
/// The exact segment formula's factor from the partial fractions of E / (v^2 - E^2).
inline constexpr double kPartialFractionFactor = 0.5;
}  // namespace detail

/// The plain double loop: integral[i] for every non-empty interval [E[i], E[i+1]], 0 elsewhere and at
/// n - 1. Kept as the definition that the fast kernel must match bit for bit.
std::vector<double> midpoint_integrals_reference(const std::vector<double>& energy,
                                                 const std::vector<double>& f2);

/// The same doubles as midpoint_integrals_reference (energy and f2 of equal length), computed on up to
/// thread_count worker threads (0: every hardware thread; fewer when the table is too small to share)
/// and the widest vector unit present, while the calling thread sets the progress values and handles
/// events at least every 10 ms.
std::vector<double> midpoint_integrals(const std::vector<double>& energy, const std::vector<double>& f2,
                                       Progress& progress, unsigned thread_count = 0);

/// The register width in bits that midpoint_integrals uses on this processor (512, 256 or 128): the
/// widest it has.
int kernel_vector_bits();

namespace detail {
/// The paths of the fast kernel, by register width in bits; kScalar computes one midpoint at a time.
enum class VectorWidth { kScalar = 64, k128 = 128, k256 = 256, k512 = 512 };

/// Whether this processor has the unit for `width`: 128 (the baseline) and kScalar always, 256 and
/// 512 on x86 with AVX2 and AVX-512.
bool has_vector_width(VectorWidth width);

/// midpoint_integrals on the given path, so that tests can hold each path to the reference; throws
/// std::invalid_argument for a width that has_vector_width denies.
std::vector<double> midpoint_integrals(const std::vector<double>& energy, const std::vector<double>& f2,
                                       Progress& progress, unsigned thread_count, VectorWidth width);
}  // namespace detail

/// The value at each energy: the mean of the integrals of the non-empty intervals beside it, the one
/// when only one is non-empty, 0 when none is.
std::vector<double> grid_values(const std::vector<double>& energy, const std::vector<double>& integral);

/// How many transforms may run inside each other's event handling (each press of "Do KK" during a
/// transform starts one more). Far beyond what anyone clicks on purpose, well within a 1 MB stack.
inline constexpr int kMaxNestedTransforms = 100;

/// The message for a press refused because kMaxNestedTransforms transforms are already running.
std::string too_many_transforms_message();

/// Runs the whole operation, reading the dialog's fields when it needs them. Past
/// kMaxNestedTransforms nested runs it appends too_many_transforms_message() and does nothing else:
/// the log keeps what the running transforms reported.
void run_kramers_kronig(KramersKronigFields& dialog, const NumberLocale& locale);

}  // namespace tables
