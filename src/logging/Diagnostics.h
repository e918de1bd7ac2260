#pragma once

#include <QByteArray>

#include <chrono>
#include <memory>

// Copies lines to the system log and to standard error from a thread of its own ("diagnostics"),
// so that no one who reports ever waits for either: a terminal stopped with Ctrl-S, or a pipe
// nobody reads, stalls only this thread. What standard error cannot take is dropped, and a line
// says how much once it takes lines again. Memory stays bounded.
class Diagnostics
{
public:
    struct Options {
        int standardError = 2;       // where the copies go; -1: nowhere
        bool systemLog = true;       // syslog(3) as well, under the ident "zantor-astrometry"
        qsizetype queueBytes = 1 << 20;   // lines on their way to the thread; beyond, dropped
        qsizetype outputBytes = 1 << 16;  // lines waiting for standard error; beyond, dropped
    };

    explicit Diagnostics(Options options);
    ~Diagnostics();  // shutDown() within the usual bound
    Diagnostics(const Diagnostics &) = delete;
    Diagnostics &operator=(const Diagnostics &) = delete;

    // Any thread; never blocks. One line, without its line feed; priority as for syslog(3).
    void write(const QByteArray &line, int priority);

    // Writes out what is queued, for at most `bound`, and ends the thread; returns at the latest
    // shortly after the bound, even when standard error takes nothing. Lines written afterwards
    // are tried once at once, and dropped when they do not fit.
    void shutDown(std::chrono::milliseconds bound = std::chrono::milliseconds(500));

    // The line that tells how many lines standard error did not get.
    static QByteArray droppedNotice(quint64 lines);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
