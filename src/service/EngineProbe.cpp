#include "EngineProbe.h"

#include "ChildProcess.h"
#include "PipeLines.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace EngineProbe {

using namespace std::chrono;

// Byte by byte, like the pipe line reader, but never waits longer than the limit for a byte.
static std::optional<QByteArray> readFirstLine(int fd, milliseconds silenceLimit)
{
    QByteArray line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(silenceLimit.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return std::nullopt;  // silence: counts as a failed probe
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line.isEmpty() ? std::nullopt : std::optional(line);
        if (byte == '\n')
            return line;
        line.append(byte);
    }
}

std::optional<QString> probe(const QString &executable, milliseconds silenceLimit)
{
    if (executable.isEmpty())
        return std::nullopt;
    ChildProcess child;
    if (!child.start({executable, {QStringLiteral("--version")}, {}, std::nullopt, false, true}))
        return std::nullopt;
    const std::optional<QByteArray> raw = readFirstLine(child.outputFd(), silenceLimit);

    // Only the first line counts. A well-behaved engine has exited by now; one that has not is
    // asked to go, so that start-up never waits on it and no zombie stays behind.
    child.closeOutput();
    QElapsedTimer waited;
    waited.start();
    while (!child.pollEnding()) {
        if (waited.elapsed() > 500) {
            child.signal(SIGKILL);
            child.waitForEnding();
            break;
        }
        ::usleep(2000);
    }
    if (!raw)
        return std::nullopt;
    return PipeLines::decodeUtf8(*raw);
}

} // namespace EngineProbe
