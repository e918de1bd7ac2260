#pragma once

#include "LogFile.h"
#include "Message.h"
#include "MessageList.h"
#include "ReportQueue.h"
#include "SpeechSynthetizer.h"

#include <QObject>
#include <QSettings>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The one log keeper of the process. Everything the program reports goes through log(): the entry
// is written to the log file whatever the filters, kept in the bounded list when its kind is
// shown, and spoken or announced by the bell as the settings say. Lives on the UI thread.
class Logger : public QObject
{
    Q_OBJECT
public:
    enum class Setting { showError, showInfo, showVerbose, enableSpeach, enableBell };
    static constexpr qint64 MAX_LINES = 200;

    struct Options {
        QString logFilePath;
        // Asks the engine for its version line for the banner; unset or nothing: it failed.
        std::function<std::optional<QString>()> engineVersion;
        SpeechSynthetizer::BackendFactory speech;
        std::chrono::milliseconds speechPollInterval = std::chrono::seconds(1);
        QString startupNotice;                        // an error worth logging right after the banner
        std::size_t reportCapacity = 8192;
    };
    // Runs the start-up: settings, a fresh log file, the engine probe, the banner.
    explicit Logger(Options options, QObject *parent = nullptr);
    ~Logger() override;

    // Any thread: the system log first, then log() on the UI thread, in order. The caller does not
    // wait for log(); off the UI thread it waits only while the UI thread is thousands of reports
    // behind, so that memory stays bounded.
    void post(const QString &text, MessageType type, bool speak);

    void log(const QString &text, MessageType type, bool speak);
    void record(const Message &message, bool speak);
    void ringBell();
    // Silences speech and the bell for good and ends their thread: the first step of a quit, so
    // that nothing is spoken while the program goes and nothing of sound outlives it.
    void shutDownSpeech();

    MessageList *messages() { return m_messages; }
    const QString &fileName() const { return m_file.path(); }

    static QString settingKey(Setting setting);
    bool setting(Setting setting) const;
    void setSetting(Setting setting, bool on);

    // Fills the list anew as the filters now say, from the file read in the background. Entries
    // the file never took are put back where they belong; should the file no longer hold what it
    // held (cut short under us), the window keeps what it showed. Nothing shown is lost.
    void reload();
    void addBookmark();
    // Asks where to (the dialog confirms a replacement), then puts a complete copy of the log
    // there: the target is at all times the old file or the whole copy. A failure is logged.
    void saveLog();
    void trashLog();

    // Asks for the path to save to, given the proposed file name; empty means cancelled.
    using SaveDialog = std::function<QString(const QString &proposedName)>;
    void setSaveDialog(SaveDialog dialog) { m_saveDialog = std::move(dialog); }

    // Hands every queued report to log() now (UI thread), so none is lost at shutdown.
    void flushReports() { m_reports->flush(); }

signals:
    void settingChanged(Logger::Setting setting, bool on);
    // The list is final after a reload: what the file held plus what was logged meanwhile.
    void reloaded();
    // Every entry log() takes, whatever the filters say, once it is in the file and the list.
    void logged(const Message &message);

private:
    // An entry the file did not take (it could not be created, or a write failed), or a notice
    // that belongs to the window only: kept so that a reload can put it back where it belongs.
    struct Unwritten {
        quint64 sequence;  // in the order such entries were made
        qint64 offset;     // the file's size at the time: where the entry would have been
        Message message;
    };
    struct ReadBack;
    struct ReloadStart;
    void finishReload(const ReloadStart &start, const ReadBack &result);
    void keepUnwritten(const Message &message);
    bool shown(MessageType type) const;
    void copyLogTo(const QString &target);
    void reportFileFailure();

    QSettings m_settings;
    MessageList *m_messages;
    ReportQueue *m_reports;
    LogFile m_file;
    bool m_writeFailed = false;
    // The last MAX_LINES unwritten entries of each kind, by MessageType: error, info, verbose.
    std::array<std::deque<Unwritten>, 3> m_unwritten;
    quint64 m_unwrittenSequence = 0;
    std::unique_ptr<SpeechSynthetizer> m_synthetizer;
    qint64 m_bookmark = 1;
    std::atomic<quint64> m_reloadGeneration = 0;
    // What the window showed before the reload under way cleared it, as far as it is known.
    QList<Message> m_windowBeforeReload;
    bool m_reloading = false;
    QThreadPool m_readers;  // read-backs; waited for when the keeper goes
    SaveDialog m_saveDialog;
};
