#include "ReportQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

// How long the UI thread spends on reports before it lets painting and input in again.
static constexpr qint64 sliceMs = 8;

ReportQueue::ReportQueue(Sink sink, std::size_t capacity, QObject *parent)
    : QObject(parent), m_sink(std::move(sink)), m_capacity(capacity)
{
}

void ReportQueue::post(Report report)
{
    const bool onOwnThread = QThread::currentThread() == thread();
    QMutexLocker lock(&m_mutex);
    while (!onOwnThread && m_reports.size() >= m_capacity)
        m_notFull.wait(&m_mutex);
    m_reports.push_back(std::move(report));
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    lock.unlock();
    QMetaObject::invokeMethod(this, &ReportQueue::drain, Qt::QueuedConnection);
}

void ReportQueue::drain()
{
    QElapsedTimer slice;
    slice.start();
    std::deque<Report> batch;
    bool tookAny = false;
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_reports.empty()) {
                if (tookAny) {
                    // More may be on the way (a solver printing fast): look again shortly and let
                    // the reporters append meanwhile without waking this thread for every report.
                    QTimer::singleShot(1, this, &ReportQueue::drain);
                } else {
                    m_drainScheduled = false;
                }
                return;
            }
            tookAny = true;
            // Take a bounded batch so the lock is held only for moves, never while logging.
            const std::size_t n = std::min<std::size_t>(m_reports.size(), 256);
            for (std::size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(m_reports.front()));
                m_reports.pop_front();
            }
            m_notFull.wakeAll();
        }
        for (const Report &r : batch)
            m_sink(r);
        batch.clear();
        if (slice.elapsed() >= sliceMs) {
            // Still scheduled: come back after the events that are waiting now.
            QMetaObject::invokeMethod(this, &ReportQueue::drain, Qt::QueuedConnection);
            return;
        }
    }
}

void ReportQueue::flush()
{
    for (;;) {
        std::deque<Report> batch;
        {
            QMutexLocker lock(&m_mutex);
            batch.swap(m_reports);
            m_notFull.wakeAll();
        }
        if (batch.empty())
            return;
        for (const Report &r : batch)
            m_sink(r);
    }
}
