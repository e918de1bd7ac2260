#pragma once

#include "SolveClient.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// zantor-solve's own options, read from the front of its command line; everything after them is
// the request's arguments.
class CommandLine
{
public:
    enum class Action {
        run,    // request() is ready to be sent
        help,   // print usageText and stop
        wrong,  // print error() and stop with SolveClient::usage
    };

    static const char usageText[];
    // The longest --timeout accepted: beyond it a figure is more likely a mistake than a wish.
    static constexpr double maxTimeoutSeconds = 1'000'000;

    CommandLine(int argc, const char *const *argv);

    Action action() const { return m_action; }
    const SolveClient::Request &request() const { return m_request; }
    // What to print on standard error when action() is wrong, ending with a line feed.
    const std::string &error() const { return m_error; }

    // A --timeout value: a finite number of seconds above 0 and at most maxTimeoutSeconds.
    static std::optional<std::chrono::nanoseconds> parseTimeout(std::string_view text);

private:
    Action m_action = Action::run;
    SolveClient::Request m_request;
    std::string m_error;
};
