#pragma once

#include <QString>

// The process-wide values that several subsystems share. Each is resolved once, on first use,
// from any thread (function-local statics), and never changes afterwards.
namespace AppInfo {

inline constexpr char bundleIdentifier[] = "org.zantor.Astrometry";
inline constexpr char windowTitle[] = "ZANTOR Astrometry";

// The last piece of a dotted identifier; an identifier without a dot is its own name.
QString appNameFromIdentifier(const QString &identifier);

const QString &appName();
const QString &appVersion();
const QString &appBuild();

// The installation prefix the running executable belongs to (the parent of its bin/ folder).
const QString &bundleRoot();
// Where the bundle's auxiliary executables live; only these can be run by name.
QString libexecDir();
// The path of an auxiliary executable, or an empty string when the bundle has none by that name.
QString auxiliaryExecutable(const QString &name);
// The same lookup in a given folder. Only plain file names are found: a name with a path
// separator, or made only of dots, can never reach outside the folder.
QString executableIn(const QString &folder, const QString &name);
// The path of a bundled resource such as "beep"/"wav", or empty when it is missing.
QString resourcePath(const QString &name, const QString &type);

// The group's shared working folder, where the pipes live and the solver runs.
const QString &containerPath();
// A file of that folder, e.g. inContainer(Protocol::requestPipeName).
QString inContainer(const char *name);

struct TemporaryDirectory {
    QString path;
    // Set when the usual private folder could not be trusted and a fresh one is used instead.
    QString notice;
};
// The user's private temporary folder; never a link, never open to others.
const TemporaryDirectory &temporaryDirectory();
// The folder tried first.
QString preferredTemporaryDirectory();

// A missing property of the installation: say what is missing and stop with status 1.
[[noreturn]] void fatal(const QString &what);

} // namespace AppInfo
