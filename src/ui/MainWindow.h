#pragma once

#include <QMainWindow>

class ContentView;
class Logger;
class LogToolbar;
class NightStyle;
class NightVision;

// The one window, "ZANTOR Astrometry": the toolbar over the live log and the last run's outcome.
// Its title says when a solve is under way. Night vision turns all of it red on black.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(Logger &logger, QWidget *parent = nullptr);
    ~MainWindow() override;

    ContentView *content() const { return m_content; }
    LogToolbar *toolbar() const { return m_toolbar; }
    NightVision *nightVision() const { return m_nightVision; }

    // The save dialog, asking where to store a copy of the log.
    QString askSaveLocation(const QString &proposedName);

private:
    void applyNightVision(bool on);
    void refreshTitle();

    ContentView *m_content;
    LogToolbar *m_toolbar;
    NightVision *m_nightVision;
    NightStyle *m_nightStyle = nullptr;  // made the first time night vision is on
};
