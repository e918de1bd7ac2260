#pragma once

#include <QWidget>

class Logger;
class LogView;
class QFrame;
class StatusLine;

// The window's content: the log view, which fills it, and under it the status line with the last
// run's outcome. The window only shows the log; the service belongs to the application and runs
// whether a window is shown or not.
class ContentView : public QWidget
{
    Q_OBJECT
public:
    explicit ContentView(Logger &logger, QWidget *parent = nullptr);

    LogView *logView() const { return m_logView; }
    StatusLine *statusLine() const { return m_statusLine; }
    void setNightVision(bool on);

private:
    LogView *m_logView;
    StatusLine *m_statusLine;
};
