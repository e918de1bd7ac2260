#include "Logger.h"

#include "LogReadBack.h"
#include "StartupBanner.h"
#include "SystemLog.h"
#include "core/AppInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SettingInfo {
    const char *key;
    bool defaultValue;
};

SettingInfo infoOf(Logger::Setting s)
{
    switch (s) {
    case Logger::Setting::showError: return {"logger.showError", true};
    case Logger::Setting::showInfo: return {"logger.showInfo", true};
    case Logger::Setting::showVerbose: return {"logger.showVerbose", false};
    case Logger::Setting::enableSpeach: return {"logger.enableSpeach", false};
    case Logger::Setting::enableBell: return {"logger.enableBell", false};
    }
    return {"", false};
}

// "HH:mm:ss.SS" in local time: hundredths are cut, not rounded, like a clock. The broken-down
// time is worked out once a second: QTime::currentTime() would examine the zone file every call.
QString timeStamp()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    thread_local time_t second = -1;
    thread_local tm local {};
    if (now.tv_sec != second) {
        ::localtime_r(&now.tv_sec, &local);
        second = now.tv_sec;
    }
    const int parts[4] = {local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 10000000)};
    char buf[Message::timeStampLength];
    for (int i = 0; i < 4; ++i) {
        buf[i * 3] = char('0' + parts[i] / 10 % 10);
        buf[i * 3 + 1] = char('0' + parts[i] % 10);
        if (i < 3)
            buf[i * 3 + 2] = i < 2 ? ':' : '.';
    }
    return QString::fromLatin1(buf, Message::timeStampLength);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::size_t kindIndex(MessageType type)
{
    switch (type) {
    case MessageType::error: return 0;
    case MessageType::info: return 1;
    case MessageType::verbose: break;
    }
    return 2;
}

} // namespace

// What a reload starts from, taken on the UI thread when it begins.
struct Logger::ReloadStart {
    quint64 generation = 0;
    LogReadBack::Kinds kinds;
    qint64 limit = 0;                // the file's size: every entry logged before, and nothing after
    QList<Message> shownBefore;      // the window as it was
    QList<Unwritten> unwritten;      // of the kinds now shown, in the order they were made
};

// What the read-back found: the last entries of the file that the filters admit, oldest first.
struct Logger::ReadBack {
    QList<LogReadBack::Entry> entries;
    bool complete = false;  // all `limit` bytes came back: the file was not cut short under us
};

Logger::Logger(Options options, QObject *parent)
    : QObject(parent)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"))
    , m_messages(new MessageList(this))
    , m_reports(new ReportQueue([this](const ReportQueue::Report &r) { log(r.text, r.type, r.speak); },
                                options.reportCapacity, this))
{
    m_synthetizer = std::make_unique<SpeechSynthetizer>(options.speech, options.speechPollInterval);

    // The last run's log is kept, one generation: a crash or a restart must not wipe the night's
    // record just when someone wants to read it.
    LogFile::keepPrevious(options.logFilePath);
    const bool fileOpen = m_file.recreate(options.logFilePath);

    const std::optional<QString> engine = options.engineVersion ? options.engineVersion() : std::nullopt;
    const QString banner = StartupBanner::banner(AppInfo::appVersion(), AppInfo::appBuild(), engine,
                                                 StartupBanner::runningKernelVersion());
    post(banner, MessageType::info, false);

    if (!options.startupNotice.isEmpty())
        post(options.startupNotice, MessageType::error, false);
    if (!fileOpen)
        reportFileFailure();
}

void Logger::reportFileFailure()
{
    post(QStringLiteral("Cannot create the log file %1: %2; entries are kept in the window only")
             .arg(m_file.path(), m_file.error()),
         MessageType::error, false);
}

Logger::~Logger()
{
    ++m_reloadGeneration;
    m_readers.waitForDone();
}

void Logger::post(const QString &text, MessageType type, bool speak)
{
    SystemLog::write(text);
    m_reports->post({text, type, speak});
}

void Logger::log(const QString &text, MessageType type, bool speak)
{
    const Message message(timeStamp() + u'\t' + text, type);
    if (m_file.append(message.fileLine().toUtf8())) {
        m_writeFailed = false;
    } else {
        if (!m_writeFailed && m_file.isOpen()) {
            // Said once, in the window only: the file is what failed.
            m_writeFailed = true;
            const Message notice(timeStamp() + u'\t' +
                                     QStringLiteral("Cannot write to the log file %1: %2").arg(m_file.path(), m_file.error()),
                                 MessageType::error);
            keepUnwritten(notice);
            record(notice, false);
        }
        keepUnwritten(message);
    }
    record(message, speak);
    emit logged(message);
}

void Logger::keepUnwritten(const Message &message)
{
    std::deque<Unwritten> &kind = m_unwritten[kindIndex(message.type())];
    kind.push_back({m_unwrittenSequence++, m_file.size(), message});
    if (qint64(kind.size()) > MAX_LINES)
        kind.pop_front();
}

bool Logger::shown(MessageType type) const
{
    // Only the setting of the entry's own kind is looked up.
    switch (type) {
    case MessageType::error: return setting(Setting::showError);
    case MessageType::info: return setting(Setting::showInfo);
    case MessageType::verbose: break;
    }
    return setting(Setting::showVerbose);
}

void Logger::record(const Message &message, bool speak)
{
    if (shown(message.type())) {
        if (m_messages->size() >= MAX_LINES)
            m_messages->removeFirst();
        m_messages->append(message);
    }
    if (speak && setting(Setting::enableSpeach)) {
        if (m_synthetizer)
            m_synthetizer->speak(message.text());
        return;
    }
    if (setting(Setting::enableBell))
        ringBell();
}

void Logger::ringBell()
{
    if (m_synthetizer)
        m_synthetizer->beep();
}

void Logger::shutDownSpeech()
{
    m_synthetizer.reset();
}

QString Logger::settingKey(Setting setting)
{
    return QString::fromLatin1(infoOf(setting).key);
}

bool Logger::setting(Setting setting) const
{
    const SettingInfo info = infoOf(setting);
    return m_settings.value(QLatin1String(info.key), info.defaultValue).toBool();
}

void Logger::setSetting(Setting setting, bool on)
{
    m_settings.setValue(QLatin1String(infoOf(setting).key), on);
    m_settings.sync();
    emit settingChanged(setting, on);
}

// ---- read-back ------------------------------------------------------------------------------

void Logger::reload()
{
    ReloadStart start;
    start.generation = ++m_reloadGeneration;
    start.kinds = {shown(MessageType::error), shown(MessageType::info), shown(MessageType::verbose)};
    // The file only ever grows by whole lines, and only here on the UI thread: its first `limit`
    // bytes are exactly the entries logged so far. Everything logged from now on is recorded into
    // the list directly, so the read-back takes those bytes and nothing after them: no entry
    // twice, none lost.
    start.limit = m_file.size();
    // A reload that overtakes another finds the window holding only what came since that one.
    start.shownBefore = m_reloading ? m_windowBeforeReload + m_messages->messages() : m_messages->messages();
    if (start.shownBefore.size() > MAX_LINES)
        start.shownBefore.remove(0, start.shownBefore.size() - MAX_LINES);
    m_windowBeforeReload = start.shownBefore;
    m_reloading = true;
    for (const std::deque<Unwritten> &kind : m_unwritten) {
        if (!kind.empty() && shown(kind.front().message.type()))
            start.unwritten.append(QList<Unwritten>(kind.begin(), kind.end()));
    }
    std::sort(start.unwritten.begin(), start.unwritten.end(),
              [](const Unwritten &a, const Unwritten &b) { return a.sequence < b.sequence; });
    m_messages->clear();

    // Read through a descriptor of our own on the open file, with pread: the file's path may
    // meanwhile name another file or none, and a file cut short under us gives a short read
    // where a mapping would give SIGBUS.
    const int fd = m_file.duplicate();
    const auto *current = &m_reloadGeneration;
    m_readers.start([this, fd, current, start = std::move(start)] {
        ReadBack result;
        LogReadBack parser(MAX_LINES, start.kinds);
        std::vector<char> buffer(size_t(1) << 18);
        qint64 offset = 0;
        while (fd >= 0 && offset < start.limit) {
            // A newer reload or a clear makes this one pointless: stop early.
            if (current->load(std::memory_order_relaxed) != start.generation)
                break;
            const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<qint64>(qint64(buffer.size()), start.limit - offset)),
                                      off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // cut short under us, or unreadable: what was read is not the whole story
            parser.feed(buffer.data(), n);
            offset += n;
        }
        if (fd >= 0)
            ::close(fd);
        parser.finish();
        result.complete = offset == start.limit;
        result.entries = parser.entries();
        QMetaObject::invokeMethod(this, [this, start, result] { finishReload(start, result); }, Qt::QueuedConnection);
    });
}

void Logger::finishReload(const ReloadStart &start, const ReadBack &result)
{
    if (start.generation != m_reloadGeneration)
        return;  // a newer reload or a clear took over
    m_reloading = false;
    m_windowBeforeReload.clear();
    QList<Message> merged;
    if (result.complete) {
        // The entries the file never got go back where they would have been: before the first
        // line that was written after them.
        const QList<LogReadBack::Entry> &read = result.entries;
        qsizetype r = 0;
        for (const Unwritten &u : start.unwritten) {
            for (; r < read.size() && read[r].offset < u.offset; ++r)
                merged.append(Message(read[r].message, read[r].type));
            merged.append(u.message);
        }
        for (; r < read.size(); ++r)
            merged.append(Message(read[r].message, read[r].type));
    } else {
        // The file no longer holds what it held: keep what the window showed, as now filtered.
        for (const Message &m : start.shownBefore) {
            if ((m.type() == MessageType::error && start.kinds.error) || (m.type() == MessageType::info && start.kinds.info)
                || (m.type() == MessageType::verbose && start.kinds.verbose))
                merged.append(m);
        }
    }
    const bool any = !merged.isEmpty();
    // Entries recorded since the reload began are newer than everything read back.
    merged.append(m_messages->messages());
    if (merged.size() > MAX_LINES)
        merged.remove(0, merged.size() - MAX_LINES);
    m_messages->replace(std::move(merged));
    // Each read-back entry would ask for the bell; one ring says the same, since a bell asked for
    // while the beep still sounds is dropped anyway.
    if (any && setting(Setting::enableBell))
        ringBell();
    emit reloaded();
}

// ---- markers, save, clear -------------------------------------------------------------------

void Logger::addBookmark()
{
    const QString text = QStringLiteral("Bookmark #") + QString::number(m_bookmark) + u' ' + QString(90, u'-');
    ++m_bookmark;
    post(text, MessageType::info, true);
}

void Logger::saveLog()
{
    QMetaObject::invokeMethod(this, [this] {
        const QString proposed = AppInfo::appName() + u'-' + QString::number(QDateTime::currentSecsSinceEpoch());
        const QString target = m_saveDialog ? m_saveDialog(proposed) : QString();
        if (!target.isEmpty())
            copyLogTo(target);
    }, Qt::QueuedConnection);
}

namespace {

// The mode a new file gets from open(..., 0644): the process's umask applies. Read from /proc, as
// umask() itself can only be read by changing it, which would race with other threads.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            bool ok = false;
            const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok)
                return 0644 & ~mode_t(mask);
        }
    }
    return 0644 & ~mode_t(022);
}

// Copies the first `size` bytes of `in` to `target`, replacing whatever is there. The copy is
// made beside the target and renamed over it only once complete and on disk, so that the target
// is at all times either the old file or the whole new one. Returns why it failed, or nothing.
QString replaceWithCopy(int in, qint64 size, const QString &target)
{
    const QFileInfo info(target);
    const QByteArray targetName = QFile::encodeName(info.absoluteFilePath());
    // Hidden, in the same folder: rename() is atomic only within one file system.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName())
                           + ".XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return systemError();
    QString failure;
    // A replaced file keeps its permissions; a new one gets what open() would have given it.
    struct stat old {};
    const mode_t mode = ::stat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                                         : newFileMode();
    if (::fchmod(out, mode) != 0)
        failure = systemError();
    // An offset of our own: the log's descriptor is shared with the writer.
    off_t offset = 0;
    while (failure.isEmpty() && offset < size) {
        const ssize_t n = ::sendfile(out, in, &offset, size_t(size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? systemError() : QStringLiteral("the log file ended early");
    }
    // On disk before it takes the target's name: a crash then leaves the old file or the new one.
    if (failure.isEmpty() && ::fsync(out) != 0)
        failure = systemError();
    if (::close(out) != 0 && failure.isEmpty())
        failure = systemError();
    if (failure.isEmpty() && ::rename(temporary.constData(), targetName.constData()) != 0)
        failure = systemError();
    if (!failure.isEmpty()) {
        ::unlink(temporary.constData());
        return failure;
    }
    // The new name itself is made durable by syncing the folder that holds it.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

} // namespace

void Logger::copyLogTo(const QString &target)
{
    // The run's own file, whatever its path names now; only whole entries, up to the last one.
    const int in = m_file.duplicate();
    const QString failure = in < 0 ? QStringLiteral("the log file could not be created") : replaceWithCopy(in, m_file.size(), target);
    if (in >= 0)
        ::close(in);
    if (!failure.isEmpty())
        post(QStringLiteral("Could not save the log to %1: %2").arg(target, failure), MessageType::error, false);
}

void Logger::trashLog()
{
    // Done at once on the UI thread, where every entry is written: no entry can go through the old
    // handle after this, and every entry from now on lands in the new file.
    ++m_reloadGeneration;
    for (std::deque<Unwritten> &kind : m_unwritten)
        kind.clear();
    m_messages->clear();
    m_reloading = false;
    if (!m_file.recreate(m_file.path()))
        reportFileFailure();
    m_writeFailed = false;
    reload();
}
