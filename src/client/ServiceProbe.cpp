#include "ServiceProbe.h"

#include "UniqueFd.h"
#include "core/Protocol.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace {

// Up to `size` bytes from the start of a regular file; empty when it cannot be read.
std::string readHead(const std::string &path, size_t size)
{
    // Non-blocking: something other than a file at the path (a pipe) must not hold the client up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string_view nextLine(std::string_view &text)
{
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    return line;
}

} // namespace

ServiceProbe::ServiceProbe(std::string lockPath) : m_lockPath(std::move(lockPath))
{
}

pid_t ServiceProbe::owner() const
{
    if (m_lockPath.empty())
        return 0;
    const std::string contents = readHead(m_lockPath, 1024);
    std::string_view rest = contents;
    const std::string_view pidLine = nextLine(rest);
    const std::string_view appLine = nextLine(rest);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(pidLine.data(), pidLine.data() + pidLine.size(), pid);
    if (error != std::errc() || end != pidLine.data() + pidLine.size() || pid <= 0
        || appLine != Protocol::serviceExecutable)
        return 0;
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return 0;
    // A recycled process number must not pass for the service, nor a dead one that its parent
    // has not reaped yet. /proc/PID/stat holds "PID (NAME) STATE ...", the name cut to the
    // kernel's 15 characters; without /proc there is nothing more to check.
    const std::string stat = readHead("/proc/" + std::to_string(pid) + "/stat", 512);
    if (stat.empty())
        return pid;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return 0;
    const std::string_view name = std::string_view(stat).substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    if (name != std::string_view(Protocol::serviceExecutable).substr(0, 15) || state == 'Z' || state == 'X')
        return 0;
    return pid;
}
