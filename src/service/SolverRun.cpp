#include "SolverRun.h"

#include "ChildProcess.h"
#include "OutputLines.h"
#include "RunRecord.h"
#include "core/AppInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

SolverRun::Classification SolverRun::classify(const QString &line, bool whole)
{
    if (line.isEmpty())
        return {false, {}, MessageType::verbose, Effect::none};
    if (line.startsWith(u"Did not solve"))
        return {true, line, MessageType::error, Effect::clear};
    static const QString found = QStringLiteral("simplexy: found ");
    if (whole && line.startsWith(found) && line.endsWith(u"sources."))
        return {true, QStringLiteral("Found ") + line.mid(found.size()), MessageType::info, Effect::set};
    for (const char16_t *field : {u"Field center:", u"Field size:", u"Field rotation angle:", u"Field parity:"}) {
        if (line.startsWith(QStringView(field)))
            return {true, line, MessageType::info, Effect::set};
    }
    return {true, line, MessageType::verbose, Effect::none};
}

QString SolverRun::completionText(double seconds)
{
    // std::round rounds halves away from zero.
    if (seconds < 1.0)
        return QStringLiteral("Done in %1 milliseconds").arg(qint64(std::round(seconds * 1000.0)));
    return QStringLiteral("Done in %1 seconds").arg(std::round(seconds * 10.0) / 10.0, 0, 'f', 1);
}

QString SolverRun::logText(const QByteArray &head, qsizetype length)
{
    QString text = QString::fromUtf8(head);
    if (length > head.size())
        text += QStringLiteral(" … [line cut: %1 of %2 bytes kept]").arg(head.size()).arg(length);
    return text;
}

SolverRun::SolverRun(const SolverSetup &setup, Reporter report, int wakeFd)
    : m_setup(setup), m_report(std::move(report)), m_wakeFd(wakeFd)
{
}

namespace {

// The run's own TMP: solve-field leaves converted images behind there, more so when it is ended
// early. Removed with everything in it when the run is over.
class RunFolder
{
public:
    explicit RunFolder(const QString &parent)
    {
        QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/run-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            m_path = QFile::decodeName(pattern);
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~RunFolder()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    const QString &path() const { return m_path; }
    const QString &error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};

// Bytes waiting for the client, sent as fast as it takes them without ever blocking the relay.
class Backlog
{
public:
    qsizetype pending() const { return m_bytes.size() - m_sent; }
    void append(const char *data, qsizetype size)
    {
        // The client's time to take what waits starts when something waits.
        if (pending() == 0)
            m_progress.restart();
        m_bytes.append(data, size);
    }
    void clear()
    {
        m_bytes.clear();
        m_sent = 0;
    }
    // Writes what the descriptor takes now. False when the client is gone.
    bool send(int fd)
    {
        while (m_sent < m_bytes.size()) {
            const ssize_t n = ::write(fd, m_bytes.constData() + m_sent, size_t(m_bytes.size() - m_sent));
            if (n > 0) {
                m_sent += n;
                m_progress.restart();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                return false;
            }
        }
        if (m_sent == m_bytes.size())
            clear();
        else if (m_sent > 1024 * 1024 && m_sent * 2 > m_bytes.size())
            m_bytes.remove(0, std::exchange(m_sent, 0));  // keep the buffer from growing on a slow client
        return true;
    }
    qint64 sinceProgress() const { return m_progress.isValid() ? m_progress.elapsed() : 0; }
    void startClock() { m_progress.start(); }

private:
    QByteArray m_bytes;
    qsizetype m_sent = 0;
    QElapsedTimer m_progress;
};

} // namespace

SolverRun::Outcome SolverRun::process(const QString &name, const QStringList &arguments, int responseFd)
{
    // Monotonic, so a clock change during a solve cannot make its time negative.
    QElapsedTimer elapsed;
    elapsed.start();
    Outcome outcome;
    m_report(QStringLiteral("Processing request..."), MessageType::info, true);
    const QByteArray commandLine = (QStringList(name) += arguments).join(u' ').toUtf8();
    m_report(logText(commandLine.left(logLineLimit), commandLine.size()), MessageType::verbose, false);

    const auto failedToStart = [&](const QString &detail, const QString &forClient) {
        m_report(QStringLiteral("Failed"), MessageType::error, true);
        m_report(detail, MessageType::verbose, false);
        outcome.failure = forClient;
        return outcome;
    };
    const QString path = AppInfo::executableIn(m_setup.libexecDir, name);
    if (path.isEmpty()) {
        return failedToStart(QStringLiteral("%1 not found among the executables in %2").arg(name, m_setup.libexecDir),
                             QStringLiteral("%1 is not an executable of this service").arg(name));
    }
    const RunFolder folder(m_setup.temporaryDirectory);
    if (folder.path().isEmpty()) {
        return failedToStart(QStringLiteral("Cannot create a temporary folder in %1: %2").arg(m_setup.temporaryDirectory, folder.error()),
                             QStringLiteral("the service cannot create a temporary folder"));
    }

    ChildProcess child;
    ChildProcess::Options options;
    options.executable = path;
    options.arguments = arguments;
    options.workingDirectory = m_setup.workingDirectory;
    options.environment = QByteArrayList{"TMP=" + QFile::encodeName(folder.path())};
    options.mergeStandardError = true;
    options.ownProcessGroup = true;
    if (!child.start(options))
        return failedToStart(child.error(), child.error());
    const RunRecord record(m_setup.runRecordPath, child.pid());

    bool success = false;
    bool terminating = false;
    bool killed = false;
    QElapsedTimer sinceTerminate;
    Backlog backlog;
    backlog.startClock();

    const auto terminate = [&] {
        if (terminating)
            return;
        terminating = true;
        sinceTerminate.start();
        child.signal(SIGTERM);
    };
    const auto escalate = [&] {
        if (terminating && !killed && sinceTerminate.elapsed() >= m_setup.killGrace.count()) {
            child.signal(SIGKILL);
            killed = true;
        }
    };
    const auto clientOpen = [&] { return !outcome.clientGone && !outcome.stopped; };
    const auto clientLeft = [&] {
        outcome.clientGone = true;
        backlog.clear();
        terminate();
    };
    // Nothing more goes to the client: the answer breaks off, and nobody is waited for.
    const auto stopRequested = [&] {
        outcome.stopped = true;
        backlog.clear();
        terminate();
    };
    const auto clientStalled = [&] {
        m_report(QStringLiteral("The client stopped reading the answer; the run is cancelled"), MessageType::verbose, false);
        clientLeft();
    };
    const bool limited = m_setup.timeLimit.count() > 0;
    const auto checkTimeLimit = [&] {
        if (limited && !terminating && elapsed.elapsed() >= m_setup.timeLimit.count()) {
            outcome.timedOut = true;
            m_report(QStringLiteral("The time limit of %1 seconds is reached; the run is ended")
                         .arg(double(m_setup.timeLimit.count()) / 1000.0),
                     MessageType::verbose, false);
            terminate();
        }
    };
    // How long poll() may sleep: until the time limit, or until a client that takes nothing counts
    // as stuck, while all is well; until the next step once ending.
    const auto pollTimeout = [&]() -> int {
        qint64 timeout = -1;
        const auto atMost = [&timeout](qint64 ms) { timeout = timeout < 0 ? std::max<qint64>(0, ms) : std::min(timeout, std::max<qint64>(0, ms)); };
        if (!terminating) {
            if (limited)
                atMost(m_setup.timeLimit.count() - elapsed.elapsed());
        } else {
            atMost(killed ? 100 : m_setup.killGrace.count() - sinceTerminate.elapsed());
        }
        if (clientOpen() && backlog.pending())
            atMost(m_setup.clientStallLimit.count() - backlog.sinceProgress());
        return int(timeout);
    };

    OutputLines lines(logLineLimit);
    const auto logLine = [&](const QByteArray &head, qsizetype length) {
        const bool whole = length == head.size();
        Classification c = classify(QString::fromUtf8(head), whole);
        if (!whole)
            c.text = logText(head, length);
        if (c.reported)
            m_report(c.text, c.type, false);
        if (c.effect != Effect::none)
            success = c.effect == Effect::set;
    };

    char buffer[65536];
    for (;;) {
        // With the backlog full the solver's output waits in its pipe, and the solver with it,
        // until the client has taken some: memory stays bounded and a slow client loses nothing.
        const bool backlogFull = clientOpen() && backlog.pending() >= m_setup.clientBacklogLimit;
        pollfd fds[3] = {{backlogFull ? -1 : child.outputFd(), POLLIN, 0},
                         {clientOpen() ? responseFd : -1, short(backlog.pending() ? POLLOUT : 0), 0},
                         {outcome.stopped ? -1 : m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 3, pollTimeout()) < 0 && errno != EINTR)
            break;
        if (fds[2].revents)
            stopRequested();
        // The client's end reports an error once it is closed, even while the solver is silent.
        if (clientOpen() && (fds[1].revents & (POLLERR | POLLHUP)))
            clientLeft();
        if (clientOpen() && (fds[1].revents & POLLOUT) && !backlog.send(responseFd))
            clientLeft();
        // Taking nothing for that long, the client is stuck: it must not hold the solver for good.
        if (clientOpen() && backlog.pending() && backlog.sinceProgress() >= m_setup.clientStallLimit.count())
            clientStalled();
        checkTimeLimit();
        escalate();
        if (fds[0].revents) {
            const ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
            if (n > 0) {
                // The client first, then the log: the client never waits for the log.
                if (clientOpen()) {
                    backlog.append(buffer, n);
                    if (!backlog.send(responseFd))
                        clientLeft();
                }
                lines.feed(buffer, n, logLine);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
        // Killed, reaped, and still the pipe stays open: something escaped the group. Stop waiting.
        if (killed && child.pollEnding() && sinceTerminate.elapsed() > m_setup.killGrace.count() + 1000)
            break;
    }
    // A last line without a line feed still ends as a line: what the service adds comes after it.
    if (lines.insideLine() && clientOpen())
        backlog.append("\n", 1);
    lines.finish(logLine);
    child.closeOutput();

    // The rest of the answer, as long as the client keeps taking it.
    while (clientOpen() && backlog.pending()) {
        const qint64 left = m_setup.clientStallLimit.count() - backlog.sinceProgress();
        if (left <= 0) {
            clientStalled();
            break;
        }
        pollfd fds[2] = {{responseFd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, int(left)) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            stopRequested();
        else if ((fds[0].revents & (POLLERR | POLLHUP)) || ((fds[0].revents & POLLOUT) && !backlog.send(responseFd)))
            clientLeft();
    }

    ::usleep(100000);
    std::optional<ChildProcess::Ending> ending;
    while (!(ending = child.pollEnding())) {
        pollfd fds[2] = {{clientOpen() ? responseFd : -1, 0, 0}, {outcome.stopped ? -1 : m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, 20);
        if (fds[1].revents)
            stopRequested();
        if (clientOpen() && (fds[0].revents & (POLLERR | POLLHUP)))
            clientLeft();
        checkTimeLimit();
        escalate();
    }

    if (ending->succeeded() && success) {
        m_report(completionText(double(elapsed.nsecsElapsed()) / 1e9), MessageType::info, true);
        outcome.succeeded = true;
        return outcome;
    }
    m_report(QStringLiteral("Failed"), MessageType::error, true);
    if (ending->status() == 15)
        m_report(name + QStringLiteral(" aborted"), MessageType::verbose, false);
    else if (ending->status() != 0)
        m_report(name + QStringLiteral(" terminated (status %1)").arg(ending->status()), MessageType::verbose, false);
    if (outcome.timedOut)
        outcome.failure = QStringLiteral("the time limit of %1 seconds was reached").arg(double(m_setup.timeLimit.count()) / 1000.0);
    else if (ending->bySignal)
        outcome.failure = QStringLiteral("%1 ended by signal %2").arg(name).arg(ending->number);
    else if (ending->number != 0)
        outcome.failure = QStringLiteral("%1 exited with status %2").arg(name).arg(ending->number);
    return outcome;
}
