// Runs the three operations on arbitrary table files, as the dialog would, and checks that each ends
// with a message and that whatever it saved reads back as a table.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "tables/table_file.h"

namespace {

namespace fs = std::filesystem;

struct Files {
    fs::path dir = fs::temp_directory_path() / ("tables-fuzz-" + std::to_string(::getpid()));
    std::string first = (dir / "first.cff").string();
    std::string second = (dir / "second.cff").string();
    std::string output = (dir / "out.db").string();
    Files() { fs::create_directories(dir); }
};

const Files& files() {
    static const Files f;
    return f;
}

void write_file(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<long>(bytes.size()));
}

struct RecordingLog {
    std::vector<std::string> messages;
    void clear() { messages.clear(); }
    void append(std::string_view m) { messages.emplace_back(m); }
};

struct KKFields : tables::KramersKronigFields {
    RecordingLog log;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    std::string input_name() override { return files().first; }
    std::string output_name() override { return files().output; }
    void set_progress(int percent) override {
        if (percent < 0 || percent > 100) std::abort();
    }
    void process_events() override {}
};

struct CompoundInput : tables::CompoundFields {
    RecordingLog log;
    uint8_t options = 0;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    int atom_count(int row) override {
        return row == 0 ? 1 + (options & 3) : (row == 3 && (options & 4)) ? 2 : 0;
    }
    std::string atom_name(int row) override { return row == 0 ? files().first : files().second; }
    int data_source() override { return 0; }
    bool save_as_delta_beta() override { return options & 8; }
    double density() override { return (options & 16) ? 2.33 : 0.0; }
    double atoms_volume() override { return (options & 32) ? 0.04 : 0.0; }
    std::string output_name() override { return files().output; }
};

struct CondenseInput : tables::CondenseFields {
    RecordingLog log;
    uint8_t options = 0;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    double max_energy_step() override { return (options & 3) * 200.0; }
    double max_gradient() override { return (options >> 2) * 0.5; }
    std::string input_name() override { return files().first; }
    std::string output_name() override { return files().output; }
};

void check_output_reads_back() {
    tables::TextLineReader lines(files().output);
    tables::TableContents table;
    tables::read_table_lines(lines, tables::NumberLocale{}, {}, table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t operation = data[0] % 3;
    const uint8_t options = data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t cut = rest.size() * data[2] / 256;
    write_file(files().first, rest.substr(0, cut));
    write_file(files().second, rest.substr(cut));
    std::error_code ec;
    fs::remove(files().output, ec);

    const tables::NumberLocale locale{(options & 64) ? ',' : '.'};
    std::size_t messages = 0;
    if (operation == 0) {
        KKFields fields;
        tables::run_kramers_kronig(fields, locale);
        messages = fields.log.messages.size();
    } else if (operation == 1) {
        CompoundInput fields;
        fields.options = options;
        tables::run_compound(fields, locale);
        messages = fields.log.messages.size();
    } else {
        CondenseInput fields;
        fields.options = options;
        tables::run_condense(fields, locale);
        messages = fields.log.messages.size();
    }
    if (messages == 0) std::abort();
    check_output_reads_back();
    return 0;
}
