/*
 * Builds a sandbox for each test executable during static initialisation: a temporary folder with
 * data, config, cache, runtime, home and tmp subfolders. It then points the XDG variables, HOME
 * and TMPDIR at those subfolders. The helpers build their paths from sandbox(), hand out numbered
 * fresh folders inside it, and read or write whole files.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// A function-local static, so the string is constructed on first use and exists before the
// initialiser below assigns it, whatever order static initialisers run in.
QString &sandboxPath()
{
    static QString path;
    return path;
}

// Runs before main(): whatever the test does first, it already sees only the sandbox.
const bool isolated = [] {
    // Static, so the folder lives until the program exits and its destructor removes it with
    // everything the tests left inside.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zantor-test-XXXXXX"));
    dir.setAutoRemove(true);
    sandboxPath() = dir.path();
    const QByteArray root = QFile::encodeName(dir.path());
    for (const char *sub : {"data", "config", "cache", "runtime", "home", "tmp"})
        ::mkdir((root + '/' + sub).constData(), 0700);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    ::setenv("HOME", (root + "/home").constData(), 1);
    ::setenv("TMPDIR", (root + "/tmp").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}();

} // namespace

namespace TestSupport {

QString sandbox()
{
    return sandboxPath();
}

QString groupFolder()
{
    return sandbox() + QStringLiteral("/data/Q7RT3KZ1VN.ZANTOR/Data/Library/Application Support/Astrometry");
}

void createGroupFolder()
{
    QDir().mkpath(groupFolder());
}

QString fakeLibexec()
{
    return QStringLiteral(ZANTOR_TEST_LIBEXEC);
}

QString buildDir()
{
    return QStringLiteral(ZANTOR_BINARY_DIR);
}

QString freshFolder(const QString &prefix)
{
    // The counter only grows, so repeated calls never reuse a name: freshFolder("log") twice gives
    // .../tmp/log1, then .../tmp/log2.
    static int counter = 0;
    const QString path = sandbox() + QStringLiteral("/tmp/") + prefix + QString::number(++counter);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    QFile f(path);
    // A file that cannot be written aborts the whole test run instead of returning an error.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 peakMemoryKb(qint64 pid)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        // The line reads like "VmHWM:  12345 kB": dropping the six-character label and splitting
        // on spaces leaves the number first. If no such line is found, for example because the
        // process is gone, the loop ends and the function returns -1.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace TestSupport
