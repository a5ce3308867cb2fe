// Runs the three operations on arbitrary table files, as the dialog would, and checks what a user
// relies on: a success message exactly when the output was written; a written output reads back as a
// table of four header lines and the reported number of rows; an input is replaced only by a result;
// no temporary file is left beside the output.
//
// Input: byte 0 picks the operation, byte 1 its options, byte 2 where the rest is cut into the first
// and the second table, byte 3 the output (a new file, the first table itself, a folder in the way).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tables/compound.h"
#include "tables/condense.h"
#include "tables/kramers_kronig.h"
#include "tests/fuzz/fuzz_oracles.h"

namespace {

namespace fs = std::filesystem;

// The files of one run, in a folder of their own that goes when the fuzzer ends.
struct Files {
    // The folder's name carries the process id, so fuzzer processes running side by side each get
    // their own files.
    fs::path dir = fs::temp_directory_path() / ("tables-fuzz-operations-" + std::to_string(::getpid()));
    std::string first = (dir / "first.cff").string();
    std::string second = (dir / "second.cff").string();
    std::string fresh = (dir / "out.db").string();
    // create_directories also makes missing parents and succeeds when the folder is already there.
    Files() { fs::create_directories(dir); }
    ~Files() {
        std::error_code ec;
        // The error_code overload keeps a failed removal at exit from throwing.
        fs::remove_all(dir, ec);
    }
};

// The function-local static is built on the first call, so the folder exists before the first
// input is written, and it is removed once, at exit.
const Files& files() {
    static const Files f;
    return f;
}

// data[3] % 3 picks one of these; kFolder uses the same path as kNewFile, but a directory is made
// there first.
enum class Target { kNewFile, kFirstInput, kFolder };

// kNewFile and kFolder both write to "out.db"; only kFirstInput aims the output at the first
// table, so the operation reads and replaces the same file.
std::string output_for(Target target) {
    return target == Target::kFirstInput ? files().first : files().fresh;
}

// Truncating keeps no bytes from a longer earlier input; an empty view leaves an empty file.
void write_file(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns nothing for a missing path and for a directory, so a folder in the way reads as nothing
// written.
std::optional<std::string> read_file(const std::string& name) {
    std::error_code ec;
    if (!fs::is_regular_file(name, ec)) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for the dialog's log: clear empties it, and append keeps each message in order for
// outcome_of to scan.
struct RecordingLog {
    std::vector<std::string> messages;
    void clear() { messages.clear(); }
    void append(std::string_view m) { messages.emplace_back(m); }
};

// The input is always the first table; process_events does nothing here, so no press can nest
// another transform.
struct KKFields : tables::KramersKronigFields {
    RecordingLog log;
    std::string output;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    std::string input_name() override { return files().first; }
    std::string output_name() override { return output; }
    // Every progress value the transform reports must lie in 0..100.
    void set_progress(int percent) override {
        fuzz::check(percent >= 0 && percent <= 100, "progress out of range");
    }
    void process_events() override {}
};

struct CompoundInput : tables::CompoundFields {
    RecordingLog log;
    uint8_t options = 0;
    std::string output;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    // Row 0 gets 1 to 4 atoms from the low two bits, row 3 gets 2 atoms when bit value 4 is set,
    // and every other row gets none; options 0b101 gives row 0 two atoms and row 3 two.
    int atom_count(int row) override {
        return row == 0 ? 1 + (options & 3) : (row == 3 && (options & 4)) ? 2 : 0;
    }
    // Row 0 names the first table; every other row names the second.
    std::string atom_name(int row) override { return row == 0 ? files().first : files().second; }
    int data_source() override { return 0; }
    // Bit values 8, 16 and 32 pick delta/beta saving, a density of 2.33 instead of 0 and an atoms
    // volume of 0.04 instead of 0; bit value 64 picks the decimal comma below.
    bool save_as_delta_beta() override { return options & 8; }
    double density() override { return (options & 16) ? 2.33 : 0.0; }
    double atoms_volume() override { return (options & 32) ? 0.04 : 0.0; }
    std::string output_name() override { return output; }
};

struct CondenseInput : tables::CondenseFields {
    RecordingLog log;
    uint8_t options = 0;
    std::string output;
    void clear() override { log.clear(); }
    void append(std::string_view m) override { log.append(m); }
    // The low two bits give a step of 0, 200, 400 or 600; the upper six bits give a gradient from
    // 0 to 31.5 in steps of 0.5.
    double max_energy_step() override { return (options & 3) * 200.0; }
    double max_gradient() override { return (options >> 2) * 0.5; }
    std::string input_name() override { return files().first; }
    std::string output_name() override { return output; }
};

// The number in "<before><n><after>", or nothing when the message is not of that form.
std::optional<std::size_t> count_in(std::string_view message, std::string_view before,
                                    std::string_view after) {
    // At least one character must lie between the two parts, so "<before><after>" alone yields
    // nothing.
    if (message.size() <= before.size() + after.size() || !message.starts_with(before) ||
        !message.ends_with(after))
        return std::nullopt;
    const std::string_view digits =
        message.substr(before.size(), message.size() - before.size() - after.size());
    std::size_t n = 0;
    // Only ASCII digits are taken; a sign, space or point rejects the message; "...for 5000
    // values." gives 5000.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// success_messages counts messages that report a saved output; rows holds the count from the last
// message that reports one.
struct Outcome {
    std::size_t success_messages = 0;
    std::optional<std::size_t> rows;  // as the messages report them
};

Outcome outcome_of(int operation, const std::vector<std::string>& log, const std::string& out) {
    Outcome o;
    for (const std::string& m : log) {
        // The transform reports its row count and its save in two messages, so rows can be set
        // without a success; the other two operations report both in one message, and condensing's
        // ends " values" with no full stop.
        if (operation == 0) {
            if (auto n = count_in(m, "Kramers Kronig Transform successful for ", " values.")) o.rows = n;
            if (m == "KK result saved to " + out + " values.") ++o.success_messages;
        } else if (operation == 1) {
            if (auto n = count_in(m, "Created new db file " + out + " containing ", " values.")) {
                o.rows = n;
                ++o.success_messages;
            }
        } else if (auto n = count_in(m, "Successfully created " + out + " with now ", " values")) {
            o.rows = n;
            ++o.success_messages;
        }
    }
    return o;
}

// Data rows of a table as read: the lines from the fifth on that hold three fields.
std::size_t data_rows(std::string_view bytes) {
    const std::vector<std::string> lines = fuzz::lines_of(bytes);
    std::size_t rows = 0;
    // Index 4 skips the four header lines; fields_of also counts the empty field after a line end,
    // so "1 2\n" gives three fields and counts as a row.
    for (std::size_t i = 4; i < lines.size(); ++i) rows += fuzz::fields_of(lines[i]).size() >= 3;
    return rows;
}

// Written fields use "." whatever the locale, or one of the three spellings of a value that is not
// finite.
bool is_written_number(std::string_view field) {
    return fuzz::is_decimal(field, '.') || field == "nan" || field == "inf" || field == "-inf";
}

// A saved table: four header lines, each with its line end, then the reported rows "E\tv2\tv3\n".
void check_written_table(std::string_view bytes, std::size_t rows) {
    const std::vector<std::string> lines = fuzz::lines_of(bytes);
    fuzz::check(lines.size() >= 4, "a written table has fewer than four header lines");
    for (std::size_t i = 0; i < 4; ++i) {
        fuzz::check(lines[i].ends_with('\n'), "a written header line has no line end");
    }
    // The check above has already ended the run unless there are four lines, so the subtraction
    // cannot wrap.
    fuzz::check(lines.size() - 4 == rows, "a written table holds other rows than reported");
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const std::vector<std::string> fields = fuzz::fields_of(lines[i]);
        // "E\tv2\tv3\n" splits into three numbers and an empty field after the line end, so four
        // fields with an empty last one.
        fuzz::check(fields.size() == 4 && fields[3].empty() && lines[i].ends_with('\n'),
                    "a written data row is not three numbers and a line end");
        for (std::size_t k = 0; k < 3; ++k) {
            fuzz::check(is_written_number(fields[k]),
                        "a written data row holds a field that is not a number");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first four bytes steer the run, so shorter inputs are skipped.
    if (size < 4) return 0;
    const int operation = data[0] % 3;
    const uint8_t options = data[1];
    const auto target = static_cast<Target>(data[3] % 3);
    const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    // With 512 bytes left and data[2] = 64 the cut falls at 128; since data[2] is at most 255, the
    // cut stays below the size, and the second table gets at least one byte whenever any remain.
    const std::size_t cut = rest.size() * data[2] / 256;
    const std::string first_bytes(rest.substr(0, cut));
    const std::string second_bytes(rest.substr(cut));
    write_file(files().first, first_bytes);
    write_file(files().second, second_bytes);
    std::error_code ec;
    // Removes the previous input's output, whether file or folder, so each run starts with nothing
    // at out.db.
    fs::remove_all(files().fresh, ec);
    if (target == Target::kFolder) fs::create_directory(files().fresh);
    const std::string out = output_for(target);

    const tables::NumberLocale locale{(options & 64) ? ',' : '.'};
    std::vector<std::string> log;
    if (operation == 0) {
        KKFields fields;
        fields.output = out;
        tables::run_kramers_kronig(fields, locale);
        log = fields.log.messages;
    } else if (operation == 1) {
        CompoundInput fields;
        fields.options = options;
        fields.output = out;
        tables::run_compound(fields, locale);
        log = fields.log.messages;
    } else {
        CondenseInput fields;
        fields.options = options;
        fields.output = out;
        tables::run_condense(fields, locale);
        log = fields.log.messages;
    }
    // Every run, failed or not, must log at least one message.
    fuzz::check(!log.empty(), "an operation ends without a message");

    const Outcome o = outcome_of(operation, log, out);
    fuzz::check(o.success_messages <= 1, "success is reported more than once");
    const bool success = o.success_messages == 1;
    const std::optional<std::string> output = read_file(out);
    // A new file exists exactly when success is reported; a first table named as the output must
    // keep its bytes unless the operation succeeded.
    if (target == Target::kNewFile) {
        fuzz::check(success == output.has_value(), "success is reported but nothing written, or the reverse");
    } else if (target == Target::kFolder) {
        fuzz::check(!success, "success is reported for a folder in the way");
        fuzz::check(fs::is_directory(files().fresh), "a folder in the way of the output is gone");
    } else if (!success) {
        fuzz::check(output == first_bytes, "an input named as the output changed without a success");
    }
    if (success) {
        fuzz::check(output.has_value() && o.rows.has_value(), "a success without a table or its row count");
        check_written_table(*output, *o.rows);
        // The reported rows are held to the first table alone; condensing may drop rows but keeps
        // at least one when any were read.
        const std::size_t input_rows = data_rows(first_bytes);
        if (operation == 2) {
            fuzz::check(*o.rows <= input_rows && (*o.rows > 0) == (input_rows > 0),
                        "the condensing keeps more rows than it read, or none of some");
        } else {
            fuzz::check(*o.rows == input_rows, "the rows reported are not the rows of the first table");
        }
    }
    // With kFirstInput the result may have replaced the first table, so it is compared only for
    // the other targets; the second table is never an output.
    if (target != Target::kFirstInput) {
        fuzz::check(read_file(files().first) == first_bytes, "an input changed");
    }
    fuzz::check(read_file(files().second) == second_bytes, "an input changed");

    // Any other name in the folder fails the run as a leftover; for kFolder, "out.db" is the
    // folder itself.
    const std::set<std::string> expected = {"first.cff", "second.cff", "out.db"};
    for (const auto& entry : fs::directory_iterator(files().dir)) {
        fuzz::check(expected.count(entry.path().filename().string()) == 1, "a temporary file is left");
    }
    return 0;
}
