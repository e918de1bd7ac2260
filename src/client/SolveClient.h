#pragma once

#include "ServiceProbe.h"
#include "UniqueFd.h"
#include "core/Protocol.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sends one request through the service's named pipes and prints the answer as it arrives. Every
// wait is cut into slices of at most half a second, after each of which the client checks for
// Ctrl-C, its time-out and whether the service it talks to still runs: it never waits for good.
class SolveClient
{
public:
    // Exit statuses, after sysexits(3) and timeout(1).
    enum Status {
        ok = 0,
        failed = 1,  // the service answered that it could not run the request
        usage = 64,
        notRunning = 69,
        brokenOff = 74,
        busy = 75,
        timedOut = 124,
        interrupted = 130,
    };

    struct Request {
        std::string executable = Protocol::defaultExecutable;
        std::vector<std::string> arguments;
        std::optional<std::chrono::nanoseconds> timeout;
        bool wait = true;
    };

    // The files of the group folder that the client uses; all empty without a group folder.
    struct Paths {
        std::string request;
        std::string response;
        std::string instanceLock;
        std::string clientsLock;

        static Paths inFolder(const std::string &groupFolder);
    };

    explicit SolveClient(Paths paths);

    // Runs the whole exchange and returns the exit status; answer lines go to standard output,
    // diagnostics to standard error.
    int run(const Request &request);

private:
    using Clock = std::chrono::steady_clock;

    std::optional<int> takeTurnAndOpen(bool wait, UniqueFd &requestFd);
    std::optional<int> send(int requestFd, std::string_view message, bool &refused);
    int receive(int responseFd, bool refused);
    std::optional<int> print(std::string_view bytes);

    std::optional<int> checkpoint(bool answerStarted);
    int slice(std::chrono::milliseconds most) const;
    bool timeIsUp() const;
    int giveUp() const;

    const Paths m_paths;
    const ServiceProbe m_probe;
    pid_t m_service = 0;
    UniqueFd m_turn;
    std::optional<std::chrono::nanoseconds> m_timeout;
    Clock::time_point m_start;
    Clock::time_point m_lastCheck;
    size_t m_outputChunk = 0;
};
