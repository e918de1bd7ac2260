#pragma once

#include <QMainWindow>

class ContentView;
class Logger;
class LogToolbar;

// The one window, "ZANTOR Astrometry": the toolbar over the live log.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(Logger &logger, QWidget *parent = nullptr);

    ContentView *content() const { return m_content; }
    LogToolbar *toolbar() const { return m_toolbar; }

    // The save dialog, asking where to store a copy of the log.
    QString askSaveLocation(const QString &proposedName);

private:
    ContentView *m_content;
    LogToolbar *m_toolbar;
};
