#pragma once

#include <QWidget>

class Logger;
class QListView;

// The live log: a thin divider and one row per entry of the log keeper's list, oldest at the top.
// Follows the newest row whenever the number of entries changes, and not otherwise, so a full
// list that drops its oldest row for a new one holds still while the user reads.
class LogView : public QWidget
{
    Q_OBJECT
public:
    explicit LogView(Logger &logger, QWidget *parent = nullptr);

    Logger &logger() const { return m_logger; }
    QListView *list() const { return m_list; }
    // The selected rows as log file lines, oldest first.
    QString selectedLines() const;
    void copySelection() const;

signals:
    // Emitted after the view brought the newest row into view (for tests and benchmarks).
    void scrolledToNewest();

private:
    void countMayHaveChanged();

    Logger &m_logger;
    QListView *m_list;
    qsizetype m_scrollKey = -1;
    bool m_checkScheduled = false;
};
