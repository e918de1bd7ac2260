#pragma once

#include "ToolbarButton.h"

#include <QToolBar>

class Logger;

// The eight commands on the log: three filters, speech and bell switches, marker, save, clear.
// Each toggle shows the current value of its setting, also when it changes elsewhere.
class LogToolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit LogToolbar(Logger &logger, QWidget *parent = nullptr);

    QList<ToolbarButton *> buttons() const { return m_buttons; }

private:
    ToolbarButton *addButton(const QString &label, const QString &systemImage, const QKeySequence &shortcut,
                             ToolbarButton::Kind kind, bool state, std::function<void()> action);

    Logger &m_logger;
    QList<ToolbarButton *> m_buttons;
};
