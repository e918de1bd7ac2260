#pragma once

#include "core/MessageType.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>

// Carries reports from other threads to the UI thread, first in, first out. The UI thread takes
// them in batches, a few milliseconds at a time, so a flood of solver lines neither freezes the
// window nor grows without bound: a reporter that runs ahead of the UI thread waits for room.
class ReportQueue : public QObject
{
    Q_OBJECT
public:
    struct Report {
        QString text;
        MessageType type;
        bool speak;
    };
    using Sink = std::function<void(const Report &)>;

    // Lives on the thread of `parent` (the UI thread); `sink` runs there.
    ReportQueue(Sink sink, std::size_t capacity, QObject *parent);

    // Any thread. Blocks while the queue is full, except on the UI thread, which must never wait
    // for itself.
    void post(Report report);

    // Hands everything still queued to the sink now (UI thread), e.g. before the program quits.
    void flush();

private:
    void drain();

    Sink m_sink;
    const std::size_t m_capacity;
    QMutex m_mutex;
    QWaitCondition m_notFull;
    std::deque<Report> m_reports;
    bool m_drainScheduled = false;
};
