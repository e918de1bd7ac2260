#include "RequestListener.h"

#include "NamedPipe.h"
#include "RequestReader.h"
#include "core/Protocol.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

QByteArray line(const QByteArray &text)
{
    return text + '\n';
}

QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0);
}

} // namespace

RequestListener::RequestListener(QString requestPath, QString responsePath, SolverSlot &slot, SolverSetup setup,
                                 Reporter report, Limits limits)
    : m_requestPath(std::move(requestPath))
    , m_responsePath(std::move(responsePath))
    , m_slot(slot)
    , m_setup(std::move(setup))
    , m_report(std::move(report))
    , m_limits(limits)
    // Readable once stop() is called: every wait of the listener and of a run watches it.
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RequestListener::~RequestListener()
{
    closeFd(m_wakeFd);
}

void RequestListener::pipeFailed(const QString &path, const QString &why)
{
    m_report(QStringLiteral("Failed to create named pipe for IPC"), MessageType::error, true);
    m_report(QStringLiteral("Cannot use %1: %2").arg(path, why), MessageType::verbose, false);
}

QString RequestListener::makeSpare(const QString &path)
{
    QString why;
    const QString spare = NamedPipe::makeSpare(path, &why);
    if (spare.isEmpty())
        m_report(QStringLiteral("Cannot make a fresh pipe for %1: %2").arg(path, why), MessageType::verbose, false);
    return spare;
}

void RequestListener::putInPlace(const QString &spare, const QString &path)
{
    QString why;
    if (!spare.isEmpty() && !NamedPipe::putInPlace(spare, path, &why))
        m_report(QStringLiteral("Cannot renew %1 for the next client: %2").arg(path, why), MessageType::verbose, false);
}

void RequestListener::dropSpare(const QString &spare)
{
    if (!spare.isEmpty())
        ::unlink(QFile::encodeName(spare).constData());
}

bool RequestListener::waitWake(int milliseconds)
{
    pollfd wake{m_wakeFd, POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) > 0 || m_stopping;
}

void RequestListener::run()
{
    // Fresh private pipes: a pipe left by an earlier run, perhaps open to others, is replaced;
    // anything else at the paths is refused.
    QStringList notices;
    QString failedPath, why;
    for (const QString &path : {m_requestPath, m_responsePath}) {
        NamedPipe::removeSpares(path);
        QString notice;
        if (!NamedPipe::renew(path, &why, &notice)) {
            failedPath = path;
            break;
        }
        if (!notice.isEmpty())
            notices.append(notice);
    }
    m_report(QStringLiteral("IPC listener started"), MessageType::info, true);
    for (const QString &notice : std::as_const(notices))
        m_report(notice, MessageType::verbose, false);
    if (!failedPath.isEmpty()) {
        pipeFailed(failedPath, why);
        m_finished = true;
        return;
    }

    while (!m_stopping) {
        // The next pipe is ready before the client comes: the moment between its open and the
        // new pipe, in which a second client could still get into this exchange, is one rename.
        const QString spare = makeSpare(m_requestPath);
        // Blocks until a client opens the other end, or stop() does.
        QString notice;
        int requestFd = NamedPipe::open(m_requestPath, O_RDONLY, &why, &notice);
        if (requestFd >= 0)
            putInPlace(spare, m_requestPath);
        else
            dropSpare(spare);
        if (requestFd < 0) {
            pipeFailed(m_requestPath, why);
            break;
        }
        if (!notice.isEmpty())
            m_report(notice, MessageType::verbose, false);
        if (m_stopping) {
            closeFd(requestFd);
            break;
        }
        int responseFd = openResponse();
        if (responseFd < 0) {
            closeFd(requestFd);
            if (responseFd == -2)
                break;
            continue;
        }
        serve(requestFd, responseFd);
    }
    m_finished = true;
}

int RequestListener::openResponse()
{
    // The client opens the response pipe right after the request pipe. A non-blocking open fails
    // with ENXIO until it has, so the wait can be bounded and stopped.
    QElapsedTimer waited;
    waited.start();
    const QString spare = makeSpare(m_responsePath);
    for (int pause = 1;; pause = std::min(pause * 2, 10)) {
        QString why, notice;
        int error = 0;
        const int fd = NamedPipe::open(m_responsePath, O_WRONLY | O_NONBLOCK, &why, &notice, &error);
        if (fd >= 0) {
            putInPlace(spare, m_responsePath);
            if (!notice.isEmpty())
                m_report(notice, MessageType::verbose, false);
            return fd;
        }
        if (error != ENXIO) {
            dropSpare(spare);
            pipeFailed(m_responsePath, why);
            return -2;
        }
        const qint64 left = m_limits.responseOpen.count() - waited.elapsed();
        if (left <= 0) {
            dropSpare(spare);
            m_report(QStringLiteral("A client did not open the response pipe within %1 seconds; its request is dropped")
                         .arg(seconds(m_limits.responseOpen)),
                     MessageType::verbose, false);
            return -1;
        }
        if (waitWake(int(std::min<qint64>(pause, left)))) {
            dropSpare(spare);
            return -2;
        }
    }
}

bool RequestListener::readRequest(int requestFd, QStringList &lines, QString &refusal)
{
    RequestReader reader;
    QElapsedTimer waited;
    waited.start();
    char buffer[16384];
    for (;;) {
        const qint64 left = m_limits.request.count() - waited.elapsed();
        if (left <= 0) {
            m_report(QStringLiteral("A client sent no complete request within %1 seconds; the request is dropped")
                         .arg(seconds(m_limits.request)),
                     MessageType::verbose, false);
            return false;
        }
        pollfd fds[2] = {{requestFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, int(left)) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            return false;
        if (!fds[0].revents)
            continue;
        const ssize_t n = ::read(requestFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        switch (n > 0 ? reader.feed(buffer, n) : reader.finish()) {
        case RequestReader::State::reading:
            continue;
        case RequestReader::State::complete:
            lines = reader.lines();
            return true;
        case RequestReader::State::malformed:
            // The client left before its end marker, or sent bytes that are not UTF-8: no answer.
            return false;
        case RequestReader::State::tooLong:
            m_report(QStringLiteral("A request over the limits (%1 bytes a line, %2 lines) is dropped")
                         .arg(RequestReader::maxLineBytes)
                         .arg(RequestReader::maxLines),
                     MessageType::verbose, false);
            refusal = QStringLiteral("the request is too long");
            return false;
        }
    }
}

bool RequestListener::reply(int responseFd, const QByteArray &bytes)
{
    QElapsedTimer waited;
    waited.start();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(responseFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;  // the client is gone
        const qint64 left = m_limits.reply.count() - waited.elapsed();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{responseFd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, int(left));
        if (fds[1].revents)
            return false;
    }
    return true;
}

void RequestListener::serve(int requestFd, int responseFd)
{
    // From here on no read or write may block the listener for good: waits are bounded and watch
    // the stop request.
    makeNonBlocking(requestFd);
    makeNonBlocking(responseFd);
    // The request end is closed before anything else on every path, as soon as the request is
    // whole or refused.
    if (!m_slot.tryAcquire()) {
        closeFd(requestFd);
        reply(responseFd, line(Protocol::busyReply) + line(Protocol::endMarker));
        closeFd(responseFd);
        return;
    }

    QStringList lines;
    QString refusal;
    const bool whole = readRequest(requestFd, lines, refusal);
    closeFd(requestFd);
    if (!whole) {
        m_slot.release();
        if (!refusal.isEmpty())
            reply(responseFd, line(Protocol::failurePrefix + refusal.toUtf8()) + line(Protocol::endMarker));
        closeFd(responseFd);
        return;
    }

    SolverRun::Outcome outcome;
    if (lines.isEmpty()) {
        outcome.failure = QStringLiteral("the request names no executable");
    } else {
        const QString name = lines.takeFirst();
        outcome = SolverRun(m_setup, m_report, m_wakeFd).process(name, lines, responseFd);
    }
    m_slot.release();
    // Quitting in the middle of a run: the answer breaks off, it is not complete.
    if (!m_stopping && !outcome.clientGone && !outcome.stopped) {
        QByteArray tail;
        if (!outcome.failure.isEmpty())
            tail += line(Protocol::failurePrefix + outcome.failure.toUtf8());
        reply(responseFd, tail + line(Protocol::endMarker));
    }
    closeFd(responseFd);
}

void RequestListener::stop()
{
    if (!m_stopping.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    // A listener blocked in the open of the request pipe is freed by someone opening the other
    // end. Non-blocking, so this never waits itself; it fails harmlessly when nobody is in the open.
    const int w = ::open(QFile::encodeName(m_requestPath).constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (w >= 0)
        ::close(w);
}
