// What the operations ask of the dialog. Each field is read at the moment the operation needs it,
// never cached: the user may edit a field while the transform lets events through.
#pragma once

#include <string>
#include <string_view>

namespace tables {

/// The log pane.
class Log {
public:
    virtual ~Log() = default;
    virtual void clear() = 0;
    /// One message is one paragraph; UTF-8.
    virtual void append(std::string_view message) = 0;
};

/// The progress bar and the event handling of a long computation.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void set_progress(int percent) = 0;
    /// Lets the window handle pending events; a button pressed meanwhile runs its operation inside.
    /// Called on the operation's own thread only.
    virtual void process_events() = 0;
};

/// The transform's fields, progress bar and event handling. The output's title line names the input
/// as it was opened: the data came from that file, whatever the field says after the transform.
class KramersKronigFields : public Log, public Progress {
public:
    virtual std::string input_name() = 0;   // lineEdit_Filename1, UTF-8
    virtual std::string output_name() = 0;  // lineEdit_Filename2, UTF-8
};

/// The compound group's fields. Rows are 0 to 4.
class CompoundFields : public Log {
public:
    virtual int atom_count(int row) = 0;         // spinBox_NAtomN
    virtual std::string atom_name(int row) = 0;  // lineEdit_FileAtomN, UTF-8
    virtual int data_source() = 0;               // comboBox_DataSource index
    virtual bool save_as_delta_beta() = 0;       // checkBox_SaveAsDB
    virtual double density() = 0;                // doubleSpinBox_density, g/cm3
    virtual double atoms_volume() = 0;           // doubleSpinBox_atomsvolume, nm3
    virtual std::string output_name() = 0;       // lineEdit_CmpdFilename, UTF-8
};

/// The condensing group's fields.
class CondenseFields : public Log {
public:
    virtual double max_energy_step() = 0;   // doubleSpinBox_maxEStep, eV
    virtual double max_gradient() = 0;      // doubleSpinBox_gradient, percent
    virtual std::string input_name() = 0;   // lineEdit_CondenseIn, UTF-8
    virtual std::string output_name() = 0;  // lineEdit__CondenseOut, UTF-8
};

}  // namespace tables
