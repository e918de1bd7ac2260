// The cost of one trivial request: fake-solver `print hello` through zantor-solve and the service,
// against starting fake-solver directly. A client of the bench's own on the pipes separates the
// service's part (the end marker) from the zantor-solve process's. Usage: bench_roundtrip [REPS]
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reps = Bench::repetitions(argc, argv, 50);

    ProgramFixture program;
    program.addFakeSolver();
    if (!Bench::startProgram(program)) {
        std::fprintf(stderr, "bench_roundtrip: the program did not start listening\n");
        return 1;
    }
    const QString client = program.bundle() + QStringLiteral("/bin/zantor-solve");
    const QByteArrayList clientEnvironment = Bench::environmentOf(program.environment());
    const QString solver = QFileInfo(program.libexec() + QStringLiteral("/fake-solver")).canonicalFilePath();
    const QByteArrayList solverEnvironment{"TMP=" + QFile::encodeName(program.privateFolder())};

    const auto viaClient = [&] {
        return Bench::spawnAndWait(client, {"--exec", "fake-solver", "--", "print", "hello"}, clientEnvironment);
    };
    const auto direct = [&] {
        return Bench::spawnAndWait(solver, {"print", "hello"}, solverEnvironment, program.groupFolder());
    };
    const auto clientAlone = [&] { return Bench::spawnAndWait(client, {"--help"}, clientEnvironment); };
    const auto viaPipes = [&] {
        return Bench::exchange(program.groupFolder(), {"fake-solver", "print", "hello"});
    };

    for (int i = 0; i < 3; ++i) {
        viaClient();
        direct();
        clientAlone();
        viaPipes();
    }

    QList<double> clientMs, directMs, startupMs, firstLineMs, endMarkerMs;
    int failures = 0;
    for (int i = 0; i < reps; ++i) {
        // Rotating the order keeps whatever one kind leaves behind from always hitting the same next one.
        for (int k = 0; k < 4; ++k) {
            switch ((i + k) % 4) {
            case 0: {
                const Bench::Spawned s = viaClient();
                failures += s.status != 0 || s.output != "hello\n";
                clientMs.append(s.ms);
                break;
            }
            case 1: {
                const Bench::Spawned s = direct();
                failures += s.status != 0 || s.output != "hello\n";
                directMs.append(s.ms);
                break;
            }
            case 2:
                startupMs.append(clientAlone().ms);
                break;
            case 3: {
                const Bench::Exchange e = viaPipes();
                failures += !e.complete || e.lines != 1;
                firstLineMs.append(e.firstLineMs);
                endMarkerMs.append(e.endMarkerMs);
                break;
            }
            }
        }
    }

    const double direct50 = Bench::median(directMs);
    std::printf("bench_roundtrip: fake-solver print hello, %d repetitions each, interleaved\n", reps);
    Bench::printRow("fake-solver started directly", directMs);
    Bench::printRow("zantor-solve, to process exit", clientMs);
    Bench::printRow("bench client, to first line", firstLineMs);
    Bench::printRow("bench client, to end marker", endMarkerMs);
    Bench::printRow("zantor-solve --help (start-up)", startupMs);
    std::printf("  zantor-solve - direct              %9.2f ms   (pause excluded: %.2f ms)\n",
                Bench::median(clientMs) - direct50, Bench::median(clientMs) - direct50 - 100);
    std::printf("  end marker - direct                %9.2f ms   (pause excluded: %.2f ms)\n",
                Bench::median(endMarkerMs) - direct50, Bench::median(endMarkerMs) - direct50 - 100);
    std::printf("  end marker - first line            %9.2f ms\n",
                Bench::median(endMarkerMs) - Bench::median(firstLineMs));
    std::printf("  zantor-solve exit - end marker     %9.2f ms\n",
                Bench::median(clientMs) - Bench::median(endMarkerMs));
    // The service's round trip is what the pipes show; zantor-solve adds its own process start-up
    // on top, printed apart so that each cost is seen for what it is.
    std::printf("  goal: within direct + 100 ms + 5 ms: service (pipes) %s; through zantor-solve %s\n",
                Bench::median(endMarkerMs) - direct50 <= 105 ? "met" : "MISSED",
                Bench::median(clientMs) - direct50 <= 105 ? "met" : "MISSED");
    if (failures)
        std::printf("  WARNING: %d exchanges did not answer exactly \"hello\"\n", failures);
    std::printf("RESULT roundtrip_extra_ms=%.2f end_marker_extra_ms=%.2f\n", Bench::median(clientMs) - direct50,
                Bench::median(endMarkerMs) - direct50);
    program.stop();
    return 0;
}
