// The dialog in the fonts the program sets up: the family its geometry was drawn for, the rich texts in
// the same family, bold runs in a bold face, and every caption whole inside its widget.
#include "dialog_fonts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <cstdint>
#include <memory>

#include "app_test_support.h"
#include "morvanev2.h"

using apptest::child;

namespace {

// The font of the first run of a rich text whose text is the given one.
QFont fontOfRun(const QString& html, const QFont& defaultFont, const QString& runText) {
    QTextDocument document;
    document.setDefaultFont(defaultFont);
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text() == runText) return it.fragment().charFormat().font();
        }
    }
    QTest::qFail(qPrintable("no run \"" + runText + "\""), __FILE__, __LINE__);
    return {};
}

// The weight class that the face's own file declares (its OS/2 table), whatever weight was asked for.
int declaredWeight(const QRawFont& face) {
    const QByteArray os2 = face.fontTable("OS/2");
    constexpr int kWeightClassOffset = 4;
    if (os2.size() < kWeightClassOffset + 2) return 0;
    return (std::uint8_t(os2[kWeightClassOffset]) << 8) | std::uint8_t(os2[kWeightClassOffset + 1]);
}

// A caption: the room its widget's style gives it and where, by its alignment, the text lies there,
// both in the widget's coordinates.
struct Caption {
    QString text;
    QRect room;
    QRect textRect;
};

QRect placed(const QWidget* w, Qt::Alignment alignment, QSize size, const QRect& room) {
    return QStyle::alignedRect(w->layoutDirection(), alignment, size, room);
}

Caption labelCaption(const QLabel* label) {
    QRect room =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    QSize size;
    QString plainText = label->text();
    if (Qt::mightBeRichText(label->text())) {
        // As the label lays out a rich text: in its own font, unwrapped, without a document margin.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        size = document.size().toSize();
        plainText = document.toPlainText().replace(u'\n', u' ');
    } else {
        size = QFontMetrics(label->font()).size(0, label->text());
    }
    return {plainText, room, placed(label, label->alignment(), size, room)};
}

Caption checkBoxCaption(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    // The part beside the indicator and its spacing.
    const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    const QSize size = box->fontMetrics().size(Qt::TextShowMnemonic, box->text());
    return {box->text(), room, placed(box, Qt::AlignLeft | Qt::AlignVCenter, size, room)};
}

Caption pushButtonCaption(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    // Inside the bevel, less the margin that the style asks around a button's label.
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button) / 2;
    const QRect room = button->style()
                           ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                           .adjusted(margin, 0, -margin, 0);
    const QSize size = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return {button->text(), room, placed(button, Qt::AlignCenter, size, room)};
}

Caption groupBoxCaption(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // The style sizes the title to its text (in the face it draws it with) and places it on the frame.
    const QRect label =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return {box->title(), box->rect(), label};
}

// Why the caption is not whole, or nothing: it must lie inside its room and under no sibling that the
// form created after its widget (the later one lies on top).
QString misfit(const QWidget* w, const Caption& caption) {
    if (!caption.room.contains(caption.textRect)) {
        return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
            .arg(w->objectName(), caption.text)
            .arg(caption.textRect.width())
            .arg(caption.textRect.height())
            .arg(caption.room.width())
            .arg(caption.room.height());
    }
    const QRect inParent = caption.textRect.translated(w->pos());
    const QObjectList& siblings = w->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
        const auto* above = qobject_cast<const QWidget*>(siblings[i]);
        if (above && above->isVisibleTo(w->parentWidget()) && above->geometry().intersects(inParent)) {
            return QStringLiteral("%1 \"%2\": partly under %3")
                .arg(w->objectName(), caption.text, above->objectName());
        }
    }
    return {};
}

}  // namespace

class DialogFontsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MorvaneV2> dialog_;

private slots:
    void initTestCase() { useDialogFonts(); }

    void init() {
        dialog_ = std::make_unique<MorvaneV2>();
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
    }
    void cleanup() { dialog_.reset(); }

    // The set-up installs Tahoma (fonts-wine on Linux); the narrow fallback is for machines without it.
    void defaultFontIsTahomaAt8pt() {
        const QFontInfo shown(QApplication::font());
        QCOMPARE(shown.family(), QStringLiteral("Tahoma"));
        QCOMPARE(QApplication::font().pointSize(), 8);
    }

    void richTextsShowTheDialogFamily() {
        QCOMPARE(QFontInfo(QFont(QStringLiteral("MS Shell Dlg 2"))).family(),
                 QFontInfo(QApplication::font()).family());
    }

    // A bold run must find a bold face of the family, not a regular one made heavier or another family.
    void boldRunsHaveABoldFace_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("tooltip");
        QTest::addColumn<QString>("run");
        QTest::newRow("about label, version") << "label_15" << false << "Morvane V2.0.2b3 12.01.2011";
        QTest::newRow("volume caption, not") << "label_6" << false << "not";
        QTest::newRow("tooltip, heading")
            << "lineEdit_Filename1" << true << "Input Filename for the Kramers Kronig Transform";
    }

    void boldRunsHaveABoldFace() {
        QFETCH(QString, widget);
        QFETCH(bool, tooltip);
        QFETCH(QString, run);
        QWidget* w = child(dialog_.get(), widget);
        QVERIFY(w);
        const QString html = tooltip ? w->toolTip() : qobject_cast<QLabel*>(w)->text();
        const QFont font = fontOfRun(html, w->font(), run);
        QVERIFY(font.bold());
        const QRawFont face = QRawFont::fromFont(font);
        // Wine's bold Tahoma spells its family in lower case.
        QCOMPARE(face.familyName().toCaseFolded(), QFontInfo(QApplication::font()).family().toCaseFolded());
        QVERIFY2(declaredWeight(face) >= QFont::Bold, qPrintable(face.styleName()));
    }

    void everyCaptionFitsItsWidget() {
        QStringList misfits;
        for (const QWidget* w : dialog_->findChildren<QWidget*>()) {
            QString why;
            if (const auto* label = qobject_cast<const QLabel*>(w)) {
                why = misfit(w, labelCaption(label));
            } else if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
                why = misfit(w, checkBoxCaption(box));
            } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
                why = misfit(w, pushButtonCaption(button));
            } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
                why = misfit(w, groupBoxCaption(group));
            }
            if (!why.isEmpty()) misfits << why;
        }
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(DialogFontsTest)
#include "dialog_fonts_test.moc"
