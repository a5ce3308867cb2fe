/*
 * Typesets the two conversion formulas as images using a small TeX-like box model. Leaf builders
 * turn text into glyph boxes whose ascent and descent are measured from the ink. Combinators (row,
 * scripts, fraction and the two sum signs) place child boxes by appending shifted copies of their
 * pieces, all relative to a baseline origin. Each formula function rebuilds the whole tree for one
 * pixel size, so draw_fitted can try sizes downward until the result fits. paint then walks the
 * flat list of pieces once, drawing text and pixel-rounded bars.
 */
#include "formula_pictures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "pinned_fonts.h"

namespace pictures {
namespace {

// A minimal box model in the manner of TeX: every box has a width and extends above (ascent) and
// below (descent) its baseline; pieces are placed relative to the box's baseline at its left edge.
struct GlyphRun {
    QFont font;
    QString text;
    // Baseline-left point of the text, relative to the enclosing box's origin; negative y lies
    // above the baseline.
    QPointF at;
};
// A filled rectangle in the same box-relative coordinates, used for the fraction bars.
struct Rule {
    QRectF rect;
};
using Piece = std::variant<GlyphRun, Rule>;

// Width is the advance width, while ascent and descent come from ink; pieces are kept flat, so
// each level of nesting copies its children's pieces.
struct Box {
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    std::vector<Piece> pieces;
};

constexpr double kScriptScale = 0.7;
constexpr double kBigOperatorScale = 1.55;

void append_shifted(Box& into, const Box& from, QPointF shift) {
    // Each piece is taken by value, so `from` stays unchanged and the shifted copy is moved into
    // `into`.
    for (Piece piece : from.pieces) {
        std::visit(
            [&](auto& p) {
                if constexpr (std::is_same_v<std::decay_t<decltype(p)>, GlyphRun>)
                    p.at += shift;
                else
                    p.rect.translate(shift);
            },
            piece);
        into.pieces.push_back(std::move(piece));
    }
}

// Script sizes never drop below 6 px, so a second level still shows: 20 gives 14, 14 gives 10, and
// 7 gives 6 rather than 5.
int script_size(int size) { return std::max(6, int(std::lround(size * kScriptScale))); }

// Height of the fraction bars and the centre of operators above the baseline.
double math_axis(int size) {
    const QFontMetricsF metrics(pinned_font(Face::kSerifRoman, size));
    // The ink centre of "+" is negated because Qt's y grows downward, so the result is a positive
    // height above the baseline.
    return -metrics.tightBoundingRect(QStringLiteral("+")).center().y();
}

Box glyphs(Face face, int size, const QString& text) {
    const QFont font = pinned_font(face, size);
    const QFontMetricsF metrics(font);
    const QRectF ink = metrics.tightBoundingRect(text);
    Box box;
    // Advance width includes side bearings, so the ink of an italic letter may stick out past the
    // box.
    box.width = metrics.horizontalAdvance(text);
    // Both measures are clamped at zero, so ink lying wholly above the baseline gives descent 0
    // rather than a negative value.
    box.ascent = std::max(0.0, -ink.top());
    box.descent = std::max(0.0, ink.bottom());
    box.pieces.push_back(GlyphRun{font, text, {}});
    return box;
}

Box row(const std::vector<Box>& parts) {
    Box box;
    for (const Box& part : parts) {
        // Each part starts where the previous parts end; an empty list yields a zero-sized box.
        append_shifted(box, part, {box.width, 0.0});
        box.width += part.width;
        box.ascent = std::max(box.ascent, part.ascent);
        box.descent = std::max(box.descent, part.descent);
    }
    return box;
}

Box space(double width) { return Box{width, 0.0, 0.0, {}}; }

bool is_letter(QChar c) { return c.isLetter(); }

// Letters in the italic face, digits and punctuation upright, as mathematics is set.
Box math(const QString& text, int size) {
    std::vector<Box> runs;
    qsizetype start = 0;
    // Splits the text into maximal runs of letters and non-letters, so "1e6" becomes three runs
    // with only the e italic, "1,2" becomes one roman run, and "Cmpd" one italic run.
    while (start < text.size()) {
        const bool letters = is_letter(text[start]);
        qsizetype end = start;
        while (end < text.size() && is_letter(text[end]) == letters) ++end;
        runs.push_back(
            glyphs(letters ? Face::kSerifItalic : Face::kSerifRoman, size, text.mid(start, end - start)));
        start = end;
    }
    return row(runs);
}

// Scripts after a base set at `size`; an italic base leans right, so its exponent moves out a little.
Box scripts(const Box& base, int size, const std::optional<Box>& sub, const std::optional<Box>& sup,
            bool italic_base = true) {
    Box box = base;
    double end = base.width;
    if (sup) {
        // The exponent rises at least 0.4 size, or higher so its baseline sits 0.25 size below the
        // base's top; for size 20 and base ascent 14 the rise is max(8, 9) = 9.
        const double rise = std::max(0.40 * size, base.ascent - 0.25 * size);
        const double x = base.width + (italic_base ? 0.06 * size : 0.02 * size);
        append_shifted(box, *sup, {x, -rise});
        box.ascent = std::max(box.ascent, rise + sup->ascent);
        box.descent = std::max(box.descent, sup->descent - rise);
        end = std::max(end, x + sup->width);
    }
    if (sub) {
        // The subscript drops at least 0.18 size, or further to clear the base's descent by 0.05
        // size; an italic base pulls the subscript 0.02 size back to the left.
        const double drop = std::max(0.18 * size, base.descent + 0.05 * size);
        const double x = base.width - (italic_base ? 0.02 * size : 0.0);
        append_shifted(box, *sub, {x, drop});
        box.descent = std::max(box.descent, drop + sub->descent);
        box.ascent = std::max(box.ascent, sub->ascent - drop);
        end = std::max(end, x + sub->width);
    }
    // A little space always follows the scripts, even when there are none, so the width becomes
    // base width plus 0.04 size.
    box.width = end + 0.04 * size;
    return box;
}

Box subscripted(const QString& base, const QString& sub, int size) {
    return scripts(math(base, size), size, math(sub, script_size(size)), std::nullopt);
}

Box squared(const QString& base, int size) {
    return scripts(math(base, size), size, std::nullopt, math(QStringLiteral("2"), script_size(size)));
}

Box fraction(const Box& numerator, const Box& denominator, int size) {
    const double axis = math_axis(size);
    // Bar thickness is size/22 rounded, with a minimum of 1 px: 20 px gives 1 and 44 px gives 2.
    const double thickness = std::max(1.0, std::round(size / 22.0));
    const double gap = 0.14 * size;
    const double overhang = 0.12 * size;
    const double width = std::max(numerator.width, denominator.width) + 2 * overhang;
    // The bar is centred on the math axis, and its top lies above the baseline, so the value is
    // negative.
    const double bar_top = -(axis + thickness / 2);
    // Numerator and denominator clear the bar by `gap`: the numerator's descent sits above the
    // bar, and the denominator's ascent sits below the bar's bottom edge.
    const double numerator_baseline = bar_top - gap - numerator.descent;
    const double denominator_baseline = bar_top + thickness + gap + denominator.ascent;

    Box box;
    box.width = width;
    append_shifted(box, numerator, {(width - numerator.width) / 2, numerator_baseline});
    append_shifted(box, denominator, {(width - denominator.width) / 2, denominator_baseline});
    box.pieces.push_back(Rule{QRectF(0.0, bar_top, width, thickness)});
    // The numerator's baseline is negative, so subtracting it adds its height above the box
    // baseline.
    box.ascent = numerator.ascent - numerator_baseline;
    box.descent = denominator_baseline + denominator.descent;
    // The fraction is padded by 0.08 size on each side, so it does not touch its neighbours.
    return row({space(0.08 * size), box, space(0.08 * size)});
}

Box centred_dot(int size) {
    const Box dot = glyphs(Face::kSerifRoman, size, QStringLiteral("\u00B7"));
    return row({space(0.12 * size), dot, space(0.12 * size)});
}

const QString kSigma = QStringLiteral("\u03A3");

// The summation sign as it stands inside a fraction: text size, its index as a subscript.
Box inline_sum(int size) {
    // The sigma is upright, so the subscript is not tucked back under it.
    return scripts(glyphs(Face::kSerifRoman, size, kSigma), size,
                   math(QStringLiteral("i"), script_size(size)), std::nullopt, false);
}

// The large summation sign centred on the axis, its index set below it.
Box large_sum(int size) {
    const int sign_size = int(std::lround(size * kBigOperatorScale));
    Box sign = glyphs(Face::kSerifRoman, sign_size, kSigma);
    // The lift moves the sign's ink centre, which lies (descent − ascent)/2 from its own baseline,
    // onto the math axis of the base size.
    const double lift = math_axis(size) - (sign.ascent - sign.descent) / 2;
    const Box index = math(QStringLiteral("i"), script_size(size));
    // The sign's bottom, after the lift, lies at descent − lift; the index's ink top sits 0.12
    // size below that.
    const double index_baseline = sign.descent - lift + 0.12 * size + index.ascent;
    const double width = std::max(sign.width, index.width);

    Box box;
    box.width = width;
    append_shifted(box, sign, {(width - sign.width) / 2, -lift});
    append_shifted(box, index, {(width - index.width) / 2, index_baseline});
    box.ascent = sign.ascent + lift;
    box.descent = index_baseline + index.descent;
    return row({space(0.1 * size), box, space(0.12 * size)});
}

// f with the subscript "1,2", which carries the atom index i as a further, lower subscript.
Box scattering_factor(int size) {
    // The nesting takes two script steps: "1,2" at script size and its i one step smaller, so 20
    // px gives 14 px and then 10 px.
    const int first = script_size(size);
    const Box one_two = scripts(math(QStringLiteral("1,2"), first), first,
                                math(QStringLiteral("i"), script_size(first)), std::nullopt, false);
    return scripts(math(QStringLiteral("f"), size), size, one_two, std::nullopt);
}

Box atom_sum(int size) {
    // The italic f reaches back under the index of n: keep them apart.
    return row({large_sum(size), subscripted(QStringLiteral("n"), QStringLiteral("i"), size),
                space(0.14 * size), scattering_factor(size)});
}

// r_e c^2 h^2 over 2 pi e^2, then times 1/E^2: the factor both conversions share.
Box common_factor(int size) {
    const Box numerator =
        row({subscripted(QStringLiteral("r"), QStringLiteral("e"), size), space(0.05 * size),
             squared(QStringLiteral("c"), size), space(0.05 * size), squared(QStringLiteral("h"), size)});
    const Box denominator = row({math(QStringLiteral("2"), size), math(QStringLiteral("\u03C0"), size),
                                 squared(QStringLiteral("e"), size)});
    const Box inverse_energy =
        fraction(math(QStringLiteral("1"), size), squared(QStringLiteral("E"), size), size);
    return row({fraction(numerator, denominator, size), centred_dot(size), inverse_energy});
}

Box density_formula(int size) {
    const Box numerator = row({subscripted(QStringLiteral("\u03C1"), QStringLiteral("Cmpd"), size),
                               centred_dot(size), math(QStringLiteral("1e6"), size), centred_dot(size),
                               subscripted(QStringLiteral("N"), QStringLiteral("A"), size)});
    const Box denominator =
        row({inline_sum(size), subscripted(QStringLiteral("n"), QStringLiteral("i"), size),
             space(0.05 * size), subscripted(QStringLiteral("A"), QStringLiteral("i"), size)});
    // The density version multiplies the factor by a fraction of density over summed atomic
    // masses, then appends the atom sum.
    return row(
        {common_factor(size), centred_dot(size), fraction(numerator, denominator, size), atom_sum(size)});
}

Box volume_formula(int size) {
    // The volume version replaces the density fraction with 1e27 over V_unity.
    const Box per_volume = fraction(math(QStringLiteral("1e27"), size),
                                    subscripted(QStringLiteral("V"), QStringLiteral("unity"), size), size);
    return row({common_factor(size), centred_dot(size), per_volume, atom_sum(size)});
}

// `origin` is the baseline-left point of the outer box in image pixels.
void paint(QPainter& p, const Box& box, QPointF origin) {
    for (const Piece& piece : box.pieces) {
        if (const auto* run = std::get_if<GlyphRun>(&piece)) {
            p.setFont(run->font);
            p.drawText(run->at + origin, run->text);
        } else {
            const QRectF r = std::get<Rule>(piece).rect.translated(origin);
            // Whole pixels keep the fraction bars sharp.
            p.fillRect(QRectF(std::round(r.left()), std::round(r.top()), std::round(r.width()),
                              std::max(1.0, std::round(r.height()))),
                       Qt::black);
        }
    }
}

// The formula centred at the largest size that leaves at least the given white border beside and
// above/below it.
template <typename Formula>
QImage draw_fitted(QSize picture, Formula formula) {
    constexpr int kSideBorder = 30;
    constexpr int kTopBorder = 20;
    int size = 60;
    Box box = formula(size);
    while (size > 8 && (box.width > picture.width() - 2 * kSideBorder ||
                        box.ascent + box.descent > picture.height() - 2 * kTopBorder)) {
        box = formula(--size);
    }
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    // The box's top lies (height − total)/2 from the image top, and the baseline lies its ascent
    // lower; for height 133, ascent 50 and descent 40 that is 21.5 + 50 = 71.5, rounded to 72.
    const QPointF origin(std::round((picture.width() - box.width) / 2),
                         std::round((picture.height() - box.ascent - box.descent) / 2 + box.ascent));
    paint(p, box, origin);
    return image;
}

}  // namespace

QImage draw_density_formula() { return draw_fitted(QSize(482, 133), density_formula); }

QImage draw_volume_formula() { return draw_fitted(QSize(415, 121), volume_formula); }

}  // namespace pictures
