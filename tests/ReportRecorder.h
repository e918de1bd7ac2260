/*
 * Hands out a Reporter callback that records each report under one mutex, so calls from several
 * threads never interleave inside a list. reports() and spoken() return copies taken under that
 * same lock, and clear() empties both lists in one step.
 */
#pragma once

#include "core/Reporter.h"

#include <QMutex>
#include <QString>
#include <QStringList>

// Collects what the service reports, from whatever thread, as "E text", "I text", "V text".
class ReportRecorder
{
public:
    Reporter reporter()
    {
        // The lambda captures this, so the recorder must outlive every copy of the Reporter
        // returned here.
        return [this](const QString &text, MessageType type, bool speak) {
            QMutexLocker lock(&m_mutex);
            m_reports.append(QChar(rawValue(type)) + u' ' + text);
            if (speak)
                m_spoken.append(text);
        };
    }
    QStringList reports() const
    {
        QMutexLocker lock(&m_mutex);
        return m_reports;
    }
    QStringList spoken() const
    {
        QMutexLocker lock(&m_mutex);
        return m_spoken;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_reports.clear();
        m_spoken.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_reports;
    QStringList m_spoken;
};
