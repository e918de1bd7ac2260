#include "SystemLog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>

namespace SystemLog {

// Without a system logger listening, syslog() tries to connect again on every call, a socket and
// several system calls per solver line. Whether one listens is looked at once a second instead.
static bool systemLoggerListens()
{
    static std::atomic<time_t> checkedAt = 0;
    static std::atomic<bool> listens = false;
    const time_t now = ::time(nullptr);
    if (checkedAt.load(std::memory_order_relaxed) != now) {
        struct stat st {};
        listens.store(::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode), std::memory_order_relaxed);
        checkedAt.store(now, std::memory_order_relaxed);
    }
    return listens.load(std::memory_order_relaxed);
}

void write(const QString &text)
{
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("zantor-astrometry", LOG_PID, LOG_USER); });
    const QByteArray bytes = text.toUtf8();
    if (systemLoggerListens())
        ::syslog(LOG_INFO, "%s", bytes.constData());
    // One fprintf per line keeps lines from different threads whole on the terminal.
    std::fprintf(stderr, "%s\n", bytes.constData());
}

} // namespace SystemLog
