// The adapters between the form and the operations: which widget each field comes from, the log pane's
// paragraphs, and the decimal point handed to the number reading.
#include "dialog_adapters.h"

#include <QDialog>
#include <QLocale>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "dialog_fonts.h"
#include "ui_morvanev2.h"

namespace {

// toStdString yields UTF-8 bytes, and the adapters' append takes a std::string. The Cyrillic row
// therefore checks that those bytes come back in the pane as the same letters.
std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// Each test builds a bare QDialog and runs the generated form on it, without MorvaneV2. So the
// adapters are checked against the form's widgets alone.
class DialogAdaptersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QDialog> dialog_;
    // Holds the widget pointers that setupUi fills in init. The widgets belong to dialog_, so
    // after cleanup these pointers are stale until the next init sets them again.
    Ui::MorvaneV2Class form_;

private slots:
    // Runs once before any test, so every widget is built in the fonts the program sets up.
    void initTestCase() { useDialogFonts(); }

    void init() {
        dialog_ = std::make_unique<QDialog>();
        form_.setupUi(dialog_.get());
    }
    void cleanup() { dialog_.reset(); }

    // The expected column is a single char. Only a one-byte separator can be handed on, which is
    // what the Arabic row relies on.
    void decimalPoint_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<char>("expected");
        QTest::newRow("C") << "C" << '.';
        QTest::newRow("English") << "en_US" << '.';
        QTest::newRow("German") << "de_DE" << ',';
        // U+066B takes two bytes: the reading falls back to "."
        QTest::newRow("Arabic") << "ar_EG" << '.';
    }

    // Only the decimal_point field of the locale handed to the number reading is compared here.
    void decimalPoint() {
        QFETCH(QString, locale);
        QFETCH(char, expected);
        QCOMPARE(numberLocaleFor(QLocale(locale)).decimal_point, expected);
    }

    // Each row holds the messages, appended in order, and the paragraphs the pane must then show.
    void logParagraphs_data() {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << QStringList{"File open error: a.cff"}
                             << QStringList{"File open error: a.cff"};
        QTest::newRow("three") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
        // Messages go in as plain text, so tags and entities come back as typed. The format walk
        // in logParagraphs also finds no image or anchor for them.
        QTest::newRow("markup shows as typed")
            << QStringList{"File open error: <b>x</b>.cff", "&amp; <br> <img src=x>"}
            << QStringList{"File open error: <b>x</b>.cff", "&amp; <br> <img src=x>"};
        QTest::newRow("empty first message keeps its paragraph")
            << QStringList{"", "b"} << QStringList{"", "b"};
        QTest::newRow("empty message between") << QStringList{"a", "", "c"} << QStringList{"a", "", "c"};
        // Each of "\n", "\r\n" and "\r" becomes a U+2028 line separator inside the same paragraph.
        // For example, "three\r\nmore\rlines" is one paragraph with two separators.
        QTest::newRow("line breaks stay inside")
            << QStringList{"two\nlines", "three\r\nmore\rlines"}
            << QStringList{"two" + QString(QChar::LineSeparator) + "lines",
                           "three" + QString(QChar::LineSeparator) + "more" + QString(QChar::LineSeparator) +
                               "lines"};
        QTest::newRow("letters beyond Latin-1")
            << QStringList{"Data input from Железо.cff successful. Starting KK..."}
            << QStringList{"Data input from Железо.cff successful. Starting KK..."};
    }

    void logParagraphs() {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, expected);
        // Clearing first leaves the pane empty before the row's messages, so only those messages
        // can show.
        CondenseAdapter log(form_);
        log.clear();
        for (const QString& message : messages) log.append(utf8(message));
        QCOMPARE(apptest::paragraphs(form_.textDebugWindow), expected);
        // Walks every fragment of every block. No message may pick up rich formatting: no image,
        // no anchor and only normal weight.
        for (QTextBlock block = form_.textDebugWindow->document()->begin(); block.isValid();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY(!format.isImageFormat());
                QVERIFY(!format.isAnchor());
                QCOMPARE(format.fontWeight(), int(QFont::Normal));
            }
        }
    }

    // Every operation clears the one pane: a nested operation removes what the outer one wrote.
    void clearStartsAfresh() {
        // Both adapters are bound to the same form and so write to the one log pane.
        KramersKronigAdapter outer(form_);
        CompoundAdapter nested(form_);
        outer.clear();
        outer.append("Data input from a.cff successful. Starting KK...");
        nested.clear();
        nested.append("No input data...abort");
        outer.append("Kramers Kronig Transform successful for 4 values.");
        // The outer operation's first line is gone because nested.clear() wiped it. The outer
        // operation's later line lands after the nested message.
        QCOMPARE(apptest::paragraphs(form_.textDebugWindow),
                 QStringList({"No input data...abort", "Kramers Kronig Transform successful for 4 values."}));
        outer.clear();
        QVERIFY(apptest::paragraphs(form_.textDebugWindow).isEmpty());
    }

    // The two lists are in row order 0 to 4, matching the row index the adapter takes.
    void atomRowsComeFromTheirWidgets() {
        const std::vector<QSpinBox*> counts{form_.spinBox_NAtom0, form_.spinBox_NAtom1, form_.spinBox_NAtom2,
                                            form_.spinBox_NAtom3, form_.spinBox_NAtom4};
        const std::vector<QLineEdit*> names{form_.lineEdit_FileAtom0, form_.lineEdit_FileAtom1,
                                            form_.lineEdit_FileAtom2, form_.lineEdit_FileAtom3,
                                            form_.lineEdit_FileAtom4};
        for (int row = 0; row < 5; ++row) {
            // Counts 11, 22, … 55 differ per row, so reading the wrong row shows. The Cyrillic
            // names with a trailing space check the UTF-8 round trip and that nothing is trimmed.
            counts[row]->setValue(11 * (row + 1));
            names[row]->setText(QStringLiteral("Атом%1 ").arg(row));
        }
        CompoundAdapter compound(form_);
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(compound.atom_count(row), 11 * (row + 1));
            QCOMPARE(QString::fromStdString(compound.atom_name(row)), QStringLiteral("Атом%1 ").arg(row));
        }
        // Row indexes outside 0..4 throw std::out_of_range instead of reaching a widget.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, compound.atom_count(5));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, compound.atom_name(-1));
    }

    void compoundFieldsComeFromTheirWidgets() {
        form_.comboBox_DataSource->setCurrentIndex(2);
        form_.checkBox_SaveAsDB->setChecked(false);
        form_.doubleSpinBox_density->setValue(2.3456);  // shown with three decimals
        form_.doubleSpinBox_atomsvolume->setValue(0.123456);
        form_.lineEdit_CmpdFilename->setText(QStringLiteral("SiO₂.db"));
        CompoundAdapter compound(form_);
        QCOMPARE(compound.data_source(), 2);
        QCOMPARE(compound.save_as_delta_beta(), false);
        // The spin box keeps its value rounded to its decimals. So 2.3456 reads back as 2.346, and
        // 0.123456 at five decimals as 0.12346.
        QCOMPARE(compound.density(), 2.346);
        QCOMPARE(compound.atoms_volume(), 0.12346);
        QCOMPARE(QString::fromStdString(compound.output_name()), QStringLiteral("SiO₂.db"));
    }

    void transformFieldsComeFromTheirWidgets() {
        form_.lineEdit_Filename1->setText(QStringLiteral("in.cff"));
        form_.lineEdit_Filename2->setText(QStringLiteral("out.cff"));
        KramersKronigAdapter transform(form_);
        QCOMPARE(transform.input_name(), std::string("in.cff"));
        QCOMPARE(transform.output_name(), std::string("out.cff"));
        // set_progress writes straight into progressBar_KK.
        transform.set_progress(49);
        QCOMPARE(form_.progressBar_KK->value(), 49);
        // Read afresh at each call: the user may edit a field while the transform runs.
        form_.lineEdit_Filename2->setText(QStringLiteral("edited.cff"));
        QCOMPARE(transform.output_name(), std::string("edited.cff"));
    }

    void condenseFieldsComeFromTheirWidgets() {
        form_.doubleSpinBox_maxEStep->setValue(40.4);  // no decimals
        form_.doubleSpinBox_gradient->setValue(2.5);
        form_.lineEdit_CondenseIn->setText(QStringLiteral("in.db"));
        form_.lineEdit__CondenseOut->setText(QStringLiteral("out.db"));
        CondenseAdapter condense(form_);
        // With zero decimals the spin box rounds 40.4 to 40, and the adapter returns that stored
        // value.
        QCOMPARE(condense.max_energy_step(), 40.0);
        QCOMPARE(condense.max_gradient(), 2.5);
        QCOMPARE(condense.input_name(), std::string("in.db"));
        QCOMPARE(condense.output_name(), std::string("out.db"));
    }
};

// Creates the application and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(DialogAdaptersTest)
#include "dialog_adapters_test.moc"
