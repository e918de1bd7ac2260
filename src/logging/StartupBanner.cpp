/*
 * Builds the log's opening line: uname's release string is cut down to three numeric parts, then
 * joined with the program's version and build and the engine's version, or a failed-load note when
 * there is none.
 */
#include "StartupBanner.h"

#include <QRegularExpression>

#include <sys/utsname.h>

namespace StartupBanner {

QString kernelVersion(const QString &release)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = pattern.match(release);
    // An unmatched part captures empty and toLongLong gives 0, so "6.1" becomes "6.1.0", "06"
    // becomes "6", and a release not starting with a digit gives "0.0.0".
    auto part = [&](int i) { return QString::number(m.captured(i).toLongLong()); };
    return part(1) + u'.' + part(2) + u'.' + part(3);
}

QString runningKernelVersion()
{
    utsname u{};
    // A failed uname reports the same "0.0.0" as an unparsable release.
    if (::uname(&u) != 0)
        return QStringLiteral("0.0.0");
    return kernelVersion(QString::fromLocal8Bit(u.release));
}

QString banner(const QString &version, const QString &build, const std::optional<QString> &engine,
               const QString &kernel)
{
    QString text = QStringLiteral("ZANTOR Astrometry ") + version + u'-' + build;
    text += engine ? QStringLiteral(", Astrometry.net engine ") + *engine + QStringLiteral(", Linux ")
                   : QStringLiteral(", Astrometry.net engine failed to load, Linux ");
    return text + kernel;
}

} // namespace StartupBanner
