#include "SolveClient.h"

#include "SolveFieldArguments.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How often a waiting client checks that the service it talks to still runs.
constexpr auto checkInterval = 500ms;
// A request refused unread is answered at once (busy, too long) or never (the service dropped
// it, having waited too long for our response end): past this, it was never.
constexpr auto refusedAnswerLimit = 10s;
// How soon a client told "busy" asks again while it waits for its turn.
constexpr auto busyRetryPause = 250ms;

volatile std::sig_atomic_t interruptedBy = 0;

void onInterrupt(int signo)
{
    interruptedBy = signo;
}

void say(const std::string &text)
{
    const std::string line = "zantor-solve: " + text + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string systemError(int error)
{
    return std::strerror(error);
}

bool isOurPipe(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::getuid();
}

// The service reads requests as UTF-8 and drops one that is not, unanswered.
bool isUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80)
            continue;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = c == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high)
            return false;
        for (++p, --more; more > 0; --more, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

// The client's working folder, or an empty string with the reason in `why`.
std::string workingFolder(std::string *why)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            *why = systemError(errno);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void installSignalHandlers()
{
    // A write to a service that refused us unread, or to an output nobody reads any more, must
    // fail rather than end the client: the one is followed by the answer that says why, the other
    // still has a run to cancel.
    ::signal(SIGPIPE, SIG_IGN);
    // Without SA_RESTART, so that a signal cuts short the wait it arrives in.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
}

} // namespace

SolveClient::Paths SolveClient::Paths::inFolder(const std::string &groupFolder)
{
    if (groupFolder.empty())
        return {};
    const auto in = [&](const char *name) { return groupFolder + '/' + name; };
    return {in(Protocol::requestPipeName), in(Protocol::responsePipeName), in(Protocol::instanceLockName),
            in(Protocol::clientsLockName)};
}

SolveClient::SolveClient(Paths paths) : m_paths(std::move(paths)), m_probe(m_paths.instanceLock)
{
}

bool SolveClient::timeIsUp() const
{
    return m_timeout && Clock::now() - m_start >= *m_timeout;
}

int SolveClient::slice(std::chrono::milliseconds most) const
{
    const auto now = Clock::now();
    auto longest = std::min<Clock::duration>(most, checkInterval - (now - m_lastCheck));
    if (m_timeout)
        longest = std::min<Clock::duration>(longest, *m_timeout - (now - m_start));
    // Rounded up, so that a wait never turns into a busy loop of zero-length polls.
    return int(std::max<std::chrono::milliseconds::rep>(0, std::chrono::ceil<std::chrono::milliseconds>(longest).count()));
}

int SolveClient::giveUp() const
{
    if (interruptedBy) {
        say("interrupted; the request is cancelled");
        return interruptedBy == SIGINT ? interrupted : 128 + interruptedBy;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(*m_timeout).count());
    say(std::string("no complete answer within ") + seconds + " seconds; the request is cancelled");
    return timedOut;
}

std::optional<int> SolveClient::checkpoint(bool answerStarted)
{
    if (interruptedBy || timeIsUp())
        return giveUp();
    const auto now = Clock::now();
    if (now - m_lastCheck < checkInterval)
        return std::nullopt;
    m_lastCheck = now;
    // The same service as at the start: one started since has pipes of its own and knows nothing
    // of our request.
    if (m_probe.owner() == m_service)
        return std::nullopt;
    if (answerStarted) {
        say("the answer broke off before its end");
        return brokenOff;
    }
    say("the ZANTOR Astrometry service stopped");
    return notRunning;
}

int SolveClient::run(const Request &request)
{
    std::vector<std::string> arguments = request.arguments;
    // Only solve-field's options are known; another executable's arguments go as they are.
    if (request.executable == Protocol::defaultExecutable) {
        std::string why, unresolved;
        const std::string folder = workingFolder(&why);
        auto absolute = SolveFieldArguments(folder).withAbsolutePaths(arguments, &unresolved);
        if (!absolute) {
            say("cannot make " + unresolved + " absolute: the working folder is unknown (" + why + ")");
            return usage;
        }
        arguments = std::move(*absolute);
    }
    // The executable, then each argument, a line each.
    std::string message;
    std::vector<const std::string *> lines{&request.executable};
    for (const std::string &a : arguments)
        lines.push_back(&a);
    for (const std::string *line : lines) {
        if (line->find('\n') != std::string::npos) {
            say("an argument cannot contain a line break: " + *line);
            return usage;
        }
        if (!isUtf8(*line)) {
            say("an argument is not UTF-8 text, which the service takes only: " + *line);
            return usage;
        }
        message += *line;
        message += '\n';
    }
    message += Protocol::endMarker;
    message += '\n';

    installSignalHandlers();
    m_timeout = request.timeout;
    m_start = m_lastCheck = Clock::now();
    // Pipes and terminals take PIPE_BUF bytes without blocking once poll() says they take any: so
    // a reader that stops reading never keeps the client from its checks. A file never blocks.
    struct stat out {};
    m_outputChunk = ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) ? SIZE_MAX : PIPE_BUF;

    m_service = m_probe.owner();
    if (!m_service) {
        say("the ZANTOR Astrometry service is not running (start zantor-astrometry first)");
        return notRunning;
    }

    for (bool announced = false;;) {
        UniqueFd requestFd;
        if (const auto stop = takeTurnAndOpen(request.wait, requestFd))
            return *stop;
        const UniqueFd responseFd(::open(m_paths.response.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!responseFd.valid()) {
            say("cannot open the response pipe: " + systemError(errno));
            return notRunning;
        }
        bool refused = false;
        if (const auto stop = send(requestFd.get(), message, refused))
            return *stop;
        requestFd.reset();
        const int status = receive(responseFd.get(), refused);
        if (status != busy)
            return status;
        if (!request.wait) {
            say("the service is busy with another request");
            return busy;
        }
        // The solver is taken by a job of another door (the web's): ask again shortly, keeping our
        // turn among the pipe's clients. Ctrl-C and --timeout still end the wait.
        if (!announced) {
            say("waiting: the service is solving another request...");
            announced = true;
        }
        ::poll(nullptr, 0, slice(busyRetryPause));
        if (const auto stop = checkpoint(false))
            return *stop;
    }
}

std::optional<int> SolveClient::takeTurnAndOpen(bool wait, UniqueFd &requestFd)
{
    // Our clients take turns through a lock of their own: two writers that both get into the
    // request pipe while the service reads it would mix their requests and take each other's
    // answer. Never a link: the lock is created in a folder that only we should write to.
    m_turn.reset(::open(m_paths.clientsLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool haveTurn = !m_turn.valid();  // without the lock file, rely on the service's own order

    // Non-blocking opens: a blocking one would hang for good if the service went away meanwhile.
    // ENXIO means nobody reads the request pipe right now: the service is serving another client,
    // or has not yet come back for the next one.
    bool announced = false;
    for (int pause = 1;; pause = std::min(pause * 2, 10)) {
        if (!isOurPipe(m_paths.request) || !isOurPipe(m_paths.response)) {
            say("the service is not listening: no request pipe at " + m_paths.request);
            return notRunning;
        }
        // The lock is held until the client ends, and goes with it however it ends.
        if (!haveTurn)
            haveTurn = ::flock(m_turn.get(), LOCK_EX | LOCK_NB) == 0;
        if (haveTurn) {
            requestFd.reset(::open(m_paths.request.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (requestFd.valid())
                return std::nullopt;
            if (errno != ENXIO) {
                say("cannot open the request pipe: " + systemError(errno));
                return notRunning;
            }
        }
        const auto waited = Clock::now() - m_start;
        if (!wait && waited > 200ms) {
            say("the service is busy with another request");
            return busy;
        }
        if (!announced && waited > 500ms) {
            say("waiting: the service is serving another request...");
            announced = true;
        }
        if (const auto stop = checkpoint(false))
            return stop;
        ::poll(nullptr, 0, slice(std::chrono::milliseconds(pause)));
    }
}

std::optional<int> SolveClient::send(int requestFd, std::string_view message, bool &refused)
{
    // The descriptor stays non-blocking: a service that stops reading must not hold us up.
    while (!message.empty()) {
        const ssize_t n = ::write(requestFd, message.data(), message.size());
        if (n > 0) {
            message.remove_prefix(size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{requestFd, POLLOUT, 0};
            ::poll(&p, 1, slice(checkInterval));
            if (const auto stop = checkpoint(false))
                return stop;
        } else {
            // Refused unread (a busy service) or the service went away: its answer, or its
            // silence, says which.
            refused = true;
            break;
        }
    }
    return std::nullopt;
}

int SolveClient::receive(int responseFd, bool refused)
{
    const Clock::time_point sent = Clock::now();
    bool answerStarted = false;
    bool wasBusy = false;
    // The service's failure line comes just before the end marker; until that follows, the same
    // text could still be one of the solver's own lines.
    std::optional<std::string> failure;
    std::string pending;
    // A line longer than any the service writes itself is the solver's own: its beginning is
    // passed on as it comes, so a line of any length costs no more memory than this.
    constexpr size_t ownLineLimit = 2 * size_t(Protocol::maxRequestLineBytes);
    bool passing = false;  // inside such a line, its beginning already printed
    // What arrived of the answer, when it ends without its end marker: nothing that was received
    // is dropped.
    const auto rest = [&] {
        std::string text = failure ? *failure + '\n' : std::string();
        if (!pending.empty() || passing)
            text += pending + '\n';
        return text;
    };
    const auto brokeOff = [&] {
        print(rest());
        say("the answer broke off before its end");
        return brokenOff;
    };
    char buffer[65536];
    for (;;) {
        pollfd p{responseFd, POLLIN, 0};
        const int ready = ::poll(&p, 1, slice(checkInterval));
        if (const auto stop = checkpoint(answerStarted)) {
            if (*stop == brokenOff)
                print(rest());
            return *stop;
        }
        // Until the service opens its end, the pipe shows nothing at all, not even a hang-up.
        if (refused && !answerStarted && Clock::now() - sent > refusedAnswerLimit) {
            say("the service did not take the request");
            return notRunning;
        }
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(responseFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            // A service that closes the answer before its first line is going away: any other
            // answer, even a refusal, has at least a line.
            if (!answerStarted) {
                say("the ZANTOR Astrometry service stopped");
                return notRunning;
            }
            return brokeOff();
        }
        answerStarted = true;
        std::string lines;
        std::string_view arrived(buffer, size_t(n));
        if (passing) {
            const size_t feed = arrived.find('\n');
            const size_t end = feed == std::string_view::npos ? arrived.size() : feed + 1;
            lines.append(arrived.substr(0, end));
            arrived.remove_prefix(end);
            passing = feed == std::string_view::npos;
        }
        pending.append(arrived);
        size_t start = 0;
        for (size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
            const std::string_view line(pending.data() + start, feed - start);
            if (failure && line == Protocol::endMarker) {
                if (const auto stop = print(lines))
                    return *stop;
                say("the service could not run the request: " + failure->substr(std::strlen(Protocol::failurePrefix)));
                return wasBusy ? busy : failed;
            }
            if (failure) {
                lines += *failure + '\n';
                failure.reset();
            }
            if (line == Protocol::endMarker) {
                if (const auto stop = print(lines))
                    return *stop;
                return wasBusy ? busy : ok;
            }
            if (line == Protocol::busyReply) {
                wasBusy = true;
            } else if (line.starts_with(Protocol::failurePrefix)) {
                failure = std::string(line);
            } else {
                lines += line;
                lines += '\n';
            }
        }
        pending.erase(0, start);
        if (pending.size() > ownLineLimit) {
            if (failure) {
                lines += *failure + '\n';
                failure.reset();
            }
            lines += pending;
            pending.clear();
            passing = true;
        }
        // Each line the moment it arrives.
        if (const auto stop = print(lines))
            return *stop;
    }
}

std::optional<int> SolveClient::print(std::string_view bytes)
{
    while (!bytes.empty()) {
        pollfd p{STDOUT_FILENO, POLLOUT, 0};
        const int ready = ::poll(&p, 1, slice(checkInterval));
        if (interruptedBy || timeIsUp())
            return giveUp();
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (p.revents & (POLLERR | POLLNVAL))
            break;
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), std::min(bytes.size(), m_outputChunk));
        if (n > 0)
            bytes.remove_prefix(size_t(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    if (bytes.empty())
        return std::nullopt;
    // Nobody reads our output any more (a closed pager, `| head`): the run is cancelled, as it
    // would have been by SIGPIPE had that not been ignored.
    return 128 + SIGPIPE;
}
