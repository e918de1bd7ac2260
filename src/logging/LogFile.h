#pragma once

#include <QByteArray>
#include <QString>

// The run's complete log on disk: one line per entry, each handed to the kernel in one write,
// so that a crash never leaves half a line behind.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Renames the log file at path, if there is one of ours, to path + ".previous", replacing
    // the one before.
    static void keepPrevious(const QString &path);

    // Replaces whatever is at path with a fresh empty file and opens it. Returns false and keeps
    // the reason in error() when it cannot; the previous file, if any, is closed either way.
    bool recreate(const QString &path);

    // Appends one line (a line feed is added). Returns false on a failed or short write; the
    // bytes of a short write are taken back so that the file still ends with a whole line.
    bool append(const QByteArray &line);

    // A descriptor of its own on the same open file, for reading while entries are appended
    // (pread leaves the shared offset alone); -1 when the file is not open. The caller closes it.
    int duplicate() const;
    bool isOpen() const { return m_fd >= 0; }
    // The number of bytes written so far: the file holds exactly the entries written before.
    qint64 size() const { return m_size; }
    const QString &path() const { return m_path; }
    const QString &error() const { return m_error; }

private:
    void close();

    int m_fd = -1;
    qint64 m_size = 0;
    QString m_path;
    QString m_error;
};
