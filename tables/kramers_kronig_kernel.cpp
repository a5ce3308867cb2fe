// The fast midpoint integrals. Every lane of every vector performs, for its midpoint, the very
// operations of midpoint_integrals_reference in the same order, so the doubles agree bit for bit:
// IEEE addition, multiplication and division round the same in every register width, nothing is
// reassociated, and the near-pole logarithms stay on the C library's scalar log. What is saved is
// work that the plain loop repeats: per-segment values that do not depend on the midpoint, and each
// node's trapezoid term, which the plain loop computes once for each of its two segments. The threads
// and the progress values are kramers_kronig_schedule's: this file hands it blocks of kLanes midpoints.
//
// This file must be compiled without floating-point contraction: a fused multiply-add rounds once
// where the reference rounds twice. tables/CMakeLists.txt makes -ffp-contract=off a PUBLIC compile
// option of the tables target, so it holds in any project that builds the library, and refuses a
// compiler for which no such flag is known.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tables/kramers_kronig.h"
#include "tables/kramers_kronig_schedule.h"

namespace tables {

namespace {

using detail::VectorWidth;

// Midpoints computed together by the vector units, one per lane: one AVX-512 register, two AVX2 or
// four SSE2 registers. The scalar path runs the same body with a single lane, once per midpoint.
// A block of the schedule is always this many midpoints.
constexpr std::size_t kLanes = 8;
// (Member typedefs: GCC drops the vector attribute from an alias template.)
template <std::size_t Lanes>
struct LaneTypes {
    typedef double Doubles __attribute__((vector_size(Lanes * sizeof(double))));
    typedef std::int64_t Masks __attribute__((vector_size(Lanes * sizeof(double))));
};
template <std::size_t Lanes>
using DoublesOf = typename LaneTypes<Lanes>::Doubles;
template <std::size_t Lanes>
using MasksOf = typename LaneTypes<Lanes>::Masks;
static_assert(sizeof(DoublesOf<kLanes>) == kLanes * sizeof(double) && sizeof(DoublesOf<1>) == sizeof(double));

constexpr std::int64_t kAllButSignBit = std::numeric_limits<std::int64_t>::max();

// Starting a thread costs about as much as this many segment terms (a tenth of a millisecond or
// more); a small table gets fewer threads rather than waiting for idle ones.
constexpr std::size_t kMinimumTermsPerThread = std::size_t{1} << 20;

// Values of the table that do not depend on the midpoint, each formed as the reference forms it. Entry k
// describes segment k from a = E[k-1] to b = E[k] (entry 0 only node 0), in one cache line, so that the
// loop over the segments reads a single stream.
struct alignas(64) Segment {
    double lower_energy;       // a
    double upper_energy;       // b
    double upper_square;       // b x b
    double upper_moment;       // b x f2[k]
    double half_width;         // (b - a) x 0.5
    double slope;              // N = (fb - fa) / (b - a)
    double constant_factor;    // c x -0.5, with c = fb - b x N
    double slope_times_width;  // N x (b - a)
};

struct SegmentTable {
    explicit SegmentTable(const std::vector<double>& energy, const std::vector<double>& f2);

    std::size_t size;
    const double* energy;
    std::vector<Segment> segments;
};

SegmentTable::SegmentTable(const std::vector<double>& e, const std::vector<double>& f2)
    : size(e.size()), energy(e.data()), segments(size) {
    for (std::size_t k = 0; k < size; ++k) {
        Segment& s = segments[k];
        const double b = e[k];
        s.upper_energy = b;
        s.upper_square = b * b;
        s.upper_moment = b * f2[k];
        if (k == 0) continue;
        const double a = e[k - 1];
        s.lower_energy = a;
        s.half_width = (b - a) * detail::kTrapezoidWeight;
        s.slope = (f2[k] - f2[k - 1]) / (b - a);
        s.constant_factor = (f2[k] - b * s.slope) * -detail::kPartialFractionFactor;
        s.slope_times_width = s.slope * (b - a);
    }
}

// Vectors travel by reference only: passing them by value would tie the helpers to one register width.
template <typename Vector>
[[gnu::always_inline]] inline void load(Vector& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

template <typename Vector>
[[gnu::always_inline]] inline void store(double* p, const Vector& v) {
    std::memcpy(p, &v, sizeof v);
}

// |x| as std::abs forms it: the sign bit cleared. Used where Doubles and Masks name the lane types.
#define TABLES_ABSOLUTE(x) reinterpret_cast<Doubles>(reinterpret_cast<Masks>(x) & kAllButSignBit)

// The midpoints of one block, lane l holding midpoint first + l. A lane without a midpoint (an empty
// interval, or past the end) gets a NaN lower energy, so no segment is near it, and its result is dropped.
template <std::size_t Lanes>
struct BlockLanes {
    double lower_energy[Lanes];
    double v[Lanes];
    bool active[Lanes];
    // Every energy near any active lane lies strictly between these two.
    double near_low = 0.0;
    double near_high = 0.0;
    bool any_near_possible = false;
};

template <std::size_t Lanes>
BlockLanes<Lanes> block_lanes(const SegmentTable& t, std::size_t first) {
    BlockLanes<Lanes> lanes;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (std::size_t l = 0; l < Lanes; ++l) {
        const std::size_t i = first + l;
        lanes.active[l] = i + 1 < t.size && t.energy[i] != t.energy[i + 1];
        lanes.lower_energy[l] = lanes.active[l] ? t.energy[i] : std::numeric_limits<double>::quiet_NaN();
        lanes.v[l] = lanes.active[l] ? (t.energy[i] + t.energy[i + 1]) * detail::kMeanWeight : 0.0;
        // |E[i] - a| < window fails for an infinite or NaN E[i], whatever a is.
        if (lanes.active[l] && std::isfinite(t.energy[i])) {
            lowest = std::min(lowest, t.energy[i]);
            highest = std::max(highest, t.energy[i]);
            lanes.any_near_possible = true;
        }
    }
    // A rounded |E[i] - a| is below the window only if the exact one is; one step outward absorbs the
    // rounding of these two bounds.
    lanes.near_low =
        std::nextafter(lowest - detail::kNearPoleWindow_eV, -std::numeric_limits<double>::infinity());
    lanes.near_high =
        std::nextafter(highest + detail::kNearPoleWindow_eV, std::numeric_limits<double>::infinity());
    return lanes;
}

// The three logarithms of the lanes in `near`, on the C library's scalar log. Kept out of line so that
// the vector registers of the caller are saved once per segment, not once per call.
template <std::size_t Lanes>
[[gnu::noinline]] void near_logarithms(const double (&ratio)[3][Lanes], const std::int64_t (&near)[Lanes],
                                       double (&logarithm)[3][Lanes]) {
    for (std::size_t l = 0; l < Lanes; ++l) {
        if (near[l] == 0) continue;
        logarithm[0][l] = std::log(ratio[0][l]);
        logarithm[1][l] = std::log(ratio[1][l]);
        logarithm[2][l] = std::log(ratio[2][l]);
    }
}

// The exact integral of segment k for every lane, with the three logarithms taken on the lanes in
// `near` only (the others are garbage and dropped by the caller).
template <std::size_t Lanes, typename Doubles = DoublesOf<Lanes>, typename Masks = MasksOf<Lanes>>
[[gnu::always_inline]] inline void exact_terms(Doubles& terms, const Segment& segment, const Doubles& v,
                                               const Doubles& lower_denominator,
                                               const Doubles& upper_denominator, const Masks& near) {
    const double a = segment.lower_energy;
    const double b = segment.upper_energy;
    alignas(64) double ratio[3][Lanes];
    store(ratio[0], TABLES_ABSOLUTE(upper_denominator) / TABLES_ABSOLUTE(lower_denominator));
    store(ratio[1], (b + v) / (a + v));
    store(ratio[2], TABLES_ABSOLUTE(v - b) / TABLES_ABSOLUTE(v - a));
    alignas(64) std::int64_t near_lanes[Lanes];
    std::memcpy(near_lanes, &near, sizeof near_lanes);
    alignas(64) double logarithm[3][Lanes] = {};
    near_logarithms<Lanes>(ratio, near_lanes, logarithm);
    const double slope = segment.slope;
    Doubles t1, t2, t3;
    load(t1, logarithm[0]);
    load(t2, logarithm[1]);
    load(t3, logarithm[2]);
    t1 = t1 * segment.constant_factor;
    t2 = t2 * ((v * detail::kPartialFractionFactor) * slope);
    t3 = t3 * ((-detail::kPartialFractionFactor * v) * slope);
    terms = t3 + (t2 + (t1 - segment.slope_times_width));
}

// Integral[first .. first + Lanes - 1] for the non-empty intervals among them. Written once, compiled
// for each vector unit, and for one lane, by the wrappers below.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void integrate_block_body(const SegmentTable& t, std::size_t first,
                                                        double* integral) {
    using Doubles = DoublesOf<Lanes>;
    using Masks = MasksOf<Lanes>;
    const BlockLanes<Lanes> lanes = block_lanes<Lanes>(t, first);
    Doubles v, lower_energy;
    load(v, lanes.v);
    load(lower_energy, lanes.lower_energy);
    const Doubles w = v * v;
    const Doubles zero = {};

    const Segment* segments = t.segments.data();
    Doubles sum = zero;
    Doubles lower_denominator = w - segments[0].upper_square;
    Doubles lower_term = lower_denominator == 0.0 ? zero : segments[0].upper_moment / lower_denominator;
    for (std::size_t k = 1; k < t.size; ++k) {
        const Segment& segment = segments[k];
        const Doubles upper_denominator = w - segment.upper_square;
        const Doubles upper_term = upper_denominator == 0.0 ? zero : segment.upper_moment / upper_denominator;
        const double a = segment.lower_energy;
        if (a != segment.upper_energy) {  // a zero-width segment adds nothing
            Doubles next = segment.half_width * (upper_term + lower_term) + sum;
            if (lanes.any_near_possible && a > lanes.near_low && a < lanes.near_high) {
                const Masks near = TABLES_ABSOLUTE(lower_energy - a) < detail::kNearPoleWindow_eV;
                bool any = false;
                for (std::size_t l = 0; l < Lanes; ++l) any = any || near[l] != 0;
                if (any) {
                    Doubles exact;
                    exact_terms<Lanes>(exact, segment, v, lower_denominator, upper_denominator, near);
                    next = near ? exact + sum : next;
                }
            }
            sum = next;
        }
        lower_denominator = upper_denominator;
        lower_term = upper_term;
    }

    alignas(64) double result[Lanes];
    store(result, sum);
    for (std::size_t l = 0; l < Lanes; ++l) {
        if (lanes.active[l]) integral[first + l] = result[l];
    }
}

#undef TABLES_ABSOLUTE

using BlockFunction = void (*)(const SegmentTable&, std::size_t, double*);

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx512f")]] void integrate_block_avx512(const SegmentTable& t, std::size_t first,
                                                       double* integral) {
    integrate_block_body<kLanes>(t, first, integral);
}

[[gnu::target("avx2")]] void integrate_block_avx2(const SegmentTable& t, std::size_t first,
                                                  double* integral) {
    integrate_block_body<kLanes>(t, first, integral);
}

#endif

void integrate_block_baseline(const SegmentTable& t, std::size_t first, double* integral) {
    integrate_block_body<kLanes>(t, first, integral);
}

void integrate_block_scalar(const SegmentTable& t, std::size_t first, double* integral) {
    for (std::size_t l = 0; l < kLanes; ++l) integrate_block_body<1>(t, first + l, integral);
}

// Only x86 has wider units to pick at run time; elsewhere the compiler's own vector code serves as
// the 128-bit path.
bool has_unit(VectorWidth width) {
    switch (width) {
        case VectorWidth::kScalar:
        case VectorWidth::k128:
            return true;
#if defined(__x86_64__) || defined(__i386__)
        case VectorWidth::k256:
            return __builtin_cpu_supports("avx2");
        case VectorWidth::k512:
            return __builtin_cpu_supports("avx512f");
#else
        case VectorWidth::k256:
        case VectorWidth::k512:
            return false;
#endif
    }
    return false;
}

BlockFunction block_function(VectorWidth width) {
    switch (width) {
#if defined(__x86_64__) || defined(__i386__)
        case VectorWidth::k512:
            return integrate_block_avx512;
        case VectorWidth::k256:
            return integrate_block_avx2;
#endif
        case VectorWidth::k128:
            return integrate_block_baseline;
        default:
            return integrate_block_scalar;
    }
}

VectorWidth widest_vector_width() {
    for (const VectorWidth width : {VectorWidth::k512, VectorWidth::k256}) {
        if (has_unit(width)) return width;
    }
    return VectorWidth::k128;
}

// A table of n points has (n - 1)^2 segment terms, (n - 1) for each of its n - 1 midpoints.
std::size_t threads_worth_starting(std::size_t n) {
    const std::size_t terms = n < 2 ? 0 : (n - 1) * (n - 1);
    return std::max<std::size_t>(1, terms / kMinimumTermsPerThread);
}

}  // namespace

int kernel_vector_bits() { return static_cast<int>(widest_vector_width()); }

std::vector<double> midpoint_integrals(const std::vector<double>& energy, const std::vector<double>& f2,
                                       Progress& progress, unsigned thread_count) {
    return detail::midpoint_integrals(energy, f2, progress, thread_count, widest_vector_width());
}

namespace detail {

bool has_vector_width(VectorWidth width) { return has_unit(width); }

std::vector<double> midpoint_integrals(const std::vector<double>& energy, const std::vector<double>& f2,
                                       Progress& progress, unsigned thread_count, VectorWidth width) {
    if (!has_unit(width)) {
        throw std::invalid_argument("this processor has no " + std::to_string(static_cast<int>(width)) +
                                    "-bit vector unit");
    }
    const std::size_t n = energy.size();
    std::vector<double> integral(n, 0.0);
    const SegmentTable table(energy, f2);
    const BlockFunction integrate_block = block_function(width);
    compute_blocks(
        {.point_count = n, .block_size = kLanes, .threads_worth_starting = threads_worth_starting(n)},
        thread_count, progress, [&](std::size_t first) { integrate_block(table, first, integral.data()); });
    return integral;
}

}  // namespace detail

}  // namespace tables
