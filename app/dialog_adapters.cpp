/*
 * Serves the operations' field interfaces from the form and writes their messages into the log
 * pane. Each adapter keeps a reference to the form and reads a widget afresh on every call,
 * handing text over as UTF-8. The log part forwards to clearLog and appendLogParagraph. Those two
 * keep each message one paragraph and tag each message paragraph with a user state, so the empty
 * paragraph left by a clear is filled rather than followed.
 */
#include "dialog_adapters.h"

#include <QCoreApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <array>
#include <cstddef>

#include "ui_morvanev2.h"

namespace {

// Marks the paragraphs that hold a message. After a clear the pane holds one empty paragraph that is
// no message yet: the first message fills it, every later one (an empty one too) opens its own.
constexpr int kMessageBlockState = 1;

// QString::toStdString encodes as UTF-8, so a name beyond Latin-1 keeps its characters.
std::string toUtf8(const QString& text) { return text.toStdString(); }

QString fromUtf8(std::string_view text) {
    // The explicit length means the view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QTextCursor::insertText starts a new paragraph at each of these; a message must stay one paragraph.
QString withLineBreaksInParagraph(QString text) {
    // Done before the loop, so a CRLF pair becomes one line separator rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
            c == QChar(0xFDD1)) {
            c = QChar::LineSeparator;
        }
    }
    return text;
}

QSpinBox* atomCountField(const Ui::MorvaneV2Class& form, int row) {
    const std::array<QSpinBox*, 5> fields{form.spinBox_NAtom0, form.spinBox_NAtom1, form.spinBox_NAtom2,
                                          form.spinBox_NAtom3, form.spinBox_NAtom4};
    // std::array::at throws std::out_of_range for a row outside 0 to 4; the dialog's slots catch
    // that and log it.
    return fields.at(static_cast<std::size_t>(row));
}

QLineEdit* atomNameField(const Ui::MorvaneV2Class& form, int row) {
    const std::array<QLineEdit*, 5> fields{form.lineEdit_FileAtom0, form.lineEdit_FileAtom1,
                                           form.lineEdit_FileAtom2, form.lineEdit_FileAtom3,
                                           form.lineEdit_FileAtom4};
    return fields.at(static_cast<std::size_t>(row));
}

}  // namespace

tables::NumberLocale numberLocaleFor(const QLocale& locale) {
    const QByteArray point = locale.decimalPoint().toUtf8();
    tables::NumberLocale result;
    // A one-byte point such as ',' is taken. A longer UTF-8 sequence keeps the NumberLocale
    // default.
    if (point.size() == 1) result.decimal_point = point.front();
    return result;
}

tables::NumberLocale systemNumberLocale() { return numberLocaleFor(QLocale::system()); }

void clearLog(QTextBrowser* pane) { pane->clear(); }

void appendLogParagraph(QTextBrowser* pane, std::string_view utf8_message) {
    // Keep following the end of the log when the user has not scrolled away from it.
    QScrollBar* bar = pane->verticalScrollBar();
    // Taken before inserting, because the insertion raises the maximum. With no scrolling yet,
    // value and maximum are both 0, so the pane follows.
    const bool followEnd = bar->value() >= bar->maximum();

    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    // A paragraph that was never tagged reports -1, so only a paragraph that already holds a
    // message gets a new one after it.
    if (cursor.block().userState() == kMessageBlockState) {
        // Empty formats keep the new paragraph from inheriting the previous one's formatting.
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    cursor.insertText(withLineBreaksInParagraph(fromUtf8(utf8_message)), QTextCharFormat());
    // Tagged even when the message is empty, so the next message still opens its own paragraph.
    cursor.block().setUserState(kMessageBlockState);

    if (followEnd) bar->setValue(bar->maximum());
}

// The adapter only refers to the form, so it must not outlive the dialog; each slot builds one on
// the stack for a single run.
KramersKronigAdapter::KramersKronigAdapter(const Ui::MorvaneV2Class& form)
    : LogPaneAdapter(form.textDebugWindow), form_(form) {}

std::string KramersKronigAdapter::input_name() { return toUtf8(form_.lineEdit_Filename1->text()); }

std::string KramersKronigAdapter::output_name() { return toUtf8(form_.lineEdit_Filename2->text()); }

void KramersKronigAdapter::set_progress(int percent) { form_.progressBar_KK->setValue(percent); }

// Lets the user edit fields mid-run, which is why every getter reads its widget afresh.
void KramersKronigAdapter::process_events() { QCoreApplication::processEvents(); }

CompoundAdapter::CompoundAdapter(const Ui::MorvaneV2Class& form)
    : LogPaneAdapter(form.textDebugWindow), form_(form) {}

int CompoundAdapter::atom_count(int row) { return atomCountField(form_, row)->value(); }

std::string CompoundAdapter::atom_name(int row) { return toUtf8(atomNameField(form_, row)->text()); }

int CompoundAdapter::data_source() { return form_.comboBox_DataSource->currentIndex(); }

bool CompoundAdapter::save_as_delta_beta() { return form_.checkBox_SaveAsDB->isChecked(); }

double CompoundAdapter::density() { return form_.doubleSpinBox_density->value(); }

double CompoundAdapter::atoms_volume() { return form_.doubleSpinBox_atomsvolume->value(); }

std::string CompoundAdapter::output_name() { return toUtf8(form_.lineEdit_CmpdFilename->text()); }

CondenseAdapter::CondenseAdapter(const Ui::MorvaneV2Class& form)
    : LogPaneAdapter(form.textDebugWindow), form_(form) {}

double CondenseAdapter::max_energy_step() { return form_.doubleSpinBox_maxEStep->value(); }

double CondenseAdapter::max_gradient() { return form_.doubleSpinBox_gradient->value(); }

std::string CondenseAdapter::input_name() { return toUtf8(form_.lineEdit_CondenseIn->text()); }

std::string CondenseAdapter::output_name() { return toUtf8(form_.lineEdit__CondenseOut->text()); }
