#pragma once

#include <QWidget>

class LogDelegate;
class Logger;
class QAction;
class QListView;

// The live log: a thin divider and one row per entry of the log keeper's list, oldest at the top.
// Keeps the newest row in sight while the user is at the bottom: as rows arrive, in bursts, and
// when the window shrinks. Once the user scrolls up to read it holds still, also while a full list
// drops its oldest rows for new ones, and it follows again once they are back at the bottom.
class LogView : public QWidget
{
    Q_OBJECT
public:
    explicit LogView(Logger &logger, QWidget *parent = nullptr);

    Logger &logger() const { return m_logger; }
    QListView *list() const { return m_list; }
    LogDelegate *delegate() const { return m_delegate; }
    // An action of the window's for the context menu, after Copy and Select All.
    void addContextAction(QAction *action);
    void setNightVision(bool on);
    // The selected rows as log file lines, oldest first.
    QString selectedLines() const;
    void copySelection() const;

private:
    void showContextMenu(const QPoint &at);
    void rowsAboutToBeDropped(int first, int last);
    void rowsDropped();
    void scrollToBottom();
    void setScrollValue(int value);

    Logger &m_logger;
    QListView *m_list;
    LogDelegate *m_delegate;
    bool m_windowActions = false;  // the separator before them is in the menu
    // Whether the view keeps the newest row in sight; false while the user reads further up.
    bool m_following = true;
    // While rows are being removed: the scroll value before, and how many of the removed rows lay
    // above the top row.
    int m_valueBeforeRemoval = 0;
    int m_rowsDroppedAbove = 0;
    // Set while the view moves itself, so that only the user's scrolling decides m_following.
    bool m_movingItself = false;
};
