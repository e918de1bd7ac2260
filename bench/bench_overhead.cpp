// What the service adds to a real solve: the same solve through zantor-solve and the running
// program, through the bench's own client on the pipes, and by starting solve-field the way the
// service does (its real path, the group folder as working folder, TMP as the only variable).
// Usage: bench_overhead [RUNS]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <dirent.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>

namespace {

qint64 nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Plain POSIX rather than QDir and QFile: the scan runs every millisecond until the solver shows,
// and a slow scan would make its start look later than it was.
pid_t childOf(pid_t parent)
{
    DIR *proc = ::opendir("/proc");
    pid_t found = -1;
    while (dirent *entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        char path[64], stat[512];
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd >= 0 ? ::read(fd, stat, sizeof stat - 1) : -1;
        if (fd >= 0)
            ::close(fd);
        if (n <= 0)
            continue;
        stat[n] = 0;
        // After the name: the state, then the parent.
        const char *close = std::strrchr(stat, ')');
        int ppid = 0;
        if (close && std::sscanf(close + 1, " %*c %d", &ppid) == 1 && ppid == parent) {
            found = pid;
            break;
        }
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// When the service's solver starts and ends. A solve's own spread on a busy machine is hundreds of
// milliseconds, which buries the service's share in any comparison across runs; timed around the
// solver of one run, that share needs no comparison.
struct SolverWatch {
    std::atomic<qint64> startedNs = -1;
    std::atomic<qint64> exitedNs = -1;
    std::thread thread;

    explicit SolverWatch(pid_t service)
        : thread([this, service] {
              const qint64 giveUp = nowNs() + 10'000'000'000;
              pid_t pid = -1;
              while ((pid = childOf(service)) < 0 && nowNs() < giveUp)
                  ::usleep(1000);
              startedNs = nowNs();
              const int fd = pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1;
              if (fd < 0)
                  return;
              pollfd p{fd, POLLIN, 0};
              ::poll(&p, 1, 600000);
              exitedNs = nowNs();
              ::close(fd);
          })
    {
    }
    void wait()
    {
        if (thread.joinable())
            thread.join();
    }
    ~SolverWatch() { wait(); }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = Bench::repetitions(argc, argv, 5);

    ProgramFixture program;
    program.addRealEngine();
    if (!Bench::startProgram(program)) {
        std::fprintf(stderr, "bench_overhead: the program did not start listening\n");
        return 1;
    }
    const QString work = TestSupport::freshFolder(QStringLiteral("overhead"));
    const QString image = work + QStringLiteral("/field.fits");
    const QByteArrayList ourEnvironment = Bench::environmentOf(QProcessEnvironment::systemEnvironment());
    const Bench::Spawned rendered =
        Bench::spawnAndWait(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
                            {"--ra", "83.8", "--dec", "-5.4", "--width-deg", "4", "--out", image}, ourEnvironment);
    if (rendered.status != 0) {
        std::fprintf(stderr, "bench_overhead: starfield failed:\n%s", rendered.output.constData());
        return 1;
    }

    const QStringList solveArguments{"--overwrite", "--no-plots", "--scale-units", "degwidth", "--scale-low", "2",
                                     "--scale-high", "8", "--dir", work, image};
    const QString client = program.bundle() + QStringLiteral("/bin/zantor-solve");
    const QByteArrayList clientEnvironment = Bench::environmentOf(program.environment());
    const QString engine = QFileInfo(QStringLiteral(ZANTOR_SOLVE_FIELD)).canonicalFilePath();
    const QByteArrayList engineEnvironment{"TMP=" + QFile::encodeName(program.privateFolder())};
    const pid_t servicePid = pid_t(program.process().processId());

    const auto viaService = [&] {
        return Bench::spawnAndWait(client, QStringList{"--"} + solveArguments, clientEnvironment);
    };
    const auto direct = [&] {
        return Bench::spawnAndWait(engine, solveArguments, engineEnvironment, program.groupFolder());
    };
    const auto solved = [](const Bench::Spawned &s) { return s.status == 0 && s.output.contains("Field center:"); };

    struct Watched {
        double totalMs = -1, beforeMs = -1, solverMs = -1, afterMs = -1;
        bool centred = false;
    };
    // The bench's own client on the pipes: the service's share without zantor-solve's start-up.
    const auto viaPipes = [&] {
        Watched w;
        const qint64 sent = nowNs();
        SolverWatch watch(servicePid);
        const Bench::Exchange e = Bench::exchange(program.groupFolder(), QStringList{"solve-field"} + solveArguments,
                                                  [&](const char *data, qsizetype size) {
                                                      w.centred = w.centred || QByteArrayView(data, size).startsWith("Field center:");
                                                  });
        const qint64 ended = nowNs();
        watch.wait();
        w.centred = w.centred && e.complete;
        w.totalMs = e.endMarkerMs;
        w.beforeMs = double(watch.startedNs - sent) / 1e6;
        w.solverMs = double(watch.exitedNs - watch.startedNs) / 1e6;
        w.afterMs = double(ended - watch.exitedNs) / 1e6;
        return w;
    };

    // The first solve of each kind pages the index files in; it would only measure the disk.
    if (!solved(viaService()) || !solved(direct())) {
        std::fprintf(stderr, "bench_overhead: the warm-up solve failed\n");
        return 1;
    }

    QList<double> service, pipes, plain, pairs, pipePairs, before, solver, after;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        // Rotating which goes first keeps a slow drift of the machine out of the differences.
        Bench::Spawned a, b;
        Watched c;
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
            case 0: a = viaService(); break;
            case 1: b = direct(); break;
            case 2: c = viaPipes(); break;
            }
        }
        failures += !solved(a) + !solved(b) + !c.centred;
        service.append(a.ms);
        plain.append(b.ms);
        pipes.append(c.totalMs);
        pairs.append(a.ms - b.ms);
        pipePairs.append(c.totalMs - b.ms);
        before.append(c.beforeMs);
        solver.append(c.solverMs);
        after.append(c.afterMs);
        std::printf("  run %d: zantor-solve %.1f ms, bench client %.1f ms, direct %.1f ms\n", i + 1, a.ms, c.totalMs, b.ms);
        std::fflush(stdout);
    }

    const double difference = Bench::median(service) - Bench::median(plain);
    const double share = Bench::median(before) + Bench::median(after);
    std::printf("bench_overhead: real 4-degree solve, %d runs each, interleaved\n", runs);
    Bench::printRow("zantor-solve + service", service);
    Bench::printRow("bench client + service", pipes);
    Bench::printRow("solve-field started directly", plain);
    std::printf("  zantor-solve: difference of medians %8.2f ms   ratio %.4f\n", difference,
                Bench::median(service) / Bench::median(plain));
    std::printf("  zantor-solve: median paired diff.  %9.2f ms   (min %.2f, max %.2f)\n", Bench::median(pairs),
                Bench::minimum(pairs), Bench::maximum(pairs));
    // Load from elsewhere only ever adds time, so the fastest runs are the least disturbed.
    std::printf("  zantor-solve: difference of minima %9.2f ms\n", Bench::minimum(service) - Bench::minimum(plain));
    std::printf("  bench client: median paired diff.  %9.2f ms   difference of minima %.2f ms\n",
                Bench::median(pipePairs), Bench::minimum(pipes) - Bench::minimum(plain));
    std::printf("  within one run (bench client, solver watched; start seen to within about 2 ms):\n");
    Bench::printRow("  request -> solver started", before);
    Bench::printRow("  solver started -> ended", solver);
    Bench::printRow("  solver ended -> end marker", after);
    std::printf("    the service's own share          %9.2f ms\n", share);
    std::printf("  goal: service adds <= 115 ms (100 ms pause + 15 ms): service's share %s; "
                "zantor-solve paired median %s\n",
                share <= 115 ? "met" : "MISSED", Bench::median(pairs) <= 115 ? "met" : "MISSED");
    if (failures)
        std::printf("  WARNING: %d solves did not report a field centre\n", failures);
    std::printf("RESULT overhead_ms=%.2f ratio=%.4f service_share_ms=%.2f\n", Bench::median(pairs),
                Bench::median(service) / Bench::median(plain), share);
    program.stop();
    return 0;
}
