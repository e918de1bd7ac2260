#include "NamedPipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NamedPipe {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the object at path may not be used as one of our pipes, or an empty string.
QString refusal(const struct stat &st)
{
    if (!S_ISFIFO(st.st_mode))
        return QStringLiteral("it is not a named pipe");
    if (st.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user");
    return {};
}

QString looseModeNotice(const QString &path, mode_t mode)
{
    return QStringLiteral("%1 was open to other users (mode %2); made it private (0600)")
        .arg(path, QString::number(mode & 07777, 8).rightJustified(4, u'0'));
}

} // namespace

QString makeSpare(const QString &path, QString *why)
{
    // Made under a name of its own in the same folder, so that a rename can put it in place: a
    // client never finds the path missing, and never a pipe that is not yet private.
    const QFileInfo info(path);
    for (int attempt = 0;; ++attempt) {
        const QString spare = info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.'
                              + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray name = QFile::encodeName(spare);
        if (::mkfifo(name.constData(), 0600) == 0) {
            // The umask can only take bits away; make sure the owner can read and write all the same.
            if (::chmod(name.constData(), 0600) == 0)
                return spare;
            *why = systemError(errno);
            ::unlink(name.constData());
            return {};
        }
        if (errno != EEXIST || attempt > 8) {
            *why = systemError(errno);
            return {};
        }
    }
}

bool putInPlace(const QString &spare, const QString &path, QString *why, QString *notice)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray spareName = QFile::encodeName(spare);
    struct stat existing {};
    const bool exists = ::lstat(name.constData(), &existing) == 0;
    QString refused;
    if (!exists && errno != ENOENT)
        refused = systemError(errno);
    else if (exists)
        refused = refusal(existing);
    if (refused.isEmpty() && ::rename(spareName.constData(), name.constData()) != 0)
        refused = systemError(errno);
    if (!refused.isEmpty()) {
        *why = refused;
        ::unlink(spareName.constData());
        return false;
    }
    if (exists && notice && (existing.st_mode & 077))
        *notice = looseModeNotice(path, existing.st_mode);
    return true;
}

void removeSpares(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    for (const QString &name : folder.entryList({u'.' + info.fileName() + QStringLiteral(".*")}, QDir::System | QDir::Hidden)) {
        const QByteArray spare = QFile::encodeName(folder.absoluteFilePath(name));
        struct stat st {};
        if (::lstat(spare.constData(), &st) == 0 && refusal(st).isEmpty())
            ::unlink(spare.constData());
    }
}

bool renew(const QString &path, QString *why, QString *notice)
{
    const QString spare = makeSpare(path, why);
    return !spare.isEmpty() && putInPlace(spare, path, why, notice);
}

int open(const QString &path, int flags, QString *why, QString *notice, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    if (error)
        *error = 0;
    struct stat before {};
    if (::lstat(name.constData(), &before) != 0) {
        if (error)
            *error = errno;
        *why = systemError(errno);
        return -1;
    }
    if (const QString r = refusal(before); !r.isEmpty()) {
        *why = r;
        return -1;
    }
    // O_NOFOLLOW and the identity check after the open make sure that what we opened is the pipe
    // we examined, not something swapped in meanwhile.
    int fd;
    do {
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = errno;
        *why = systemError(errno);
        return -1;
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::close(fd);
        *why = QStringLiteral("it was replaced while being opened");
        return -1;
    }
    // Only the user's own clients may talk to the service: solve-field has options that run
    // other programs.
    if ((after.st_mode & 077) && ::fchmod(fd, 0600) == 0 && notice)
        *notice = looseModeNotice(path, after.st_mode);
    return fd;
}

} // namespace NamedPipe
