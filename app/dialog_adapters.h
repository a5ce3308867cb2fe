// The dialog's side of the operations' interfaces. Each adapter reads the form's widgets at the moment
// an operation asks (the user may edit them while the transform lets events through) and writes the log
// pane and the progress bar. Names and messages cross as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "tables/dialog_fields.h"
#include "tables/number_text.h"

class QLocale;
class QString;
class QTextBrowser;
namespace Ui {
class MorvaneV2Class;
}

/// The decimal point of a locale as the table reading takes it: its character when that is one byte,
/// else ".".
tables::NumberLocale numberLocaleFor(const QLocale& locale);

/// The system locale's decimal point for the table reading.
tables::NumberLocale systemNumberLocale();

/// Empties the log pane.
void clearLog(QTextBrowser* pane);

/// Adds a message at the end of the log pane as one paragraph of plain text; line breaks inside it
/// stay inside the paragraph.
void appendLogParagraph(QTextBrowser* pane, std::string_view utf8_message);

/// The log pane part that every operation's interface shares.
template <class Fields>
class LogPaneAdapter : public Fields {
public:
    explicit LogPaneAdapter(QTextBrowser* pane) : pane_(pane) {}
    void clear() override { clearLog(pane_); }
    void append(std::string_view message) override { appendLogParagraph(pane_, message); }

private:
    QTextBrowser* pane_;
};

/// The transform's view of the form.
class KramersKronigAdapter final : public LogPaneAdapter<tables::KramersKronigFields> {
public:
    explicit KramersKronigAdapter(const Ui::MorvaneV2Class& form);
    std::string input_name() override;
    std::string output_name() override;
    void set_progress(int percent) override;
    void process_events() override;

private:
    const Ui::MorvaneV2Class& form_;
};

/// The compound group's view of the form; rows 0 to 4 are the atom rows.
class CompoundAdapter final : public LogPaneAdapter<tables::CompoundFields> {
public:
    explicit CompoundAdapter(const Ui::MorvaneV2Class& form);
    int atom_count(int row) override;
    std::string atom_name(int row) override;
    int data_source() override;
    bool save_as_delta_beta() override;
    double density() override;
    double atoms_volume() override;
    std::string output_name() override;

private:
    const Ui::MorvaneV2Class& form_;
};

/// The condensing group's view of the form.
class CondenseAdapter final : public LogPaneAdapter<tables::CondenseFields> {
public:
    explicit CondenseAdapter(const Ui::MorvaneV2Class& form);
    double max_energy_step() override;
    double max_gradient() override;
    std::string input_name() override;
    std::string output_name() override;

private:
    const Ui::MorvaneV2Class& form_;
};
