/*
 * Shared helpers for the benchmark programs: summary figures over lists of timings, a repetition
 * count, and two timed ways of talking to a process. spawnAndWait launches a program with
 * posix_spawn, collects its stdout and stderr together, and reaps it. exchange acts as a client on
 * a group folder's request and response pipes and records when the first line, the last line and
 * the end marker arrive. Both functions leave their timing fields at -1 when they fail. The
 * remaining helpers start a ProgramFixture and read kB figures from /proc.
 */
#pragma once

#include "../tests/ProgramFixture.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Bench {

// Takes the list by value so sorting leaves the caller's list untouched; an empty list gives 0.
// Example: {3,1,2} sorts to 1,2,3, and n=3 is odd, giving 2; {4,1,3,2} gives (2+3)/2 = 2.5.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double minimum(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double maximum(const QList<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline void printRow(const char *label, const QList<double> &ms)
{
    std::printf("  %-34s median %9.2f ms   min %9.2f   max %9.2f   (n=%lld)\n", label, median(ms), minimum(ms),
                maximum(ms), static_cast<long long>(ms.size()));
}

// Repetitions from the command line or BENCH_RUNS, so the script and a curious developer agree.
inline int repetitions(int argc, char **argv, int fallback)
{
    // argv[1] wins over BENCH_RUNS; atoi turns a non-number into 0, which the max lifts to 1.
    if (argc > 1)
        return std::max(1, std::atoi(argv[1]));
    if (const char *env = std::getenv("BENCH_RUNS"))
        return std::max(1, std::atoi(env));
    return fallback;
}

// Each entry is already "NAME=value", ready to use as an envp string.
inline QByteArrayList environmentOf(const QProcessEnvironment &env)
{
    QByteArrayList out;
    for (const QString &entry : env.toStringList())
        out.append(entry.toLocal8Bit());
    return out;
}

// ms and status stay -1 when the pipe or the spawn fails.
struct Spawned {
    double ms = -1;
    int status = -1;
    QByteArray output;
};

// Every process of a comparison starts the same way (posix_spawn, output read to the end, waitpid),
// so the difference between two of them is what happens inside, not how they were launched.
inline Spawned spawnAndWait(const QString &program, const QStringList &arguments, const QByteArrayList &environment,
                            const QString &workingDirectory = {})
{
    Spawned result;
    int fds[2];
    // Both ends are close-on-exec, so the child keeps only its dup2 copies; the parent closes its
    // write end right after spawning, otherwise read would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const QByteArray cwd = QFile::encodeName(workingDirectory);
    // An empty folder leaves the child in our working directory.
    if (!cwd.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());

    // argStorage owns the bytes argv points into and must outlive posix_spawn; the program path
    // serves both as argv[0] and as the file to run, with no PATH search.
    QByteArrayList argStorage{QFile::encodeName(program)};
    for (const QString &a : arguments)
        argStorage.append(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArrayList envStorage = environment;
    std::vector<char *> envp;
    for (QByteArray &e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The clock covers the spawn, the whole output and the reap.
    QElapsedTimer clock;
    clock.start();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argStorage.first().constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[65536];
    // Output is read to the end before waitpid, so a child writing more than a pipe holds never
    // stalls; EINTR retries, any other error stops reading.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.ms = double(clock.nsecsElapsed()) / 1e6;
    // Death by a signal is reported the way shells do: SIGKILL (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

struct Exchange {
    bool complete = false;
    double firstLineMs = -1;
    double lastLineMs = -1;
    double endMarkerMs = -1;
    qint64 lines = 0;
};

// A client of our own on the two pipes, timed from the moment it tries to get in. Unlike
// zantor-solve it has no process start-up of its own, and it sees exactly when the end marker comes.
inline Exchange exchange(const QString &groupFolder, const QStringList &request,
                         const std::function<void(const char *, qsizetype)> &onLine = {})
{
    Exchange ex;
    const QByteArray requestPath = QFile::encodeName(groupFolder + QStringLiteral("/request"));
    const QByteArray responsePath = QFile::encodeName(groupFolder + QStringLiteral("/response"));
    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return double(clock.nsecsElapsed()) / 1e6; };

    int req = -1;
    // ENXIO: the service has not come back to its accept yet.
    while ((req = ::open(requestPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // Gives up after 10 s of ENXIO, retrying every 200 µs.
        if (errno != ENXIO || clock.elapsed() > 10000)
            return ex;
        ::usleep(200);
    }
    ::fcntl(req, F_SETFL, ::fcntl(req, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking so the open does not wait for a writer; poll does the waiting.
    const int resp = ::open(responsePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (resp < 0) {
        ::close(req);
        return ex;
    }
    // Example: {"a","b"} becomes "a\nb\n<<<EOF>>>\n".
    const QByteArray message = request.join(u'\n').toUtf8() + "\n<<<EOF>>>\n";
    // A short write counts as unsent, so the read loop is skipped and the result stays incomplete.
    const bool sent = ::write(req, message.constData(), size_t(message.size())) == message.size();
    ::close(req);

    QByteArray pending;
    char buffer[1 << 16];
    while (sent) {
        pollfd p{resp, POLLIN, 0};
        // 120 s without data, or a poll error, ends the exchange incomplete; a read of 0 means the
        // writer closed.
        if (::poll(&p, 1, 120000) <= 0)
            break;
        const ssize_t n = ::read(resp, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Every line from one read shares this timestamp.
        const double at = now();
        pending.append(buffer, n);
        const char *data = pending.constData();
        qsizetype start = 0;
        for (;;) {
            // A partial last line stays in pending and is completed by the next read.
            const char *feed = static_cast<const char *>(std::memchr(data + start, '\n', size_t(pending.size() - start)));
            if (!feed)
                break;
            const qsizetype length = feed - (data + start);
            // Anything after the marker in the same chunk is dropped.
            if (length == 9 && !std::memcmp(data + start, "<<<EOF>>>", 9)) {
                ex.endMarkerMs = at;
                ex.complete = true;
                ::close(resp);
                return ex;
            }
            if (ex.firstLineMs < 0)
                ex.firstLineMs = at;
            ex.lastLineMs = at;
            ++ex.lines;
            if (onLine)
                onLine(data + start, length);
            start = feed - data + 1;
        }
        pending.remove(0, start);
    }
    ::close(resp);
    return ex;
}

// The program in a bundle of its own, with nothing of it ever blocking on an output nobody reads.
inline bool startProgram(ProgramFixture &program)
{
    // Readiness is judged from the log, not from output.
    program.process().setStandardOutputFile(QProcess::nullDevice());
    program.start();
    return program.waitForLog(QStringLiteral("IPC listener started"));
}

// A figure from /proc/PID/status, in kB.
inline qint64 procStatusKb(qint64 pid, const char *field)
{
    const QByteArray status = TestSupport::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        // The ':' check keeps "VmRSS" from matching a longer name. Example: "VmRSS:   1234 kB"
        // gives 1234; a missing field gives -1.
        if (line.startsWith(field) && line.size() > qsizetype(std::strlen(field)) && line[std::strlen(field)] == ':')
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace Bench
