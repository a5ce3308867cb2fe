// The dialog as it opens: its widgets, starting state, focus chain, texts, help texts, meta-object and
// keyboard behaviour.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <memory>
#include <vector>

#include "app_test_support.h"
#include "dialog_fonts.h"
#include "morvanev2.h"

using apptest::child;
using apptest::Paragraph;
using apptest::Run;

namespace {

// One widget of the form: its object name, exact class, the parent's object name, geometry in
// parent coordinates, point size, and whether the widget sets its own font.
struct WidgetRow {
    const char* name;
    const char* className;
    const char* parent;
    int x, y, width, height;
    int pointSize;  // 0: the dialog's own font
    // Compared with Qt::WA_SetFont. A row can show 10 pt and false: toolButton_DialogFilename1
    // inherits its 10 pt from groupBox instead of setting it.
    bool ownFont;
};

// The object name of the top-level form. It is also the translation context in
// textsPassTranslationHook and the data tag for the dialog itself in childrenInCreationOrder.
constexpr const char* kDialog = "MorvaneV2Class";

// In creation order, which is also each parent's order of children.
const std::vector<WidgetRow> kWidgets = {
    {"groupBox", "QGroupBox", kDialog, 10, 10, 221, 241, 10, true},
    {"lineEdit_Filename1", "QLineEdit", "groupBox", 10, 40, 181, 20, 9, true},
    {"toolButton_DialogFilename1", "QToolButton", "groupBox", 190, 40, 25, 19, 10, false},
    {"lineEdit_Filename2", "QLineEdit", "groupBox", 10, 80, 181, 21, 9, true},
    {"pushButton_KKTransform", "QPushButton", "groupBox", 50, 160, 101, 31, 10, false},
    {"progressBar_KK", "QProgressBar", "groupBox", 30, 120, 181, 23, 10, false},
    {"label", "QLabel", "groupBox", 11, 24, 121, 16, 8, true},
    {"label_3", "QLabel", "groupBox", 11, 65, 191, 16, 8, true},
    {"textDebugWindow", "QTextBrowser", kDialog, 10, 380, 701, 101, 9, true},
    {"groupBox_2", "QGroupBox", kDialog, 240, 10, 471, 241, 10, true},
    {"comboBox_DataSource", "QComboBox", "groupBox_2", 11, 38, 161, 22, 9, true},
    {"lineEdit_FileAtom0", "QLineEdit", "groupBox_2", 270, 39, 161, 20, 9, true},
    {"spinBox_NAtom0", "QSpinBox", "groupBox_2", 200, 39, 42, 22, 9, true},
    {"toolButton_DialogFileAtom0", "QToolButton", "groupBox_2", 430, 39, 25, 19, 10, false},
    {"spinBox_NAtom2", "QSpinBox", "groupBox_2", 200, 99, 42, 22, 9, true},
    {"toolButton_DialogFileAtom2", "QToolButton", "groupBox_2", 430, 99, 25, 19, 10, false},
    {"lineEdit_FileAtom2", "QLineEdit", "groupBox_2", 270, 99, 161, 20, 9, true},
    {"label_2", "QLabel", "groupBox_2", 119, 100, 41, 16, 10, false},
    {"label_4", "QLabel", "groupBox_2", 119, 161, 41, 16, 10, false},
    {"label_5", "QLabel", "groupBox_2", 10, 84, 111, 16, 8, true},
    {"label_6", "QLabel", "groupBox_2", 10, 120, 181, 41, 8, true},
    {"checkBox_SaveAsDB", "QCheckBox", "groupBox_2", 19, 211, 111, 17, 8, true},
    {"lineEdit_CmpdFilename", "QLineEdit", "groupBox_2", 120, 210, 201, 20, 9, true},
    {"label_7", "QLabel", "groupBox_2", 120, 195, 141, 16, 8, true},
    {"pushButton_MakeCmpd", "QPushButton", "groupBox_2", 330, 200, 121, 31, 10, false},
    {"label_8", "QLabel", "groupBox_2", 10, 23, 161, 16, 8, true},
    {"label_10", "QLabel", "groupBox_2", 271, 23, 131, 16, 10, false},
    {"doubleSpinBox_density", "QDoubleSpinBox", "groupBox_2", 11, 99, 101, 22, 9, true},
    {"doubleSpinBox_atomsvolume", "QDoubleSpinBox", "groupBox_2", 11, 160, 101, 22, 9, true},
    {"lineEdit_FileAtom1", "QLineEdit", "groupBox_2", 270, 70, 161, 20, 9, true},
    {"label_9", "QLabel", "groupBox_2", 200, 23, 61, 16, 10, false},
    {"spinBox_NAtom1", "QSpinBox", "groupBox_2", 200, 70, 42, 22, 9, true},
    {"toolButton_DialogFileAtom1", "QToolButton", "groupBox_2", 430, 70, 25, 19, 10, false},
    {"lineEdit_FileAtom3", "QLineEdit", "groupBox_2", 270, 130, 161, 20, 9, true},
    {"lineEdit_FileAtom4", "QLineEdit", "groupBox_2", 270, 160, 161, 20, 9, true},
    {"toolButton_DialogFileAtom4", "QToolButton", "groupBox_2", 430, 160, 25, 19, 10, false},
    {"toolButton_DialogFileAtom3", "QToolButton", "groupBox_2", 430, 130, 25, 19, 10, false},
    {"spinBox_NAtom3", "QSpinBox", "groupBox_2", 200, 130, 42, 22, 9, true},
    {"spinBox_NAtom4", "QSpinBox", "groupBox_2", 200, 160, 42, 22, 9, true},
    {"groupBox_3", "QGroupBox", kDialog, 10, 262, 441, 111, 10, true},
    {"pushButton_Condense", "QPushButton", "groupBox_3", 310, 69, 121, 31, 10, true},
    {"doubleSpinBox_maxEStep", "QDoubleSpinBox", "groupBox_3", 10, 40, 62, 22, 9, true},
    {"doubleSpinBox_gradient", "QDoubleSpinBox", "groupBox_3", 10, 80, 62, 22, 9, true},
    {"lineEdit_CondenseIn", "QLineEdit", "groupBox_3", 120, 40, 151, 20, 10, false},
    {"lineEdit__CondenseOut", "QLineEdit", "groupBox_3", 120, 80, 151, 20, 10, false},
    {"toolButton_CondenseIn", "QToolButton", "groupBox_3", 270, 40, 25, 19, 10, false},
    {"label_11", "QLabel", "groupBox_3", 10, 24, 101, 16, 8, true},
    {"label_12", "QLabel", "groupBox_3", 10, 65, 91, 16, 8, true},
    {"label_13", "QLabel", "groupBox_3", 120, 24, 121, 16, 8, true},
    {"label_14", "QLabel", "groupBox_3", 120, 65, 141, 16, 8, true},
    {"label_15", "QLabel", kDialog, 470, 270, 241, 101, 0, false},
};

// The order Tab visits, starting from the first entry that has focus when the window opens. Every
// name here takes focus; every other widget of kWidgets must take none. The tool buttons come
// after the condense fields, and the log pane comes last.
const QStringList kTabChain = {
    "lineEdit_Filename1",
    "lineEdit_Filename2",
    "pushButton_KKTransform",
    "comboBox_DataSource",
    "doubleSpinBox_density",
    "doubleSpinBox_atomsvolume",
    "spinBox_NAtom0",
    "lineEdit_FileAtom0",
    "spinBox_NAtom1",
    "lineEdit_FileAtom1",
    "spinBox_NAtom2",
    "lineEdit_FileAtom2",
    "spinBox_NAtom3",
    "lineEdit_FileAtom3",
    "spinBox_NAtom4",
    "lineEdit_FileAtom4",
    "checkBox_SaveAsDB",
    "lineEdit_CmpdFilename",
    "pushButton_MakeCmpd",
    "lineEdit_CondenseIn",
    "lineEdit__CondenseOut",
    "pushButton_Condense",
    "doubleSpinBox_maxEStep",
    "doubleSpinBox_gradient",
    "toolButton_DialogFilename1",
    "toolButton_DialogFileAtom0",
    "toolButton_DialogFileAtom1",
    "toolButton_DialogFileAtom2",
    "toolButton_DialogFileAtom3",
    "toolButton_DialogFileAtom4",
    "toolButton_CondenseIn",
    "textDebugWindow",
};

// Built from its code point, so the expected text does not depend on how this source file is
// encoded.
const QString kSuperscriptThree = QString(QChar(0x00B3));
// Every picture source in a tooltip starts with this resource path; picture() puts it in front of
// the file name.
const QString kPicturePrefix = QStringLiteral(":/MorvaneV2/resources/");

// Runs: 8 pt, 8 pt bold, 8 pt italic, body size (8.25 pt) bold, body size, and a picture.
Run r8(const QString& text) { return {text, 8, false, false, false}; }
Run b8(const QString& text) { return {text, 8, true, false, false}; }
Run i8(const QString& text) { return {text, 8, false, true, false}; }
Run bodyBold(const QString& text) { return {text, 8.25, true, false, false}; }
Run body(const QString& text) { return {text, 8.25, false, false, false}; }
// A picture run carries its image source as its text and no point size, as Run does for images.
Run picture(const QString& file) { return {kPicturePrefix + file, 0, false, false, true}; }
// An empty paragraph is one run without text in the paragraph's own size. Here that is 8 pt, as in
// the density tooltip's final paragraph.
Run emptyParagraph8() { return {QString(), 8, false, false, false}; }

// The three paragraphs every atom row's tooltip shares; only the ordinal differs. The first row
// adds two more paragraphs of its own.
QList<Paragraph> atomRowHelp(const QString& ordinal) {
    return {{b8("Element (eg. Fe/Au/He) or File Name for " + ordinal + " Element")},
            {r8("Element works only with Chantler/Henke otherwise provide a file name here.")},
            {r8("N.B. The x-scale of all files "), b8("must"), r8(" match!!")}};
}

// One paragraph of one regular 8 pt run, the shape of most rich label captions.
QList<Paragraph> oneLine8(const QString& text) { return {{r8(text)}}; }

// Every widget with a tooltip, in the order they are set.
const QStringList kWidgetsWithTooltip = {
    "lineEdit_Filename1",     "lineEdit_Filename2",    "pushButton_KKTransform",    "comboBox_DataSource",
    "lineEdit_FileAtom0",     "spinBox_NAtom0",        "lineEdit_FileAtom2",        "lineEdit_CmpdFilename",
    "pushButton_MakeCmpd",    "doubleSpinBox_density", "doubleSpinBox_atomsvolume", "lineEdit_FileAtom1",
    "lineEdit_FileAtom3",     "lineEdit_FileAtom4",    "pushButton_Condense",       "doubleSpinBox_maxEStep",
    "doubleSpinBox_gradient",
};

// The rich texts of the form: label captions, tooltips and the about label.
struct RichText {
    // The object name, looked up through child.
    QString widget;
    // Either "text" for a label or "toolTip". It also forms the second word of the data tag that
    // richTextFrame builds.
    const char* property;
};

// Lists only the labels whose text is rich: label_11, label_12 and label_13 are plain (see
// labels_data) and left out. After them comes every widget with a tooltip.
QList<RichText> allRichTexts() {
    // Labels come first, in the order listed, then tooltips in kWidgetsWithTooltip order; the data
    // rows follow this order.
    QList<RichText> texts;
    for (const char* label : {"label", "label_3", "label_2", "label_4", "label_5", "label_6", "label_7",
                              "label_8", "label_10", "label_9", "label_14", "label_15"}) {
        texts.append(RichText{label, "text"});
    }
    for (const QString& widget : kWidgetsWithTooltip) texts.append(RichText{widget, "toolTip"});
    return texts;
}

// The first four lines every rich text must match exactly. The body style sets 'MS Shell Dlg 2' at
// 8.25 pt, which is why runs without a size of their own read 8.25 pt.
const QStringList kRichFrameHead = {
    R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd">)",
    R"(<html><head><meta name="qrichtext" content="1" /><style type="text/css">)",
    R"(p, li { white-space: pre-wrap; })",
    R"(</style></head><body style=" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; font-style:normal;">)",
};
// Every non-empty paragraph line must start with this exact opening tag and end with "</p>".
const QString kParagraphStart = QStringLiteral(
    R"(<p style=" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;">)");
// The one whole line accepted for an empty paragraph. Its 8 pt is the size emptyParagraph8
// expects.
const QString kEmptyParagraph = QStringLiteral(
    R"(<p style="-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:8pt;"></p>)");

// The named widget under its focus proxies and inner editors.
QString namedFocusWidget(const QStringList& names) {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (names.contains(w->objectName())) return w->objectName();
    }
    return QStringLiteral("<none>");
}

}  // namespace

// Each test gets a fresh, hidden MorvaneV2. Tests that need keys or focus call showActive first.
class DialogFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MorvaneV2> dialog_;

    // child already fails the test unless exactly one widget has the name. The cast gives null if
    // that widget is not a T.
    template <class T>
    T* widget(const char* name) {
        // Called only where the class is certain, so the result is used without a null check.
        return qobject_cast<T*>(child(dialog_.get(), name));
    }

    // Focus and key clicks need an active window, so this waits until the dialog is active before
    // any key is sent.
    void showActive() {
        dialog_->show();
        dialog_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }

private slots:
    void initTestCase() { useDialogFonts(); }

    void init() { dialog_ = std::make_unique<MorvaneV2>(); }
    void cleanup() { dialog_.reset(); }

    // Masking with Qt::WindowType_Mask compares only the window type, so hint flags the platform
    // adds do not matter.
    void dialogIsNamedAndSized() {
        QCOMPARE(dialog_->objectName(), QString(kDialog));
        QCOMPARE(dialog_->size(), QSize(721, 491));
        // Only the window type is compared, so the dialog is a plain Qt::Dialog window, whatever
        // hints it carries.
        QCOMPARE(dialog_->windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!dialog_->isVisible());
        QVERIFY(!dialog_->isModal());
    }

    // Each data tag is the widget's object name; widgetTable looks the widget up by the current
    // tag.
    void widgetTable_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("ownFont");
        for (const WidgetRow& row : kWidgets) {
            QTest::newRow(row.name) << row.className << row.parent
                                    << QRect(row.x, row.y, row.width, row.height) << row.pointSize
                                    << row.ownFont;
        }
    }

    void widgetTable() {
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(int, pointSize);
        QFETCH(bool, ownFont);
        QWidget* w = child(dialog_.get(), QTest::currentDataTag());
        QVERIFY(w);
        QCOMPARE(w->metaObject()->className(), className);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        // Rows with point size 0 follow the dialog's own font, so label_15 is checked against
        // whatever size the dialog ends up with.
        QCOMPARE(w->font().pointSize(), pointSize ? pointSize : dialog_->font().pointSize());
        QCOMPARE(w->testAttribute(Qt::WA_SetFont), ownFont);
    }

    // Each parent holds exactly its widgets of the table, in creation (and so stacking) order.
    void childrenInCreationOrder_data() {
        // One row per parent, tagged with the parent's name. The expected list holds that parent's
        // rows of kWidgets in table order.
        QTest::addColumn<QStringList>("expected");
        for (const char* parent : {kDialog, "groupBox", "groupBox_2", "groupBox_3"}) {
            QStringList names;
            for (const WidgetRow& row : kWidgets) {
                if (QString(row.parent) == parent) names << row.name;
            }
            QTest::newRow(parent) << names;
        }
    }

    void childrenInCreationOrder() {
        QFETCH(QStringList, expected);
        const QString parentName = QTest::currentDataTag();
        // The dialog's own tag maps to dialog_; the other tags name group boxes found through
        // child.
        const QWidget* parent = parentName == kDialog
                                    ? dialog_.get()
                                    : static_cast<const QWidget*>(child(dialog_.get(), parentName));
        QStringList actual;
        // Only widget children count, so any non-widget QObject a parent holds does not disturb
        // the order.
        for (QObject* object : parent->children()) {
            if (object->isWidgetType()) actual << object->objectName();
        }
        QCOMPARE(actual, expected);
    }

    // Beyond the values, the resolve mask shows that weight and style are set on this font, not
    // left to inheritance.
    void firstGroupFontIsUprightNormalWeight() {
        const QFont font = widget<QGroupBox>("groupBox")->font();
        QCOMPARE(font.pointSize(), 10);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.bold());
        QVERIFY(!font.italic());
        QVERIFY(font.resolveMask() & QFont::WeightResolved);
        QVERIFY(font.resolveMask() & QFont::StyleResolved);
    }

    // Marks absent properties: decimals -1 for widgets without decimals, step 0 for those without
    // singleStep (see numberFieldsStartingState).
    void numberFieldsStartingState_data() {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("decimals");  // -1: whole numbers
        QTest::addColumn<double>("step");   // 0: no step
        QTest::addColumn<double>("value");
        for (const char* name :
             {"spinBox_NAtom0", "spinBox_NAtom1", "spinBox_NAtom2", "spinBox_NAtom3", "spinBox_NAtom4"}) {
            // All five atom counts are whole numbers from 0 to 99, stepping by 1 and starting at
            // 0.
            QTest::newRow(name) << 0.0 << 99.0 << -1 << 1.0 << 0.0;
        }
        QTest::newRow("doubleSpinBox_density") << 0.0 << 9999.0 << 3 << 1.0 << 0.0;
        QTest::newRow("doubleSpinBox_atomsvolume") << 0.0 << 99999.0 << 5 << 1.0 << 0.0;
        // The energy step starts at 400 with no decimals, and the gradient at 1.00 with two
        // decimals.
        QTest::newRow("doubleSpinBox_maxEStep") << 0.0 << 10000.0 << 0 << 1.0 << 400.0;
        QTest::newRow("doubleSpinBox_gradient") << 0.0 << 99.99 << 2 << 1.0 << 1.0;
        // The progress bar has neither decimals nor singleStep, so both columns hold their
        // markers.
        QTest::newRow("progressBar_KK") << 0.0 << 100.0 << -1 << 0.0 << 0.0;
    }

    void numberFieldsStartingState() {
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, decimals);
        QFETCH(double, step);
        QFETCH(double, value);
        const QWidget* w = child(dialog_.get(), QTest::currentDataTag());
        QVERIFY(w);
        QCOMPARE(w->property("minimum").toDouble(), minimum);
        QCOMPARE(w->property("maximum").toDouble(), maximum);
        // property() returns an invalid QVariant for a property the class lacks; that maps to the
        // -1 and 0 markers above.
        const QVariant actualDecimals = w->property("decimals");
        QCOMPARE(actualDecimals.isValid() ? actualDecimals.toInt() : -1, decimals);
        const QVariant actualStep = w->property("singleStep");
        QCOMPARE(actualStep.isValid() ? actualStep.toDouble() : 0.0, step);
        QCOMPARE(w->property("value").toDouble(), value);
    }

    void saveAsDeltaBetaStartsChecked() {
        QVERIFY(widget<QAbstractButton>("checkBox_SaveAsDB")->isChecked());
    }

    // The column is never read; a row needs some data. Each row's tag is a QLineEdit name from the
    // table.
    void lineEditsStartEmptyAndEditable_data() {
        QTest::addColumn<int>("unused");
        for (const WidgetRow& row : kWidgets) {
            if (QString(row.className) == "QLineEdit") QTest::newRow(row.name) << 0;
        }
    }

    void lineEditsStartEmptyAndEditable() {
        const auto* edit = qobject_cast<QLineEdit*>(child(dialog_.get(), QTest::currentDataTag()));
        QVERIFY(edit);
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!edit->isReadOnly());
        QVERIFY(edit->inputMask().isEmpty());
        QVERIFY(!edit->validator());
        // Compared with a default-built QLineEdit, so the test does not depend on Qt's default
        // length.
        QCOMPARE(edit->maxLength(), QLineEdit().maxLength());
    }

    // The log pane starts with an empty document. It can be selected with the mouse but not
    // edited.
    void logPaneStartsEmptyAndReadOnly() {
        const auto* log = widget<QTextBrowser>("textDebugWindow");
        QVERIFY(log->document()->isEmpty());
        QVERIFY(log->isReadOnly());
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!(log->textInteractionFlags() & Qt::TextEditable));
    }

    // Item texts must match character for character, and the first item is selected at start.
    void dataSourceItems() {
        const auto* box = widget<QComboBox>("comboBox_DataSource");
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        QCOMPARE(items, QStringList({"by filename", "Chantler Table Data (./Chantler/*.cff)",
                                     "Henke Table Data(./Henke/*.hff)"}));
        QCOMPARE(box->currentIndex(), 0);
    }

    void windowTitle() { QCOMPARE(dialog_->windowTitle(), QStringLiteral("MorvaneV2 (v2.0.2)")); }

    // Every text passes the translation hook under the form's name; a translator installed before the
    // dialog is built shows in all of them.
    void textsPassTranslationHook() {
        // Translates only the kDialog context. It is installed before the dialog is built and
        // removed right after, so only `translated` carries the prefix and dialog_ keeps plain
        // texts.
        apptest::PrefixingTranslator translator(kDialog);
        QVERIFY(QCoreApplication::installTranslator(&translator));
        MorvaneV2 translated;
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated.windowTitle(), QStringLiteral("T:MorvaneV2 (v2.0.2)"));
        QCOMPARE(qobject_cast<QGroupBox*>(child(&translated, "groupBox_3"))->title(),
                 QStringLiteral("T:Reduce .db File Size"));
        QCOMPARE(qobject_cast<QAbstractButton*>(child(&translated, "pushButton_KKTransform"))->text(),
                 QStringLiteral("T:Do KK"));
        QCOMPARE(qobject_cast<QAbstractButton*>(child(&translated, "toolButton_CondenseIn"))->text(),
                 QStringLiteral("T:..."));
        QCOMPARE(qobject_cast<QComboBox*>(child(&translated, "comboBox_DataSource"))->itemText(2),
                 QStringLiteral("T:Henke Table Data(./Henke/*.hff)"));
        QCOMPARE(qobject_cast<QLabel*>(child(&translated, "label_13"))->text(),
                 QStringLiteral("T:Input File"));
        // A rich text is translated as one string, so the prefix lands before the doctype rather
        // than inside a paragraph.
        QVERIFY(
            child(&translated, "lineEdit_Filename2")->toolTip().startsWith(QStringLiteral("T:<!DOCTYPE")));
        QVERIFY(qobject_cast<QLabel*>(child(&translated, "label_15"))
                    ->text()
                    .startsWith(QStringLiteral("T:<!DOCTYPE")));
    }

    // Each tag is an object name. Group boxes are checked by title, every other row by button
    // text.
    void captionsAndTitles_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("groupBox") << "Kramers Kronig Transform";
        QTest::newRow("groupBox_2") << "Create Compound File";
        QTest::newRow("groupBox_3") << "Reduce .db File Size";
        QTest::newRow("pushButton_KKTransform") << "Do KK";
        QTest::newRow("pushButton_MakeCmpd") << "Create Compound";
        QTest::newRow("pushButton_Condense") << "Condense .db File";
        QTest::newRow("checkBox_SaveAsDB") << "Save as .db file?";
        for (const char* tool :
             {"toolButton_DialogFilename1", "toolButton_CondenseIn", "toolButton_DialogFileAtom0",
              "toolButton_DialogFileAtom1", "toolButton_DialogFileAtom2", "toolButton_DialogFileAtom3",
              "toolButton_DialogFileAtom4"}) {
            QTest::newRow(tool) << "...";  // three full stops, not an ellipsis
        }
    }

    void captionsAndTitles() {
        QFETCH(QString, text);
        QWidget* w = child(dialog_.get(), QTest::currentDataTag());
        QVERIFY(w);
        // Group boxes have a title rather than a text. Every other row is a button, cast to
        // QAbstractButton.
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            QCOMPARE(group->title(), text);
        } else {
            QCOMPARE(qobject_cast<QAbstractButton*>(w)->text(), text);
        }
    }

    // visibleParagraphs is what a reader sees. rich is whether Qt::mightBeRichText treats the
    // label's text as rich.
    void labels_data() {
        QTest::addColumn<QStringList>("visibleParagraphs");
        QTest::addColumn<bool>("rich");
        QTest::newRow("label") << QStringList{"Input File"} << true;
        QTest::newRow("label_3") << QStringList{"Output File (create/replace)"} << true;
        QTest::newRow("label_2") << QStringList{"(g/cm" + kSuperscriptThree + ")"} << true;
        QTest::newRow("label_4") << QStringList{"(nm" + kSuperscriptThree + ")"} << true;
        QTest::newRow("label_5") << QStringList{"Density of Compound"} << true;
        QTest::newRow("label_6") << QStringList{"...or:", "Volume the Atoms Occupy",
                                                "(not unit cell volume!)"}
                                 << true;
        QTest::newRow("label_7") << QStringList{"Output Filename (create file)"} << true;
        QTest::newRow("label_8") << QStringList{"Choose f1,f2 Data Source"} << true;
        QTest::newRow("label_10") << QStringList{"Element/File Name"} << true;
        QTest::newRow("label_9") << QStringList{"# of Atoms"} << true;
        QTest::newRow("label_11") << QStringList{"max. E Step (eV)"} << false;
        QTest::newRow("label_12") << QStringList{"max. Gradient (%)"} << false;
        QTest::newRow("label_13") << QStringList{"Input File"} << false;
        QTest::newRow("label_14") << QStringList{"Output File (create/replace)"} << true;
        QTest::newRow("label_15") << QStringList{"Morvane V2.0.2b3 12.01.2011",
                                                 "Remember:", "- 4 header lines starting with #",
                                                 "- 3 cols (E,f1,f2 / E,d,b), tab separated"}
                                  << true;
    }

    void labels() {
        QFETCH(QStringList, visibleParagraphs);
        QFETCH(bool, rich);
        const auto* label = qobject_cast<QLabel*>(child(dialog_.get(), QTest::currentDataTag()));
        QVERIFY(label);
        QCOMPARE(Qt::mightBeRichText(label->text()), rich);
        // A plain label counts as one paragraph of its raw text; a rich one goes through
        // QTextDocument paragraph by paragraph.
        QCOMPARE(rich ? apptest::richParagraphTexts(label->text()) : QStringList{label->text()},
                 visibleParagraphs);
    }

    // The unit labels hold the one character U+00B3: a UTF-8 source read as Latin-1 would add "Â".
    void superscriptThreeIsOneCharacter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        // The length is that of the first visible paragraph. "(g/cm³)" is 7 characters and "(nm³)"
        // is 5.
        QTest::newRow("label_2") << QString("label_2") << 7;
        QTest::newRow("label_4") << QString("label_4") << 5;
        // "Density of the Compound in (g/cm³)" has 34 characters, and so does "Volume Occupied by
        // the Atoms (nm³)", each only if ³ is one character.
        QTest::newRow("density help") << QString("doubleSpinBox_density") << 34;
        QTest::newRow("volume help") << QString("doubleSpinBox_atomsvolume") << 34;
    }

    void superscriptThreeIsOneCharacter() {
        QFETCH(QString, text);
        QFETCH(int, length);
        const QWidget* w = child(dialog_.get(), text);
        QVERIFY(w);
        // Labels are read by their text, other widgets by their tooltip.
        const QString html =
            qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text() : w->toolTip();
        // value(0) gives an empty string when there is no paragraph, so the length check fails
        // instead of indexing past the end.
        const QString first = apptest::richParagraphTexts(html).value(0);
        QCOMPARE(first.length(), length);
        QCOMPARE(first.count(kSuperscriptThree), 1);
        QVERIFY(!first.contains(QChar(0x00C2)));
    }

    // Each tag is the object name followed by the property, and the expected value lists every
    // paragraph as its runs.
    void richTextRuns_data() {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QList<Paragraph>>("expected");

        QTest::newRow("label_6 text") << "text"
                                      << QList<Paragraph>{{r8("...or:")},
                                                          {r8("Volume the Atoms Occupy")},
                                                          {r8("("), b8("not"), r8(" unit cell volume!)")}};
        QTest::newRow("label_15 text") << "text"
                                       << QList<Paragraph>{{b8("Morvane V2.0.2b3 12.01.2011")},
                                                           {i8("Remember:")},
                                                           {r8("- 4 header lines starting with #")},
                                                           {r8("- 3 cols (E,f1,f2 / E,d,b), tab separated")}};
        QTest::newRow("label text") << "text" << oneLine8("Input File");
        QTest::newRow("label_3 text") << "text" << oneLine8("Output File (create/replace)");
        QTest::newRow("label_2 text") << "text" << oneLine8("(g/cm" + kSuperscriptThree + ")");
        QTest::newRow("label_4 text") << "text" << oneLine8("(nm" + kSuperscriptThree + ")");
        QTest::newRow("label_5 text") << "text" << oneLine8("Density of Compound");
        QTest::newRow("label_7 text") << "text" << oneLine8("Output Filename (create file)");
        QTest::newRow("label_8 text") << "text" << oneLine8("Choose f1,f2 Data Source");
        QTest::newRow("label_10 text") << "text" << oneLine8("Element/File Name");
        QTest::newRow("label_9 text") << "text" << oneLine8("# of Atoms");
        QTest::newRow("label_14 text") << "text" << oneLine8("Output File (create/replace)");

        QTest::newRow("lineEdit_Filename1 toolTip")
            << "toolTip"
            << QList<Paragraph>{
                   {b8("Input Filename for the Kramers Kronig Transform")},
                   {r8("The f1 value is only a dummy and is replaced by the KK result in the output file.")},
                   {r8("Mind the format (4 header lines, 3 column for data lines):")},
                   {picture("cff_file_example2.bmp")}};
        QTest::newRow("lineEdit_Filename2 toolTip")
            << "toolTip" << QList<Paragraph>{{b8("Filename for the result of the KK")}};
        QTest::newRow("pushButton_KKTransform toolTip")
            << "toolTip"
            << QList<Paragraph>{
                   {b8("Perform a Kramers Kronig Transform")},
                   {r8("of "), i8("Input File"), r8(" and write the result to "), i8("Output File")}};
        QTest::newRow("comboBox_DataSource toolTip")
            << "toolTip"
            << QList<Paragraph>{
                   {b8("Choose the Data Source for the Compound")},
                   {r8("- For "), i8("by filename"), r8(" please provide full filenames for all Elements.")},
                   {r8("- For "), i8("Chantler"), r8("/"), i8("Henke"),
                    r8(" the Element Name (e.g. He, Ag, Fe etc) is sufficient")}};
        // The first atom row adds a note on the file format and a picture to the three shared
        // paragraphs.
        QTest::newRow("lineEdit_FileAtom0 toolTip")
            << "toolTip"
            << atomRowHelp("1st") +
                   QList<Paragraph>{{r8("Mind the file format:")}, {picture("cff_file_example2.bmp")}};
        QTest::newRow("spinBox_NAtom0 toolTip")
            << "toolTip" << QList<Paragraph>{{b8("Multiplier for 1st Element")}};
        QTest::newRow("lineEdit_FileAtom1 toolTip") << "toolTip" << atomRowHelp("2nd");
        QTest::newRow("lineEdit_FileAtom2 toolTip") << "toolTip" << atomRowHelp("3rd");
        QTest::newRow("lineEdit_FileAtom3 toolTip") << "toolTip" << atomRowHelp("4th");
        QTest::newRow("lineEdit_FileAtom4 toolTip") << "toolTip" << atomRowHelp("5th");
        // These runs set no size of their own, so they show at the body's 8.25 pt and are written
        // with bodyBold and body.
        QTest::newRow("lineEdit_CmpdFilename toolTip")
            << "toolTip" << QList<Paragraph>{{bodyBold("Output File Name for the Compound")}};
        QTest::newRow("pushButton_MakeCmpd toolTip")
            << "toolTip" << QList<Paragraph>{{bodyBold("Create Compound f1,f2 or d,b File")}};
        // This tooltip ends with an empty paragraph after the picture. It matches the
        // kEmptyParagraph line that richTextFrame accepts.
        QTest::newRow("doubleSpinBox_density toolTip")
            << "toolTip"
            << QList<Paragraph>{
                   {b8("Density of the Compound in (g/cm" + kSuperscriptThree + ")")},
                   {r8("N.B. for this option, the element/atom numbers are normalized to each other. "
                       "This means La2Ca1Mn3O9 is the same like La4Ca20Mn6O18 etc.")},
                   {r8("The corresponding formula is:")},
                   {picture("Formel_Rho.bmp")},
                   {emptyParagraph8()}};
        QTest::newRow("doubleSpinBox_atomsvolume toolTip")
            << "toolTip"
            << QList<Paragraph>{{b8("Volume Occupied by the Atoms (nm" + kSuperscriptThree + ")")},
                                {r8("When choosing this option (by providing a value), the programm "
                                    "calculates the density "
                                    "from the volume and number of atoms. The volume must be the one "
                                    "occupied by the atoms in "
                                    "the list. So MnO3 != Mn2O6 for the same volume!!")},
                                {r8("The forumula is:")},
                                {picture("Formel_Vunity.bmp")}};
        QTest::newRow("pushButton_Condense toolTip")
            << "toolTip"
            << QList<Paragraph>{{bodyBold("Condenses a delta/beta File to Contain Less Data Points")}};
        QTest::newRow("doubleSpinBox_maxEStep toolTip")
            << "toolTip" << QList<Paragraph>{{bodyBold("Maximum Energy Step Width in eV")}};
        QTest::newRow("doubleSpinBox_gradient toolTip")
            << "toolTip"
            << QList<Paragraph>{{bodyBold("Maximum Allowed Gradient (in % of the Value)")},
                                {body("between two points in the condensed file")}};
    }

    // Runs as the reader sees them: text, size (8 pt or the body's 8.25 pt), bold, italic, pictures.
    void richTextRuns() {
        QFETCH(QString, property);
        QFETCH(QList<Paragraph>, expected);
        const QString tag = QTest::currentDataTag();
        // The first word of the tag is the object name.
        const QWidget* w = child(dialog_.get(), tag.section(' ', 0, 0));
        QVERIFY(w);
        const QString html = property == "toolTip" ? w->toolTip() : qobject_cast<const QLabel*>(w)->text();
        const QList<Paragraph> actual = apptest::richParagraphs(html);
        // Sizes are compared first, so a missing or extra paragraph is reported as a count. The
        // per-paragraph compare then names the first one that differs, shown through
        // toString(Run).
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i) QCOMPARE(actual[i], expected[i]);
    }

    // Every rich text is written in the one frame: doctype, head, body style, one line per paragraph.
    void richTextFrame_data() {
        QTest::addColumn<QString>("property");
        for (const RichText& text : allRichTexts()) {
            // The tag is "widget property"; richTextFrame takes its first word back as the object
            // name.
            QTest::newRow(qPrintable(text.widget + " " + text.property)) << QString(text.property);
        }
    }

    void richTextFrame() {
        QFETCH(QString, property);
        const QWidget* w = child(dialog_.get(), QString(QTest::currentDataTag()).section(' ', 0, 0));
        QVERIFY(w);
        const QString html = property == "toolTip" ? w->toolTip() : qobject_cast<const QLabel*>(w)->text();
        // The frame puts every head line and every paragraph on its own line, so splitting at '\n'
        // yields them one by one.
        const QStringList lines = html.split('\n');
        // At least one body line must follow the four head lines.
        QVERIFY(lines.size() > kRichFrameHead.size());
        QCOMPARE(lines.mid(0, kRichFrameHead.size()), kRichFrameHead);
        const QStringList body = lines.mid(kRichFrameHead.size());
        // The last line closes its paragraph and then the body and html.
        QVERIFY(body.back().endsWith("</p></body></html>"));
        for (QString line : body) {
            // The document's closing tags are cut off the last line, so it is checked like every
            // other paragraph line.
            if (line.endsWith("</body></html>")) line.chop(QString("</body></html>").size());
            QVERIFY2(line == kEmptyParagraph || (line.startsWith(kParagraphStart) && line.endsWith("</p>")),
                     qPrintable(line));
            // A picture line holds nothing but one image from the form's resources, with a .bmp
            // name of letters, digits and underscores.
            if (line.contains("<img")) {
                QVERIFY(QRegularExpression(
                            R"(^<p [^>]*><img src=":/MorvaneV2/resources/[A-Za-z0-9_]+\.bmp" /></p>$)")
                            .match(line)
                            .hasMatch());
            }
        }
    }

    // One row for each table widget not in kWidgetsWithTooltip; the column is not read.
    void widgetsWithoutTooltip_data() {
        QTest::addColumn<int>("unused");
        for (const WidgetRow& row : kWidgets) {
            if (!kWidgetsWithTooltip.contains(row.name)) QTest::newRow(row.name) << 0;
        }
    }

    void widgetsWithoutTooltip() {
        const QWidget* w = child(dialog_.get(), QTest::currentDataTag());
        QVERIFY(w);
        QVERIFY(w->toolTip().isEmpty());
    }

    // From methodOffset on, only the methods MorvaneV2 declares itself are listed, in declaration
    // order. Each must be a public slot returning void. The names follow the on_<object>_<signal>
    // pattern that QMetaObject::connectSlotsByName matches.
    void slotsInMetaObject() {
        const QMetaObject* meta = dialog_->metaObject();
        QCOMPARE(meta, &MorvaneV2::staticMetaObject);
        QCOMPARE(meta->className(), "MorvaneV2");
        QCOMPARE(meta->superClass(), &QDialog::staticMetaObject);
        const QStringList expected = {
            "on_pushButton_KKTransform_clicked()",     "on_pushButton_MakeCmpd_clicked()",
            "on_pushButton_Condense_clicked()",        "on_toolButton_DialogFilename1_clicked()",
            "on_toolButton_CondenseIn_clicked()",      "on_toolButton_DialogFileAtom0_clicked()",
            "on_toolButton_DialogFileAtom1_clicked()", "on_toolButton_DialogFileAtom2_clicked()",
            "on_toolButton_DialogFileAtom3_clicked()", "on_toolButton_DialogFileAtom4_clicked()",
        };
        QStringList actual;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            QCOMPARE(method.methodType(), QMetaMethod::Slot);  // so no signal either
            QCOMPARE(method.access(), QMetaMethod::Public);
            QCOMPARE(method.returnMetaType(), QMetaType::fromType<void>());
            actual << QString::fromLatin1(method.methodSignature());
        }
        QCOMPARE(actual, expected);
        // Equal offsets and counts mean the class adds no property, enum or class info of its own.
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
        QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());
        QCOMPARE(meta->constructorCount(), 0);
    }

    // For the QObject-line classes, qt_metacast gives the dialog's own address. QPaintDevice is a
    // second base, so its expected pointer comes from static_cast.
    void metacast_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("isDialog");
        QTest::addColumn<bool>("isPaintDevice");
        QTest::newRow("own class") << QByteArray("MorvaneV2") << true << false;
        QTest::newRow("base QDialog") << QByteArray("QDialog") << true << false;
        QTest::newRow("base QWidget") << QByteArray("QWidget") << true << false;
        QTest::newRow("base QObject") << QByteArray("QObject") << true << false;
        QTest::newRow("base QPaintDevice") << QByteArray("QPaintDevice") << false << true;
        QTest::newRow("another class") << QByteArray("QPushButton") << false << false;
        QTest::newRow("form class") << QByteArray("MorvaneV2Class") << false << false;
        // A null name yields a null pointer, like any class the dialog is not.
        QTest::newRow("null") << QByteArray() << false << false;
    }

    void metacast() {
        QFETCH(QByteArray, name);
        QFETCH(bool, isDialog);
        QFETCH(bool, isPaintDevice);
        // The null row hands qt_metacast a real null pointer, not an empty string.
        void* cast = dialog_->qt_metacast(name.isNull() ? nullptr : name.constData());
        void* expected = nullptr;
        if (isDialog) expected = dialog_.get();
        if (isPaintDevice) expected = static_cast<QPaintDevice*>(dialog_.get());
        QCOMPARE(cast, expected);
    }

    // QTRY waits because initial focus arrives through events after the window activates. Tab from
    // the last entry wraps to the first, which is why visited holds one entry more than the chain.
    void focusChainForward() {
        showActive();
        QTRY_COMPARE(namedFocusWidget(kTabChain), kTabChain.front());
        QStringList visited{namedFocusWidget(kTabChain)};
        for (qsizetype i = 0; i < kTabChain.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << namedFocusWidget(kTabChain);
        }
        QCOMPARE(visited, kTabChain + QStringList{kTabChain.front()});
    }

    void focusChainBackward() {
        showActive();
        QTRY_COMPARE(namedFocusWidget(kTabChain), kTabChain.front());
        QStringList visited;
        for (qsizetype i = 0; i < kTabChain.size(); ++i) {
            // Backtab from the first entry wraps to textDebugWindow, so the visits run through the
            // chain in reverse.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            visited << namedFocusWidget(kTabChain);
        }
        QCOMPARE(visited, QStringList(kTabChain.rbegin(), kTabChain.rend()));
    }

    // One row for each table widget outside the chain, such as labels, group boxes and the
    // progress bar.
    void widgetsOutsideChainTakeNoFocus_data() {
        QTest::addColumn<int>("unused");
        for (const WidgetRow& row : kWidgets) {
            if (!kTabChain.contains(row.name)) QTest::newRow(row.name) << 0;
        }
    }

    void widgetsOutsideChainTakeNoFocus() {
        const QWidget* w = child(dialog_.get(), QTest::currentDataTag());
        QVERIFY(w);
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    // The form makes no button the default; the dialog's rule picks the first in the focus chain, so
    // Return in a field starts the transform.
    void returnInFieldClicksTransform() {
        // Return goes to a field far from the button, so the default-button rule decides, not
        // focus. The click does not close the dialog.
        showActive();
        auto* transform = widget<QPushButton>("pushButton_KKTransform");
        QVERIFY(transform->isDefault());
        QSignalSpy clicks(transform, &QAbstractButton::clicked);
        QTest::keyClick(widget<QLineEdit>("lineEdit_FileAtom3"), Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(dialog_->isVisible());
    }

    // Escape rejects a QDialog, which hides it and sets its result to Rejected.
    void escapeHidesDialog() {
        showActive();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    }

    // As in main: the event loop ends with 0 when Escape closes the one window.
    void escapeEndsEventLoopWithZero() {
        // A zero timer sends the key once exec is running. The 10-second guard ends the loop with
        // 1, so a dialog that does not close fails the test instead of hanging it. Closing the one
        // visible window ends the loop with 0.
        showActive();
        QTimer::singleShot(0, dialog_.get(),
                           [this] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
        QTimer hangGuard;
        hangGuard.setSingleShot(true);
        connect(&hangGuard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        hangGuard.start(10000);
        QCOMPARE(QApplication::exec(), 0);
    }

    // The form has no layout, so every widget keeps its geometry from the table when the dialog
    // grows. QTRY waits for the window system to apply the new size.
    void resizingMovesNothing() {
        showActive();
        dialog_->resize(1000, 700);
        QTRY_COMPARE(dialog_->size(), QSize(1000, 700));
        for (const WidgetRow& row : kWidgets) {
            QCOMPARE(child(dialog_.get(), row.name)->geometry(), QRect(row.x, row.y, row.width, row.height));
        }
    }
};

// Creates the application and runs every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(DialogFormTest)
#include "dialog_form_test.moc"
