#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// A child process whose standard output (and optionally standard error) is one pipe we read.
// Its standard input is /dev/null, and it holds no descriptor of ours but that pipe.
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

    // How a child ended: its exit code, or the signal that ended it.
    struct Ending {
        bool bySignal = false;
        int number = 0;
        // One number for both, as the log reports it: the exit code or the signal's number.
        int status() const { return number; }
        bool succeeded() const { return !bySignal && number == 0; }
    };

    ChildProcess() = default;
    ~ChildProcess();  // closes the pipe; reaps the child if it has already ended
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Returns false with the reason in error() when the process cannot be started (including an
    // executable that exists but cannot be executed). The child is killed if the thread that
    // started it ends, so a service that dies never leaves its run behind: start children only
    // from threads that live as long as the work they do.
    bool start(const Options &options);

    pid_t pid() const { return m_pid; }
    int outputFd() const { return m_outputFd; }
    void closeOutput();
    const QString &error() const { return m_error; }

    // Blocks until the child has ended.
    Ending waitForEnding();
    // Non-blocking: how the child ended, once it has.
    std::optional<Ending> pollEnding();
    // Signals the child's process group (or the child alone when it has none of its own).
    void signal(int signo) const;

private:
    pid_t m_pid = -1;
    int m_outputFd = -1;
    bool m_ownGroup = false;
    std::optional<Ending> m_ending;
    QString m_error;
};
