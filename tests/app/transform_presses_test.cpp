// A storm of "Do KK" presses while transforms run, on a 1 MB stack (CMake runs this test under
// `ulimit -s 1024` where the shell has it; on Windows the test keeps the linker's default stack). Each
// press during a transform nests a whole transform in its event handling up to the library's limit; the
// presses past it are refused in the log, and every transform that ends writes its whole table.
#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cmath>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "dialog_fonts.h"
#include "morvanev2.h"
#include "tables/kramers_kronig.h"

using apptest::child;

namespace {

constexpr int kPresses = 600;
// Each transform computes this on worker threads and lets events through meanwhile; a hundred of them
// take a second or two.
constexpr int kRows = 5000;

QByteArray stormTable() {
    QByteArray rows;
    for (int k = 0; k < kRows; ++k) {
        rows += QByteArray::number(30 + 2 * k) + "\t0\t" +
                QByteArray::number(2 + std::sin(k / 300.0), 'g', 10) + "\n";
    }
    return "#storm\n#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)\n#26\t55.847\t7.86\t0\n#E(eV)\tf1\tf2\n" + rows;
}

}  // namespace

class TransformPressesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<apptest::TemporaryWorkingDirectory> workDir_;
    std::unique_ptr<MorvaneV2> dialog_;

    // QTest's clicks through the window handle events themselves, and the next press would nest in
    // them even where the dialog refuses; a click on the widget returns once the dialog has handled it.
    void press(const char* button) { apptest::clickButton(dialog_.get(), button); }
    QStringList log() const { return apptest::logOf(dialog_.get()); }
    void setText(const char* field, const QString& text) {
        qobject_cast<QLineEdit*>(child(dialog_.get(), field))->setText(text);
    }

private slots:
    void initTestCase() { useDialogFonts(); }

    void init() {
        workDir_ = std::make_unique<apptest::TemporaryWorkingDirectory>();
        QVERIFY(workDir_->isValid());
        QVERIFY(apptest::writeFile(workDir_->path("storm.cff"), stormTable()));
        dialog_ = std::make_unique<MorvaneV2>();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    void cleanup() {
        dialog_.reset();
        workDir_.reset();
    }

    void presses() {
        setText("lineEdit_Filename1", "storm.cff");
        setText("lineEdit_Filename2", "reference.out");
        press("pushButton_KKTransform");
        const QByteArray reference = apptest::readFile(workDir_->path("reference.out"));
        QVERIFY(reference.startsWith("#KK of storm.cff -> storm\n"));

        // Every press is queued before the first transform starts: the first lands in its event handling,
        // the next in the nested transform's, and so on, as fast clicks would.
        setText("lineEdit_Filename2", "storm.out");
        int pressesDone = 0;
        for (int k = 0; k < kPresses; ++k) {
            QTimer::singleShot(1, dialog_.get(), [&] {
                ++pressesDone;
                press("pushButton_KKTransform");
            });
        }
        press("pushButton_KKTransform");
        QCOMPARE(pressesDone, kPresses);

        // The innermost transform cleared the log; the refusals follow its first message, then each of
        // the nested transforms and the first one end in turn.
        const int refused = kPresses - (tables::kMaxNestedTransforms - 1);
        const QString refusal = QString::fromStdString(tables::too_many_transforms_message());
        QStringList expected{"Data input from storm.cff successful. Starting KK..."};
        for (int k = 0; k < refused; ++k) expected << refusal;
        for (int k = 0; k < tables::kMaxNestedTransforms; ++k) {
            expected << QStringLiteral("Kramers Kronig Transform successful for %1 values.").arg(kRows)
                     << "KK result saved to storm.out values.";
        }
        QCOMPARE(log(), expected);

        // Every saved table is whole, and no save left a temporary file behind.
        QCOMPARE(apptest::readFile(workDir_->path("storm.out")), reference);
        QCOMPARE(QDir(workDir_->path(".")).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"reference.out", "storm.cff", "storm.out"}));
    }
};

QTEST_MAIN(TransformPressesTest)
#include "transform_presses_test.moc"
