/*
 * Resolves the process-wide values that AppInfo declares: version strings fixed at build time, the
 * installation prefix found from the running executable, executable and resource lookups under
 * that prefix, the shared group folder and a private temporary folder. Each cached value is
 * computed once inside a function-local static, so the first call does the lookup and later calls
 * return the same reference. An installation prefix, group folder or temporary folder that cannot
 * be had ends the process through fatal, while lookups of executables and resources return an
 * empty string instead.
 */
#include "AppInfo.h"

#include "GroupPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZANTOR_VERSION
#error "ZANTOR_VERSION must be defined by the build"
#endif
#ifndef ZANTOR_BUILD_NUMBER
#error "ZANTOR_BUILD_NUMBER must be defined by the build"
#endif

namespace AppInfo {

QString appNameFromIdentifier(const QString &identifier)
{
    // split always yields at least one piece, so last() has something to return: "a.b.c" gives
    // "c", "abc" gives "abc", and a trailing dot gives an empty name.
    return identifier.split(u'.').last();
}

const QString &appName()
{
    static const QString name = appNameFromIdentifier(QString::fromLatin1(bundleIdentifier));
    return name;
}

const QString &appVersion()
{
    static const QString version = QStringLiteral(ZANTOR_VERSION);
    return version;
}

const QString &appBuild()
{
    static const QString build = QStringLiteral(ZANTOR_BUILD_NUMBER);
    return build;
}

const QString &bundleRoot()
{
    static const QString root = [] {
        // /proc/self/exe needs no QCoreApplication, so any thread may ask first.
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (exe.isEmpty())
            fatal(QStringLiteral("the location of the running executable"));
        // Two steps up from the executable: for /usr/bin/app the first absolutePath gives /usr/bin
        // and the second gives /usr.
        return QFileInfo(QFileInfo(exe).absolutePath()).absolutePath();
    }();
    return root;
}

QString libexecDir()
{
    return bundleRoot() + QStringLiteral("/libexec/zantor-astrometry");
}

QString auxiliaryExecutable(const QString &name)
{
    return executableIn(libexecDir(), name);
}

QString executableIn(const QString &folder, const QString &name)
{
    // Rejects names that could leave the folder or cut the C path short: empty, holding a slash or
    // a NUL, or made only of dots such as "." and "..", where the dot count equals the length.
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)) || name.count(u'.') == name.size())
        return {};
    const QString path = folder + u'/' + name;
    const QFileInfo info(path);
    // A folder, or a file without execute permission, by that name counts as absent, just like a
    // missing one.
    if (!info.isFile() || !info.isExecutable())
        return {};
    return path;
}

QString resourcePath(const QString &name, const QString &type)
{
    const QString path = bundleRoot() + QStringLiteral("/share/zantor-astrometry/") + name + u'.' + type;
    return QFileInfo(path).isFile() ? path : QString();
}

const QString &containerPath()
{
    static const QString path = [] {
        // The same lookup as the client's, so that both always meet at the same pipes.
        const std::string folder = GroupPaths::container();
        if (folder.empty())
            fatal(QStringLiteral("the group container (no home folder: set HOME or XDG_DATA_HOME)"));
        return QFile::decodeName(QByteArray::fromStdString(folder));
    }();
    return path;
}

QString inContainer(const char *name)
{
    return containerPath() + u'/' + QLatin1String(name);
}

QString preferredTemporaryDirectory()
{
    // The user id in the name keeps users apart in a shared temporary folder; uid 1000 gets a name
    // ending in "-1000".
    return QDir::tempPath() + QStringLiteral("/org.zantor.Astrometry-") + QString::number(::getuid());
}

static QString distrustReason(const QByteArray &path)
{
    struct stat st {};
    // lstat rather than stat, so a link is reported as a link instead of being followed to its
    // target.
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("belongs to another user");
    // 077 masks the group and other permission bits; any one of them set, even read, disqualifies
    // the folder.
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("is open to other users");
    return {};
}

const TemporaryDirectory &temporaryDirectory()
{
    static const TemporaryDirectory dir = [] {
        const QString preferred = preferredTemporaryDirectory();
        const QByteArray encoded = QFile::encodeName(preferred);
        // mkdir fails harmlessly when something is there already; what is there is checked next.
        ::mkdir(encoded.constData(), 0700);
        const QString reason = distrustReason(encoded);
        if (reason.isEmpty())
            return TemporaryDirectory{preferred, {}};

        // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so
        // this fresh folder skips the checks made on the preferred one.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/org.zantor.Astrometry-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            fatal(QStringLiteral("a private temporary folder (%1 %2, and mkdtemp failed: %3)")
                      .arg(preferred, reason, QString::fromLocal8Bit(std::strerror(errno))));
        const QString fresh = QFile::decodeName(pattern);
        return TemporaryDirectory{
            fresh, QStringLiteral("Temporary folder %1 %2; using %3 instead").arg(preferred, reason, fresh)};
    }();
    return dir;
}

void fatal(const QString &what)
{
    std::fprintf(stderr, "zantor-astrometry: cannot start: missing %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
    // _Exit runs no atexit handlers and flushes no stdio streams, which is why standard error is
    // flushed just before it.
    std::_Exit(1);
}

} // namespace AppInfo
