// The fast midpoint integrals. Every lane of every vector performs, for its midpoint, the very
// operations of midpoint_integrals_reference in the same order, so the doubles agree bit for bit:
// IEEE addition, multiplication and division round the same in every register width, nothing is
// reassociated, and the near-pole logarithms stay on the C library's scalar log. What is saved is
// work that the plain loop repeats: per-segment values that do not depend on the midpoint, and each
// node's trapezoid term, which the plain loop computes once for each of its two segments. The threads
// and the progress values are kramers_kronig_schedule's: this file hands it blocks of midpoints, one
// step of the path that runs.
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
static_assert(sizeof(DoublesOf<8>) == 8 * sizeof(double) && sizeof(DoublesOf<1>) == sizeof(double));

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

// One step of a path: Sets independent registers of RegisterLanes midpoints each. A register is of
// the unit's own width: GCC splits a wider vector into pieces and turns a comparison or a select on it
// into a branch per lane. A set's sums form one chain of additions; several chains let the divisions
// of one run while another waits. Only the sum, w and the last node term of each set stay in
// registers over the segments, as many sets as leave the loop without a spill; what the rare exact
// terms need more is read again from the block when they are taken.
template <std::size_t RegisterLanes, std::size_t Sets>
struct Step {
    static constexpr std::size_t kRegisterLanes = RegisterLanes;
    static constexpr std::size_t kSets = Sets;
    static constexpr std::size_t kMidpoints = RegisterLanes * Sets;
    using Doubles = DoublesOf<RegisterLanes>;
    using Masks = MasksOf<RegisterLanes>;
};

// The exact integrals of one segment for the lanes that are near it: `next` keeps the trapezoid of
// every other lane. The logarithms of all sets are taken in one call.
template <typename S, typename Doubles = typename S::Doubles, typename Masks = typename S::Masks>
[[gnu::always_inline]] inline void take_exact_terms(Doubles (&next)[S::kSets], const Doubles (&sum)[S::kSets],
                                                    const Doubles (&w)[S::kSets],
                                                    const BlockLanes<S::kMidpoints>& lanes,
                                                    const Segment& segment, double lower_square) {
    constexpr std::size_t kLanes = S::kRegisterLanes;
    const double a = segment.lower_energy;
    const double b = segment.upper_energy;
    Masks near[S::kSets];
    bool any = false;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S::kSets; ++s) {
        Doubles lower_energy;
        load(lower_energy, lanes.lower_energy + s * kLanes);
        near[s] = TABLES_ABSOLUTE(lower_energy - a) < detail::kNearPoleWindow_eV;
        for (std::size_t l = 0; l < kLanes; ++l) any = any || near[s][l] != 0;
    }
    if (!any) return;

    alignas(64) double ratio[3][S::kMidpoints];
    alignas(64) std::int64_t near_lanes[S::kMidpoints];
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S::kSets; ++s) {
        Doubles v;
        load(v, lanes.v + s * kLanes);
        const Doubles lower_denominator = w[s] - lower_square;
        const Doubles upper_denominator = w[s] - segment.upper_square;
        store(ratio[0] + s * kLanes, TABLES_ABSOLUTE(upper_denominator) / TABLES_ABSOLUTE(lower_denominator));
        store(ratio[1] + s * kLanes, (b + v) / (a + v));
        store(ratio[2] + s * kLanes, TABLES_ABSOLUTE(v - b) / TABLES_ABSOLUTE(v - a));
        std::memcpy(near_lanes + s * kLanes, &near[s], sizeof near[s]);
    }
    alignas(64) double logarithm[3][S::kMidpoints] = {};
    near_logarithms<S::kMidpoints>(ratio, near_lanes, logarithm);

    const double slope = segment.slope;
#pragma GCC unroll 8
    for (std::size_t s = 0; s < S::kSets; ++s) {
        Doubles v, t1, t2, t3;
        load(v, lanes.v + s * kLanes);
        load(t1, logarithm[0] + s * kLanes);
        load(t2, logarithm[1] + s * kLanes);
        load(t3, logarithm[2] + s * kLanes);
        t1 = t1 * segment.constant_factor;
        t2 = t2 * ((v * detail::kPartialFractionFactor) * slope);
        t3 = t3 * ((-detail::kPartialFractionFactor * v) * slope);
        const Doubles exact = t3 + (t2 + (t1 - segment.slope_times_width));
        next[s] = near[s] ? exact + sum[s] : next[s];
    }
}

// The node term b x f2 / (w - b x b), 0 where the denominator is 0, as the reference forms it.
template <typename Doubles>
[[gnu::always_inline]] inline void node_term(Doubles& term, const Doubles& w, double square, double moment) {
    const Doubles denominator = w - square;
    const Doubles zero = {};
    term = denominator == 0.0 ? zero : moment / denominator;
}

// Integral[first .. first + S::kMidpoints - 1] for the non-empty intervals among them. Written once,
// compiled for each vector unit, and for one lane, by the wrappers below.
template <typename S>
[[gnu::always_inline]] inline void integrate_block_body(const SegmentTable& t, std::size_t first,
                                                        double* integral) {
    using Doubles = typename S::Doubles;
    constexpr std::size_t kSets = S::kSets;
    constexpr std::size_t kLanes = S::kRegisterLanes;
    const BlockLanes<S::kMidpoints> lanes = block_lanes<S::kMidpoints>(t, first);
    const Segment* segments = t.segments.data();

    Doubles w[kSets], sum[kSets], lower_term[kSets];
#pragma GCC unroll 8
    for (std::size_t s = 0; s < kSets; ++s) {
        Doubles v;
        load(v, lanes.v + s * kLanes);
        w[s] = v * v;
        sum[s] = Doubles{};
        node_term(lower_term[s], w[s], segments[0].upper_square, segments[0].upper_moment);
    }
    Doubles upper_term[kSets] = {};
    std::size_t k = 1;
    while (k < t.size) {
        // The segments far from every midpoint of the block, in a loop without a call, so that the
        // sums stay in registers; it stops at a segment that may be near one.
        for (; k < t.size; ++k) {
            const Segment& segment = segments[k];
#pragma GCC unroll 8
            for (std::size_t s = 0; s < kSets; ++s) {
                node_term(upper_term[s], w[s], segment.upper_square, segment.upper_moment);
            }
            const double a = segment.lower_energy;
            if (a != segment.upper_energy) {  // a zero-width segment adds nothing
                if (lanes.any_near_possible && a > lanes.near_low && a < lanes.near_high) break;
#pragma GCC unroll 8
                for (std::size_t s = 0; s < kSets; ++s) {
                    sum[s] = segment.half_width * (upper_term[s] + lower_term[s]) + sum[s];
                }
            }
#pragma GCC unroll 8
            for (std::size_t s = 0; s < kSets; ++s) lower_term[s] = upper_term[s];
        }
        if (k == t.size) break;

        const Segment& segment = segments[k];
        Doubles next[kSets];
#pragma GCC unroll 8
        for (std::size_t s = 0; s < kSets; ++s) {
            next[s] = segment.half_width * (upper_term[s] + lower_term[s]) + sum[s];
        }
        take_exact_terms<S>(next, sum, w, lanes, segment, segments[k - 1].upper_square);
#pragma GCC unroll 8
        for (std::size_t s = 0; s < kSets; ++s) {
            sum[s] = next[s];
            lower_term[s] = upper_term[s];
        }
        ++k;
    }

#pragma GCC unroll 8
    for (std::size_t s = 0; s < kSets; ++s) {
#pragma GCC unroll 8
        for (std::size_t l = 0; l < kLanes; ++l) {
            if (lanes.active[s * kLanes + l]) integral[first + s * kLanes + l] = sum[s][l];
        }
    }
}

#undef TABLES_ABSOLUTE

// The steps of the paths, each chosen by measuring it (kramers_kronig_bench): two registers of four
// or of two midpoints where there are 16 registers (AVX2, SSE2); on AVX-512, with 32, a second
// register of eight measured no faster than one.
using Step512 = Step<8, 1>;
using Step256 = Step<4, 2>;
using Step128 = Step<2, 2>;
using StepScalar = Step<1, 1>;

struct PathFunctions {
    void (*integrate_block)(const SegmentTable&, std::size_t, double*);
    std::size_t block_size;
};

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx512f")]] void integrate_block_avx512(const SegmentTable& t, std::size_t first,
                                                       double* integral) {
    integrate_block_body<Step512>(t, first, integral);
}

[[gnu::target("avx2")]] void integrate_block_avx2(const SegmentTable& t, std::size_t first,
                                                  double* integral) {
    integrate_block_body<Step256>(t, first, integral);
}

#endif

void integrate_block_baseline(const SegmentTable& t, std::size_t first, double* integral) {
    integrate_block_body<Step128>(t, first, integral);
}

void integrate_block_scalar(const SegmentTable& t, std::size_t first, double* integral) {
    integrate_block_body<StepScalar>(t, first, integral);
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

PathFunctions path_functions(VectorWidth width) {
    switch (width) {
#if defined(__x86_64__) || defined(__i386__)
        case VectorWidth::k512:
            return {integrate_block_avx512, Step512::kMidpoints};
        case VectorWidth::k256:
            return {integrate_block_avx2, Step256::kMidpoints};
#endif
        case VectorWidth::k128:
            return {integrate_block_baseline, Step128::kMidpoints};
        default:
            return {integrate_block_scalar, StepScalar::kMidpoints};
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
    const PathFunctions path = path_functions(width);
    compute_blocks({.point_count = n,
                    .block_size = path.block_size,
                    .threads_worth_starting = threads_worth_starting(n)},
                   thread_count, progress,
                   [&](std::size_t first) { path.integrate_block(table, first, integral.data()); });
    return integral;
}

}  // namespace detail

}  // namespace tables
