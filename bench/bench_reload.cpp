// The UI thread under a large log: reload() over 1,000,000 entries, and a burst of 100,000 entries
// posted from another thread into a shown LogView. A 1 ms timer on the UI thread measures the
// longest stall; the same timer over an idle second gives the baseline of this machine.
// Usage: bench_reload [ENTRIES] [BURST]
#include "../tests/FakeSpeech.h"
#include "TestSupport.h"
#include "logging/Logger.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest time between two ticks, or since the last one, in ms.
    double stop()
    {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }
    double idleBaseline(int ms)
    {
        start();
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return stop();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

std::unique_ptr<Logger> makeLogger(const QString &name)
{
    Logger::Options options;
    options.logFilePath = TestSupport::freshFolder(name) + QStringLiteral("/Astrometry");
    options.speech = FakeSpeechBackend::factory(std::make_shared<FakeSpeechLog>());
    auto logger = std::make_unique<Logger>(options);
    logger->setSetting(Logger::Setting::showVerbose, true);
    logger->flushReports();  // the banner, so it is not mistaken for part of what is measured
    return logger;
}

void showAndSettle(LogView &view)
{
    view.resize(900, 600);
    view.show();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
}

QString solverLine(long i)
{
    return QStringLiteral("line %1 of the reload benchmark, about as long as a solver's line").arg(i, 9, 10, QChar(u'0'));
}

void benchReload(long entries, StallMeter &meter)
{
    auto logger = makeLogger(QStringLiteral("reload"));
    QElapsedTimer fill;
    fill.start();
    for (long i = 0; i < entries; ++i)
        logger->log(solverLine(i), MessageType::verbose, false);
    const double fillMs = double(fill.nsecsElapsed()) / 1e6;

    // Shown only now: filling through a live view would take minutes and measure the view instead.
    LogView view(*logger);
    showAndSettle(view);
    const double baseline = meter.idleBaseline(1000);
    QEventLoop loop;
    QObject::connect(logger.get(), &Logger::reloaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    meter.start();
    clock.start();
    logger->reload();
    loop.exec();
    const double reloadMs = double(clock.nsecsElapsed()) / 1e6;
    const double stall = meter.stop();

    const QList<Message> &shown = logger->messages()->messages();
    const bool right = shown.size() == Logger::MAX_LINES && shown.last().text() == solverLine(entries - 1);
    std::printf("  reload of %ld entries (%.1f MB), LogView shown:\n", entries, double(QFileInfo(logger->fileName()).size()) / 1e6);
    std::printf("    filling with log()   %9.1f ms  (%.0f entries/s on the UI thread)\n", fillMs, entries / (fillMs / 1000));
    std::printf("    reload to reloaded   %9.1f ms  list holds the last %lld entries: %s\n", reloadMs,
                static_cast<long long>(shown.size()), right ? "yes" : "NO");
    std::printf("    longest UI stall     %9.2f ms  (idle baseline %.2f ms)\n", stall, baseline);
    std::printf("    goals: reload < 1 s: %s; no stall over 50 ms: %s\n", reloadMs < 1000 ? "met" : "MISSED",
                stall <= 50 ? "met" : "MISSED");
    std::printf("RESULT reload_ms=%.1f reload_stall_ms=%.2f\n", reloadMs, stall);
}

void benchBurst(long entries, StallMeter &meter)
{
    auto logger = makeLogger(QStringLiteral("burst"));
    LogView view(*logger);
    showAndSettle(view);
    const double baseline = meter.idleBaseline(1000);

    const QString last = solverLine(entries - 1);
    QEventLoop loop;
    QElapsedTimer clock;
    double inModelMs = -1;
    const QMetaObject::Connection watch = QObject::connect(logger->messages(), &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (inModelMs < 0 && logger->messages()->messages().last().message().endsWith(last)) {
            inModelMs = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    std::atomic<qint64> postedNs = -1;
    meter.start();
    clock.start();
    std::thread poster([&] {
        for (long i = 0; i < entries; ++i)
            logger->post(solverLine(i), MessageType::verbose, false);
        postedNs = clock.nsecsElapsed();
    });
    loop.exec();
    const double stall = meter.stop();
    poster.join();
    QObject::disconnect(watch);

    std::printf("  burst of %ld entries posted from another thread, LogView shown:\n", entries);
    std::printf("    poster done after    %9.1f ms  (%.0f entries/s)\n", postedNs / 1e6, entries / (postedNs / 1e9));
    std::printf("    last entry in model  %9.1f ms  (%.0f entries/s)\n", inModelMs, entries / (inModelMs / 1000));
    std::printf("    longest UI stall     %9.2f ms  (idle baseline %.2f ms)\n", stall, baseline);
    std::printf("    goal: no stall over 50 ms: %s\n", stall <= 50 ? "met" : "MISSED");
    std::printf("RESULT burst_ms=%.1f burst_stall_ms=%.2f\n", inModelMs, stall);
}

} // namespace

int main(int argc, char **argv)
{
    // post() copies every entry to standard error, as the program does; here that would bury the
    // figures (on standard output), so standard error is /dev/null from the start: the copies go
    // through a descriptor of their own, opened at the first entry.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDERR_FILENO);
    ::close(devNull);
    QApplication app(argc, argv);
    const long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long burst = argc > 2 ? std::atol(argv[2]) : 100000;
    StallMeter meter;
    std::printf("bench_reload: the UI thread under a large log\n");
    benchReload(entries, meter);
    benchBurst(burst, meter);
    return 0;
}
