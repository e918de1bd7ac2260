#include "ChildProcess.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

ChildProcess::Ending endingOf(int wstatus)
{
    if (WIFSIGNALED(wstatus))
        return {true, WTERMSIG(wstatus)};
    return {false, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
}

// Everything below runs in the child between the clone and exec, in our own memory and on a stack
// of its own while the starting thread waits: only system calls, no allocation, no locks, nothing
// written that we read afterwards. The address sanitizer's bookkeeping would be shared with the
// waiting thread, so it stays out of these functions.
#define CHILD_CODE __attribute__((no_sanitize_address))

CHILD_CODE [[noreturn]] void childFails(int reportFd, int error)
{
    [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

CHILD_CODE void markAllCloseOnExec()
{
    // The three standard streams are the child's; everything else we own or inherited (a library's
    // descriptor opened without close-on-exec, one our own parent left open) must not reach the solver.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long open = ::sysconf(_SC_OPEN_MAX);
    const long limit = open < 65536L ? open : 65536L;
    for (int fd = 3; fd < limit; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct ChildPlan {
    const char *path;
    char *const *argv;
    char *const *envp;
    const char *workingDirectory;  // nullptr: stay
    int outputFd;
    int reportFd;
    bool mergeStandardError;
    bool ownProcessGroup;
    pid_t parent;
};

CHILD_CODE [[noreturn]] void runChild(const ChildPlan &plan)
{
    if (plan.ownProcessGroup && ::setpgid(0, 0) != 0)
        childFails(plan.reportFd, errno);
    // Dies with the thread that started it: a service killed outright takes its run along.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        childFails(plan.reportFd, errno);
    if (::getppid() != plan.parent)
        ::_exit(127);  // the service went before the death signal was armed

    // A copy above the standard streams first, so that no dup2 below can clobber it.
    const int output = ::fcntl(plan.outputFd, F_DUPFD_CLOEXEC, 3);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output < 0 || input < 0)
        childFails(plan.reportFd, errno);
    // Nothing to read: a solver asking for input must not stop on the service's terminal.
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0
        || (plan.mergeStandardError && ::dup2(output, STDERR_FILENO) < 0))
        childFails(plan.reportFd, errno);
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0)
        childFails(plan.reportFd, errno);

    // We ignore SIGPIPE and catch the quit signals; the child starts with the ordinary defaults.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signo : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signo, &defaults, nullptr);
    markAllCloseOnExec();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    childFails(plan.reportFd, errno);
}

CHILD_CODE int childEntry(void *plan)
{
    runChild(*static_cast<const ChildPlan *>(plan));
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeOutput();
    if (m_pid > 0 && !m_ending)
        pollEnding();
}

void ChildProcess::closeOutput()
{
    if (m_outputFd >= 0)
        ::close(m_outputFd);
    m_outputFd = -1;
}

bool ChildProcess::start(const Options &options)
{
    // The bundle holds links; the solver finds its helper programs beside the path it was started
    // as, so start it under its real path. The environment then needs no PATH at all.
    const QString real = QFileInfo(options.executable).canonicalFilePath();
    if (real.isEmpty()) {
        m_error = QStringLiteral("%1 does not exist").arg(options.executable);
        return false;
    }

    // Everything the child needs is made here, before the clone: afterwards it may not allocate.
    const QByteArray path = QFile::encodeName(real);
    QByteArrayList argStorage{path};
    for (const QString &a : options.arguments)
        argStorage.append(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArrayList envStorage;
    std::vector<char *> envp;
    if (options.environment) {
        envStorage = *options.environment;
        for (QByteArray &e : envStorage)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    const QByteArray cwd = QFile::encodeName(options.workingDirectory);

    int output[2];
    int report[2];  // carries exec's errno back; closed by a successful exec
    if (::pipe2(output, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(output[0]);
        ::close(output[1]);
        return false;
    }

    const ChildPlan plan{path.constData(), argv.data(), options.environment ? envp.data() : environ,
                         cwd.isEmpty() ? nullptr : cwd.constData(), output[1], report[1],
                         options.mergeStandardError, options.ownProcessGroup, ::getpid()};
    // With every signal blocked, no handler of ours (the quit signals' pipe) can run in the child
    // before it has put the defaults back.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Not fork(): copying the tables of our whole address space took milliseconds of every
    // request. The child shares our memory instead, on a stack of its own, and this thread waits
    // until it has called exec or failed (CLONE_VFORK), as posix_spawn does; but posix_spawn cannot
    // arm the death signal. Only the child's own signal handlers are reset (no CLONE_SIGHAND).
    constexpr size_t stackSize = 64 * 1024;
    void *stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    pid_t pid = -1;
    int startError = errno;
    if (stack != MAP_FAILED) {
        pid = ::clone(childEntry, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<ChildPlan *>(&plan));
        // The child shares our errno until it has gone: read only on failure.
        startError = pid < 0 ? errno : 0;
        ::munmap(stack, stackSize);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // Our copies of the write ends must go at once, or the end of the output would never be seen.
    ::close(output[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(output[0]);
        ::close(report[0]);
        m_error = QStringLiteral("cannot start %1: %2").arg(real, QString::fromLocal8Bit(std::strerror(startError)));
        return false;
    }
    int execError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    m_pid = pid;
    m_ownGroup = options.ownProcessGroup;
    if (n == ssize_t(sizeof execError)) {
        waitForEnding();
        m_pid = -1;
        ::close(output[0]);
        m_error = QStringLiteral("cannot start %1: %2").arg(real, QString::fromLocal8Bit(std::strerror(execError)));
        return false;
    }
    m_outputFd = output[0];
    return true;
}

ChildProcess::Ending ChildProcess::waitForEnding()
{
    if (m_ending || m_pid <= 0)
        return m_ending.value_or(Ending{false, -1});
    int wstatus = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &wstatus, 0);
    } while (r < 0 && errno == EINTR);
    m_ending = r == m_pid ? endingOf(wstatus) : Ending{false, -1};
    return *m_ending;
}

std::optional<ChildProcess::Ending> ChildProcess::pollEnding()
{
    if (m_ending || m_pid <= 0)
        return m_ending;
    int wstatus = 0;
    const pid_t r = ::waitpid(m_pid, &wstatus, WNOHANG);
    if (r == m_pid)
        m_ending = endingOf(wstatus);
    else if (r < 0 && errno == ECHILD)
        m_ending = Ending{false, -1};
    return m_ending;
}

void ChildProcess::signal(int signo) const
{
    if (m_pid <= 0)
        return;
    if (m_ownGroup)
        ::kill(-m_pid, signo);
    else if (!m_ending)
        ::kill(m_pid, signo);
}
