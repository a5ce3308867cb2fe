/*
 * Draws the 256-pixel program icon on a transparent image: two smooth curves built from fixed
 * point lists, then two lines of lettering drawn as filled outlines. The f2 curve is drawn first,
 * so the f1 curve lies over it wherever they cross, and the lettering covers both. Painting
 * happens in a premultiplied format, and the image is converted to plain ARGB once the painter
 * ends.
 */
#include "icon_picture.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <vector>

#include "pinned_fonts.h"

namespace pictures {
namespace {

constexpr int kSide = 256;
const QColor kF1CurveColour(27, 0, 188);
const QColor kF2CurveColour(254, 40, 40);
const QColor kLetteringColour(14, 117, 0);
constexpr double kCurveWidth = 9.0;

// Points as fractions of the icon's width and height.
const std::vector<QPointF> kF1Curve = {
    {-0.02, 0.45}, {0.08, 0.52}, {0.15, 0.75}, {0.20, 0.96}, {0.235, 0.62}, {0.27, 0.30},
    {0.31, 0.44},  {0.36, 0.55}, {0.45, 0.50}, {0.60, 0.46}, {0.80, 0.45},  {1.02, 0.45},
};
const std::vector<QPointF> kF2Curve = {
    {-0.02, 0.96}, {0.30, 0.955}, {0.50, 0.94}, {0.56, 0.86}, {0.60, 0.30}, {0.635, 0.66},
    {0.70, 0.78},  {0.78, 0.76},  {0.85, 0.73}, {0.90, 0.87}, {0.96, 0.95}, {1.02, 0.96},
};

QPointF to_pixels(QPointF fraction) { return {fraction.x() * kSide, fraction.y() * kSide}; }

// A smooth hand-drawn look: a Catmull-Rom spline through the points, as cubic Bezier pieces.
QPainterPath smooth_curve(const std::vector<QPointF>& fractions) {
    std::vector<QPointF> points;
    for (QPointF f : fractions) points.push_back(to_pixels(f));
    QPainterPath path(points.front());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF before = points[i == 0 ? 0 : i - 1];
        const QPointF after = points[std::min(i + 2, points.size() - 1)];
        const QPointF c1 = points[i] + (points[i + 1] - before) / 6.0;
        const QPointF c2 = points[i + 1] - (after - points[i]) / 6.0;
        path.cubicTo(c1, c2, points[i + 1]);
    }
    return path;
}

void draw_curve(QPainter& p, const std::vector<QPointF>& fractions, const QColor& colour) {
    p.setPen(QPen(colour, kCurveWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(smooth_curve(fractions));
}

// Text as a filled outline, scaled so that its ink fills `box` in width and sits on its bottom edge.
void draw_lettering(QPainter& p, const QString& text, const QRectF& box) {
    QPainterPath outline;
    outline.addText(0, 0, pinned_font(Face::kHeavySans, 100), text);
    const QRectF ink = outline.boundingRect();
    // The smaller ratio is used, so the ink fits both the width and the height of `box`; when the
    // height limits the scale, the text is narrower than the box.
    const double scale = std::min(box.width() / ink.width(), box.height() / ink.height());
    QTransform placement;
    // The transforms apply in reverse order: the ink's bottom-left is first moved to the origin,
    // then scaled, and then placed so its right edge meets box.right() and its bottom meets
    // box.bottom().
    placement.translate(box.right() - ink.width() * scale, box.bottom());
    placement.scale(scale, scale);
    placement.translate(-ink.left(), -ink.bottom());
    p.setPen(Qt::NoPen);
    p.setBrush(kLetteringColour);
    p.drawPath(placement.map(outline));
}

}  // namespace

QImage draw_program_icon() {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw_curve(p, kF2Curve, kF2CurveColour);
    draw_curve(p, kF1Curve, kF1CurveColour);
    draw_lettering(p, QStringLiteral("Morvane"), QRectF(4, 6, 248, 60));
    draw_lettering(p, QStringLiteral("f1,f2"), QRectF(96, 150, 154, 88));
    // The painter must end before the image is converted, so that all drawing is in the converted
    // copy.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace pictures
