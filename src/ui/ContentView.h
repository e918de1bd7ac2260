#pragma once

#include <QWidget>

class Logger;
class LogView;

// The window's content: the log view, which fills it. The window only shows the log; the service
// belongs to the application and runs whether a window is shown or not.
class ContentView : public QWidget
{
    Q_OBJECT
public:
    explicit ContentView(Logger &logger, QWidget *parent = nullptr);

    LogView *logView() const { return m_logView; }

private:
    LogView *m_logView;
};
