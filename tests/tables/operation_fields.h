// The three operations run from an input name to an output name with fixed settings, as the fault
// tests and the operation runner use them: each gives the log it wrote.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"

namespace tables::test {

using Messages = std::vector<std::string>;

struct KKFields : KramersKronigFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    std::string input_name() override { return in; }
    std::string output_name() override { return out; }
    void set_progress(int) override {}
    void process_events() override {}
};

struct CompoundInput : CompoundFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    int atom_count(int row) override { return row == 0 ? 1 : 0; }
    std::string atom_name(int) override { return in; }
    int data_source() override { return 0; }
    bool save_as_delta_beta() override { return true; }
    double density() override { return 2.33; }
    double atoms_volume() override { return 0; }
    std::string output_name() override { return out; }
};

struct CondenseInput : CondenseFields {
    Messages log;
    std::string in, out;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.emplace_back(m); }
    double max_energy_step() override { return 400; }
    double max_gradient() override { return 1; }
    std::string input_name() override { return in; }
    std::string output_name() override { return out; }
};

/// Runs one operation from input name to output name and gives its log.
using Operation = std::function<Messages(const std::string& in, const std::string& out)>;

template <typename Fields, auto run>
Messages run_with(const std::string& in, const std::string& out) {
    Fields fields;
    fields.in = in;
    fields.out = out;
    run(fields, NumberLocale{});
    return fields.log;
}

struct NamedOperation {
    const char* name;
    Operation run;
};

inline const NamedOperation kOperations[] = {
    {"transform", run_with<KKFields, run_kramers_kronig>},
    {"compound", run_with<CompoundInput, run_compound>},
    {"condensing", run_with<CondenseInput, run_condense>},
};

}  // namespace tables::test
