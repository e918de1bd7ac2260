#include "SystemLog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace SystemLog {

void write(const QString &text)
{
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("zantor-astrometry", LOG_PID, LOG_USER); });
    const QByteArray bytes = text.toUtf8();
    ::syslog(LOG_INFO, "%s", bytes.constData());
    // One fprintf per line keeps lines from different threads whole on the terminal.
    std::fprintf(stderr, "%s\n", bytes.constData());
}

} // namespace SystemLog
