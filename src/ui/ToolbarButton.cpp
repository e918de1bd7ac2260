#include "ToolbarButton.h"

#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>

ToolbarButton::ToolbarButton(QString label, QString systemImage, Kind kind, bool state, std::function<void()> action,
                             QWidget *parent)
    : QToolButton(parent), m_label(std::move(label)), m_systemImage(std::move(systemImage)), m_state(state)
{
    setAccessibleName(m_label);
    // Checkable, a toggle is drawn pressed in while on, and tells assistive tools its state.
    setCheckable(kind == Kind::toggle);
    setChecked(isCheckable() && state);
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setIconSize(QSize(symbolSize, symbolSize));
    setFixedSize(symbolSize + 8, symbolSize + 8);
    // The whole square is the target, not only the symbol's strokes: QToolButton's hit area is
    // its rectangle already.
    connect(this, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    refreshIcon();
    refreshToolTip();
}

void ToolbarButton::setState(bool state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (isCheckable())
        setChecked(state);
    refreshIcon();
    refreshToolTip();
}

void ToolbarButton::setShortcutText(const QString &text)
{
    m_shortcutText = text;
    refreshToolTip();
}

void ToolbarButton::refreshToolTip()
{
    QString tip = m_label;
    if (!m_shortcutText.isEmpty())
        tip += QStringLiteral(" (") + m_shortcutText + u')';
    if (isCheckable())
        tip += m_state ? tr(" — on") : tr(" — off");
    setToolTip(tip);
}

QColor ToolbarButton::tint() const
{
    // Qt 6.4 has no accent role; Highlight is the palette's accent on every desktop style.
    if (m_state)
        return palette().color(QPalette::Highlight);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    return secondary;
}

QPixmap ToolbarButton::tintedSymbol(const QString &systemImage, const QColor &color, qreal dpr)
{
    const int side = int(std::ceil(symbolSize * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer(QStringLiteral(":/icons/%1.svg").arg(systemImage)).render(&painter);
    // Keep the symbol's shape, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

void ToolbarButton::refreshIcon()
{
    setIcon(QIcon(tintedSymbol(m_systemImage, tint(), devicePixelRatioF())));
}

void ToolbarButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcon();
}
