#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// A child process whose standard output (and optionally standard error) is one pipe we read.
// Every descriptor we open is close-on-exec, so the child holds nothing of ours but that pipe.
class ChildProcess
{
public:
    struct Options {
        QString executable;
        QStringList arguments;
        QString workingDirectory;                   // empty: inherit ours
        std::optional<QByteArrayList> environment;  // nullopt: inherit ours
        bool mergeStandardError = false;
        bool ownProcessGroup = false;               // so the whole run can be ended as one
    };

    ChildProcess() = default;
    ~ChildProcess();  // closes the pipe; reaps the child if it has already ended
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Returns false with the reason in error() when the process cannot be started.
    bool start(const Options &options);

    pid_t pid() const { return m_pid; }
    int outputFd() const { return m_outputFd; }
    void closeOutput();
    const QString &error() const { return m_error; }

    // Blocks until the child has ended; its exit code, or the number of the signal that ended it.
    int waitForStatus();
    // Non-blocking: the status once the child has ended.
    std::optional<int> pollStatus();
    // Signals the child's process group (or the child alone when it has none of its own).
    void signal(int signo) const;

private:
    pid_t m_pid = -1;
    int m_outputFd = -1;
    bool m_ownGroup = false;
    std::optional<int> m_status;
    QString m_error;
};
