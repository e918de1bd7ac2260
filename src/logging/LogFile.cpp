#include "LogFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

LogFile::~LogFile()
{
    close();
}

void LogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

void LogFile::keepPrevious(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Only a file of ours: a link or anything else there is not a log to keep.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return;
    ::rename(name.constData(), (name + ".previous").constData());
}

bool LogFile::recreate(const QString &path)
{
    close();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    // Unlink first: a reader of the old file (a read-back in progress) keeps its own consistent copy.
    ::unlink(name.constData());
    // O_EXCL|O_NOFOLLOW: nobody can slip a link or a file of theirs in between.
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_error.clear();
    return true;
}

bool LogFile::append(const QByteArray &line)
{
    if (m_fd < 0)
        return false;
    // One writev keeps the entry and its line feed in a single system call without a copy.
    iovec parts[2] = {{const_cast<char *>(line.constData()), size_t(line.size())},
                      {const_cast<char *>("\n"), 1}};
    const qint64 expected = line.size() + 1;
    ssize_t written;
    do {
        written = ::writev(m_fd, parts, 2);
    } while (written < 0 && errno == EINTR);
    if (written == expected) {
        m_size += written;
        return true;
    }
    m_error = written < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("short write");
    if (written > 0) {
        // A full disk took part of the line: cut it off again so the next entry starts a line.
        if (::ftruncate(m_fd, m_size) == 0)
            ::lseek(m_fd, m_size, SEEK_SET);
        else
            m_size += written;
    }
    return false;
}


int LogFile::duplicate() const
{
    // The open file itself, not the path: a file replaced or removed meanwhile does not matter.
    return m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
}
