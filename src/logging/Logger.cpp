#include "Logger.h"

#include "StartupBanner.h"
#include "SystemLog.h"
#include "core/AppInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <sys/mman.h>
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

} // namespace

// What a read-back found: the last entries of the file that the filters admit, oldest first.
struct Logger::ReadBack {
    QList<Message> messages;
    bool any = false;
};

Logger::Logger(Options options, QObject *parent)
    : QObject(parent)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"))
    , m_messages(new MessageList(this))
    , m_reports(new ReportQueue([this](const ReportQueue::Report &r) { log(r.text, r.type, r.speak); },
                                options.reportCapacity, this))
{
    m_synthetizer = std::make_unique<SpeechSynthetizer>(options.speech, options.speechPollInterval);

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
    } else if (!m_writeFailed && m_file.isOpen()) {
        // Said once, in the window only: the file is what failed.
        m_writeFailed = true;
        record(Message(timeStamp() + u'\t' +
                           QStringLiteral("Cannot write to the log file %1: %2").arg(m_file.path(), m_file.error()),
                       MessageType::error),
               false);
    }
    record(message, speak);
    emit logged(message);
}

void Logger::record(const Message &message, bool speak)
{
    // Only the setting of the entry's own kind is looked up.
    const bool shown = (message.type() == MessageType::error && setting(Setting::showError))
                       || (message.type() == MessageType::verbose && setting(Setting::showVerbose))
                       || (message.type() == MessageType::info && setting(Setting::showInfo));
    if (shown) {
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

namespace {

// Pieces as a 4095-byte fgets() buffer cuts them: at most 4094 bytes, the line feed included when
// it fits. A longer line thus comes back as several pieces, each read as a line of its own.
constexpr qsizetype pieceLimit = 4094;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Piece {
    const char *data;
    qsizetype size;
};

// Trims the piece; true when it starts with a shown kind letter and a space, as entries do.
// Anything else (a short line, the continuation of a text with a line break) is skipped.
bool admit(Piece &p, const bool shown[3])
{
    while (p.size > 0 && isBlank(p.data[0])) {
        ++p.data;
        --p.size;
    }
    while (p.size > 0 && isBlank(p.data[p.size - 1]))
        --p.size;
    if (p.size < 3 || p.data[1] != ' ')
        return false;
    switch (p.data[0]) {
    case 'E': return shown[0];
    case 'I': return shown[1];
    case 'V': return shown[2];
    default: return false;
    }
}

} // namespace

void Logger::reload()
{
    const quint64 generation = ++m_reloadGeneration;
    m_messages->clear();

    // The file only ever grows by whole lines, and only here on the UI thread: its first `limit`
    // bytes are exactly the entries logged so far. Everything logged from now on is recorded into
    // the list directly, so the read-back takes those bytes and nothing after them: no entry
    // twice, none lost. A private descriptor keeps them readable even if the log is cleared.
    const qint64 limit = m_file.size();
    const int fd = m_file.isOpen() ? ::open(QFile::encodeName(m_file.path()).constData(), O_RDONLY | O_CLOEXEC) : -1;
    const bool shown[3] = {setting(Setting::showError), setting(Setting::showInfo), setting(Setting::showVerbose)};
    const auto *current = &m_reloadGeneration;

    m_readers.start([this, fd, limit, generation, current, s0 = shown[0], s1 = shown[1], s2 = shown[2]] {
        ReadBack result;
        void *map = MAP_FAILED;
        if (fd >= 0 && limit > 0)
            map = ::mmap(nullptr, size_t(limit), PROT_READ, MAP_PRIVATE, fd, 0);
        if (fd >= 0)
            ::close(fd);
        if (map != MAP_FAILED) {
            const bool filter[3] = {s0, s1, s2};
            const char *const begin = static_cast<const char *>(map);
            const char *const end = begin + limit;
            std::deque<Piece> kept;
            for (const char *line = begin; line < end;) {
                // A newer reload or a clear makes this one pointless: stop early.
                if (current->load(std::memory_order_relaxed) != generation)
                    break;
                const char *feed = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
                const char *next = feed ? feed + 1 : end;
                for (const char *p = line; p < next; p += pieceLimit) {
                    Piece piece{p, std::min<qsizetype>(pieceLimit, next - p)};
                    if (!admit(piece, filter))
                        continue;
                    result.any = true;
                    kept.push_back(piece);
                    if (qint64(kept.size()) > MAX_LINES)
                        kept.pop_front();
                }
                line = next;
            }
            for (const Piece &p : kept) {
                const QString text = QString::fromUtf8(p.data, p.size).trimmed();
                result.messages.append(Message(text.mid(2), *messageTypeFromRaw(text.at(0))));
            }
            ::munmap(map, size_t(limit));
        }
        QMetaObject::invokeMethod(this, [this, generation, result] { finishReload(generation, result); },
                                  Qt::QueuedConnection);
    });
}

void Logger::finishReload(quint64 generation, const ReadBack &result)
{
    if (generation != m_reloadGeneration)
        return;  // a newer reload or a clear took over
    // Entries recorded since the reload began are newer than everything read back.
    QList<Message> merged = result.messages;
    merged.append(m_messages->messages());
    if (merged.size() > MAX_LINES)
        merged.remove(0, merged.size() - MAX_LINES);
    m_messages->replace(std::move(merged));
    // Each read-back entry would ask for the bell; one ring says the same, since a bell asked for
    // while the beep still sounds is dropped anyway.
    if (result.any && setting(Setting::enableBell))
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

void Logger::copyLogTo(const QString &target)
{
    m_file.sync();
    QString failure;
    const int in = ::open(QFile::encodeName(m_file.path()).constData(), O_RDONLY | O_CLOEXEC);
    // O_EXCL: a save never replaces a file that is already there.
    const int out = in < 0 ? -1
                           : ::open(QFile::encodeName(target).constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        failure = systemError();
    } else {
        struct stat st {};
        ::fstat(in, &st);
        off_t offset = 0;
        while (offset < st.st_size) {
            const ssize_t n = ::sendfile(out, in, &offset, size_t(st.st_size - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? systemError() : QStringLiteral("the log file ended early");
                break;
            }
        }
        if (failure.isEmpty() && ::fsync(out) != 0)
            failure = systemError();
        if (!failure.isEmpty())
            ::unlink(QFile::encodeName(target).constData());  // ours, made above: no half copy left
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (!failure.isEmpty())
        post(QStringLiteral("Could not save the log to %1: %2").arg(target, failure), MessageType::error, false);
}

void Logger::trashLog()
{
    // Done at once on the UI thread, where every entry is written: no entry can go through the old
    // handle after this, and every entry from now on lands in the new file.
    ++m_reloadGeneration;
    if (!m_file.recreate(m_file.path()))
        reportFileFailure();
    m_writeFailed = false;
    reload();
}
