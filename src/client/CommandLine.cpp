/*
 * Reads zantor-solve's own options from the front of argv into a SolveClient request. Reading
 * stops at "--" or at the first word it does not know, and every later word becomes a request
 * argument unchanged. --help ends parsing with the help action. A bad or missing option value ends
 * it with the wrong action and a message. parseTimeout turns a decimal number of seconds into a
 * positive count of nanoseconds.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>

const char CommandLine::usageText[] =
    "Usage: zantor-solve [--exec NAME] [--timeout SECONDS] [--no-wait] [--] ARG...\n"
    "\n"
    "Sends a request to the running ZANTOR Astrometry service and prints every line\n"
    "of the answer as it arrives. Without --exec, runs the bundle's solve-field with\n"
    "ARG..., its relative paths made absolute (the solver runs in the group folder).\n"
    "\n"
    "  --exec NAME        run the bundle's executable NAME instead of solve-field\n"
    "                     (its arguments are sent unchanged)\n"
    "  --timeout SECONDS  give up (and cancel the run) after SECONDS\n"
    "                     (above 0, at most 1000000)\n"
    "  --no-wait          fail at once when another request is being served\n"
    "  --help             show this help\n"
    "\n"
    "Exit status: 0 answer complete, 1 the service could not run the request,\n"
    "64 usage error, 69 service not running, 74 answer broke off, 75 service busy,\n"
    "124 timed out, 130 interrupted.\n"
    "Ctrl-C or the time-out closes the pipes, which makes the service end the run.\n";

std::optional<std::chrono::nanoseconds> CommandLine::parseTimeout(std::string_view text)
{
    const std::string value(text);
    if (value.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    // The C locale (never changed here): a decimal point, whatever the user's language.
    const double seconds = std::strtod(value.c_str(), &end);
    // `end` must reach the end of the text, so "5s" is refused, and inf, nan, 0, negatives and
    // 1000001 fail the other tests. 0.0000000001 seconds is 0.1 ns and rounds up to 1 ns; 1000000
    // gives exactly 10^15.
    if (end != value.c_str() + value.size() || errno == ERANGE || !std::isfinite(seconds) || seconds <= 0
        || seconds > maxTimeoutSeconds)
        return std::nullopt;
    // At most 10^15 nanoseconds: far inside the range of the clock's 64-bit count. Rounded up, so
    // that a tiny positive figure is still a wait and never none.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e9)));
}

CommandLine::CommandLine(int argc, const char *const *argv)
{
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        // --exec and --timeout take the next word only when there is one; as the last word they
        // fall to the needs-a-value branch below.
        const bool hasValue = i + 1 < argc;
        // The "--" itself is skipped, so arguments that look like this tool's options can still be
        // sent.
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--help" || a == "-h") {
            // Returns at once: options after --help, even a bad --timeout, are never checked.
            m_action = Action::help;
            return;
        } else if (a == "--exec" && hasValue) {
            // A repeated --exec or --timeout keeps its last value.
            m_request.executable = argv[++i];
        } else if (a == "--timeout" && hasValue) {
            const char *value = argv[++i];
            m_request.timeout = parseTimeout(value);
            if (!m_request.timeout) {
                m_action = Action::wrong;
                m_error = "zantor-solve: --timeout needs a number of seconds above 0 and at most 1000000, not \""
                          + std::string(value) + "\"\n";
                return;
            }
        } else if (a == "--no-wait") {
            m_request.wait = false;
        } else if (a == "--exec" || a == "--timeout") {
            m_action = Action::wrong;
            m_error = "zantor-solve: " + std::string(a) + " needs a value\n" + usageText;
            return;
        } else {
            // The first unrecognised word, an unknown dash option included, starts the request's
            // arguments and is itself one of them.
            break;
        }
    }
    // Every remaining word goes into the request as it stands, even one that looks like an option.
    for (; i < argc; ++i)
        m_request.arguments.emplace_back(argv[i]);
}
