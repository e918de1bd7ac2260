// Relay throughput: fake-solver `many N` through the service. Every line must reach the client in
// order and be logged, and the service's peak memory must not follow N. Each N gets a fresh
// program, because VmHWM only ever grows within one process. Usage: bench_relay [N]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QThread>

namespace {

// Figures of one measure() run; the -1 defaults stay in place when the program does not start,
// because measure() then returns with only lines set.
struct Figures {
    long lines = 0;
    Bench::Exchange exchange;
    bool inOrder = true;
    // Milliseconds from the request until the log's tail ends in the "Failed" entry, capped by the
    // 120 s wait below.
    double logCaughtUpMs = -1;
    qint64 logLines = 0;
    qint64 loggedSolverLines = 0;
    // idleHwmKb is read 300 ms after start-up, and hwmKb and rssKb once the log has caught up;
    // main() reports hwmKb minus idleHwmKb as the peak growth.
    qint64 idleHwmKb = -1, hwmKb = -1, rssKb = -1;
    double clientMs = -1;
    qint64 clientLines = 0;
    // CPU milliseconds per thread name during the run, as after minus before.
    QMap<QString, double> threadCpuMs;
};

// CPU time per thread name, from /proc: which of the service's threads the relay waits for.
QMap<QString, double> threadCpuMs(qint64 pid)
{
    QMap<QString, double> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    // Converts stat's clock ticks to ms; at 100 ticks per second, each tick counts 10 ms.
    const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = TestSupport::readFile(tasks + u'/' + tid + QStringLiteral("/stat"));
        // The thread name may itself hold spaces or parentheses, so the last ')' is taken as its
        // end.
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the name: state is field 3, utime and stime are fields 14 and 15.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // The main task's id equals the pid, so it is named "UI thread"; threads that share a name
        // add into one entry.
        const QString name = tid.toLongLong() == pid ? QStringLiteral("UI thread")
                                                     : QString::fromUtf8(stat.mid(open + 1, close - open - 1));
        // fields[0] is stat field 3, so fields 14 and 15 sit at indexes 11 and 12; a shorter line
        // adds nothing.
        if (fields.size() > 12)
            out[name] += (fields[11].toDouble() + fields[12].toDouble()) * msPerTick;
    }
    return out;
}

// Returns at most the last `bytes` of the file, or empty when it cannot be opened, which keeps the
// wait loop polling.
QByteArray tail(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A file shorter than `bytes` is read from its start.
    f.seek(std::max<qint64>(0, f.size() - bytes));
    return f.readAll();
}

// Runs one N in a fresh program, so its VmHWM reflects only this N.
Figures measure(long lines)
{
    Figures fig;
    fig.lines = lines;
    ProgramFixture program;
    program.addFakeSolver();
    if (!Bench::startProgram(program))
        return fig;
    const qint64 pid = program.process().processId();
    QThread::msleep(300);  // let the start-up settle before taking the idle figure
    fig.idleHwmKb = Bench::procStatusKb(pid, "VmHWM");

    long expected = 0;
    char want[128];
    // Taken before the exchange so that start-up CPU is subtracted out.
    const QMap<QString, double> cpuBefore = threadCpuMs(pid);
    QElapsedTimer clock;
    clock.start();
    fig.exchange = Bench::exchange(program.groupFolder(), {"fake-solver", "many", QString::number(lines)},
                                   [&](const char *data, qsizetype size) {
                                       const int n = std::snprintf(want, sizeof want,
                                           "line %09ld of the relay throughput test .......................", expected);
                                       // A mismatch in length or bytes clears inOrder for good;
                                       // since expected advances on every line, one dropped or
                                       // swapped line also misaligns every later comparison.
                                       fig.inOrder = fig.inOrder && n == size && !std::memcmp(data, want, size_t(n));
                                       ++expected;
                                   });
    // The window's log is written on the UI thread, which may trail the relay; the run's last entry is "Failed".
    while (clock.elapsed() < 120000 && !tail(program.logFile(), 64).endsWith("\tFailed\n"))
        QThread::usleep(2000);
    // Counts the exchange and the wait for the log together.
    fig.logCaughtUpMs = double(clock.nsecsElapsed()) / 1e6;
    fig.hwmKb = Bench::procStatusKb(pid, "VmHWM");
    fig.rssKb = Bench::procStatusKb(pid, "VmRSS");
    fig.threadCpuMs = threadCpuMs(pid);
    for (auto it = cpuBefore.begin(); it != cpuBefore.end(); ++it)
        fig.threadCpuMs[it.key()] -= it.value();

    const QByteArray log = TestSupport::readFile(program.logFile());
    fig.logLines = log.count('\n');
    // Counts solver lines in the log; the rest of logLines are the service's own entries.
    fig.loggedSolverLines = log.count("\tline ");

    // The real client too: it writes and flushes each line on its own, which is its cost.
    const Bench::Spawned viaClient = Bench::spawnAndWait(program.bundle() + QStringLiteral("/bin/zantor-solve"),
                                                         {"--exec", "fake-solver", "--", "many", QString::number(lines)},
                                                         Bench::environmentOf(program.environment()));
    fig.clientMs = viaClient.ms;
    fig.clientLines = viaClient.output.count('\n');
    program.stop();
    return fig;
}

void print(const Figures &f)
{
    const Bench::Exchange &e = f.exchange;
    std::printf("  %ld lines:\n", f.lines);
    std::printf("    received %lld lines, in order and intact: %s, end marker: %s\n", static_cast<long long>(e.lines),
                e.lines == f.lines && f.inOrder ? "yes" : "NO", e.complete ? "yes" : "NO");
    // Throughput as lines over seconds; 200000 lines in 1600 ms gives 125000 lines/s.
    std::printf("    request to end marker %9.1f ms  -> %9.0f lines/s\n", e.endMarkerMs, f.lines / (e.endMarkerMs / 1000));
    std::printf("    request to last line  %9.1f ms  -> %9.0f lines/s (without the pause after the output)\n",
                e.lastLineMs, f.lines / (e.lastLineMs / 1000));
    std::printf("    log caught up after   %9.1f ms; log lines %lld (solver lines %lld, other %lld)\n", f.logCaughtUpMs,
                static_cast<long long>(f.logLines), static_cast<long long>(f.loggedSolverLines),
                static_cast<long long>(f.logLines - f.loggedSolverLines));
    std::printf("    service VmHWM idle %lld kB, after the run %lld kB (+%lld kB); VmRSS after %lld kB\n",
                static_cast<long long>(f.idleHwmKb), static_cast<long long>(f.hwmKb),
                static_cast<long long>(f.hwmKb - f.idleHwmKb), static_cast<long long>(f.rssKb));
    std::printf("    service CPU during the run:");
    for (auto it = f.threadCpuMs.begin(); it != f.threadCpuMs.end(); ++it) {
        // Threads under 10 ms are left out to keep the row short.
        if (it.value() >= 10)
            std::printf(" %s %.0f ms,", qPrintable(it.key()), it.value());
    }
    std::printf(" (wall %.0f ms)\n", f.logCaughtUpMs);
    std::printf("    through zantor-solve  %9.1f ms  -> %9.0f lines/s (%lld lines)\n", f.clientMs,
                f.lines / (f.clientMs / 1000), static_cast<long long>(f.clientLines));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // With no argument big is 200000; small is a tenth of it, but at least 1, so big 5 still gives
    // small 1.
    const long big = argc > 1 ? std::atol(argv[1]) : 200000;
    const long small = std::max(1L, big / 10);

    const Figures few = measure(small);
    const Figures many = measure(big);
    std::printf("bench_relay: fake-solver many N through the service (bench client on the pipes)\n");
    print(few);
    print(many);
    // Throughput and all the goals below are judged on the big run only.
    const double rate = many.lines / (many.exchange.endMarkerMs / 1000);
    const qint64 growthFew = few.hwmKb - few.idleHwmKb;
    const qint64 growthMany = many.hwmKb - many.idleHwmKb;
    std::printf("  peak memory growth, %ld vs %ld lines: %+lld kB vs %+lld kB (ratio of the peaks %.3f)\n", big, small,
                static_cast<long long>(growthMany), static_cast<long long>(growthFew),
                double(many.hwmKb) / double(few.hwmKb));
    std::printf("  goal: >= 100000 lines/s: %s; every line at the client: %s; every line logged: %s\n",
                rate >= 100000 ? "met" : "MISSED",
                many.exchange.lines == big && many.inOrder ? "yes" : "NO", many.loggedSolverLines == big ? "yes" : "NO");
    // The summary line combines the big run's rate with both runs' growth, written as big/small.
    std::printf("RESULT relay_lines_per_s=%.0f hwm_growth_kb=%lld/%lld\n", rate, static_cast<long long>(growthMany),
                static_cast<long long>(growthFew));
    return 0;
}
