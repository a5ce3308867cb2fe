// The compound operation: the element list from the atom rows, the element tables read and checked
// against the first table's energies, the weighted sums, and the output as f1/f2 or delta/beta.
#include "tables/compound.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/operation_io.h"
#include "tables/table_file.h"

namespace tables {

namespace {

inline constexpr int kAtomRowCount = 5;
/// r_e (hc)^2 / 2 pi: delta = n * C * f1 / E^2 with n in 1/m3 and E in eV.
inline constexpr double kElectronRadiusTimesHcSquaredOver2Pi_m3eV2 = 6.89421079593146e-28;
inline constexpr double kAvogadro_per_mol = 6.0221415e23;
/// Turns nm3 into m3.
inline constexpr double kM3PerNm3 = 1e-27;
/// Turns g/cm3 into g/m3.
inline constexpr double kCm3PerM3 = 1e6;

inline constexpr std::string_view kNoInputMessage = "No input data...abort";
inline constexpr std::string_view kNoDensityNorVolumeWarning =
    "Neither density nor volume provided! Falling back to values of first element.";
inline constexpr std::string_view kTitleLineStart = "#.db file created from -> ";

// One counted atom row and, once read, its table's parameters.
struct ElementEntry {
    std::string name;       // as built: shown in the messages and the title line
    std::string open_name;  // the same with the data directory in the platform's separators
    double multiplier = 0.0;
    ElementParameters parameters;
};

std::vector<ElementEntry> read_element_list(CompoundFields& dialog) {
    std::vector<ElementEntry> entries;
    for (int row = 0; row < kAtomRowCount; ++row) {
        const int count = dialog.atom_count(row);
        if (count == 0) continue;
        ElementEntry entry;
        entry.name = dialog.atom_name(row);
        entry.open_name = entry.name;
        entry.multiplier = static_cast<double>(count);
        entries.push_back(std::move(entry));
    }
    return entries;
}

struct DataDirectory {
    std::string_view prefix;  // written with backslashes, as the names are shown
    std::string_view extension;
};

std::optional<DataDirectory> data_directory(int data_source) {
    switch (data_source) {
        case kDataSourceChantler:
            return DataDirectory{".\\Chantler\\", ".cff"};
        case kDataSourceHenke:
            return DataDirectory{".\\Henke\\", ".hff"};
        default:
            return std::nullopt;
    }
}

// Only the prefix's own backslashes become the platform's separator; a typed name is never changed.
std::string prefix_for_opening(std::string_view prefix) {
    std::string opened(prefix);
    constexpr auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
    for (char& c : opened) {
        if (c == '\\') c = separator;
    }
    return opened;
}

void apply_data_source(std::vector<ElementEntry>& entries, int data_source) {
    const std::optional<DataDirectory> directory = data_directory(data_source);
    if (!directory) return;
    const std::string opened_prefix = prefix_for_opening(directory->prefix);
    for (ElementEntry& entry : entries) {
        const std::string typed = std::move(entry.name);
        entry.name = std::string(directory->prefix) + typed + std::string(directory->extension);
        entry.open_name = opened_prefix + typed + std::string(directory->extension);
    }
}

std::string read_success_message(const ElementEntry& entry) {
    return "Successfully retrived f1,f2 data from: " + entry.name + " , multiplier for this file is " +
           format_number(entry.multiplier);
}

// Reads one entry's table; nothing when the operation must end (its message has been appended).
std::optional<TableColumns> read_element_table(ElementEntry& entry, Log& log, const NumberLocale& locale) {
    std::optional<TableContents> table = read_input_table(
        log, [&] { return entry.open_name; }, [&] { return entry.name; }, locale,
        {.header_lines_kept = 0, .parameter_line_checked = true});
    if (!table) return std::nullopt;
    if (table->parameter_line) entry.parameters = table->parameter_line->parameters;
    if (!report_guarded(log, [&] { log.append(read_success_message(entry)); })) return std::nullopt;
    return std::move(table->columns);
}

bool same_energy(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Why a later table cannot be summed with the first, or nothing when it can.
std::optional<std::string> grid_mismatch(const TableColumns& first, const ElementEntry& later_entry,
                                         const TableColumns& later) {
    const std::size_t p = first.size();
    if (later.size() < p) {
        return "Input data error: " + later_entry.name + " has only " + std::to_string(later.size()) +
               " f1,f2 values, the first file has " + std::to_string(p);
    }
    for (std::size_t k = 0; k < p; ++k) {
        const double expected = first.energy[k];
        const double found = later.energy[k];
        if (!same_energy(found, expected)) {
            return "Input data error: " + later_entry.name + " has " + format_number(found) +
                   " eV at point " + std::to_string(k + 1) + ", the first file has " +
                   format_number(expected) + " eV";
        }
    }
    return std::nullopt;
}

// Point by point, each sum starts from 0 (so -0 becomes 0, as in any sum from 0) and adds the entries
// in list order. The sums take the place of the first table's values; its energies become the
// compound's.
void start_sums(TableColumns& first, double multiplier) {
    for (std::size_t k = 0; k < first.size(); ++k) {
        first.second[k] = 0.0 + multiplier * first.second[k];
        first.third[k] = 0.0 + multiplier * first.third[k];
    }
}

void add_to_sums(TableColumns& sums, double multiplier, const TableColumns& later) {
    for (std::size_t k = 0; k < sums.size(); ++k) {
        sums.second[k] += multiplier * later.second[k];
        sums.third[k] += multiplier * later.third[k];
    }
}

// Reads the tables in list order and sums them as they come, so that no more than the sums and one
// further table are held at a time. A table that does not list the first table's energies is reported
// once all are read: a table that cannot be read ends the operation first.
std::optional<TableColumns> read_and_sum_tables(std::vector<ElementEntry>& entries, Log& log,
                                                const NumberLocale& locale) {
    std::optional<TableColumns> sums = read_element_table(entries.front(), log, locale);
    if (!sums) return std::nullopt;
    start_sums(*sums, entries.front().multiplier);
    std::optional<std::string> mismatch;
    for (std::size_t j = 1; j < entries.size(); ++j) {
        const std::optional<TableColumns> later = read_element_table(entries[j], log, locale);
        if (!later) return std::nullopt;
        if (!mismatch) mismatch = grid_mismatch(*sums, entries[j], *later);
        if (!mismatch) add_to_sums(*sums, entries[j].multiplier, *later);
    }
    if (mismatch) {
        log.append(*mismatch);
        return std::nullopt;
    }
    return sums;
}

double formula_mass(const std::vector<ElementEntry>& entries) {
    double mass = 0.0;
    for (const ElementEntry& entry : entries) mass += entry.multiplier * entry.parameters.a;
    return mass;
}

std::string compound_message(std::size_t entry_count, std::size_t point_count) {
    return "Created Compound from " + std::to_string(entry_count) + " Atoms/Files with " +
           std::to_string(point_count) + " f1,f2 values";
}

// Converts f1 and f2 to delta and beta in place for n formula units per m3.
void convert_to_delta_beta(TableColumns& columns, double number_density_per_m3) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const double e = columns.energy[k];
        const double factor = (number_density_per_m3 * kElectronRadiusTimesHcSquaredOver2Pi_m3eV2) / (e * e);
        columns.second[k] = factor * columns.second[k];
        columns.third[k] = factor * columns.third[k];
    }
}

double number_density_from_density(double density_g_per_cm3, double molar_mass_g_per_mol) {
    return ((density_g_per_cm3 * kCm3PerM3) * kAvogadro_per_mol) / molar_mass_g_per_mol;
}

// Asks for the conversion and applies it; gives the output's parameter line. The density field is
// read only for a delta/beta table, the volume field only when the density is 0.
ElementParameters convert_for_output(CompoundFields& dialog, const std::vector<ElementEntry>& entries,
                                     double mass, TableColumns& compound) {
    if (!dialog.save_as_delta_beta()) return {0.0, mass, 0.0, 0.0};

    const double density = dialog.density();
    if (density != 0.0) {
        convert_to_delta_beta(compound, number_density_from_density(density, mass));
        return {0.0, mass, density, 0.0};
    }
    const double volume_nm3 = dialog.atoms_volume();
    if (volume_nm3 != 0.0) {
        const double volume_m3 = volume_nm3 * kM3PerNm3;
        convert_to_delta_beta(compound, 1.0 / volume_m3);
        const double implied_density = mass / ((volume_m3 * kAvogadro_per_mol) * kCm3PerM3);
        return {0.0, mass, implied_density, 0.0};
    }
    dialog.append(kNoDensityNorVolumeWarning);
    const ElementParameters& first = entries.front().parameters;
    convert_to_delta_beta(compound, number_density_from_density(first.rho, first.a));
    return first;
}

std::string title_line(const std::vector<ElementEntry>& entries) {
    std::string line(kTitleLineStart);
    for (const ElementEntry& entry : entries) {
        append_number(line, entry.multiplier);
        line += "x ";
        line += name_for_title_line(entry.name);
        line += " + ";
    }
    line += '\n';
    return line;
}

std::string written_message(std::string_view name, std::size_t point_count) {
    return "Created new db file " + std::string(name) + " containing " + std::to_string(point_count) +
           " values.";
}

void write_output(CompoundFields& dialog, const std::vector<ElementEntry>& entries,
                  const ElementParameters& header, const TableColumns& compound) {
    save_output_table(
        dialog, [&] { return dialog.output_name(); },
        [&](TableSink& out) {
            out.append(title_line(entries));
            append_header_and_rows(
                out, header, dialog.save_as_delta_beta() ? kDeltaBetaTitlesLine : kF1F2TitlesLine, compound);
        },
        [&](std::string_view name) { return written_message(name, compound.size()); });
}

}  // namespace

void run_compound(CompoundFields& dialog, const NumberLocale& locale) {
    dialog.clear();
    std::vector<ElementEntry> entries = read_element_list(dialog);
    apply_data_source(entries, dialog.data_source());
    if (entries.empty()) {
        dialog.append(kNoInputMessage);
        return;
    }
    std::optional<TableColumns> compound = read_and_sum_tables(entries, dialog, locale);
    if (!compound) return;

    const double mass = formula_mass(entries);
    dialog.append(compound_message(entries.size(), compound->size()));

    const ElementParameters header = convert_for_output(dialog, entries, mass, *compound);
    write_output(dialog, entries, header, *compound);
}

}  // namespace tables
