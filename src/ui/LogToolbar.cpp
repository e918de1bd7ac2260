/*
 * Builds the log's toolbar from a table of setting toggles followed by three plain commands, each
 * button paired with a window-wide shortcut action that clicks it. Toggle buttons start from the
 * logger's current setting and are kept in step afterwards through the logger's settingChanged
 * signal, looked up by setting.
 */
#include "LogToolbar.h"

#include "ToolbarButton.h"
#include "logging/Logger.h"

#include <QAction>

LogToolbar::LogToolbar(Logger &logger, QWidget *parent)
    : QToolBar(tr("Log"), parent), m_logger(logger)
{
    setObjectName(QStringLiteral("logToolbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(ToolbarButton::symbolSize, ToolbarButton::symbolSize));

    using S = Logger::Setting;
    // One row of the toggle table; `reloads` marks the filters, whose change must refill the log.
    struct Toggle {
        S setting;
        const char *label;
        const char *image;
        QKeySequence shortcut;
        bool reloads;
    };
    const Toggle toggles[] = {
        {S::showError, "Show error messages", "exclamationmark.bubble", QKeySequence(Qt::CTRL | Qt::Key_1), true},
        {S::showInfo, "Show information messages", "info.bubble", QKeySequence(Qt::CTRL | Qt::Key_2), true},
        {S::showVerbose, "Show more messages", "plus.bubble", QKeySequence(Qt::CTRL | Qt::Key_3), true},
        {S::enableSpeach, "Enable speech synthesizer for some messages", "speaker.wave.2.bubble.left",
         QKeySequence(Qt::CTRL | Qt::Key_4), false},
        {S::enableBell, "Enable bell for error & warning messages", "bell", QKeySequence(Qt::CTRL | Qt::Key_5), false},
    };
    using Kind = ToolbarButton::Kind;
    // Lets the settingChanged handler find the button of a setting; it is copied into that
    // handler, so it outlives the constructor.
    QHash<S, ToolbarButton *> bySetting;
    for (const Toggle &t : toggles) {
        bySetting.insert(t.setting, addButton(QString::fromLatin1(t.label), QString::fromLatin1(t.image), t.shortcut,
                                              Kind::toggle, logger.setting(t.setting), [&logger, t] {
                                                  // Flips the logger's own current value, not the
                                                  // button's shown state, so a click always inverts
                                                  // the real setting even if the button lagged behind.
                                                  logger.setSetting(t.setting, !logger.setting(t.setting));
                                                  if (t.reloads)
                                                      logger.reload();
                                              }));
    }
    // Commands have no on or off value, so they always start with state false.
    addButton(tr("Add marker"), QStringLiteral("bookmark"), QKeySequence(Qt::CTRL | Qt::Key_B), Kind::command, false,
              [&logger] { logger.addBookmark(); });
    addButton(tr("Save log"), QStringLiteral("folder"), QKeySequence::Save, Kind::command, false,
              [&logger] { logger.saveLog(); });
    addButton(tr("Trash log"), QStringLiteral("trash"), QKeySequence(Qt::CTRL | Qt::Key_L), Kind::command, false,
              [&logger] { logger.trashLog(); });

    // Settings with no button here are ignored: value() yields null for them.
    connect(&logger, &Logger::settingChanged, this, [bySetting](Logger::Setting s, bool on) {
        if (ToolbarButton *b = bySetting.value(s))
            b->setState(on);
    });
}

ToolbarButton *LogToolbar::addButton(const QString &label, const QString &systemImage, const QKeySequence &shortcut,
                                     ToolbarButton::Kind kind, bool state, std::function<void()> action)
{
    auto *button = new ToolbarButton(label, systemImage, kind, state, action, this);
    // The shortcut works from anywhere in the window and is named in the tooltip.
    auto *shortcutAction = new QAction(label, this);
    shortcutAction->setShortcut(shortcut);
    shortcutAction->setShortcutContext(Qt::WindowShortcut);
    connect(shortcutAction, &QAction::triggered, button, &QToolButton::click);
    // Attached to the parent when there is one, otherwise to the toolbar itself.
    parentWidget() ? parentWidget()->addAction(shortcutAction) : addAction(shortcutAction);
    button->setShortcutText(shortcut.toString(QKeySequence::NativeText));
    addWidget(button);
    m_buttons.append(button);
    return button;
}
