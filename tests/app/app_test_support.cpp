/*
 * Helpers for Qt application tests: a working folder switched to a temporary one for a test's
 * life, writing and reading files, the text and formatting of paragraphs in a pane or in HTML,
 * capture of debug messages, and a timer that drives the next modal file dialog. DebugMessages and
 * collectDebug share file-level state: the collected lines and the handler they displaced.
 * Constructing a DebugMessages clears lines gathered earlier and installs collectDebug, and its
 * destructor puts the displaced handler back. FileDialogDriver polls every 10 ms and acts only on
 * the first visible file dialog.
 */
#include "app_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

namespace apptest {

// If the temporary folder could not be made, the current folder stays as it was; the destructor
// still restores previous_ either way.
TemporaryWorkingDirectory::TemporaryWorkingDirectory() : previous_(QDir::currentPath()) {
    if (dir_.isValid()) QDir::setCurrent(dir_.path());
}

TemporaryWorkingDirectory::~TemporaryWorkingDirectory() { QDir::setCurrent(previous_); }

bool writeFile(const QString& path, const QByteArray& bytes) {
    // Parent folders are made first; false on a failed mkpath, a short write or a failed flush.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    // A missing file gives a null array but an existing empty file gives a non-null "", so a test
    // can tell them apart with isNull.
    return bytes.isNull() ? QByteArray("") : bytes;
}

QStringList paragraphs(const QTextBrowser* pane) {
    QStringList result;
    const QTextDocument* document = pane->document();
    // An empty document still holds one block; returning early gives no entries instead of one
    // empty string.
    if (document->isEmpty()) return result;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) result << block.text();
    return result;
}

namespace {

Run runOf(const QTextFragment& fragment) {
    const QTextCharFormat format = fragment.charFormat();
    Run run;
    // An image fragment reports its image name as the text and carries no font details.
    if (format.isImageFormat()) {
        run.image = true;
        run.text = format.toImageFormat().name();
        return run;
    }
    run.text = fragment.text();
    run.pointSize = format.fontPointSize();
    // Weights from DemiBold upward count as bold, so a semi-bold run reads as bold.
    run.bold = format.fontWeight() >= QFont::DemiBold;
    run.italic = format.fontItalic();
    return run;
}

}  // namespace

QList<Paragraph> richParagraphs(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    QList<Paragraph> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        Paragraph paragraph;
        for (auto it = block.begin(); !it.atEnd(); ++it) paragraph << runOf(it.fragment());
        // A block with no fragments gets one empty run carrying the block's point size, so an
        // empty paragraph's size can still be checked.
        if (paragraph.isEmpty()) {
            Run empty;
            empty.pointSize = block.charFormat().fontPointSize();
            paragraph << empty;
        }
        result << paragraph;
    }
    return result;
}

// Unlike paragraphs(), there is no empty check: empty HTML still yields one "" for the document's
// single block.
QStringList richParagraphTexts(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) result << block.text();
    return result;
}

namespace {

QStringList debugLines;
QtMessageHandler formerHandler = nullptr;

void collectDebug(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only debug messages are kept; other types go to the displaced handler and are dropped when
    // it is null.
    if (type == QtDebugMsg) {
        debugLines << message;
    } else if (formerHandler) {
        formerHandler(type, context, message);
    }
}

}  // namespace

DebugMessages::DebugMessages() {
    debugLines.clear();
    formerHandler = qInstallMessageHandler(collectDebug);
}

DebugMessages::~DebugMessages() { qInstallMessageHandler(formerHandler); }

QStringList DebugMessages::lines() const { return debugLines; }

FileDialogDriver::FileDialogDriver(std::function<void(QFileDialog*)> action) : action_(std::move(action)) {
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &FileDialogDriver::handleOpenDialog);
    poll_.start();
}

void FileDialogDriver::handleOpenDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) {
        // A message box from a refused choice would wait for ever: close it, the test then fails.
        if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        return;
    }
    if (!dialog->isVisible()) return;
    // opened_ counts visible file dialogs across polls: action_ runs for the first only, and later
    // ones are just rejected.
    ++opened_;
    if (opened_ == 1) action_(dialog);
    // A dialog the action left open is rejected so that the test does not hang.
    if (dialog->isVisible()) dialog->reject();
}

QString PrefixingTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
    // Only the chosen context is translated, so "Open" becomes "T:Open"; for other contexts the
    // null QString leaves Qt to keep the source text.
    return context_ == context ? QStringLiteral("T:") + QString::fromUtf8(sourceText) : QString();
}

void chooseFile(QFileDialog* dialog, const QString& path) {
    dialog->selectFile(path);
    // selectFile leaves the name field alone while it has the focus (the user may be typing there):
    // type the path into it instead.
    auto* nameField = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (nameField && dialog->isAncestorOf(nameField)) nameField->setText(path);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own override is not public
}

QWidget* child(const QWidget* dialog, const QString& name) {
    const QList<QWidget*> found = dialog->findChildren<QWidget*>(name);
    // Zero or several matches fail the test and give nullptr.
    if (found.size() != 1) {
        QTest::qFail(qPrintable(QStringLiteral("%1 widgets named %2").arg(found.size()).arg(name)), __FILE__,
                     __LINE__);
        return nullptr;
    }
    return found.front();
}

void clickButton(const QWidget* dialog, const QString& name) {
    QTest::mouseClick(qobject_cast<QAbstractButton*>(child(dialog, name)), Qt::LeftButton);
}

QStringList logOf(const QWidget* dialog) {
    return paragraphs(qobject_cast<QTextBrowser*>(child(dialog, QStringLiteral("textDebugWindow"))));
}

// A 12-point bold run "a" reads "a" 12pt bold, and an image run starts with "image ". QTest frees
// the qstrdup copy after printing it.
char* toString(const Run& run) {
    const QString text = QStringLiteral("%1\"%2\" %3pt%4%5")
                             .arg(run.image ? QStringLiteral("image ") : QString(), run.text)
                             .arg(run.pointSize)
                             .arg(run.bold ? QStringLiteral(" bold") : QString(),
                                  run.italic ? QStringLiteral(" italic") : QString());
    return qstrdup(text.toUtf8().constData());
}

}  // namespace apptest
