/*
 * Runs one solver process per entrant at once and reads their merged output through poll, together
 * with a wake descriptor and the deadline. Each output line is copied to the job's log file with
 * its label, classified, and perhaps reported; the first "solved" line names the winner and the
 * other runs are killed at once. Stopping or reaching the deadline sends SIGTERM to every run,
 * followed by SIGKILL once the kill grace has passed. When every pipe is closed, each process is
 * reaped before its Runner and its temporary folder are destroyed, and the endings decide the
 * failure text.
 */
#include "SolverRace.h"

#include "core/AppInfo.h"
#include "core/BandLabel.h"
#include "service/OutputLines.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// State of one entrant's process; it lives in a unique_ptr so the references held by the line
// callbacks stay valid while the vector grows.
struct Runner {
    // The temporary folder is made from the run-XXXXXX template under tmpParent when the Runner is
    // built; run() checks isValid() before starting the child.
    explicit Runner(const QString &tmpParent) : tmp(tmpParent + QStringLiteral("/run-XXXXXX")), lines(SolverRun::logLineLimit) {}

    QString label;
    // The run's own TMP: the solver leaves converted images there, more so when it is ended early.
    QTemporaryDir tmp;
    ChildProcess child;
    OutputLines lines;
    // started: the child is running and may be signalled; reading: its pipe is still open and
    // polled; killed: SIGKILL has been sent; fieldFound: the last set or clear effect seen in its
    // output.
    bool started = false;
    bool reading = false;
    bool killed = false;
    bool fieldFound = false;
    // Started only by the first kill, so the 1000 ms wait for a pipe that stays open counts from
    // the first SIGKILL.
    QElapsedTimer sinceKill;
    // Filled once the process is reaped; it keeps escalate and endLosers from signalling a
    // finished run and becomes the entrant's entry in Outcome::endings.
    std::optional<ChildProcess::Ending> ending;

    void kill()
    {
        child.signal(SIGKILL);
        if (!killed)
            sinceKill.start();
        killed = true;
    }
};

} // namespace

// True only with at least one entrant, an ending that succeeded for every one, and a race that was
// neither stopped nor timed out; an entrant that never started leaves an empty ending and makes
// this false.
bool SolverRace::Outcome::allSucceeded() const
{
    for (const auto &e : endings) {
        if (!e || !e->succeeded())
            return false;
    }
    return !endings.isEmpty() && !stopped && !timedOut;
}

SolverRace::SolverRace(const SolverSetup &setup, Reporter report, int wakeFd, int logFd, QDeadlineTimer deadline)
    : m_setup(setup), m_report(std::move(report)), m_wakeFd(wakeFd), m_logFd(logFd), m_deadline(deadline)
{
}

bool SolverRace::isSolvedLine(const QByteArray &line)
{
    // "Field 1: solved with index index-tycho2-13.littleendian.fits."
    static const QRegularExpression solved(QStringLiteral("^Field \\d+: solved with index "));
    // The cheap prefix test skips the UTF-8 conversion and the regex for almost every line.
    return line.startsWith("Field ") && solved.match(QString::fromUtf8(line)).hasMatch();
}

SolverRace::Outcome SolverRace::run(const QString &executable, const QList<Entrant> &entrants)
{
    Outcome outcome;
    // Sized to the entrants, not the runners that started: if starting stops early, the entrants
    // after that point keep an empty ending and false.
    outcome.endings.resize(entrants.size());
    outcome.fieldFound.resize(entrants.size());
    std::vector<std::unique_ptr<Runner>> runners;
    // Once set it stays set: no new winner is taken and the deadline is not checked again.
    bool terminating = false;
    QElapsedTimer sinceTerminate;

    // Runs only once; it starts the grace timer and sends SIGTERM to every started run that has
    // not been killed.
    const auto terminateAll = [&] {
        if (terminating)
            return;
        terminating = true;
        sinceTerminate.start();
        for (auto &r : runners) {
            if (r->started && !r->killed)
                r->child.signal(SIGTERM);
        }
    };
    // Does nothing until killGrace has passed since terminateAll; after that it sends SIGKILL to
    // every run not yet reaped, on each call.
    const auto escalate = [&] {
        if (!terminating || sinceTerminate.elapsed() < m_setup.killGrace.count())
            return;
        for (auto &r : runners) {
            if (r->started && !r->killed && !r->ending)
                r->kill();
        }
    };
    // Keeps the first reason; later failures do not overwrite it.
    const auto fail = [&](const QString &why) {
        if (outcome.failure.isEmpty())
            outcome.failure = why;
    };

    const QString path = AppInfo::executableIn(m_setup.libexecDir, executable);
    // No runner exists on this path, so every ending stays empty.
    if (path.isEmpty()) {
        m_report(QStringLiteral("%1 not found among the executables in %2").arg(executable, m_setup.libexecDir), MessageType::verbose, false);
        fail(QStringLiteral("%1 is not an executable of this service").arg(executable));
        return outcome;
    }
    for (const Entrant &entrant : entrants) {
        auto runner = std::make_unique<Runner>(m_setup.temporaryDirectory);
        runner->label = entrant.label;
        if (!runner->tmp.isValid()) {
            m_report(QStringLiteral("Cannot create a temporary folder in %1: %2").arg(m_setup.temporaryDirectory, runner->tmp.errorString()),
                     MessageType::verbose, false);
            fail(QStringLiteral("the service cannot create a temporary folder"));
            break;
        }
        ChildProcess::Options options;
        options.executable = path;
        options.arguments = entrant.arguments;
        options.workingDirectory = m_setup.workingDirectory;
        // TMP points at this run's own folder, so the files the solver leaves there go when the
        // Runner is destroyed.
        options.environment = QByteArrayList{"TMP=" + QFile::encodeName(runner->tmp.path())};
        options.mergeStandardError = true;
        options.ownProcessGroup = true;
        if (!runner->child.start(options)) {
            m_report(runner->child.error(), MessageType::verbose, false);
            fail(runner->child.error());
            break;
        }
        runner->started = true;
        runner->reading = true;
        runners.push_back(std::move(runner));
    }
    // If one start failed, the runs already started are ended rather than raced.
    if (!outcome.failure.isEmpty())
        terminateAll();

    // The losers are ended at once and for good: nothing of theirs is wanted any more.
    const auto endLosers = [&](const Runner &winner) {
        for (auto &r : runners) {
            if (r.get() != &winner && r->started && !r->ending)
                r->kill();
        }
    };
    // Builds the line callback for one runner, capturing the runner by reference and its index by
    // value.
    const auto lineOf = [&](Runner &r, std::size_t index) {
        return [&, index](const QByteArray &head, qsizetype length) {
            // A head shorter than the line's length means OutputLines cut the line; its text is
            // then replaced with logText(head, length).
            const bool whole = length == head.size();
            if (m_logFd >= 0) {
                const QByteArray marked = BandLabel::prefix(r.label).toUtf8() + head + '\n';
                [[maybe_unused]] const ssize_t n = ::write(m_logFd, marked.constData(), size_t(marked.size()));
            }
            SolverRun::Classification c = SolverRun::classify(QString::fromUtf8(head), whole);
            if (!whole)
                c.text = SolverRun::logText(head, length);
            // Set makes fieldFound true and clear makes it false; lines with no effect leave it
            // unchanged.
            if (c.effect != SolverRun::Effect::none)
                r.fieldFound = c.effect == SolverRun::Effect::set;
            // One band giving up is not the job failing: the race says so at its end.
            if (!r.label.isEmpty() && c.effect == SolverRun::Effect::clear)
                c.type = MessageType::verbose;
            if (c.reported)
                m_report(BandLabel::prefix(r.label) + c.text, c.type, false);
            // Only the first solved line counts, and only before termination begins, so after a
            // stop or a timeout no winner is taken; in a race of one the others are not ended and
            // nothing is reported.
            if (outcome.winner < 0 && !terminating && isSolvedLine(head)) {
                outcome.winner = int(index);
                if (runners.size() > 1) {
                    m_report(QStringLiteral("Scale band %1 solved the field first; the other solvers are ended").arg(r.label),
                             MessageType::info, false);
                    endLosers(r);
                }
            }
        };
    };

    // One 64 KiB buffer serves every runner; feed takes what it needs before the next read.
    char buffer[65536];
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // fds[i] matches runners[i]; poll ignores a descriptor of -1, so closed pipes stay in
        // place. The wake descriptor comes last and is disabled once stopped, because it is never
        // read and would keep the poll returning.
        for (auto &r : runners)
            fds.push_back({r->reading ? r->child.outputFd() : -1, POLLIN, 0});
        fds.push_back({outcome.stopped ? -1 : m_wakeFd, POLLIN, 0});
        bool anyReading = false;
        for (auto &r : runners)
            anyReading = anyReading || r->reading;
        // The loop also ends at once when no runner started.
        if (!anyReading)
            break;

        // While terminating, poll wakes at least every 100 ms so escalate runs on time (grace 5000
        // ms, 4950 elapsed: 50 ms). Otherwise it waits at most 1000 ms toward the deadline, or
        // blocks when there is none.
        int timeout = -1;
        if (terminating)
            timeout = int(std::clamp<qint64>(m_setup.killGrace.count() - sinceTerminate.elapsed(), 0, 100));
        else if (!m_deadline.isForever())
            timeout = int(std::clamp<qint64>(m_deadline.remainingTime(), 0, 1000));
        // Any poll error other than EINTR leaves the loop; the pipes still open are flushed and
        // closed after it.
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;

        // Any event on the wake descriptor, hangup or error included, counts as a request to stop.
        if (fds.back().revents && !outcome.stopped) {
            outcome.stopped = true;
            terminateAll();
        }
        // Skipped once terminating, so a race that was stopped is not also marked as timed out.
        if (!terminating && m_deadline.hasExpired()) {
            outcome.timedOut = true;
            m_report(QStringLiteral("The time limit of %1 seconds is reached; the run is ended")
                         .arg(double(m_setup.timeLimit.count()) / 1000.0),
                     MessageType::verbose, false);
            terminateAll();
        }
        escalate();
        for (std::size_t i = 0; i < runners.size(); ++i) {
            Runner &r = *runners[i];
            if (!r.reading || !fds[i].revents)
                continue;
            // One read for each readable pipe on each pass keeps a busy run from starving the
            // others.
            const ssize_t n = ::read(r.child.outputFd(), buffer, sizeof buffer);
            if (n > 0) {
                r.lines.feed(buffer, n, lineOf(r, i));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                r.lines.finish(lineOf(r, i));
                r.child.closeOutput();
                r.reading = false;
            }
        }
        // Killed and reaped, yet the pipe stays open: something escaped its group. Stop waiting.
        for (std::size_t i = 0; i < runners.size(); ++i) {
            Runner &r = *runners[i];
            // The assignment in the condition stores the ending as soon as the child is reaped;
            // the pipe is dropped only once both 1000 ms since the kill have passed and the
            // process is reaped.
            if (r.reading && r.killed && r.sinceKill.elapsed() > 1000 && (r.ending || (r.ending = r.child.pollEnding()))) {
                r.lines.finish(lineOf(r, i));
                r.child.closeOutput();
                r.reading = false;
            }
        }
    }
    // Reached with pipes still open only after a poll error.
    for (std::size_t i = 0; i < runners.size(); ++i) {
        Runner &r = *runners[i];
        if (r.reading) {
            r.lines.finish(lineOf(r, i));
            r.child.closeOutput();
            r.reading = false;
        }
    }

    // Every process is reaped before its TMP goes.
    for (std::size_t i = 0; i < runners.size(); ++i) {
        Runner &r = *runners[i];
        // Polls for the ending every 20 ms. It still reacts to stop and the deadline and still
        // escalates, so a run that ignores SIGTERM gets SIGKILL after the grace.
        while (!(r.ending = r.ending ? r.ending : r.child.pollEnding())) {
            pollfd wake{outcome.stopped ? -1 : m_wakeFd, POLLIN, 0};
            ::poll(&wake, 1, 20);
            if (wake.revents && !outcome.stopped) {
                outcome.stopped = true;
                terminateAll();
            }
            if (!terminating && m_deadline.hasExpired()) {
                outcome.timedOut = true;
                terminateAll();
            }
            escalate();
        }
        outcome.endings[qsizetype(i)] = r.ending;
        outcome.fieldFound[qsizetype(i)] = r.fieldFound;
    }

    if (outcome.winner >= 0) {
        const auto &won = outcome.endings[outcome.winner];
        // A winner that then ends abnormally becomes the failure and loses its win.
        if (!won || !won->succeeded()) {
            fail(won && won->bySignal ? QStringLiteral("%1 ended by signal %2").arg(executable).arg(won->number)
                                      : QStringLiteral("%1 exited with status %2").arg(executable).arg(won ? won->number : -1));
            outcome.winner = -1;
        }
    } else if (!outcome.stopped && !outcome.timedOut) {
        for (qsizetype i = 0; i < outcome.endings.size(); ++i) {
            const auto &e = outcome.endings[i];
            if (e && e->bySignal)
                fail(QStringLiteral("%1 ended by signal %2").arg(executable).arg(e->number));
            else if (e && e->number != 0)
                fail(QStringLiteral("%1 exited with status %2").arg(executable).arg(e->number));
        }
    }
    // Replaces any earlier reason; the limit is shown in seconds, so 300000 ms reads as 300.
    if (outcome.timedOut)
        outcome.failure = QStringLiteral("the time limit of %1 seconds was reached").arg(double(m_setup.timeLimit.count()) / 1000.0);
    return outcome;
}
