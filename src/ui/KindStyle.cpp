#include "KindStyle.h"

#include <QHash>

#include <cmath>

namespace {

// The day colours' starting points: the hues the log has always had. They are kept as they are
// wherever they read well enough, and only their lightness moves where they do not.
const QColor dayRed(0xE5, 0x39, 0x35);
const QColor dayGreen(0x2E, 0xA0, 0x43);

// Night vision: reds with little green or blue, so that the eye's red-sensitive cones do nearly all
// the seeing. Each reaches 4.5:1 on black; errors are the brightest and bold, information a step
// brighter than detail.
const QColor nightError(0xFF, 0x40, 0x28);
const QColor nightInfo(0xFF, 0x2A, 0x00);

double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double KindStyle::luminance(const QColor &color)
{
    const QColor c = color.toRgb();
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double KindStyle::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor KindStyle::readableOn(const QColor &color, const QColor &background)
{
    if (contrast(color, background) >= minimumContrast)
        return color;
    // Black and white meet at a luminance of about 0.18: above it, dark text has more room.
    const bool darken = contrast(Qt::black, background) >= contrast(Qt::white, background);
    const QColor hsv = color.toHsv();
    const float hue = hsv.hsvHueF();
    float saturation = hsv.hsvSaturationF();
    float value = hsv.valueF();
    // Darker, the colour keeps its saturation all the way. Lighter, it first gets brighter, and
    // only once at full brightness paler: a red stays as red as the background allows. Steps of
    // half a percent: the first colour that reads is the closest to the one asked for.
    QColor best = color;
    for (;;) {
        if (darken && value > 0.0f)
            value = std::max(0.0f, value - 0.005f);
        else if (!darken && value < 1.0f)
            value = std::min(1.0f, value + 0.005f);
        else if (!darken && saturation > 0.0f)
            saturation = std::max(0.0f, saturation - 0.005f);
        else
            return best;  // as far as it goes: black or white
        best = QColor::fromHsvF(hue, saturation, value).toRgb();
        if (contrast(best, background) >= targetContrast)
            return best;
    }
}

KindStyle KindStyle::of(MessageType type, const QPalette &palette, QPalette::ColorRole background, bool nightVision)
{
    const QPalette::ColorRole textRole = background == QPalette::Base ? QPalette::Text : QPalette::WindowText;
    if (nightVision) {
        switch (type) {
        case MessageType::error: return {nightError, true};
        case MessageType::info: return {nightInfo, false};
        case MessageType::verbose: break;
        }
        return {palette.color(textRole), false};
    }
    if (type == MessageType::verbose)
        return {palette.color(textRole), false};
    // Painting asks for every row: the search runs once per background and kind.
    static QHash<std::pair<QRgb, int>, QColor> cache;
    const QColor ground = palette.color(background);
    const std::pair<QRgb, int> key{ground.rgb(), int(rawValue(type))};
    auto found = cache.constFind(key);
    if (found == cache.constEnd()) {
        if (cache.size() > 64)
            cache.clear();  // a desktop that keeps changing its palette: bounded all the same
        found = cache.insert(key, readableOn(type == MessageType::error ? dayRed : dayGreen, ground));
    }
    return {*found, false};
}
