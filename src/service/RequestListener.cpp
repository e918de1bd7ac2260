#include "RequestListener.h"

#include "PipeLines.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

RequestListener::RequestListener(QString requestPath, QString responsePath, std::atomic<bool> &isBusy,
                                 SolverSetup setup, Reporter report)
    : m_requestPath(std::move(requestPath))
    , m_responsePath(std::move(responsePath))
    , m_isBusy(isBusy)
    , m_setup(std::move(setup))
    , m_report(std::move(report))
    // Readable once stop() is called: every wait of the listener and of a run watches it.
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RequestListener::~RequestListener()
{
    closeFd(m_wakeFd);
}

int RequestListener::openPipe(const QString &path, int flags, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(name.constData(), &before) != 0) {
        *why = systemError(errno);
        return -1;
    }
    if (!S_ISFIFO(before.st_mode)) {
        *why = QStringLiteral("it is not a named pipe");
        return -1;
    }
    if (before.st_uid != ::getuid()) {
        *why = QStringLiteral("it belongs to another user");
        return -1;
    }
    // Blocks until a client opens the other end. O_NOFOLLOW and the identity check after the open
    // make sure that what we opened is the pipe we examined, not something swapped in meanwhile.
    int fd;
    do {
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *why = systemError(errno);
        return -1;
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        ::close(fd);
        *why = QStringLiteral("it was replaced while being opened");
        return -1;
    }
    return fd;
}

void RequestListener::pipeFailed(const QString &path, const QString &why)
{
    m_report(QStringLiteral("Failed to create named pipe for IPC"), MessageType::error, true);
    m_report(QStringLiteral("Cannot open %1: %2").arg(path, why), MessageType::verbose, false);
}

void RequestListener::run()
{
    // Only the user's own clients may talk to the service: 0600, whatever the umask allows more.
    // A pipe left by an earlier run is reused; anything else at the path is refused at the open.
    ::mkfifo(QFile::encodeName(m_requestPath).constData(), 0600);
    ::mkfifo(QFile::encodeName(m_responsePath).constData(), 0600);
    m_report(QStringLiteral("IPC listener started"), MessageType::info, true);

    while (!m_stopping) {
        int requestFd = -1;
        int responseFd = -1;
        if (!accept(requestFd, responseFd))
            break;
        serve(requestFd, responseFd);
    }
    m_finished = true;
}

bool RequestListener::accept(int &requestFd, int &responseFd)
{
    QString why;
    requestFd = openPipe(m_requestPath, O_RDONLY, &why);
    if (requestFd < 0) {
        pipeFailed(m_requestPath, why);
        return false;
    }
    if (m_stopping) {
        closeFd(requestFd);
        return false;
    }
    responseFd = openPipe(m_responsePath, O_WRONLY, &why);
    if (responseFd < 0) {
        closeFd(requestFd);
        pipeFailed(m_responsePath, why);
        return false;
    }
    if (m_stopping) {
        closeFd(requestFd);
        closeFd(responseFd);
        return false;
    }
    // From here on no read or write may block the listener for good: waits watch the stop request.
    ::fcntl(requestFd, F_SETFL, ::fcntl(requestFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(responseFd, F_SETFL, ::fcntl(responseFd, F_GETFL) | O_NONBLOCK);
    return true;
}

void RequestListener::serve(int requestFd, int responseFd)
{
    // The request end is closed before anything else on every path, as soon as the request is
    // whole: the next client then waits in its own open until we accept it, instead of getting
    // through to a pipe nobody reads and taking this client's answer.
    if (m_isBusy.exchange(true)) {
        closeFd(requestFd);
        if (PipeLines::writeLine(responseFd, QByteArray(busyReply), m_wakeFd)
            && PipeLines::writeLine(responseFd, QByteArray(endMarker), m_wakeFd))
            awaitClientLeaving(responseFd);
        closeFd(responseFd);
        return;
    }

    QStringList lines;
    for (;;) {
        const std::optional<QString> line = PipeLines::readLine(requestFd, m_wakeFd);
        if (!line) {
            // The client left before its end marker, or sent bytes that are not UTF-8: no answer.
            m_isBusy = false;
            closeFd(requestFd);
            closeFd(responseFd);
            return;
        }
        if (*line == QLatin1String(endMarker))
            break;
        lines.append(*line);
    }
    closeFd(requestFd);

    if (!lines.isEmpty()) {
        const QString name = lines.takeFirst();
        SolverRun(m_setup, m_report, m_wakeFd).process(name, lines, responseFd);
    }
    m_isBusy = false;
    // Quitting in the middle of a run: the answer breaks off, it is not complete.
    if (!m_stopping && PipeLines::writeLine(responseFd, QByteArray(endMarker), m_wakeFd))
        awaitClientLeaving(responseFd);
    closeFd(responseFd);
}

void RequestListener::awaitClientLeaving(int responseFd)
{
    // While this client still holds the response pipe open, the next client's open of it would
    // succeed at once and both would read the next answer: a client that reads in chunks could
    // take the first lines meant for the other. A client closes its end right after the end marker,
    // which shows here as an error on ours; one that waits for the end of the stream instead gets
    // it after a short while.
    pollfd fds[2] = {{responseFd, 0, 0}, {m_wakeFd, POLLIN, 0}};
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = clientLeaveTimeoutMs; left > 0; left = clientLeaveTimeoutMs - waited.elapsed()) {
        const int n = ::poll(fds, 2, int(left));
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

void RequestListener::stop()
{
    if (!m_stopping.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    // A listener blocked in open() is freed by someone opening the other end. Non-blocking, so
    // these never wait themselves; they fail harmlessly when the listener is not in an open.
    const int w = ::open(QFile::encodeName(m_requestPath).constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (w >= 0)
        ::close(w);
    const int r = ::open(QFile::encodeName(m_responsePath).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (r >= 0)
        ::close(r);
}
