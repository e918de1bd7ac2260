#include "PipeLines.h"

#include <QStringDecoder>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace PipeLines {

bool waitFor(int fd, short events, int wakeFd)
{
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (wakeFd >= 0 && fds[1].revents))
            return false;
        // A hang-up still lets a reader take what is buffered; read() then says how it ended.
        return true;
    }
}

std::optional<QByteArray> readRawLine(int fd, int wakeFd)
{
    QByteArray line;
    bool ended = false;
    for (;;) {
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // A non-blocking descriptor with nothing yet: wait for a byte, or for the wake.
        if (n < 0 && errno == EAGAIN) {
            if (waitFor(fd, POLLIN, wakeFd))
                continue;
            ended = true;
            line.clear();
            break;
        }
        if (n <= 0) {
            ended = true;
            break;
        }
        if (byte == '\n')
            break;
        line.append(byte);
    }
    if (ended && line.isEmpty())
        return std::nullopt;
    return line;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readLine(int fd, int wakeFd)
{
    const std::optional<QByteArray> raw = readRawLine(fd, wakeFd);
    if (!raw)
        return std::nullopt;
    return decodeUtf8(*raw);
}

bool writeAll(int fd, const char *data, qsizetype size, int wakeFd)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && waitFor(fd, POLLOUT, wakeFd))
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool writeLine(int fd, const QByteArray &line, int wakeFd)
{
    // The line and its line feed go out in one call, so a reader never sees a line without its end
    // while the writer is stalled; a pipe has no buffer of ours to flush afterwards.
    const QByteArray bytes = line + '\n';
    return writeAll(fd, bytes.constData(), bytes.size(), wakeFd);
}

bool writeLine(int fd, const QString &line, int wakeFd)
{
    return writeLine(fd, line.toUtf8(), wakeFd);
}

} // namespace PipeLines
