/*
 * Keeps the web service's jobs and sessions both in memory and on disk, guarding both with one
 * mutex. open() rebuilds the maps from state.json, which holds the next id and the session hashes
 * with their last-use seconds, and from each jobs/<id>/job.json; it drops any job folder whose
 * record does not name that id. Each new job, job change, new or removed session and id taken is
 * written back at once through writeJson, which replaces a file whole. Sessions are looked up by
 * the SHA-256 hex of their key, and prune() deletes finished jobs first by age and then by disk
 * use.
 */
#include "JobStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

// Lower-case hex of the SHA-256 digest, 64 characters long; sessions are stored and found only
// under this form of their key.
QByteArray hashOf(const QString &key)
{
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A file of ours, whole or not at all: written beside, then renamed over.
bool writeJson(const QString &path, const QJsonObject &object)
{
    // QSaveFile writes beside the target and renames only on commit(), so a failed write leaves
    // the old file in place and commit() returns false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The owner-only permission is set before any byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

QJsonObject readJson(const QString &path)
{
    // A missing, unreadable or non-object file gives an empty object, so open() then falls back to
    // nextId 1 and no sessions.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Adds up the sizes of files in all subfolders, hidden ones included; folders themselves add
// nothing.
qint64 sizeOf(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

JobStore::JobStore(QString folder)
    : m_folder(std::move(folder))
{
}

bool JobStore::open(QString *error)
{
    // The lock is held for the whole restore, so no other call sees half-loaded maps.
    std::lock_guard lock(m_mutex);
    // The uploads are the user's images and nobody else's business.
    if (!QDir().mkpath(m_folder + QStringLiteral("/jobs"))
        || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot create the folder %1").arg(m_folder);
        return false;
    }
    const QJsonObject state = readJson(m_folder + QStringLiteral("/state.json"));
    // The max with 1 keeps id 0 unused even when the file is missing or holds 0.
    m_nextId = std::max<qint64>(1, state.value(QStringLiteral("nextId")).toInteger());
    const QJsonObject sessions = state.value(QStringLiteral("sessions")).toObject();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        // Sessions idle for the full lifetime are dropped on load: 24 × 14 hours is 1209600
        // seconds.
        if (now() - it.value().toInteger() < qint64(std::chrono::seconds(sessionLifetime).count()))
            m_sessions.insert(it.key().toLatin1(), it.value().toInteger());
    }
    const QDir jobs(m_folder + QStringLiteral("/jobs"));
    for (const QString &entry : jobs.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<WebJob> job = WebJob::fromRecord(readJson(jobs.filePath(entry) + QStringLiteral("/job.json")));
        // A folder named "7" must hold a record with id 7. Anything else, including a record that
        // does not parse, is deleted with all its files.
        if (!job || QString::number(job->id) != entry) {
            QDir(jobs.filePath(entry)).removeRecursively();  // half made when the service stopped
            continue;
        }
        m_jobs.insert(job->id, *job);
        // nextId is raised past every job found, so no id is reused even when state.json is lost
        // or behind.
        m_nextId = std::max(m_nextId, job->id + 1);
        // Each surviving record is written back in the form toRecord() gives now.
        writeRecord(*job);
    }
    // Persists the dropped sessions and the raised nextId.
    writeState();
    return true;
}

// Called only with m_mutex held, as is writeRecord; both rewrite their file whole on each call.
void JobStore::writeState()
{
    QJsonObject sessions;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        sessions.insert(QString::fromLatin1(it.key()), it.value());
    writeJson(m_folder + QStringLiteral("/state.json"),
              {{QStringLiteral("nextId"), m_nextId}, {QStringLiteral("sessions"), sessions}});
}

void JobStore::writeRecord(const WebJob &job) const
{
    writeJson(jobFolder(job.id) + QStringLiteral("/job.json"), job.toRecord());
}

QString JobStore::newSession()
{
    // 32 characters of [a-z0-9], as nova's: clients put them in URLs and forms unescaped.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    // 32 draws from the system generator, each one of 36 characters, give 36^32 possible keys; the
    // draws happen before the lock is taken.
    for (int i = 0; i < 32; ++i)
        key += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    std::lock_guard lock(m_mutex);
    // Every login sweeps out expired sessions, so forgotten ones do not pile up in state.json.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now() - it.value() >= qint64(std::chrono::seconds(sessionLifetime).count()))
            it = m_sessions.erase(it);
        else
            ++it;
    }
    // Only the hash is stored; the plain key leaves this method as its result and is never kept.
    m_sessions.insert(hashOf(key), now());
    writeState();
    return key;
}

bool JobStore::hasSession(const QString &key)
{
    if (key.isEmpty())
        return false;
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(hashOf(key));
    if (it == m_sessions.end())
        return false;
    // Idle time counts from the last recorded use, which can lag the real last use by up to an
    // hour.
    const qint64 idle = now() - it.value();
    if (idle >= qint64(std::chrono::seconds(sessionLifetime).count())) {
        m_sessions.erase(it);
        writeState();
        return false;
    }
    // Written down at most once an hour: a session is used on every request.
    if (idle > 3600) {
        // A session last recorded 3000 s ago is accepted without a write; at 4000 s its time is
        // reset to now and state.json is rewritten.
        it.value() = now();
        writeState();
    }
    return true;
}

qint64 JobStore::nextId()
{
    std::lock_guard lock(m_mutex);
    // Post-increment: the caller gets the current value, and the saved state already points past
    // it.
    const qint64 id = m_nextId++;
    writeState();
    return id;
}

QString JobStore::jobFolder(qint64 id) const
{
    return m_folder + QStringLiteral("/jobs/") + QString::number(id);
}

void JobStore::put(const WebJob &job)
{
    std::lock_guard lock(m_mutex);
    // Replaces any job with the same id and rewrites its record.
    m_jobs.insert(job.id, job);
    writeRecord(job);
}

std::optional<WebJob> JobStore::get(qint64 id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_jobs.constFind(id);
    if (it == m_jobs.cend())
        return std::nullopt;
    return *it;
}

bool JobStore::update(qint64 id, const std::function<void(WebJob &)> &change)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return false;
    // `change` runs under the store's non-recursive mutex, so it must not call back into the store
    // or it would deadlock.
    change(*it);
    writeRecord(*it);
    return true;
}

qint64 JobStore::prune(std::chrono::seconds retention, qint64 diskLimit)
{
    // QMap iterates in ascending id order. The list is built under the lock, and the lock is then
    // dropped so that each removal takes it only briefly.
    QList<qint64> finished;  // oldest first: the numbers grow with time
    {
        std::lock_guard lock(m_mutex);
        for (const WebJob &job : std::as_const(m_jobs)) {
            if (job.isFinished())
                finished.append(job.id);
        }
    }
    const auto remove = [&](qint64 id) {
        std::lock_guard lock(m_mutex);
        m_jobs.remove(id);
        QDir(jobFolder(id)).removeRecursively();
    };
    // With a retention of 86400 s, jobs that finished before now minus 86400 s are removed.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-retention.count());
    while (!finished.isEmpty()) {
        // The age pass stops at the first finished job, in id order, whose finish time is inside
        // the retention, or at a job already gone. Later ids are then left to the size pass.
        const std::optional<WebJob> job = get(finished.first());
        if (!job || job->finished.toUTC() >= cutoff)
            break;
        remove(finished.takeFirst());
    }
    // The total covers the whole folder, state.json and staging files included. Each removal
    // subtracts that job folder's size measured just before deletion: 2.5 GiB used against a 2 GiB
    // limit, minus a 0.3 GiB job, gives 2.2 GiB and another pass.
    qint64 used = sizeOf(m_folder);
    while (used > diskLimit && !finished.isEmpty()) {
        const qint64 id = finished.takeFirst();
        const qint64 size = sizeOf(jobFolder(id));
        remove(id);
        used -= size;
    }
    // The result can still exceed diskLimit when only unfinished jobs remain; the caller decides
    // what to do.
    return used;
}
