#include "SolverRun.h"

#include "ChildProcess.h"
#include "PipeLines.h"
#include "app/AppInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono;

SolverRun::Classification SolverRun::classify(const QString &line)
{
    if (line.isEmpty())
        return {false, {}, MessageType::verbose, Effect::none};
    if (line.startsWith(u"Did not solve"))
        return {true, line, MessageType::error, Effect::clear};
    static const QString found = QStringLiteral("simplexy: found ");
    if (line.startsWith(found) && line.endsWith(u"sources."))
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

SolverRun::SolverRun(const SolverSetup &setup, Reporter report, int wakeFd)
    : m_setup(setup), m_report(std::move(report)), m_wakeFd(wakeFd)
{
}

namespace {

// Splits what the child prints into lines; reading through a buffer is fine here because nothing
// else reads this pipe, and each line is handed on the moment its line feed arrives.
class LineSplitter
{
public:
    // Appends what one read() gave; calls `line` for each complete line.
    template<typename F>
    void feed(const char *data, qsizetype size, F &&line)
    {
        m_pending.append(data, size);
        qsizetype start = 0;
        for (;;) {
            const qsizetype feed = m_pending.indexOf('\n', start);
            if (feed < 0)
                break;
            line(QByteArray(m_pending.constData() + start, feed - start));
            start = feed + 1;
        }
        m_pending.remove(0, start);
    }
    // The end of the output: a last line without a line feed still counts.
    template<typename F>
    void finish(F &&line)
    {
        if (!m_pending.isEmpty())
            line(std::exchange(m_pending, {}));
    }

private:
    QByteArray m_pending;
};

} // namespace

void SolverRun::process(const QString &name, const QStringList &arguments, int responseFd)
{
    // Monotonic, so a clock change during a solve cannot make its time negative.
    QElapsedTimer elapsed;
    elapsed.start();
    m_report(QStringLiteral("Processing request..."), MessageType::info, true);
    m_report((QStringList(name) += arguments).join(u' '), MessageType::verbose, false);

    const QString path = AppInfo::executableIn(m_setup.libexecDir, name);
    if (path.isEmpty()) {
        m_report(QStringLiteral("Failed"), MessageType::error, true);
        m_report(QStringLiteral("%1 not found among the executables in %2").arg(name, m_setup.libexecDir),
                 MessageType::verbose, false);
        return;
    }

    ChildProcess child;
    ChildProcess::Options options;
    options.executable = path;
    options.arguments = arguments;
    options.workingDirectory = m_setup.workingDirectory;
    options.environment = QByteArrayList{"TMP=" + QFile::encodeName(m_setup.temporaryDirectory)};
    options.mergeStandardError = true;
    options.ownProcessGroup = true;
    if (!child.start(options)) {
        m_report(QStringLiteral("Failed"), MessageType::error, true);
        m_report(child.error(), MessageType::verbose, false);
        return;
    }

    bool success = false;
    bool clientGone = false;
    bool terminating = false;
    bool killed = false;
    QElapsedTimer sinceTerminate;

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
    // The lines that one read() completed were all printed by then: they go to the client first,
    // in one write, and are logged afterwards, so the client never waits for the log.
    QByteArray toClient;
    QByteArrayList toLog;
    const auto takeLine = [&](const QByteArray &raw) {
        toClient += raw;
        toClient += '\n';
        toLog.append(raw);
    };
    const auto relay = [&] {
        if (!clientGone && !toClient.isEmpty()
            && !PipeLines::writeAll(responseFd, toClient.constData(), toClient.size(), terminating ? -1 : m_wakeFd)) {
            clientGone = true;
            terminate();
        }
        toClient.clear();
        // The client got the bytes as printed; the log gets them readable, bad bytes replaced.
        for (const QByteArray &raw : std::as_const(toLog)) {
            const Classification c = classify(QString::fromUtf8(raw));
            if (c.reported)
                m_report(c.text, c.type, false);
            if (c.effect != Effect::none)
                success = c.effect == Effect::set;
        }
        toLog.clear();
    };
    // How long poll() may sleep: forever while all is well, until the next step once ending.
    const auto pollTimeout = [&]() -> int {
        if (!terminating)
            return -1;
        if (killed)
            return 100;
        return int(std::max<qint64>(0, m_setup.killGrace.count() - sinceTerminate.elapsed()));
    };
    // The client's end reports an error once it is closed, even while the solver is silent.
    const auto checkClientAndWake = [&](const pollfd &resp, const pollfd &wake) {
        if (!clientGone && (resp.revents & (POLLERR | POLLHUP))) {
            clientGone = true;
            terminate();
        }
        if (wake.revents)
            terminate();
    };

    LineSplitter splitter;
    char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{child.outputFd(), POLLIN, 0},
                         {clientGone ? -1 : responseFd, 0, 0},
                         {terminating ? -1 : m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, pollTimeout());
        if (ready < 0 && errno != EINTR)
            break;
        checkClientAndWake(fds[1], fds[2]);
        escalate();
        if (fds[0].revents) {
            const ssize_t n = ::read(child.outputFd(), buffer, sizeof buffer);
            if (n > 0) {
                splitter.feed(buffer, n, takeLine);
                relay();
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        // Killed, reaped, and still the pipe stays open: something escaped the group. Stop waiting.
        if (killed && child.pollStatus() && sinceTerminate.elapsed() > m_setup.killGrace.count() + 1000)
            break;
    }
    splitter.finish(takeLine);
    relay();
    child.closeOutput();

    ::usleep(100000);
    std::optional<int> status;
    while (!(status = child.pollStatus())) {
        pollfd fds[2] = {{clientGone ? -1 : responseFd, 0, 0}, {terminating ? -1 : m_wakeFd, POLLIN, 0}};
        ::poll(fds, 2, 20);
        checkClientAndWake(fds[0], fds[1]);
        escalate();
    }

    if (*status == 0 && success) {
        m_report(completionText(double(elapsed.nsecsElapsed()) / 1e9), MessageType::info, true);
        return;
    }
    m_report(QStringLiteral("Failed"), MessageType::error, true);
    if (*status == 15)
        m_report(name + QStringLiteral(" aborted"), MessageType::verbose, false);
    else if (*status != 0)
        m_report(name + QStringLiteral(" terminated (status %1)").arg(*status), MessageType::verbose, false);
}
