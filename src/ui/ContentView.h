#pragma once

#include <QWidget>

#include <atomic>
#include <memory>

class Logger;
class LogView;
class QThread;
class RequestListener;
struct SolverSetup;

// The window's content: the log view, and the request listener that starts when it first appears.
class ContentView : public QWidget
{
    Q_OBJECT
public:
    ContentView(Logger &logger, QString requestPath, QString responsePath, QWidget *parent = nullptr);
    ~ContentView() override;

    LogView *logView() const { return m_logView; }
    bool isListening() const;
    const std::atomic<bool> &isBusy() const { return m_isBusy; }

    // Stops the listener and any solve in progress; every report made meanwhile reaches the log.
    void stopListener();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startListener();

    Logger &m_logger;
    const QString m_requestPath;
    const QString m_responsePath;
    std::atomic<bool> m_isBusy = false;
    LogView *m_logView;
    std::unique_ptr<RequestListener> m_listener;
    QThread *m_listenerThread = nullptr;
};
