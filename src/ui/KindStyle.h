#pragma once

#include "core/MessageType.h"

#include <QColor>
#include <QPalette>

// How the window draws one kind of log entry: its colour and weight, worked out for the palette
// in use. By day errors are red and information green, each made light or dark enough to read at
// least 4.5:1 against the background (WCAG's minimum for text), whatever the desktop's palette;
// detail takes the palette's own text colour. In night vision every kind is red on black, told
// apart by brightness, and errors also by weight.
struct KindStyle {
    QColor color;
    bool bold = false;

    // The style of `type` on the palette's `background` role (Base for the log's rows and the status
    // line, which sits on the same ground); detail takes the matching text role.
    static KindStyle of(MessageType type, const QPalette &palette, QPalette::ColorRole background, bool nightVision);

    // The least contrast any kind is drawn with, against its background.
    static constexpr double minimumContrast = 4.5;
    // What a colour that needs moving is moved to: a hair above the minimum, so that a checker
    // that rounds its sums otherwise still finds 4.5.
    static constexpr double targetContrast = 4.6;

    // WCAG 2 relative luminance (0 for black, 1 for white) and contrast ratio (1 to 21).
    static double luminance(const QColor &color);
    static double contrast(const QColor &a, const QColor &b);
    // `color` itself when it reaches the minimum contrast against `background`; otherwise, with
    // its hue kept, made darker on a light background and lighter on a dark one until it reaches
    // the target (or as close as its hue can get).
    static QColor readableOn(const QColor &color, const QColor &background);
};
