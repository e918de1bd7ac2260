#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The real program, started as a process in a bundle of its own (a copy of the built binary with
// the auxiliary executables a test chooses) and with folders of its own: its group folder,
// settings and temporary folder are never the user's or another test's.
class ProgramFixture
{
public:
    enum GroupFolder { withGroupFolder, withoutGroupFolder };

    explicit ProgramFixture(GroupFolder group = withGroupFolder)
        : m_root(TestSupport::freshFolder(QStringLiteral("run")))
    {
        for (const char *sub : {"bundle/bin", "bundle/libexec/zantor-astrometry", "bundle/share/zantor-astrometry",
                                "bundle/share/icons/hicolor/scalable/apps", "data", "config", "tmp"})
            QDir().mkpath(m_root + u'/' + QLatin1String(sub));
        QFile::copy(TestSupport::buildDir() + QStringLiteral("/bin/zantor-astrometry"), bundle() + QStringLiteral("/bin/zantor-astrometry"));
        QFile::copy(TestSupport::buildDir() + QStringLiteral("/bin/zantor-solve"), bundle() + QStringLiteral("/bin/zantor-solve"));
        QFile::copy(TestSupport::buildDir() + QStringLiteral("/share/zantor-astrometry/beep.wav"),
                    bundle() + QStringLiteral("/share/zantor-astrometry/beep.wav"));
        const QString icon = QStringLiteral("/share/icons/hicolor/scalable/apps/org.zantor.Astrometry.svg");
        QFile::copy(TestSupport::buildDir() + icon, bundle() + icon);
        if (group == withGroupFolder)
            QDir().mkpath(groupFolder());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("TMPDIR"), m_root + QStringLiteral("/tmp"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    ~ProgramFixture()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString bundle() const { return m_root + QStringLiteral("/bundle"); }
    QString libexec() const { return bundle() + QStringLiteral("/libexec/zantor-astrometry"); }
    QString groupFolder() const
    {
        return m_root + QStringLiteral("/data/Q7RT3KZ1VN.ZANTOR/Data/Library/Application Support/Astrometry");
    }
    QString tmp() const { return m_root + QStringLiteral("/tmp"); }
    QString privateFolder() const { return tmp() + QStringLiteral("/org.zantor.Astrometry-") + QString::number(::getuid()); }
    QString logFile() const { return privateFolder() + QStringLiteral("/Astrometry"); }
    QProcessEnvironment environment() const { return m_env; }
    // As on a server or in a service: no display of any kind, not even Qt's offscreen one.
    void withoutDisplay()
    {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            m_env.remove(QLatin1String(name));
    }
    QProcess &process() { return m_process; }

    // The bundle's auxiliary executable `name`: a link to a real one, or a script of the test's.
    void linkExecutable(const QString &name, const QString &target)
    {
        QFile::link(target, libexec() + u'/' + name);
    }
    void addScript(const QString &name, const QByteArray &script)
    {
        TestSupport::writeFile(libexec() + u'/' + name, script, true);
    }
    void addRealEngine() { linkExecutable(QStringLiteral("solve-field"), QStringLiteral(ZANTOR_SOLVE_FIELD)); }
    void addFakeSolver() { linkExecutable(QStringLiteral("fake-solver"), TestSupport::fakeLibexec() + QStringLiteral("/fake-solver")); }

    // The program copies every entry to standard error: into a file, so that a test that is not
    // running its event loop never leaves the program blocked on a full pipe.
    QString standardErrorFile() const { return m_root + QStringLiteral("/stderr.log"); }
    QByteArray standardError() const { return TestSupport::readFile(standardErrorFile()); }

    void start(const QStringList &arguments = {})
    {
        // Until the new run has made its own log, the last run's must not be read as this one's.
        m_staleLog = inodeOf(logFile());
        m_process.setStandardErrorFile(standardErrorFile(), QIODevice::Append);
        m_process.setProcessEnvironment(m_env);
        m_process.setProgram(bundle() + QStringLiteral("/bin/zantor-astrometry"));
        m_process.setArguments(arguments);
        m_process.start();
    }

    // The program's own settings file, as the user would edit it.
    QString settingsFile() const { return m_root + QStringLiteral("/config/ZANTOR/Astrometry.conf"); }
    void setSetting(const QString &key, const QVariant &value)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }
    QVariant setting(const QString &key) const { return QSettings(settingsFile(), QSettings::IniFormat).value(key); }
    // Where the web door's jobs and state are kept.
    QString webFolder() const { return m_root + QStringLiteral("/data/ZANTOR/Astrometry/web"); }

    // Waits for a line of the log file containing `text`.
    bool waitForLog(const QString &text, int timeoutMs = 30000, const QString &file = {}) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (QString::fromUtf8(readLog(file)).contains(text))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    QStringList logLines(const QString &file = {}) const
    {
        QStringList lines = QString::fromUtf8(readLog(file)).split(u'\n');
        lines.removeLast();
        return lines;
    }
    // The log entries' kinds and texts, without the time stamps: "I IPC listener started".
    QStringList entries(const QString &file = {}) const
    {
        QStringList out;
        for (const QString &line : logLines(file))
            out.append(line.size() > 14 && line.at(1) == u' ' ? line.left(2) + line.mid(14) : line);
        return out;
    }

    bool stop(int signo = SIGTERM)
    {
        ::kill(pid_t(m_process.processId()), signo);
        return m_process.waitForFinished(30000);
    }

    // Runs zantor-solve from this bundle, in this program's folders.
    QProcess *client(const QStringList &arguments)
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(m_env);
        p->setProgram(bundle() + QStringLiteral("/bin/zantor-solve"));
        p->setArguments(arguments);
        p->start();
        return p;
    }

private:
    static ino_t inodeOf(const QString &path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    // The given file, or this run's log (nothing while only the last run's is there).
    QByteArray readLog(const QString &file) const
    {
        if (!file.isEmpty())
            return TestSupport::readFile(file);
        if (m_staleLog != 0 && inodeOf(logFile()) == m_staleLog)
            return {};
        return TestSupport::readFile(logFile());
    }

    ino_t m_staleLog = 0;
    QString m_root;
    QProcessEnvironment m_env;
    QProcess m_process;
};
