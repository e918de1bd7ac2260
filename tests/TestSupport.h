#pragma once

#include <QByteArray>
#include <QString>

// Every test executable starts in a sandbox of its own, set up before main(): fresh folders for
// XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, HOME and TMPDIR, removed at exit,
// and the offscreen platform.
namespace TestSupport {

QString sandbox();
// The group folder, as the program works it out; created by createGroupFolder().
QString groupFolder();
void createGroupFolder();
// The folder of the test executables that stand in for the solver.
QString fakeLibexec();
// The build tree, laid out like an installed bundle.
QString buildDir();
// An empty folder inside the sandbox.
QString freshFolder(const QString &prefix);
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false);
QByteArray readFile(const QString &path);
// The largest resident size the process has had so far, in kB; -1 when it is gone.
qint64 peakMemoryKb(qint64 pid);

} // namespace TestSupport
