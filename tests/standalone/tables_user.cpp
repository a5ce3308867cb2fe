// A program of another project: it includes the library's headers by their "tables/..." names and
// checks that the fast transform matches the plain loop in its build too.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tables/dialog_fields.h"
#include "tables/kramers_kronig.h"

namespace {

class NoProgress : public tables::Progress {
public:
    void set_progress(int) override {}
    void process_events() override {}
};

}  // namespace

int main() {
    std::vector<double> energy, f2;
    for (int k = 0; k < 300; ++k) {
        energy.push_back(10.0 + 3.7 * k);
        f2.push_back(1.0 + (k % 7) * 0.3);
    }
    NoProgress progress;
    const std::vector<double> fast = tables::midpoint_integrals(energy, f2, progress);
    const std::vector<double> plain = tables::midpoint_integrals_reference(energy, f2);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(fast[i]) != std::bit_cast<std::uint64_t>(plain[i])) {
            std::printf("midpoint %zu: %.17g vs %.17g\n", i, fast[i], plain[i]);
            return 1;
        }
    }
    std::printf("tables built by another project: %zu midpoints as the reference\n", plain.size());
    return 0;
}
