// The three operations run end to end through clicks on the dialog's buttons, on fixture tables in a
// temporary working directory with the Chantler/ and Henke/ data directories; and operations pressed
// while a long transform lets events through.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>

#include "app_test_support.h"
#include "dialog_fonts.h"
#include "morvanev2.h"

using apptest::child;

namespace {

// Drives the dialog through table-driven Qt Test cases. Each row sets widgets by object name and
// clicks one button, then compares the message log, the exact bytes of the output file and the
// progress bar. Fixture tables are assembled from the same header pieces that the expected outputs
// reuse, so a change to the table layout must touch both. init() builds a fresh directory,
// fixtures and dialog before every test function and data row, and cleanup() tears them down with
// the dialog going first. The nested tests queue a zero-delay timer before clicking the transform,
// so the timer can only act once the transform handles events. A reference transform run
// beforehand gives the bytes that every later run of long.cff must match.
const QByteArray kParameterTitles = "#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n";

// Joins the sections in file order: a title line, the fixed column-title line, one parameter line,
// the data column titles and the rows. The row block must end with its own newline, because
// nothing is appended after it.
QByteArray table(const QByteArray& title, const QByteArray& parameters, const QByteArray& dataTitles,
                 const QByteArray& rows) {
    return title + "\n" + kParameterTitles + parameters + "\n" + dataTitles + "\n" + rows;
}

// The transform's worked example: E = 100, 150, 400, 700 eV, f2 = 1, 2, 3, 2, Z = 6.
const QByteArray kCarbon =
    table("#Title", "#6\t12.011\t2.26\t0", "#E(eV)\tf1\tf2", "100\t0\t1\n150\t0\t2\n400\t0\t3\n700\t0\t2\n");
// Expected transform output of kCarbon read from a file named titleName. The title becomes "#KK
// of", the input name, "->" and the input title without its "#". Parameters and f2 stay as read,
// and only f1 holds new values.
QByteArray carbonTransformed(const QByteArray& titleName) {
    return table("#KK of " + titleName + " -> Title", "#6\t12.011\t2.26\t0", "#E(eV)\tf1\tf2",
                 "100\t2.23933\t1\n150\t2.99104\t2\n400\t5.30928\t3\n700\t6.87581\t2\n");
}

// Silicon, oxygen and iron share the energies 10, 20 and 30 eV, so a compound of them keeps three
// rows. Each expected compound row is a count-weighted sum of the matching rows.
const QByteArray kSilicon =
    table("#Si", "#14\t28.0855\t2.33\t0", "#E(eV)\tf1\tf2", "10\t1\t2\n20\t3\t4\n30\t5\t6\n");
const QByteArray kOxygen =
    table("#O", "#8\t15.9994\t0.001429\t0", "#E(eV)\tf1\tf2", "10\t0.5\t0.25\n20\t1\t0.5\n30\t1.5\t0.75\n");
const QByteArray kIron =
    table("#Fe", "#26\t55.847\t7.86\t0", "#E(eV)\tf1\tf2", "10\t4.5\t1.3\n20\t5.5\t2.5\n30\t6.5\t3.5\n");

// Tables a.cff to e.cff with f1 = 1, 10, 100, 1000, 10000: a compound's f1 shows which count met which row.
QByteArray powerOfTen(int power) {
    // QByteArray::number formats a double with 'g' and six digits, so powers 0 to 4 print as plain
    // integers such as "10000".
    const QByteArray f1 = QByteArray::number(std::pow(10, power));
    // Every such table has A = 1 and f2 = 1, so a compound's A and its f2 both equal the sum of
    // its counts.
    return table("#p", "#1\t1\t1\t0", "#E(eV)\tf1\tf2", "10\t" + f1 + "\t1\n20\t" + f1 + "\t1\n");
}

// Header of a delta/beta table. Condense copies it unchanged, so each expected condense output is
// this header followed by the kept rows.
const QByteArray kDeltaBetaHeader =
    "#.db\n" + kParameterTitles + "#0\t60.0843\t2.2\t0\n#E(eV)\tdelta\tbeta\n";
// The flat table condensed with a 40 eV step: the first point, every 40 eV, and the last point.
const QByteArray kFlatCondensed = "10\t1e-05\t1e-06\n50\t1e-05\t1e-06\n90\t1e-05\t1e-06\n110\t1e-05\t1e-06\n";

// Eleven points 10 eV apart with delta and beta the same everywhere.
QByteArray flatDeltaBeta() {
    QByteArray rows;
    // Energies 10 to 110 eV in 10 eV steps give the 11 values that the condense log reports.
    for (int e = 10; e <= 110; e += 10) rows += QByteArray::number(e) + "\t1e-05\t1e-06\n";
    return kDeltaBetaHeader + rows;
}

// Eleven points whose delta falls by 0.5 % from one to the next.
QByteArray fallingDeltaBeta() {
    QByteArray rows;
    double delta = 1e-5;
    // delta is multiplied by 0.995 after each row, so the row at 10 + 10n eV holds 1e-5 × 0.995^n;
    // at 40 eV that is 9.85075e-06.
    for (int e = 10; e <= 110; e += 10, delta *= 0.995) {
        // Twelve significant digits keep delta from the six-digit rounding of the default format.
        rows += QByteArray::number(e) + "\t" + QByteArray::number(delta, 'g', 12) + "\t1e-06\n";
    }
    return kDeltaBetaHeader + rows;
}

// A table long enough for the transform to let events through many times.
QByteArray longTable() {
    QByteArray rows;
    // 20000 rows at energies 10 to 20009 eV. f2 = 2 + sin(k/700) stays between 1 and 3, and f1 is
    // 0 on every row.
    for (int k = 0; k < 20000; ++k) {
        rows += QByteArray::number(10 + k) + "\t0\t" + QByteArray::number(2 + std::sin(k / 700.0), 'g', 10) +
                "\n";
    }
    // The title "#long" makes the transform's output start with "#KK of long.cff -> long", which
    // the reference run is checked against.
    return table("#long", "#26\t55.847\t7.86\t-0.0678", "#E(eV)\tf1\tf2", rows);
}

// Messages that a Chantler compound of one Si and two O logs before its save message. Data source
// 1 turns each typed symbol into a path under Chantler with the .cff ending, and the multiplier is
// the row's count.
const QStringList kSiliconOxygenMessages = {
    R"(Successfully retrived f1,f2 data from: .\Chantler\Si.cff , multiplier for this file is 1)",
    R"(Successfully retrived f1,f2 data from: .\Chantler\O.cff , multiplier for this file is 2)",
    "Created Compound from 2 Atoms/Files with 3 f1,f2 values",
};

// Field values for an SiO2 compound from Chantler data. deltaBeta selects delta/beta output, while
// density and volume are the inputs that the density rows vary. Keys are the widgets' object
// names.
QVariantMap siliconOxygen(bool deltaBeta, double density, double volume) {
    return {{"comboBox_DataSource", 1},
            {"lineEdit_FileAtom0", "Si"},
            {"spinBox_NAtom0", 1},
            {"lineEdit_FileAtom1", "O"},
            {"spinBox_NAtom1", 2},
            {"checkBox_SaveAsDB", deltaBeta},
            {"doubleSpinBox_density", density},
            {"doubleSpinBox_atomsvolume", volume},
            {"lineEdit_CmpdFilename", "sio2.out"}};
}

// Expected first line of a compound file: each used row adds its count, "x", its path and " + ".
// The line therefore ends with a trailing " + " before the newline.
const QByteArray kSiliconOxygenTitle =
    R"(#.db file created from -> 1x .\Chantler\Si.cff + 2x .\Chantler\O.cff + )";

// Sets widgets by object name, each through the setter a user's edit goes through.
void setFields(QWidget* dialog, const QVariantMap& fields) {
    // QVariantMap is ordered by key, so widgets are set in alphabetical order of their object
    // names, not in the order a caller wrote them.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // The widget's type decides the setter, and QLineEdit::setText, QSpinBox::setValue and the
        // others emit the same change signals as an edit.
        QWidget* w = child(dialog, it.key());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setText(it.value().toString());
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            spin->setValue(it.value().toInt());
        } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(w)) {
            doubleSpin->setValue(it.value().toDouble());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            check->setChecked(it.value().toBool());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            combo->setCurrentIndex(it.value().toInt());
        } else {
            // QFAIL returns from setFields only. Later fields stay unset, and the calling test
            // goes on with the failure recorded.
            QFAIL(qPrintable("no setter for " + it.key()));
        }
    }
}

}  // namespace

// Each test function gets its own directory and dialog through init and cleanup. Tests reach
// widgets only by object name and results only through the log and files.
class DialogOperationsTest : public QObject {
    Q_OBJECT

private:
    // Owned here so that cleanup can choose the order in which the dialog and the directory go
    // away.
    std::unique_ptr<apptest::TemporaryWorkingDirectory> workDir_;
    std::unique_ptr<MorvaneV2> dialog_;

    // Thin wrappers, so test bodies name only a button, the log, or a file relative to the
    // temporary directory.
    void click(const QString& button) { apptest::clickButton(dialog_.get(), button); }
    QStringList log() const { return apptest::logOf(dialog_.get()); }
    QByteArray file(const QString& name) const { return apptest::readFile(workDir_->path(name)); }
    // The file holds exactly the bytes; a null array: there is no such file.
    void verifyFile(const QString& name, const QByteArray& expected) const {
        // A null QByteArray means the file must be absent. An empty but non-null array compares
        // contents instead and never checks absence.
        if (expected.isNull()) {
            QVERIFY2(!QFile::exists(workDir_->path(name)), qPrintable(name));
        } else {
            QCOMPARE(file(name), expected);
        }
    }

    // Several names hold kCarbon so one table serves plain, markup, Cyrillic and self-overwriting
    // runs. The self.* files exist to be overwritten by their own result.
    void writeFixtures() {
        const QList<QPair<QString, QByteArray>> files = {
            {"in.cff", kCarbon},          {"<b>x</b>.cff", kCarbon},     {"Железо.cff", kCarbon},
            {"self.cff", kCarbon},        {"Chantler/Si.cff", kSilicon}, {"Chantler/O.cff", kOxygen},
            {"Henke/Fe.hff", kIron},      {"a.cff", powerOfTen(0)},      {"b.cff", powerOfTen(1)},
            {"c.cff", powerOfTen(2)},     {"d.cff", powerOfTen(3)},      {"e.cff", powerOfTen(4)},
            {"flat.db", flatDeltaBeta()}, {"self.db", flatDeltaBeta()},  {"falling.db", fallingDeltaBeta()},
        };
        // QVERIFY returns from writeFixtures on the first failed write, leaving later fixtures
        // unwritten.
        for (const auto& [name, bytes] : files) QVERIFY(apptest::writeFile(workDir_->path(name), bytes));
        // The slash inside "</i>" splits "<i>y</i>.cff" into the directory "<i>y<" and the file
        // "i>.cff", so only the directory must exist beforehand.
        QVERIFY(QDir().mkpath(workDir_->path("<i>y<")));  // "<i>y</i>.cff" names a file in it
    }

private slots:
    // Called once, before the first init() builds a dialog.
    void initTestCase() { useDialogFonts(); }

    // Qt Test calls this before every test function and every data row, so each row starts with
    // fresh fixtures and a new dialog.
    void init() {
        workDir_ = std::make_unique<apptest::TemporaryWorkingDirectory>();
        QVERIFY(workDir_->isValid());
        writeFixtures();
        // The dialog is built only after the fixtures have been written.
        dialog_ = std::make_unique<MorvaneV2>();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    void cleanup() {
        // The dialog is destroyed before the temporary directory it worked in is removed.
        dialog_.reset();
        workDir_.reset();
    }

    void operationRun_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QStringList>("expectedLog");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("expectedOutput");  // null: no file
        // progress is the progress bar's value after the run. It is 100 after a successful
        // transform, and 0 after a failed transform and after every compound or condense run here.
        QTest::addColumn<int>("progress");

        // Four carbon points, so the log counts 4 values, and the output title names the input
        // file.
        QTest::newRow("transform") << "pushButton_KKTransform"
                                   << QVariantMap{{"lineEdit_Filename1", "in.cff"},
                                                  {"lineEdit_Filename2", "out.cff"}}
                                   << QStringList{"Data input from in.cff successful. Starting KK...",
                                                  "Kramers Kronig Transform successful for 4 values.",
                                                  "KK result saved to out.cff values."}
                                   << "out.cff" << carbonTransformed("in.cff") << 100;
        // Names holding HTML tags must appear in the log and the title as the literal characters.
        // The output name is a path into the "<i>y<" directory.
        QTest::newRow("transform, names with markup")
            << "pushButton_KKTransform"
            << QVariantMap{{"lineEdit_Filename1", "<b>x</b>.cff"}, {"lineEdit_Filename2", "<i>y</i>.cff"}}
            << QStringList{"Data input from <b>x</b>.cff successful. Starting KK...",
                           "Kramers Kronig Transform successful for 4 values.",
                           "KK result saved to <i>y</i>.cff values."}
            << "<i>y</i>.cff" << carbonTransformed("<b>x</b>.cff") << 100;
        // The file name and the log keep the Cyrillic letters. The expected title in the file
        // holds one "?" for each of the six letters of the input name.
        QTest::newRow("transform, Cyrillic names")
            << "pushButton_KKTransform"
            << QVariantMap{{"lineEdit_Filename1", "Железо.cff"}, {"lineEdit_Filename2", "Железо KK.cff"}}
            << QStringList{"Data input from Железо.cff successful. Starting KK...",
                           "Kramers Kronig Transform successful for 4 values.",
                           "KK result saved to Железо KK.cff values."}
            << "Железо KK.cff" << carbonTransformed("??????.cff") << 100;
        // A missing input logs only the open error, writes no out.cff and leaves the progress bar
        // at 0.
        QTest::newRow("transform, missing input")
            << "pushButton_KKTransform"
            << QVariantMap{{"lineEdit_Filename1", "missing.cff"}, {"lineEdit_Filename2", "out.cff"}}
            << QStringList{"File open error: missing.cff"} << "out.cff" << QByteArray() << 0;

        // f1 = 1×Si + 2×O, so at 10 eV f1 = 1 + 2×0.5 = 2 and f2 = 2 + 2×0.25 = 2.5. A = 28.0855 +
        // 2×15.9994 = 60.0843, and the density column is 0.
        QTest::newRow("compound, Chantler, f1/f2")
            << "pushButton_MakeCmpd" << siliconOxygen(false, 2.2, 0.0452)
            << kSiliconOxygenMessages + QStringList{"Created new db file sio2.out containing 3 values."}
            << "sio2.out"
            << kSiliconOxygenTitle + "\n" + kParameterTitles + "#0\t60.0843\t0\t0\n#E(eV)\tf1\tf2\n" +
                   "10\t2\t2.5\n20\t5\t5\n30\t8\t7.5\n"
            << 0;
        // A given density is written as 2.2 even with a volume also set. delta and beta go as f1
        // and f2 over E²: at 20 eV, 0.304038 × (5/2) / 4 = 0.190023. Beta over delta at 10 eV is
        // 2.5/2.
        QTest::newRow("compound, Chantler, density")
            << "pushButton_MakeCmpd" << siliconOxygen(true, 2.2, 0.0452)
            << kSiliconOxygenMessages + QStringList{"Created new db file sio2.out containing 3 values."}
            << "sio2.out"
            << kSiliconOxygenTitle + "\n" + kParameterTitles + "#0\t60.0843\t2.2\t0\n#E(eV)\tdelta\tbeta\n" +
                   "10\t0.304038\t0.380047\n20\t0.190023\t0.190023\n30\t0.135128\t0.126682\n"
            << 0;
        // With density 0 the volume is used: 60.0843 / (6.02214e23 × 0.0452e-21 cm³) ≈ 2.20735.
        // delta grows by 2.20735/2.2 over the density row, so 0.304038 becomes 0.305054.
        QTest::newRow("compound, Chantler, volume")
            << "pushButton_MakeCmpd" << siliconOxygen(true, 0, 0.0452)
            << kSiliconOxygenMessages + QStringList{"Created new db file sio2.out containing 3 values."}
            << "sio2.out"
            << kSiliconOxygenTitle + "\n" + kParameterTitles +
                   "#0\t60.0843\t2.20735\t0\n#E(eV)\tdelta\tbeta\n" +
                   "10\t0.305054\t0.381317\n20\t0.190658\t0.190658\n30\t0.135579\t0.127106\n"
            << 0;
        // With both inputs 0, the parameter line is Si's own (14, 28.0855, 2.33). delta scales by
        // (2.33/28.0855)/(2.2/60.0843) ≈ 2.2657, so 0.304038 becomes about 0.688873.
        QTest::newRow("compound, Chantler, first element's density")
            << "pushButton_MakeCmpd" << siliconOxygen(true, 0, 0)
            << kSiliconOxygenMessages +
                   QStringList{
                       "Neither density nor volume provided! Falling back to values of first element.",
                       "Created new db file sio2.out containing 3 values."}
            << "sio2.out"
            << kSiliconOxygenTitle + "\n" + kParameterTitles +
                   "#14\t28.0855\t2.33\t0\n#E(eV)\tdelta\tbeta\n" +
                   "10\t0.688873\t0.861091\n20\t0.430546\t0.430546\n30\t0.306166\t0.28703\n"
            << 0;
        // Data source 2 reads symbols from Henke with the .hff ending. One row with count 1 copies
        // Fe's rows unchanged, and only A goes into the parameter line.
        QTest::newRow("compound, Henke")
            << "pushButton_MakeCmpd"
            << QVariantMap{{"comboBox_DataSource", 2},
                           {"lineEdit_FileAtom0", "Fe"},
                           {"spinBox_NAtom0", 1},
                           {"checkBox_SaveAsDB", false},
                           {"lineEdit_CmpdFilename", "fe.out"}}
            << QStringList{R"(Successfully retrived f1,f2 data from: .\Henke\Fe.hff , multiplier for this file is 1)",
                           "Created Compound from 1 Atoms/Files with 3 f1,f2 values",
                           "Created new db file fe.out containing 3 values."}
            << "fe.out"
            << QByteArray(R"(#.db file created from -> 1x .\Henke\Fe.hff + )") + "\n" + kParameterTitles +
                   "#0\t55.847\t0\t0\n#E(eV)\tf1\tf2\n10\t4.5\t1.3\n20\t5.5\t2.5\n30\t6.5\t3.5\n"
            << 0;
        // Data source 0 takes the typed name as the path. Rows 0 to 4 get a.cff to e.cff with
        // counts 1 to 5, and the logged multiplier equals each count.
        QVariantMap fiveRows{
            {"comboBox_DataSource", 0}, {"checkBox_SaveAsDB", false}, {"lineEdit_CmpdFilename", "five.out"}};
        QStringList fiveRowsLog;
        for (int row = 0; row < 5; ++row) {
            const QString name = QString(QChar('a' + row)) + ".cff";
            fiveRows.insert(QStringLiteral("lineEdit_FileAtom%1").arg(row), name);
            fiveRows.insert(QStringLiteral("spinBox_NAtom%1").arg(row), row + 1);
            fiveRowsLog << QStringLiteral(
                               "Successfully retrived f1,f2 data from: %1 , multiplier for this file is %2")
                               .arg(name)
                               .arg(row + 1);
        }
        // Each count multiplies one power of ten: f1 = 1×1 + 2×10 + 3×100 + 4×1000 + 5×10000 =
        // 54321, which reads the counts digit by digit. f2 = A = 1+2+3+4+5 = 15.
        QTest::newRow("compound, by filename, five rows")
            << "pushButton_MakeCmpd" << fiveRows
            << fiveRowsLog + QStringList{"Created Compound from 5 Atoms/Files with 2 f1,f2 values",
                                         "Created new db file five.out containing 2 values."}
            << "five.out"
            << "#.db file created from -> 1x a.cff + 2x b.cff + 3x c.cff + 4x d.cff + 5x e.cff + \n" +
                   kParameterTitles + "#0\t15\t0\t0\n#E(eV)\tf1\tf2\n10\t54321\t15\n20\t54321\t15\n"
            << 0;
        // Only the file name is set, and the count stays as the dialog starts it. The run logs the
        // abort and writes no none.out.
        QTest::newRow("compound, no counted row")
            << "pushButton_MakeCmpd"
            << QVariantMap{{"lineEdit_FileAtom0", "a.cff"}, {"lineEdit_CmpdFilename", "none.out"}}
            << QStringList{"No input data...abort"} << "none.out" << QByteArray() << 0;

        // Flat delta and beta leave only the 40 eV step to decide which points are kept.
        QTest::newRow("condense, energy step")
            << "pushButton_Condense"
            << QVariantMap{{"doubleSpinBox_maxEStep", 40},
                           {"doubleSpinBox_gradient", 1},
                           {"lineEdit_CondenseIn", "flat.db"},
                           {"lineEdit__CondenseOut", "flat.out"}}
            << QStringList{"Condensing flat.db consisting of 11 values.....",
                           "Successfully created flat.out with now 4 values"}
            << "flat.out" << kDeltaBetaHeader + kFlatCondensed << 0;
        // With a 10000 eV step only the gradient of 1 decides. Two 0.5 % falls total 1 − 0.995² ≈
        // 0.9975 %, and the third passes 1 %, so 40, 70 and 100 eV are kept plus both ends; 1e-5 ×
        // 0.995³ = 9.85075e-06.
        QTest::newRow("condense, gradient")
            << "pushButton_Condense"
            << QVariantMap{{"doubleSpinBox_maxEStep", 10000},
                           {"doubleSpinBox_gradient", 1},
                           {"lineEdit_CondenseIn", "falling.db"},
                           {"lineEdit__CondenseOut", "falling.out"}}
            << QStringList{"Condensing falling.db consisting of 11 values.....",
                           "Successfully created falling.out with now 5 values"}
            << "falling.out"
            << kDeltaBetaHeader + "10\t1e-05\t1e-06\n40\t9.85075e-06\t1e-06\n70\t9.70373e-06\t1e-06\n" +
                   "100\t9.5589e-06\t1e-06\n110\t9.5111e-06\t1e-06\n"
            << 0;
        // As for the transform, a missing input logs the open error alone and writes no x.out.
        QTest::newRow("condense, missing input")
            << "pushButton_Condense"
            << QVariantMap{{"lineEdit_CondenseIn", "missing.db"}, {"lineEdit__CondenseOut", "x.out"}}
            << QStringList{"File open error: missing.db"} << "x.out" << QByteArray() << 0;
    }

    void operationRun() {
        QFETCH(QString, button);
        QFETCH(QVariantMap, fields);
        QFETCH(QStringList, expectedLog);
        QFETCH(QString, output);
        QFETCH(QByteArray, expectedOutput);
        QFETCH(int, progress);
        // Fields are set before the click, and the checks right after click() rely on the
        // operation having ended by the time it returns.
        setFields(dialog_.get(), fields);
        click(button);
        QCOMPARE(log(), expectedLog);
        verifyFile(output, expectedOutput);
        QCOMPARE(qobject_cast<QProgressBar*>(child(dialog_.get(), "progressBar_KK"))->value(), progress);
    }

    // With the output named like the input, a second run would read the first one's result and show it
    // in its messages and its output: one click, one run.
    void oneClickRunsOneOperation_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("expectedOutput");
        // Input and output are the same file. The first message must report reading the original
        // carbon table, and the file must hold exactly one transform of it.
        QTest::newRow("transform") << "pushButton_KKTransform"
                                   << QVariantMap{{"lineEdit_Filename1", "self.cff"},
                                                  {"lineEdit_Filename2", "self.cff"}}
                                   << "Data input from self.cff successful. Starting KK..."
                                   << "self.cff" << carbonTransformed("self.cff");
        // Two of a.cff written back to a.cff: one run gives A = 2 and f1 = f2 = 2×1 = 2. A second
        // run reading that result would give 4.
        QTest::newRow("compound")
            << "pushButton_MakeCmpd"
            << QVariantMap{{"lineEdit_FileAtom0", "a.cff"},
                           {"spinBox_NAtom0", 2},
                           {"checkBox_SaveAsDB", false},
                           {"lineEdit_CmpdFilename", "a.cff"}}
            << "Successfully retrived f1,f2 data from: a.cff , multiplier for this file is 2"
            << "a.cff"
            << "#.db file created from -> 2x a.cff + \n" + kParameterTitles +
                   "#0\t2\t0\t0\n#E(eV)\tf1\tf2\n10\t2\t2\n20\t2\t2\n";
        // Condensing self.db into itself must give the same four rows as flat.db, since both come
        // from flatDeltaBeta.
        QTest::newRow("condense") << "pushButton_Condense"
                                  << QVariantMap{{"doubleSpinBox_maxEStep", 40},
                                                 {"lineEdit_CondenseIn", "self.db"},
                                                 {"lineEdit__CondenseOut", "self.db"}}
                                  << "Condensing self.db consisting of 11 values....."
                                  << "self.db" << kDeltaBetaHeader + kFlatCondensed;
    }

    void oneClickRunsOneOperation() {
        QFETCH(QString, button);
        QFETCH(QVariantMap, fields);
        QFETCH(QString, firstMessage);
        QFETCH(QString, output);
        QFETCH(QByteArray, expectedOutput);
        setFields(dialog_.get(), fields);
        click(button);
        // QList::value returns an empty string for an empty log, so an empty log fails the
        // comparison rather than reading out of range.
        QCOMPARE(log().value(0), firstMessage);
        verifyFile(output, expectedOutput);
    }

    // A button pressed while the transform computes runs its operation at once, inside the transform's
    // event handling: it clears the log, and the transform's last two messages follow its own.
    void pressedDuringTransform_data() {
        QTest::addColumn<QString>("nested");  // a button to press, or "rename" to edit the output name
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QStringList>("nestedLog");
        QTest::addColumn<QString>("transformOutput");
        QTest::addColumn<QString>("nestedOutput");
        QTest::addColumn<QByteArray>("expectedNestedOutput");

        // An f1/f2 compound. Its run clears the log, so its full log stands first, without the
        // transform's first message.
        QTest::newRow("compound") << "pushButton_MakeCmpd" << siliconOxygen(false, 0, 0)
                                  << kSiliconOxygenMessages +
                                         QStringList{"Created new db file sio2.out containing 3 values."}
                                  << "long.out"
                                  << "sio2.out"
                                  << kSiliconOxygenTitle + "\n" + kParameterTitles +
                                         "#0\t60.0843\t0\t0\n#E(eV)\tf1\tf2\n" +
                                         "10\t2\t2.5\n20\t5\t5\n30\t8\t7.5\n";
        QTest::newRow("condense") << "pushButton_Condense"
                                  << QVariantMap{{"doubleSpinBox_maxEStep", 40},
                                                 {"lineEdit_CondenseIn", "flat.db"},
                                                 {"lineEdit__CondenseOut", "flat.out"}}
                                  << QStringList{"Condensing flat.db consisting of 11 values.....",
                                                 "Successfully created flat.out with now 4 values"}
                                  << "long.out"
                                  << "flat.out" << kDeltaBetaHeader + kFlatCondensed;
        // A nested transform with unchanged fields reads long.cff again and writes long.out
        // itself. Its three messages precede the outer run's last two, and with nestedOutput empty
        // no extra file is checked.
        QTest::newRow("transform again")
            << "pushButton_KKTransform" << QVariantMap{}
            << QStringList{"Data input from long.cff successful. Starting KK...",
                           "Kramers Kronig Transform successful for 20000 values.",
                           "KK result saved to long.out values."}
            << "long.out" << QString() << QByteArray();
        // The output name is read only after the transform.
        QTest::newRow("output renamed")
            << "rename" << QVariantMap{} << QStringList{"Data input from long.cff successful. Starting KK..."}
            << "renamed.out"
            << "long.out" << QByteArray();
    }

    void pressedDuringTransform() {
        QFETCH(QString, nested);
        QFETCH(QVariantMap, fields);
        QFETCH(QStringList, nestedLog);
        QFETCH(QString, transformOutput);
        QFETCH(QString, nestedOutput);
        QFETCH(QByteArray, expectedNestedOutput);
        // The long input is written only in the tests that need it, which keeps the other rows
        // fast.
        QVERIFY(apptest::writeFile(workDir_->path("long.cff"), longTable()));
        setFields(dialog_.get(),
                  {{"lineEdit_Filename1", "long.cff"}, {"lineEdit_Filename2", "reference.out"}});
        // A first, undisturbed transform to reference.out gives the bytes that every later
        // transform of long.cff must reproduce.
        click("pushButton_KKTransform");
        const QByteArray reference = file("reference.out");
        QVERIFY(reference.startsWith("#KK of long.cff -> long\n"));

        setFields(dialog_.get(), fields);
        // Set after the row's fields, so the outer transform always starts with long.out as its
        // output name.
        setFields(dialog_.get(), {{"lineEdit_Filename2", "long.out"}});
        // Clearing the log lets an empty log mean that the second transform has not logged its
        // first message yet.
        qobject_cast<QTextBrowser*>(child(dialog_.get(), "textDebugWindow"))->clear();
        QStringList logWhenPressed;
        bool transformWasRunning = false;
        // Runs from event handling inside the transform. Each timer holds a copy of this
        // std::function whose captures refer to locals that outlive the click below.
        std::function<void()> pressOnceRunning = [&] {
            logWhenPressed = log();
            if (logWhenPressed.isEmpty()) {  // not started yet
                QTimer::singleShot(1, dialog_.get(), pressOnceRunning);
                return;
            }
            // In that case transformWasRunning stays false, and the QVERIFY2 below fails, printing
            // the log seen.
            if (logWhenPressed.size() != 1) return;  // over without letting events through
            transformWasRunning = true;
            if (nested == "rename") {
                setFields(dialog_.get(), {{"lineEdit_Filename2", "renamed.out"}});
            } else {
                click(nested);
            }
        };
        // Queued before the click, so it can only act once the click leads to event handling. An
        // empty log sends it round again every millisecond until the first message appears.
        QTimer::singleShot(0, dialog_.get(), pressOnceRunning);
        click("pushButton_KKTransform");

        QVERIFY2(transformWasRunning, qPrintable(logWhenPressed.join(" | ")));
        QCOMPARE(logWhenPressed, QStringList{"Data input from long.cff successful. Starting KK..."});
        const QStringList transformsLastTwo = {"Kramers Kronig Transform successful for 20000 values.",
                                               "KK result saved to " + transformOutput + " values."};
        // The nested run's messages replace the first message, and the outer transform finishes by
        // appending its last two.
        QCOMPARE(log(), nestedLog + transformsLastTwo);
        // The outer output must match the reference byte for byte, despite the run nested inside
        // it.
        QCOMPARE(file(transformOutput), reference);
        if (!nestedOutput.isEmpty()) verifyFile(nestedOutput, expectedNestedOutput);
    }

    // Every operation's button pressed several times and a picker once, all inside one long transform:
    // each nested run ends whole, and every file comes out as a run of its own would write it.
    void manyPressesDuringTransform() {
        // Same reference run as in pressedDuringTransform, made before any nesting.
        QVERIFY(apptest::writeFile(workDir_->path("long.cff"), longTable()));
        setFields(dialog_.get(),
                  {{"lineEdit_Filename1", "long.cff"}, {"lineEdit_Filename2", "reference.out"}});
        click("pushButton_KKTransform");
        const QByteArray reference = file("reference.out");

        // Compound fields first, then the transform output and condense fields, so all three
        // operations can run from the timer without more setup.
        setFields(dialog_.get(), siliconOxygen(false, 0, 0));
        setFields(dialog_.get(), {{"lineEdit_Filename2", "long.out"},
                                  {"doubleSpinBox_maxEStep", 40},
                                  {"lineEdit_CondenseIn", "flat.db"},
                                  {"lineEdit__CondenseOut", "flat.out"}});
        const QString picked = workDir_->path("in.cff");
        // While driver lives, each file dialog that opens is answered with in.cff, and the picker
        // click must open exactly one.
        apptest::FileDialogDriver driver([&](QFileDialog* open) { apptest::chooseFile(open, picked); });
        qobject_cast<QTextBrowser*>(child(dialog_.get(), "textDebugWindow"))->clear();

        int pressesDone = 0;
        // Presses compound and condense alternately three times each, then the picker for row 4,
        // then a full nested transform. It records 8 presses only after all of them have returned.
        std::function<void()> pressWhileRunning = [&] {
            if (log().isEmpty()) {  // the transform has not started yet
                QTimer::singleShot(1, dialog_.get(), pressWhileRunning);
                return;
            }
            if (log().size() != 1) return;  // over without letting events through
            for (int round = 0; round < 3; ++round) {
                click("pushButton_MakeCmpd");
                click("pushButton_Condense");
            }
            // The picker fills lineEdit_FileAtom4 after the compounds ran, so their output still
            // uses only Si and O.
            click("toolButton_DialogFileAtom4");
            // The nested transform writes long.out before the outer one does, and both end with
            // the same two log lines.
            click("pushButton_KKTransform");  // a whole second transform, nested
            pressesDone = 8;
        };
        QTimer::singleShot(0, dialog_.get(), pressWhileRunning);
        click("pushButton_KKTransform");

        // 8 shows that the timer reached the presses while the transform was running, instead of
        // taking an early return.
        QCOMPARE(pressesDone, 8);
        QCOMPARE(driver.dialogsOpened(), 1);
        QCOMPARE(qobject_cast<QLineEdit*>(child(dialog_.get(), "lineEdit_FileAtom4"))->text(), picked);
        // The nested transform's clear puts its three messages first, and the outer run adds its
        // last two.
        QCOMPARE(log(), (QStringList{"Data input from long.cff successful. Starting KK...",
                                     "Kramers Kronig Transform successful for 20000 values.",
                                     "KK result saved to long.out values.",
                                     "Kramers Kronig Transform successful for 20000 values.",
                                     "KK result saved to long.out values."}));
        QCOMPARE(file("long.out"), reference);
        // Three nested compound runs and three condense runs each leave exactly the file a single
        // run writes.
        verifyFile("sio2.out", kSiliconOxygenTitle + "\n" + kParameterTitles +
                                   "#0\t60.0843\t0\t0\n#E(eV)\tf1\tf2\n" +
                                   "10\t2\t2.5\n20\t5\t5\n30\t8\t7.5\n");
        verifyFile("flat.out", kDeltaBetaHeader + kFlatCondensed);
        // The picked in.cff still holds kCarbon after it was chosen.
        QCOMPARE(apptest::readFile(workDir_->path("in.cff")), kCarbon);
    }
};

// Creates the application object and runs each private slot as a test. The moc include supplies
// the Q_OBJECT code for a class defined in this .cpp file.
QTEST_MAIN(DialogOperationsTest)
#include "dialog_operations_test.moc"
