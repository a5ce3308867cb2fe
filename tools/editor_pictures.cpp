#include "editor_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include "pinned_fonts.h"

namespace pictures {
namespace {

const QColor kTabBarColour(240, 240, 240);
const QColor kMarginColour(228, 228, 228);
const QColor kLineNumberColour(128, 128, 128);
const QColor kCurrentLineColour(232, 232, 255);
const QColor kWhiteSpaceColour(255, 150, 40);
const QColor kActiveTabStripeColour(250, 170, 60);
const QColor kTabEdgeColour(180, 180, 180);
const QColor kFloppyColour(40, 90, 200);

constexpr int kCellWidth = 8;  // one monospaced character cell
constexpr int kLineHeight = 18;
constexpr int kTextPixelSize = 13;
constexpr int kTabStopCells = 4;
constexpr int kMarginWidth = 28;
constexpr int kTextIndent = 4;  // between the margin and the first character cell
constexpr int kTabBarHeight = 25;

struct EditorLayout {
    QRect area;             // margin and text area together
    int first_line_top;     // y of line 1's top edge
    bool show_white_space;  // tabs as arrows, spaces as dots, line ends as CR and LF boxes
    int cursor_column;      // on line 1
};

// Tabs jump to the next multiple of 4: columns 0 to 3 go to 4, and column 4 goes to 8, so a tab at
// a stop still moves a full 4 cells.
int next_tab_stop(int column) { return (column / kTabStopCells + 1) * kTabStopCells; }

int cell_left(const EditorLayout& layout, int column) {
    // For example area.left() = 10 and column 2 give 10 + 28 + 4 + 16 = 58.
    return layout.area.left() + kMarginWidth + kTextIndent + column * kCellWidth;
}

int line_top(const EditorLayout& layout, int line) { return layout.first_line_top + line * kLineHeight; }

int baseline(const EditorLayout& layout, int line) { return line_top(layout, line) + 13; }

void draw_tab_arrow(QPainter& p, int left, int right, int middle) {
    p.setPen(QPen(kWhiteSpaceColour, 1));
    // A shaft from just inside the first cell to 2 pixels before the tab stop, with two 3-pixel
    // strokes forming the head.
    p.drawLine(left + 1, middle, right - 2, middle);
    p.drawLine(right - 2, middle, right - 5, middle - 3);
    p.drawLine(right - 2, middle, right - 5, middle + 3);
}

void draw_space_dot(QPainter& p, int left, int middle) {
    // A 2 by 2 square in the middle of the cell.
    p.fillRect(left + kCellWidth / 2 - 1, middle - 1, 2, 2, kWhiteSpaceColour);
}

// A white-on-black box with rounded corners as the editor shows a control character; returns its width.
int draw_control_box(QPainter& p, int left, int top, const QString& name) {
    const QFont font = pinned_font(Face::kInterface, 9);
    // The box is the label's width plus 4 pixels of padding and sits 3 pixels inside the line's
    // top and bottom, so consecutive lines' boxes do not touch.
    const int width = QFontMetrics(font).horizontalAdvance(name) + 4;
    const QRect box(left, top + 3, width, kLineHeight - 6);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    p.fillPath(outline, Qt::black);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, name);
    return width;
}

void draw_text_line(QPainter& p, const EditorLayout& layout, int line, const QString& text) {
    const int middle = line_top(layout, line) + kLineHeight / 2;
    p.setFont(pinned_font(Face::kMonospace, kTextPixelSize));
    int column = 0;
    // Each non-tab character takes one cell and is drawn on its own at its cell's position. For
    // "#26\tx", the tab at column 3 goes to stop 4, so 'x' lands in column 4.
    for (const QChar c : text) {
        if (c == u'\t') {
            const int stop = next_tab_stop(column);
            if (layout.show_white_space)
                draw_tab_arrow(p, cell_left(layout, column), cell_left(layout, stop), middle);
            column = stop;
            continue;
        }
        if (c == u' ') {
            if (layout.show_white_space) draw_space_dot(p, cell_left(layout, column), middle);
        } else {
            p.setPen(Qt::black);
            p.drawText(QPoint(cell_left(layout, column), baseline(layout, line)), QString(c));
        }
        ++column;
    }
    // With white space shown, every line, including the last, gets a CR box and then an LF box, 2
    // pixels after its last cell and 1 pixel apart.
    if (layout.show_white_space) {
        int left = cell_left(layout, column) + 2;
        left += draw_control_box(p, left, line_top(layout, line), QStringLiteral("CR")) + 1;
        draw_control_box(p, left, line_top(layout, line), QStringLiteral("LF"));
    }
}

void draw_editor(QPainter& p, const EditorLayout& layout, const QStringList& lines) {
    const QRect& area = layout.area;
    p.fillRect(area, Qt::white);
    p.fillRect(QRect(area.left(), area.top(), kMarginWidth, area.height()), kMarginColour);
    const int text_left = area.left() + kMarginWidth;
    p.fillRect(QRect(text_left, line_top(layout, 0), area.right() - text_left + 1, kLineHeight),
               kCurrentLineColour);

    p.setFont(pinned_font(Face::kInterface, 11));
    p.setPen(kLineNumberColour);
    for (int i = 0; i < lines.size(); ++i) {
        // The number is right-aligned in a box 5 pixels narrower than the margin, which keeps a
        // gap before the text.
        const QRect number_box(area.left(), line_top(layout, i), kMarginWidth - 5, kLineHeight);
        p.drawText(number_box, Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
    }
    // The text is drawn after all line numbers because draw_text_line switches the painter's font
    // and pen.
    for (int i = 0; i < lines.size(); ++i) draw_text_line(p, layout, i, lines[i]);

    const int cursor_x = cell_left(layout, layout.cursor_column);
    p.fillRect(cursor_x, line_top(layout, 0) + 1, 1, kLineHeight - 2, Qt::black);
}

// A small blue floppy disk: the editor's mark of a saved document.
void draw_floppy_icon(QPainter& p, QPoint top_left) {
    const QRect disk(top_left, QSize(14, 14));
    QPainterPath body;
    body.moveTo(disk.left(), disk.top());
    // The top-right corner is cut by a 3-pixel diagonal. right() and bottom() are one pixel inside
    // the 14-pixel square, hence the + 1 to reach its outer edge.
    body.lineTo(disk.right() - 2, disk.top());
    body.lineTo(disk.right() + 1, disk.top() + 3);
    body.lineTo(disk.right() + 1, disk.bottom() + 1);
    body.lineTo(disk.left(), disk.bottom() + 1);
    body.closeSubpath();
    p.fillPath(body, kFloppyColour);
    p.fillRect(disk.left() + 3, disk.top(), 7, 5, QColor(210, 220, 235));  // shutter
    p.fillRect(disk.left() + 7, disk.top() + 1, 2, 3, kFloppyColour.darker(160));
    p.fillRect(disk.left() + 2, disk.top() + 8, 10, 6, Qt::white);  // label
}

void draw_tab_bar(QPainter& p, const QRect& bar, const QString& label) {
    p.fillRect(bar, kTabBarColour);
    const QFont font = pinned_font(Face::kInterface, 11);
    const int label_width = QFontMetrics(font).horizontalAdvance(label);
    // Tab width = 6 pixels of padding + 14 for the disk icon + a 5-pixel gap + the label + 10
    // pixels; the label is drawn at the same 25-pixel offset below.
    const QRect tab(bar.left() + 2, bar.top() + 2, 6 + 14 + 5 + label_width + 10, bar.height() - 2);
    p.fillRect(tab, Qt::white);
    p.setPen(kTabEdgeColour);
    p.drawLine(tab.topLeft(), tab.bottomLeft());
    p.drawLine(tab.topRight(), tab.bottomRight());
    p.fillRect(tab.left(), tab.top(), tab.width(), 3, kActiveTabStripeColour);
    draw_floppy_icon(p, QPoint(tab.left() + 6, tab.top() + 6));
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(tab.left() + 6 + 14 + 5, tab.top() + 3, label_width + 10, tab.height() - 3),
               Qt::AlignLeft | Qt::AlignVCenter, label);
}

QImage blank_picture(QSize size) {
    // RGB32 has no alpha channel, so the picture is fully opaque and starts white.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

}  // namespace

QImage draw_transform_output_example() {
    const QStringList lines = {
        QStringLiteral("#KK of .\\Chantler\\Fe.cff -> Fe aus Chantler"),
        QStringLiteral("#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)"),
        QStringLiteral("#26\t55.847\t7.86\t-0.0678"),
        QStringLiteral("#E(eV)\tf1\tf2"),
        QStringLiteral("10\t25.9322\t1.31895"),
        QStringLiteral("10.1\t2.83617\t1.33417"),
        QStringLiteral("10.2\t3.15419\t1.3494"),
        QStringLiteral("10.3\t3.31496\t1.36462"),
        QStringLiteral("10.4\t3.42294\t1.37985"),
    };
    constexpr int kBorder = 10;
    QImage image = blank_picture(QSize(466, 212));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect inner = image.rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    draw_tab_bar(p, QRect(inner.left(), inner.top(), inner.width(), kTabBarHeight),
                 QStringLiteral("Fe_test.cff"));
    const QRect editor(inner.left(), inner.top() + kTabBarHeight, inner.width(),
                       inner.height() - kTabBarHeight);
    const EditorLayout layout{editor, editor.top() + 3, true, int(lines.front().size())};
    draw_editor(p, layout, lines);
    return image;
}

QImage draw_element_table_example() {
    const QStringList lines = {
        QStringLiteral("#Cu aus Chantler"),
        QStringLiteral("#Z\tA(g/mol)\trho(g/cm3)\tfrel(e/atom)"),
        QStringLiteral("#\t29\t63.546\t8.94\t-0.0876"),
        QStringLiteral("# E(eV)\tf1\tf2"),
        QStringLiteral("10\t5.06979\t2.06516"),
        QStringLiteral("10.1\t5.0764\t2.08083"),
        QStringLiteral("10.2\t5.08301\t2.09651"),
        QStringLiteral("10.3\t5.08962\t2.11218"),
    };
    QImage image = blank_picture(QSize(380, 144));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const EditorLayout layout{image.rect(), 0, false, 0};
    draw_editor(p, layout, lines);
    return image;
}

}  // namespace pictures
