#include "RunRecord.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray bootId()
{
    // The same for as long as this process lives: read once, not for every run.
    static const QByteArray id = [] {
        QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }();
    return id;
}

struct ProcessStat {
    qint64 group = -1;
    qint64 startTicks = -1;  // since boot
};

ProcessStat statOf(const QString &pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 3 of proc(5) (the state) is fields[0]: the group is field 5, the start time field 22.
    if (fields.size() < 20)
        return {};
    return {fields[2].toLongLong(), fields[19].toLongLong()};
}

} // namespace

RunRecord::RunRecord(QString path, pid_t group)
    : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    const ProcessStat leader = statOf(QString::number(group));
    const QByteArray line = QByteArray::number(group) + ' ' + bootId() + ' ' + QByteArray::number(leader.startTicks) + '\n';
    // The record has to outlive this process, not the machine: a power cut ends the run's
    // processes too. So it is not synced to disk, which would cost every request milliseconds on
    // a slow card; and one write of a few bytes is never left half done by a process that dies.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        if (fd >= 0)
            QFile::remove(m_path);  // a half record would only be refused at the next start
        m_path.clear();
    }
}

RunRecord::~RunRecord()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

int RunRecord::endLeftover(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    file.close();
    QFile::remove(path);
    if (fields.size() != 3 || fields[1] != bootId())
        return 0;  // another boot: every process of that run is long gone
    bool okGroup = false, okStart = false;
    const qint64 group = fields[0].toLongLong(&okGroup);
    const qint64 start = fields[2].toLongLong(&okStart);
    if (!okGroup || !okStart || group <= 1)
        return 0;

    // Not kill(-group): a group number can be taken again by someone else's processes. Each
    // member is checked on its own.
    int ended = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toLongLong(&numeric));
        if (!numeric || pid == ::getpid())
            continue;
        struct stat owner {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &owner) != 0 || owner.st_uid != ::getuid())
            continue;
        const ProcessStat s = statOf(entry);
        if (s.group == group && s.startTicks >= start && ::kill(pid, SIGKILL) == 0)
            ++ended;
    }
    return ended;
}
