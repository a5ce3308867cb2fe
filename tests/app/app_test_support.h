// Helpers shared by the dialog tests: a temporary working directory, whole-file reads and writes, the
// log pane's paragraphs, rich texts paragraph by paragraph, a captured debug channel and a driver for the
// modal file dialog.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <functional>

class QFileDialog;
class QTextBrowser;
class QWidget;

namespace apptest {

/// A fresh temporary directory that is the working directory until the object goes.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory();
    ~TemporaryWorkingDirectory();
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
    TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

    bool isValid() const { return dir_.isValid(); }
    /// The absolute path of an entry of the directory.
    QString path(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }

private:
    QString previous_;
    QTemporaryDir dir_;
};

/// Writes the bytes to the file, creating missing directories; false when it fails.
bool writeFile(const QString& path, const QByteArray& bytes);
/// The file's bytes, or a null array when it cannot be read.
QByteArray readFile(const QString& path);

/// The paragraphs of the log pane as the user sees them; none for an empty pane.
QStringList paragraphs(const QTextBrowser* pane);

/// One run of text in a rich-text paragraph: its text and font, or an image and its source. An empty
/// paragraph is one run without text, in the paragraph's own size.
struct Run {
    QString text;
    double pointSize = 0;
    bool bold = false;
    bool italic = false;
    bool image = false;

    bool operator==(const Run&) const = default;
};
using Paragraph = QList<Run>;

/// A rich text as a QTextDocument lays it out: each paragraph as its runs.
QList<Paragraph> richParagraphs(const QString& html);
/// The visible text of each paragraph of a rich text.
QStringList richParagraphTexts(const QString& html);

/// Collects the debug-level messages while it exists; other messages go on to the former handler.
class DebugMessages {
public:
    DebugMessages();
    ~DebugMessages();
    DebugMessages(const DebugMessages&) = delete;
    DebugMessages& operator=(const DebugMessages&) = delete;

    QStringList lines() const;
};

/// While it exists, hands the first modal file dialog that opens to the action and rejects every
/// further one (and the first too if the action leaves it open), counting them all; so a test can
/// drive a dialog that a click opens and waits in.
class FileDialogDriver : public QObject {
public:
    explicit FileDialogDriver(std::function<void(QFileDialog*)> action);
    int dialogsOpened() const { return opened_; }

private:
    void handleOpenDialog();

    std::function<void(QFileDialog*)> action_;
    QTimer poll_;
    int opened_ = 0;
};

/// Translates every text of one translation context to "T:" and its source text, so a test can see
/// which context a text goes through.
class PrefixingTranslator : public QTranslator {
public:
    explicit PrefixingTranslator(const char* context) : context_(context) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;

private:
    QByteArray context_;
};

/// Chooses the file in an open file dialog and accepts it, as a user who picks it would.
void chooseFile(QFileDialog* dialog, const QString& path);

/// A widget of the dialog by object name; fails the current test when there is not exactly one.
QWidget* child(const QWidget* dialog, const QString& name);

/// Clicks the dialog's button with that object name, on the widget itself: the click returns once the
/// dialog has handled it (a click through the window handle would handle further events itself).
void clickButton(const QWidget* dialog, const QString& name);

/// The paragraphs of the dialog's log pane.
QStringList logOf(const QWidget* dialog);

/// How QCOMPARE shows a run.
char* toString(const Run& run);

}  // namespace apptest

Q_DECLARE_METATYPE(apptest::Run)
