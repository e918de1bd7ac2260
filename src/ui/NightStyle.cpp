#include "NightStyle.h"

#include <QPainter>
#include <QStyleOption>

namespace {

// Draws into an image the size of `area`, then keeps of each pixel its brightest channel, as red.
// Styles draw their parts through each other: only the outermost call goes through an image.
template<typename Draw>
void drawInRed(QPainter *painter, const QRect &area, Draw &&draw)
{
    thread_local int depth = 0;
    if (depth > 0 || area.isEmpty()) {
        draw(painter);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QImage image((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        ++depth;
        QPainter inner(&image);
        inner.setRenderHints(painter->renderHints());
        inner.setFont(painter->font());
        inner.setPen(painter->pen());
        inner.setBrush(painter->brush());
        inner.translate(-area.topLeft());
        draw(&inner);
        --depth;
    }
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Premultiplied: the brightest channel never exceeds alpha, so the pixel stays valid.
            line[x] = qRgba(std::max({qRed(p), qGreen(p), qBlue(p)}), 0, 0, qAlpha(p));
        }
    }
    painter->drawImage(area.topLeft(), image);
}

} // namespace

void NightStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    drawInRed(painter, option->rect, [&](QPainter *p) { QProxyStyle::drawPrimitive(element, option, p, widget); });
}

void NightStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    drawInRed(painter, option->rect, [&](QPainter *p) { QProxyStyle::drawControl(element, option, p, widget); });
}

void NightStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                    const QWidget *widget) const
{
    drawInRed(painter, option->rect, [&](QPainter *p) { QProxyStyle::drawComplexControl(control, option, p, widget); });
}
