/*
 * Runs web jobs one at a time on a worker thread. enqueue adds ids to a bounded queue under a
 * mutex and wakes the thread, which takes each id, waits for the shared solver slot, runs a
 * parallel solve and records the outcome in the store. stop sets m_stopping and signals an eventfd
 * the running solve watches. It then waits for the thread while calling the caller's pump, so
 * reports keep flowing. Pruning is checked after each job and after each five-minute idle wait,
 * and on exit every job still queued is marked failed.
 */
#include "JobRunner.h"

#include "JobStore.h"
#include "ParallelSolve.h"
#include "core/AppInfo.h"
#include "core/Protocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

JobRunner::JobRunner(JobStore &store, SolverSlot &slot, Setup setup, Reporter report)
    : m_store(store)
    , m_slot(slot)
    , m_setup(std::move(setup))
    , m_report(std::move(report))
    // Readable once stop() is called: the solve in progress watches it.
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

JobRunner::~JobRunner()
{
    stop();
    ::close(m_wakeFd);
}

void JobRunner::start()
{
    // A second call does nothing while the thread is joinable.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "web-jobs");
        run();
        // stop polls this flag to decide between join and detach.
        m_finished = true;
    });
}

bool JobRunner::enqueue(qint64 id)
{
    {
        std::lock_guard lock(m_mutex);
        // A full queue refuses the job, and the caller learns it from false.
        if (m_queue.size() >= m_setup.queueLimit)
            return false;
        m_queue.push_back(id);
    }
    // The notification comes after the lock is released, so the woken thread can take the mutex at
    // once.
    m_wanted.notify_one();
    return true;
}

void JobRunner::stop(const std::function<void()> &pump)
{
    // exchange lets only the first stop write to the eventfd; later calls still notify and wait.
    if (!m_stopping.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    m_wanted.notify_all();
    if (!m_thread.joinable())
        return;
    // The run ends within the kill grace once woken; the reports it makes must keep flowing.
    QElapsedTimer waited;
    waited.start();
    // The loop polls every 5 ms instead of blocking on join, so pump runs on the calling thread
    // while the worker winds down.
    while (!m_finished && waited.elapsed() < m_setup.solver.killGrace.count() + 5000) {
        if (pump)
            pump();
        ::usleep(5000);
    }
    if (pump)
        pump();
    if (m_finished)
        m_thread.join();
    else
        m_thread.detach();  // not expected: every wait of a run is bounded
}

qint64 JobRunner::prune()
{
    return m_store.prune(m_setup.retention, m_setup.diskLimit);
}

void JobRunner::run()
{
    QElapsedTimer sincePrune;
    sincePrune.start();
    while (!m_stopping) {
        qint64 id = 0;
        {
            std::unique_lock lock(m_mutex);
            // The timeout wakes the loop even with nothing queued, so pruning still runs on an
            // idle service.
            m_wanted.wait_for(lock, std::chrono::minutes(5), [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                break;
            if (!m_queue.empty()) {
                id = m_queue.front();
                m_queue.pop_front();
            }
        }
        // id stays 0 when the wait ended without a queued job.
        if (id > 0) {
            // Waits for a pipe request to finish first; a quit ends the wait.
            if (!m_slot.acquire(m_stopping))
                break;
            // The slot is held for the whole solve and released only after the result is stored.
            solve(id);
            m_slot.release();
        }
        if (sincePrune.elapsed() > 5 * 60 * 1000) {
            prune();
            sincePrune.restart();
        }
    }
    // What is still queued will not be solved by this run of the service.
    std::lock_guard lock(m_mutex);
    // The marking runs after the loop whether it ended through stop or a failed slot acquire. The
    // mutex is held, so enqueue cannot add ids meanwhile.
    for (qint64 id : m_queue) {
        m_store.update(id, [](WebJob &job) {
            job.state = WebJob::State::failure;
            job.error = QStringLiteral("the service stopped before the job was solved");
            job.finished = QDateTime::currentDateTime();
        });
    }
    m_queue.clear();
}

void JobRunner::solve(qint64 id)
{
    const std::optional<WebJob> job = m_store.get(id);
    // A job no longer in the store since it was queued is skipped.
    if (!job)
        return;
    const QString folder = m_store.jobFolder(id);
    // Source-list jobs read the xyls file in the job folder; others read the uploaded file.
    const QString input = folder + (job->sourceList ? QStringLiteral("/sources.xyls") : QStringLiteral("/upload"));
    m_store.update(id, [](WebJob &j) {
        j.state = WebJob::State::solving;
        j.started = QDateTime::currentDateTime();
    });
    m_report(QStringLiteral("Web job %1 from %2: %3").arg(id).arg(job->peer, job->originalName), MessageType::info, false);

    SolverSetup setup = m_setup.solver;
    setup.workingDirectory = folder;
    // The solver's own lines, for /joblog: a regular file never makes the run wait.
    const int log = ::open(QFile::encodeName(folder + QStringLiteral("/log")).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    // The canonical path lets IndexCatalog find the configuration beside the real executable,
    // through any symlink.
    const QString engine = QFileInfo(AppInfo::executableIn(setup.libexecDir, QString::fromLatin1(Protocol::defaultExecutable))).canonicalFilePath();
    // The setting can only lower the count: more solvers than cores would share them to no gain.
    const int cores = ParallelSolve::cores();
    // A setting of 0 or less means one solver per core; 12 asked for on 8 cores gives 8.
    const int solvers = m_setup.solvers > 0 ? std::min(m_setup.solvers, cores) : cores;
    const ParallelSolve::Choice choice = ParallelSolve::choose(job->options, solvers, IndexCatalog::forEngine(engine), ParallelSolve::availableMemory());
    // log may be -1 if the file could not be opened.
    const SolverRun::Outcome outcome = ParallelSolve(setup, m_report, m_wakeFd).run(*job, folder, input, choice, log);
    if (log >= 0)
        ::close(log);

    std::optional<Calibration> calibration;
    // An explicit failure message from the solve is kept. Otherwise one is chosen by whether the
    // solve was stopped or simply found no solution.
    QString error = outcome.failure;
    if (outcome.succeeded) {
        calibration = Calibration::fromWcsFile(folder + QStringLiteral("/wcs.fits"), job->picture);
        // A reported success without a readable WCS file still counts as a failure.
        if (!calibration)
            error = QStringLiteral("the solver wrote no readable WCS file");
    } else if (error.isEmpty()) {
        error = outcome.stopped ? QStringLiteral("the service stopped before the job was solved")
                                : QStringLiteral("the field did not solve");
    }
    m_store.update(id, [&](WebJob &j) {
        // State, calibration and error all follow from whether a calibration was read, so a
        // success always has one and a failure always has a message.
        j.state = calibration ? WebJob::State::success : WebJob::State::failure;
        j.calibration = calibration;
        j.error = calibration ? QString() : error;
        j.finished = QDateTime::currentDateTime();
    });
}
