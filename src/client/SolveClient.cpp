#include "SolveClient.h"

#include "core/Protocol.h"

#include <QFileInfo>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Protocol::busyReply;
using Protocol::endMarker;

volatile std::sig_atomic_t interruptedBy = 0;

void onInterrupt(int signo)
{
    interruptedBy = signo;
}

void say(const char *format, const QString &detail = {})
{
    std::fprintf(stderr, "zantor-solve: ");
    std::fprintf(stderr, format, detail.toLocal8Bit().constData());
    std::fputc('\n', stderr);
}

// Closing the write end of a FIFO whose reader is still there is how a client says it is gone:
// the service notices its response end is closed and ends the run.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool isOurPipe(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

SolveClient::SolveClient(QString requestPath, QString responsePath, QString lockPath)
    : m_requestPath(std::move(requestPath)), m_responsePath(std::move(responsePath)), m_lockPath(std::move(lockPath))
{
}

bool SolveClient::serviceRunning() const
{
    qint64 pid = 0;
    QString host, app;
    QLockFile lock(m_lockPath);
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0 || app != QLatin1String("zantor-astrometry"))
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A recycled process number must not pass for the service.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return !comm.open(QIODevice::ReadOnly) || comm.readAll().startsWith("zantor-astromet");
}

int SolveClient::run(const Request &request)
{
    const QStringList lines = QStringList(request.executable) + request.arguments;
    for (const QString &a : lines) {
        if (a.contains(u'\n')) {
            say("an argument cannot contain a line break: %s", a);
            return usage;
        }
    }

    // A write to a service that refused us unread must fail, not end the client: the answer that
    // follows says why.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);

    QElapsedTimer clock;
    clock.start();
    const auto remainingMs = [&]() -> int {
        if (!request.timeoutSeconds)
            return -1;
        return int(std::max<qint64>(0, qint64(*request.timeoutSeconds * 1000) - clock.elapsed()));
    };
    const auto timedOutNow = [&] { return request.timeoutSeconds && remainingMs() == 0; };
    const auto giveUp = [&]() -> int {
        if (interruptedBy) {
            say("interrupted; the request is cancelled");
            return interruptedBy == SIGINT ? interrupted : 128 + interruptedBy;
        }
        say("no complete answer within %s seconds; the request is cancelled",
            QString::number(*request.timeoutSeconds));
        return timedOut;
    };

    if (!serviceRunning()) {
        say("the ZANTOR Astrometry service is not running (start zantor-astrometry first)");
        return notRunning;
    }

    // Our clients take turns through a lock of their own: two writers that both get into the
    // request pipe while the service reads it would mix their requests and take each other's answer.
    Fd turn;
    turn.fd = ::open(QFile::encodeName(QFileInfo(m_lockPath).absolutePath() + u'/' + QLatin1String(Protocol::clientsLockName)).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool haveTurn = turn.fd < 0;  // without the lock file, rely on the service's own order

    // Non-blocking opens: a blocking one would hang for good if the service went away meanwhile.
    // ENXIO means nobody reads the request pipe right now: the service is serving another client.
    Fd requestFd;
    bool announced = false;
    QElapsedTimer lastCheck;
    lastCheck.start();
    for (;;) {
        if (!isOurPipe(m_requestPath) || !isOurPipe(m_responsePath)) {
            say("the service is not listening: no request pipe at %s", m_requestPath);
            return notRunning;
        }
        if (!haveTurn)
            haveTurn = ::flock(turn.fd, LOCK_EX | LOCK_NB) == 0;
        if (haveTurn) {
            requestFd.fd = ::open(QFile::encodeName(m_requestPath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (requestFd.fd >= 0)
                break;
            if (errno != ENXIO) {
                say("cannot open the request pipe: %s", QString::fromLocal8Bit(std::strerror(errno)));
                return notRunning;
            }
        }
        const qint64 waited = clock.elapsed();
        if (!request.wait && waited > 200) {
            say("the service is busy with another request");
            return busy;
        }
        if (!announced && waited > 500) {
            say("waiting: the service is serving another request...");
            announced = true;
        }
        if (lastCheck.elapsed() > 500) {
            if (!serviceRunning()) {
                say("the ZANTOR Astrometry service stopped");
                return notRunning;
            }
            lastCheck.restart();
        }
        if (interruptedBy || timedOutNow())
            return giveUp();
        ::usleep(10000);
    }
    ::fcntl(requestFd.fd, F_SETFL, ::fcntl(requestFd.fd, F_GETFL) & ~O_NONBLOCK);

    Fd responseFd;
    responseFd.fd = ::open(QFile::encodeName(m_responsePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (responseFd.fd < 0) {
        say("cannot open the response pipe: %s", QString::fromLocal8Bit(std::strerror(errno)));
        return notRunning;
    }

    QByteArray message = request.executable.toUtf8() + '\n';
    for (const QString &a : request.arguments)
        message += a.toUtf8() + '\n';
    message += QByteArray(endMarker) + '\n';
    for (qsizetype done = 0; done < message.size();) {
        const ssize_t n = ::write(requestFd.fd, message.constData() + done, size_t(message.size() - done));
        if (n < 0 && errno == EINTR && !interruptedBy)
            continue;
        if (n <= 0) {
            if (interruptedBy)
                return giveUp();
            // Refused unread (a busy service) or the service went away: its answer says which.
            break;
        }
        done += n;
    }
    requestFd.reset();

    bool wasBusy = false;
    QByteArray pending;
    char buffer[65536];
    for (;;) {
        pollfd p{responseFd.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs());
        if (interruptedBy || (ready == 0 && timedOutNow()))
            return giveUp();
        if (ready < 0)
            continue;
        const ssize_t n = ::read(responseFd.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            say("the answer broke off before its end");
            return brokenOff;
        }
        pending.append(buffer, n);
        qsizetype start = 0;
        for (qsizetype feed; (feed = pending.indexOf('\n', start)) >= 0; start = feed + 1) {
            const QByteArray line = pending.mid(start, feed - start);
            if (line == endMarker) {
                std::fflush(stdout);
                return wasBusy ? busy : ok;
            }
            if (line == busyReply) {
                wasBusy = true;
                say("the service is busy with another request");
                continue;
            }
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
            // Each line the moment it arrives. Nobody reading our output any more (a closed pager,
            // `| head`) cancels the run, as a closed pipe would have without SIGPIPE ignored.
            if (std::fflush(stdout) != 0)
                return 128 + SIGPIPE;
        }
        pending.remove(0, start);
    }
}
