#pragma once

#include "WebJob.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The web door's state, kept in a private folder (0700): the jobs with their files, one folder
// each, the next job number and the open sessions. Session keys are kept only as hashes. Safe
// from any thread; every call is quick, so that status requests never wait behind a solve.
class JobStore
{
public:
    static constexpr std::chrono::hours sessionLifetime {24 * 14};

    explicit JobStore(QString folder);

    // Creates the folder (or makes it private) and reads back what an earlier run left. Jobs
    // that were not finished are failures now.
    bool open(QString *error);
    const QString &folder() const { return m_folder; }

    QString newSession();
    // Whether the key names a live session; using it keeps it alive.
    bool hasSession(const QString &key);

    // A fresh job number: never 0, never one used before.
    qint64 nextId();
    QString jobFolder(qint64 id) const;

    void put(const WebJob &job);
    std::optional<WebJob> get(qint64 id) const;
    // Changes a job and writes its record; false when there is no such job.
    bool update(qint64 id, const std::function<void(WebJob &)> &change);

    // Removes finished jobs older than `retention`, then the oldest finished ones while the folder
    // holds more than `diskLimit` bytes. Returns the bytes in use afterwards.
    qint64 prune(std::chrono::seconds retention, qint64 diskLimit);

private:
    void writeState();
    void writeRecord(const WebJob &job) const;

    const QString m_folder;
    mutable std::mutex m_mutex;
    qint64 m_nextId = 1;
    QHash<QByteArray, qint64> m_sessions;  // key hash -> last use (seconds since the epoch)
    QMap<qint64, WebJob> m_jobs;
};
