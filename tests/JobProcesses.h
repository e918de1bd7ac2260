#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <sys/types.h>

// The processes a solve runs, found as /proc shows them: every process the service starts for a
// job works in the job's folder, and each solver is a process group of its own.
namespace JobProcesses {

// The process group of `pid`, or -1 once it is gone.
inline pid_t groupOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid pgrp ...": the name may hold spaces, so count from its end.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 2 ? pid_t(fields[2].toInt()) : -1;
}

// The groups of the processes working in `folder` (or below it) now.
inline QSet<pid_t> groupsIn(const QString &folder)
{
    QSet<pid_t> groups;
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        return groups;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        const QString cwd = QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
        if (cwd == real || cwd.startsWith(real + u'/')) {
            if (const pid_t group = groupOf(pid); group > 0)
                groups.insert(group);
        }
    }
    return groups;
}

// Whether `pid` is a zombie: ended, waiting for its parent (init, once orphaned) to reap it.
inline bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// The processes still running in any of `groups`.
inline int aliveIn(const QSet<pid_t> &groups)
{
    int alive = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && groups.contains(groupOf(pid)) && !isZombie(pid)) {
            ++alive;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly))
                qWarning("still running in a solver's group: %d %s", int(pid), cmdline.readAll().replace('\0', ' ').constData());
        }
    }
    return alive;
}

} // namespace JobProcesses
