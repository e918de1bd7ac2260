#include "ChildProcess.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ChildProcess::~ChildProcess()
{
    closeOutput();
    if (m_pid > 0 && !m_status)
        pollStatus();
}

void ChildProcess::closeOutput()
{
    if (m_outputFd >= 0)
        ::close(m_outputFd);
    m_outputFd = -1;
}

static int statusOf(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return WTERMSIG(wstatus);
    return -1;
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

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("cannot create a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // dup2 onto 1 (and 2) clears close-on-exec for those copies only; the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (options.mergeStandardError)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    const QByteArray cwd = QFile::encodeName(options.workingDirectory);
    if (!cwd.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    // Close-on-exec covers what we open; this also covers what libraries open without it and what
    // we inherited from whoever started us. The child gets its three standard streams, no more.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // We ignore SIGPIPE and may block signals; the child must start with the ordinary defaults.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    const QByteArray path = QFile::encodeName(real);
    QByteArrayList argStorage{path};
    for (const QString &a : options.arguments)
        argStorage.append(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<char *> envp;
    QByteArrayList envStorage;
    if (options.environment) {
        envStorage = *options.environment;
        for (QByteArray &e : envStorage)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(),
                                 options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our copy of the write end must go at once, or the end of the output would never be seen.
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        m_error = QStringLiteral("cannot start %1: %2").arg(real, QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    m_pid = pid;
    m_outputFd = fds[0];
    m_ownGroup = options.ownProcessGroup;
    return true;
}

int ChildProcess::waitForStatus()
{
    if (m_status || m_pid <= 0)
        return m_status.value_or(-1);
    int wstatus = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &wstatus, 0);
    } while (r < 0 && errno == EINTR);
    m_status = r == m_pid ? statusOf(wstatus) : -1;
    return *m_status;
}

std::optional<int> ChildProcess::pollStatus()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int wstatus = 0;
    const pid_t r = ::waitpid(m_pid, &wstatus, WNOHANG);
    if (r == m_pid)
        m_status = statusOf(wstatus);
    else if (r < 0 && errno == ECHILD)
        m_status = -1;
    return m_status;
}

void ChildProcess::signal(int signo) const
{
    if (m_pid <= 0)
        return;
    if (m_ownGroup)
        ::kill(-m_pid, signo);
    else if (!m_status)
        ::kill(m_pid, signo);
}
