#pragma once

#include <string>
#include <sys/types.h>

// Tells whether a live service holds the single-instance lock. The lock is a QLockFile of the
// service: its first line is the owner's process number, its second the owner's executable name.
class ServiceProbe
{
public:
    explicit ServiceProbe(std::string lockPath);

    // The process number of the live service that holds the lock, or 0 when none does (no lock
    // file, a file of something else, or an owner that has died).
    pid_t owner() const;

private:
    std::string m_lockPath;
};
