#include "PipeLines.h"

#include <QStringDecoder>

#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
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
        if (wakeFd >= 0 && !waitFor(fd, POLLIN, wakeFd)) {
            ended = true;
            line.clear();
            break;
        }
        char byte;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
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

bool writeLine(int fd, const QByteArray &line, int wakeFd)
{
    // The line and its line feed go out in one call, so a reader never sees a line without its end
    // while the writer is stalled; a pipe has no buffer of ours to flush afterwards.
    iovec parts[2] = {{const_cast<char *>(line.constData()), size_t(line.size())},
                      {const_cast<char *>("\n"), 1}};
    int count = 2;
    iovec *next = parts;
    while (count > 0) {
        const ssize_t n = ::writev(fd, next, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && waitFor(fd, POLLOUT, wakeFd))
                continue;
            return false;
        }
        size_t done = size_t(n);
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

bool writeLine(int fd, const QString &line, int wakeFd)
{
    return writeLine(fd, line.toUtf8(), wakeFd);
}

} // namespace PipeLines
