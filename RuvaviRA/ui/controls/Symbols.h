#pragma once

#include <array>
#include <string_view>

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace virodo {

// The symbols the windows show beside or in place of text.
enum class Symbol {
    grid,            // a two-by-two grid of squares
    downArrowCircle, // an arrow pointing down in a circle
    sparkles,
    chevronRight,
    clockwiseArrow,
    checkCircle,     // notice: success
    infoCircle,      // notice: information
    warningTriangle, // notice: error
    cross,
    folder,
    gear,
    server,
    errorCircle, // an exclamation mark in a filled circle
    checkmark,
    seal, // a check mark in a scalloped seal
    ellipsis,
    arrowOutOfSquare, // an arrow leaving a square up and to the right
};

// No icon theme exists on a bare machine, so every symbol is drawn here as one filled outline: any brush
// tints it (a colour, a gradient), and it stays sharp at any size and pixel ratio. Outlines are built once
// and shared; they are read-only afterwards, so any thread may draw them.
struct Symbols {
    // Every outline lies within a square of this side, with the origin at its top left.
    static constexpr double designSize = 20;

    static constexpr std::array all = {
        Symbol::grid,
        Symbol::downArrowCircle,
        Symbol::sparkles,
        Symbol::chevronRight,
        Symbol::clockwiseArrow,
        Symbol::checkCircle,
        Symbol::infoCircle,
        Symbol::warningTriangle,
        Symbol::cross,
        Symbol::folder,
        Symbol::gear,
        Symbol::server,
        Symbol::errorCircle,
        Symbol::checkmark,
        Symbol::seal,
        Symbol::ellipsis,
        Symbol::arrowOutOfSquare,
    };

    // A short lowerCamelCase name, for object names and test output.
    static std::string_view name(Symbol symbol);

    // The outline in the design square; no part of it overlaps another.
    static const QPainterPath& path(Symbol symbol);

    // Fills the symbol scaled to the largest square that fits in `rect`, centred in it.
    static void paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QBrush& brush);

    // The symbol as an icon in `color`, drawn afresh at whatever size and pixel ratio it is asked for;
    // the disabled mode draws it at 40 % opacity.
    static QIcon icon(Symbol symbol, const QColor& color);
};

} // namespace virodo
