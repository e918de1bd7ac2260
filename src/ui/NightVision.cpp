#include "NightVision.h"

#include <QAction>

NightVision::NightVision(QObject *parent)
    : QObject(parent)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"))
    , m_action(new QAction(tr("Night vision"), this))
{
    m_action->setCheckable(true);
    m_action->setChecked(isOn());
    // Not plain Ctrl+N: that is "new" in most programs, and switching the white back on by a slip
    // of the hand is what night vision must not allow. None of the window's other shortcuts uses
    // Shift.
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    m_action->setShortcutContext(Qt::WindowShortcut);
    connect(m_action, &QAction::triggered, this, &NightVision::setOn);
}

bool NightVision::isOn() const
{
    return m_settings.value(QLatin1String(settingKey), false).toBool();
}

void NightVision::setOn(bool on)
{
    m_action->setChecked(on);
    if (on == isOn())
        return;
    m_settings.setValue(QLatin1String(settingKey), on);
    m_settings.sync();
    emit toggled(on);
}

QPalette NightVision::palette()
{
    // Text reaches 4.5:1 on black only from a red of about 235 up; everything that is not text
    // (frames, the scroll bar, the selection) stays far darker.
    const QColor black(0x00, 0x00, 0x00);
    const QColor text(0xEC, 0x00, 0x00);
    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor ink = disabled ? QColor(0x80, 0x00, 0x00) : text;
        p.setColor(group, QPalette::Window, black);
        p.setColor(group, QPalette::Base, black);
        p.setColor(group, QPalette::AlternateBase, QColor(0x0C, 0x00, 0x00));
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, QColor(0xFF, 0x38, 0x1E));
        p.setColor(group, QPalette::PlaceholderText, QColor(0x80, 0x00, 0x00));
        p.setColor(group, QPalette::Button, QColor(0x2A, 0x00, 0x00));
        p.setColor(group, QPalette::Light, QColor(0x5C, 0x00, 0x00));
        p.setColor(group, QPalette::Midlight, QColor(0x44, 0x00, 0x00));
        p.setColor(group, QPalette::Mid, QColor(0x38, 0x00, 0x00));
        p.setColor(group, QPalette::Dark, QColor(0x24, 0x00, 0x00));
        p.setColor(group, QPalette::Shadow, black);
        // A selected row: bright red on a dark red ground, 4.6:1.
        p.setColor(group, QPalette::Highlight, QColor(0x40, 0x00, 0x00));
        p.setColor(group, QPalette::HighlightedText, QColor(0xFF, 0x2A, 0x1A));
        p.setColor(group, QPalette::ToolTipBase, black);
        p.setColor(group, QPalette::ToolTipText, ink);
        p.setColor(group, QPalette::Link, ink);
        p.setColor(group, QPalette::LinkVisited, ink);
    }
    return p;
}

QPalette NightVision::toolbarPalette()
{
    QPalette p = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::Highlight, QColor(0xFF, 0x2A, 0x1A));
    return p;
}
