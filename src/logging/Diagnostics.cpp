#include "Diagnostics.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Without a system logger listening, syslog() tries to connect again on every call, a socket and
// several system calls per line. Whether one listens is looked at once a second instead.
bool systemLoggerListens()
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

void toSystemLog(const QByteArray &line, int priority)
{
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("zantor-astrometry", LOG_PID, LOG_USER); });
    if (systemLoggerListens())
        ::syslog(priority, "%s", line.constData());  // the text is an argument, never the format
}

// Whether the descriptor is the journal's stream, as systemd tells its services in JOURNAL_STREAM
// ("device:inode").
bool isJournal(const struct stat &st)
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == st.st_dev && inode == st.st_ino;
}

// Standard error, written without ever waiting for it.
class Output
{
public:
    explicit Output(int fd)
    {
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return;
        // Started by the service manager with standard error going to the journal, where syslog
        // goes too: the copy would show every line twice.
        if (isJournal(st) && systemLoggerListens())
            return;
        m_fd = fd;
        if (S_ISREG(st.st_mode)) {
            m_kind = Kind::file;  // a file takes what it is given; a full disk fails at once
        } else if (S_ISSOCK(st.st_mode)) {
            m_kind = Kind::socket;  // e.g. the journal: MSG_DONTWAIT makes each send non-blocking
        } else {
            // A pipe or a terminal. O_NONBLOCK on descriptor 2 itself would change the open file
            // description we share with our parent and whoever else writes to it; a description
            // of our own, opened through /proc, can be non-blocking alone. O_NOCTTY: a terminal
            // opened this way must not become our controlling terminal.
            char path[32];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            m_owned = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (m_owned >= 0) {
                m_kind = Kind::nonBlocking;
                m_fd = m_owned;
            } else {
                // Without /proc: only what poll() says there is room for, at most PIPE_BUF at a time.
                m_kind = Kind::guarded;
            }
        }
    }
    ~Output()
    {
        if (m_owned >= 0)
            ::close(m_owned);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool exists() const { return m_kind != Kind::none; }
    int fd() const { return m_fd; }

    // The bytes taken; 0 when it would have to wait; -1 when it failed, e.g. the reader is gone.
    ssize_t write(const char *data, size_t size) const
    {
        for (;;) {
            ssize_t n = -1;
            switch (m_kind) {
            case Kind::none:
                return -1;
            case Kind::file:
            case Kind::nonBlocking:
                n = ::write(m_fd, data, size);
                break;
            case Kind::socket:
                n = ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            case Kind::guarded: {
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT))
                    return 0;
                n = ::write(m_fd, data, std::min<size_t>(size, PIPE_BUF));
                break;
            }
            }
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }

private:
    enum class Kind { none, file, socket, nonBlocking, guarded };
    Kind m_kind = Kind::none;
    int m_fd = -1;
    int m_owned = -1;
};

} // namespace

struct Diagnostics::Shared {
    struct Line {
        QByteArray text;
        int priority;
        quint64 droppedBefore;  // lines that found the queue full just before this one
    };

    explicit Shared(const Options &o)
        : options(o)
        , output(o.standardError)
        // Readable when there is something new for the thread, or when it is to stop.
        , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Shared()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        if (wakeFd >= 0)
            ::eventfd_write(wakeFd, 1);
    }

    void run();
    void take(const Line &line);
    void put(const QByteArray &text);
    void flush();
    qsizetype waiting() const { return qsizetype(pending.size() - pendingStart); }
    void writeNow(const QByteArray &line, int priority) const;

    const Options options;
    const Output output;
    const int wakeFd;

    // Shared with the reporters.
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<Line> queue;
    qsizetype queuedBytes = 0;
    quint64 queueDropped = 0;
    bool sleeping = false;
    bool stopping = false;
    bool finished = false;
    bool closed = false;  // the thread is gone or given up on: lines are written at once
    Clock::time_point deadline;

    // The thread's own.
    std::string pending;  // for standard error, from pendingStart on
    std::size_t pendingStart = 0;
    quint64 dropped = 0;  // lines standard error did not get since the last notice
};

QByteArray Diagnostics::droppedNotice(quint64 lines)
{
    return "zantor-astrometry: " + QByteArray::number(lines)
           + (lines == 1 ? " line" : " lines") + " dropped here: standard error was not read in time";
}

Diagnostics::Diagnostics(Options options)
    : m_shared(std::make_shared<Shared>(options))
{
    // The thread holds the shared part too: given up on at shutdown, it may outlive this object.
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

Diagnostics::~Diagnostics()
{
    shutDown();
}

void Diagnostics::write(const QByteArray &line, int priority)
{
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    if (s.closed) {
        lock.unlock();
        s.writeNow(line, priority);
        return;
    }
    if (s.queuedBytes + line.size() + 1 > s.options.queueBytes) {
        ++s.queueDropped;
        return;
    }
    s.queue.push_back({line, priority, std::exchange(s.queueDropped, 0)});
    s.queuedBytes += line.size() + 1;
    const bool wake = std::exchange(s.sleeping, false);
    lock.unlock();
    if (wake)
        s.wake();
}

void Diagnostics::shutDown(std::chrono::milliseconds bound)
{
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    if (s.stopping)
        return;
    s.stopping = true;
    s.deadline = Clock::now() + bound;
    s.wake();
    // The thread keeps its own bound; this wait only guards against a thread stuck in syslog().
    s.ended.wait_until(lock, s.deadline + std::chrono::milliseconds(200), [&] { return s.finished; });
    s.closed = true;
}

void Diagnostics::Shared::writeNow(const QByteArray &line, int priority) const
{
    if (options.systemLog)
        toSystemLog(line, priority);
    if (output.exists()) {
        const QByteArray bytes = line + '\n';
        output.write(bytes.constData(), size_t(bytes.size()));  // once: what does not fit is dropped
    }
}

void Diagnostics::Shared::run()
{
    ::pthread_setname_np(::pthread_self(), "diagnostics");
    for (;;) {
        std::deque<Line> batch;
        quint64 droppedAfter;
        bool stop;
        Clock::time_point end;
        {
            std::lock_guard lock(mutex);
            batch.swap(queue);
            queuedBytes = 0;
            droppedAfter = std::exchange(queueDropped, 0);
            stop = stopping;
            end = deadline;
            sleeping = batch.empty();
        }
        // Lines the queue had no room for are counted where they were lost.
        for (const Line &line : batch) {
            dropped += line.droppedBefore;
            take(line);
        }
        dropped += droppedAfter;
        flush();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (stop && (left.count() <= 0 || (batch.empty() && waiting() == 0))) {
            std::lock_guard lock(mutex);
            if (left.count() > 0 && !queue.empty())
                continue;  // came meanwhile: still in time
            // From here on lines are written at once: none is queued with no one to take it.
            closed = true;
            finished = true;
            ended.notify_all();
            return;
        }
        if (!batch.empty())
            continue;  // more may have come meanwhile: look before sleeping
        // Sleep until a line comes, standard error takes more, or the time to stop is up. A
        // standard error that never says it has room is tried again now and then all the same.
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {output.fd(), POLLOUT, 0}};
        const nfds_t count = waiting() > 0 ? 2 : 1;
        const int timeoutMs = stop ? int(left.count()) : count == 2 ? 1000 : -1;
        if (::poll(fds, count, timeoutMs) > 0 && (fds[0].revents & POLLIN)) {
            eventfd_t ignored;
            ::eventfd_read(wakeFd, &ignored);
        }
    }
}

void Diagnostics::Shared::take(const Line &line)
{
    if (options.systemLog)
        toSystemLog(line.text, line.priority);
    if (!output.exists())
        return;
    const qsizetype need = line.text.size() + 1 + (dropped > 0 ? 96 : 0);
    if (options.outputBytes - waiting() < need)
        flush();  // a batch larger than the room: standard error may well take it all
    const qsizetype room = options.outputBytes - waiting();
    if (dropped > 0) {
        // The gap is marked where it is, before the first line that gets through after it.
        const QByteArray notice = droppedNotice(dropped);
        if (room < notice.size() + 1 + line.text.size() + 1) {
            ++dropped;
            return;
        }
        put(notice);
        dropped = 0;
    } else if (room < line.text.size() + 1) {
        ++dropped;
        return;
    }
    put(line.text);
}

void Diagnostics::Shared::put(const QByteArray &text)
{
    pending.append(text.constData(), size_t(text.size()));
    pending.push_back('\n');
}

void Diagnostics::Shared::flush()
{
    for (;;) {
        if (waiting() == 0) {
            pending.clear();
            pendingStart = 0;
            if (dropped == 0)
                return;
            // Standard error took everything: say what it missed, even if no line follows.
            put(droppedNotice(std::exchange(dropped, 0)));
        }
        const ssize_t n = output.write(pending.data() + pendingStart, size_t(waiting()));
        if (n == 0)
            return;  // full: poll() says when it takes more
        if (n < 0) {
            // Gone for good (the reader left): nothing will read what waits, or a notice about it.
            pending.clear();
            pendingStart = 0;
            return;
        }
        pendingStart += size_t(n);
        if (pendingStart > pending.size() / 2) {
            pending.erase(0, pendingStart);
            pendingStart = 0;
        }
    }
}
