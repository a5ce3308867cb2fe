// The seven file pickers, driven through their modal file dialog: what the dialog offers, what a pick
// puts into the field and the debug channel, and that cancelling changes nothing.
#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app_test_support.h"
#include "dialog_fonts.h"
#include "morvanev2.h"

using apptest::child;

namespace {

// Settings copied out of the open dialog inside the driver callback, so they can still be compared
// after the dialog has closed. The defaults are AnyFile and AcceptSave, which differ from the
// expected ExistingFile and AcceptOpen, so a callback that never ran fails the comparisons.
struct FileDialogSetup {
    QString title;
    QStringList filters;
    QString activeFilter;
    QString directory;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
};

// Reads the settings while the dialog is still open. The directory is turned into an absolute path
// so that it compares equal to QDir::currentPath().
FileDialogSetup setupOf(const QFileDialog* dialog) {
    return {dialog->windowTitle(),        dialog->nameFilters(),
            dialog->selectedNameFilter(), dialog->directory().absolutePath(),
            dialog->fileMode(),           dialog->acceptMode()};
}

// kPickers and kFields are paired by index: button i fills field i. The data functions index both
// lists with the same i, so both lists must keep the same length and order.
const QStringList kPickers = {"toolButton_DialogFilename1", "toolButton_CondenseIn",
                              "toolButton_DialogFileAtom0", "toolButton_DialogFileAtom1",
                              "toolButton_DialogFileAtom2", "toolButton_DialogFileAtom3",
                              "toolButton_DialogFileAtom4"};
const QStringList kFields = {"lineEdit_Filename1", "lineEdit_CondenseIn", "lineEdit_FileAtom0",
                             "lineEdit_FileAtom1", "lineEdit_FileAtom2",  "lineEdit_FileAtom3",
                             "lineEdit_FileAtom4"};

}  // namespace

class FilePickersTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<apptest::TemporaryWorkingDirectory> workDir_;
    std::unique_ptr<MorvaneV2> dialog_;

    // Both lookups go by object name in the current dialog_, so they only work between init() and
    // cleanup(). qobject_cast yields null when the widget has another type.
    QLineEdit* lineEdit(const QString& name) { return qobject_cast<QLineEdit*>(child(dialog_.get(), name)); }
    QAbstractButton* toolButton(const QString& name) {
        return qobject_cast<QAbstractButton*>(child(dialog_.get(), name));
    }

private slots:
    void initTestCase() { useDialogFonts(); }

    // Every test function gets a fresh temporary working directory and a new dialog. The dialog is
    // exposed before any click so that mouseClick reaches a visible button.
    void init() {
        workDir_ = std::make_unique<apptest::TemporaryWorkingDirectory>();
        QVERIFY(workDir_->isValid());
        dialog_ = std::make_unique<MorvaneV2>();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }

    // Teardown runs in the reverse order of init(): the dialog goes first, then the working
    // directory.
    void cleanup() {
        dialog_.reset();
        workDir_.reset();
    }

    // One Cyrillic-folder row for each picker, plus three single-picker rows. They cover umlauts,
    // a name with per-cent signs and a backslash that must survive any formatting unchanged, and
    // characters outside the BMP that QString holds as surrogate pairs.
    void pickPutsNameIntoField_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("file");
        for (qsizetype i = 0; i < kPickers.size(); ++i) {
            QTest::newRow(qPrintable(kPickers[i] + " Cyrillic folder"))
                << kPickers[i] << kFields[i] << QStringLiteral("Данные/Fe.cff");
        }
        QTest::newRow("umlauts") << kPickers[0] << kFields[0] << QStringLiteral("Müller/Fe.hff");
        QTest::newRow("per-cent sign and backslash")
            << kPickers[1] << kFields[1] << QStringLiteral("100%_%s\\d.db");
        QTest::newRow("outside the Basic Multilingual Plane")
            << kPickers[2] << kFields[2] << QStringLiteral("𝛿β/Si.cff");
    }

    // The field gets the absolute path exactly as picked, and the debug channel one line with it.
    void pickPutsNameIntoField() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, file);
        // The file must exist on disk because the dialog is expected to run in ExistingFile mode.
        const QString picked = QFileInfo(workDir_->path(file)).absoluteFilePath();
        QVERIFY(apptest::writeFile(picked, "#\n"));
        // Prefilled text shows that a pick replaces the field instead of appending to it.
        lineEdit(field)->setText(QStringLiteral("former text"));
        // Captured before the click, both as the dialog's expected start directory and to show
        // that picking leaves the working directory alone.
        const QString startDir = QDir::currentPath();

        FileDialogSetup setup;
        apptest::FileDialogDriver driver([&](QFileDialog* open) {
            setup = setupOf(open);
            apptest::chooseFile(open, picked);
        });
        // Created just before the click, so the lines compared below come from this pick only.
        apptest::DebugMessages debug;
        QTest::mouseClick(toolButton(button), Qt::LeftButton);

        QCOMPARE(driver.dialogsOpened(), 1);
        QCOMPARE(lineEdit(field)->text(), picked);
        QCOMPARE(debug.lines(), QStringList{picked});
        QCOMPARE(setup.title, QStringLiteral("Open Document"));
        QCOMPARE(setup.filters, QStringList({"Document files (*.hff *.cff)", "All files (*.*)"}));
        QCOMPARE(setup.activeFilter, QStringLiteral("Document files (*.hff *.cff)"));
        QCOMPARE(setup.directory, startDir);
        QCOMPARE(setup.fileMode, QFileDialog::ExistingFile);
        QCOMPARE(setup.acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(QDir::currentPath(), startDir);
    }

    // Each picker is given a non-empty former text, and one extra row checks that an empty field
    // is not filled by a cancel.
    void cancelChangesNothing_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("former");
        for (qsizetype i = 0; i < kPickers.size(); ++i) {
            QTest::newRow(qPrintable(kPickers[i])) << kPickers[i] << kFields[i] << QStringLiteral("Fe");
        }
        QTest::newRow("empty field stays empty") << kPickers[3] << kFields[3] << QString();
    }

    void cancelChangesNothing() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, former);
        lineEdit(field)->setText(former);
        // Rejecting the dialog stands for pressing Cancel.
        apptest::FileDialogDriver driver([](QFileDialog* open) { open->reject(); });
        apptest::DebugMessages debug;
        QTest::mouseClick(toolButton(button), Qt::LeftButton);
        QCOMPARE(driver.dialogsOpened(), 1);
        QCOMPARE(lineEdit(field)->text(), former);
        QVERIFY(debug.lines().isEmpty());
    }

    // The caption and the filter pass the translation hook under the dialog class's name.
    void textsPassTranslationHook() {
        // The expected texts show the translator prefixing "T:" to strings it translates under
        // this context. "All files (*.*)" coming back bare shows that filter is not translated.
        // The translator is removed right after the click and before the QCOMPAREs, because a
        // failing QCOMPARE returns early and would leave it installed.
        apptest::PrefixingTranslator translator("MorvaneV2");
        QVERIFY(QCoreApplication::installTranslator(&translator));
        FileDialogSetup setup;
        apptest::FileDialogDriver driver([&](QFileDialog* open) {
            setup = setupOf(open);
            open->reject();
        });
        QTest::mouseClick(toolButton(kPickers[2]), Qt::LeftButton);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(setup.title, QStringLiteral("T:Open Document"));
        QCOMPARE(setup.filters, QStringList({"T:Document files (*.hff *.cff)", "All files (*.*)"}));
    }

    // Each pick starts again from the working directory, not from the last pick or the field's text.
    void everyPickStartsInWorkingDirectory() {
        // The first pass leaves the Chantler pick in the field. The second pass then shows the
        // dialog still opens in the working directory, not in the Chantler folder.
        const QString first = workDir_->path(QStringLiteral("Chantler/Fe.cff"));
        QVERIFY(apptest::writeFile(first, "#\n"));
        for (const QString& expectedName : {first, workDir_->path(QStringLiteral("Henke/Fe.hff"))}) {
            QVERIFY(apptest::writeFile(expectedName, "#\n"));
            QString startDirectory;
            // A new driver for each pass, so dialogsOpened and the callback's captures start fresh
            // every time.
            apptest::FileDialogDriver driver([&](QFileDialog* open) {
                startDirectory = open->directory().absolutePath();
                apptest::chooseFile(open, expectedName);
            });
            QTest::mouseClick(toolButton(kPickers[0]), Qt::LeftButton);
            QCOMPARE(startDirectory, QDir::currentPath());
            QCOMPARE(lineEdit(kFields[0])->text(), expectedName);
        }
    }
};

QTEST_MAIN(FilePickersTest)
#include "file_pickers_test.moc"
