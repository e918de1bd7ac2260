#pragma once

#include <QWidget>

class Logger;
class RunSummary;

// One line under the log with the outcome of the last run at a glance: the image, solved or not
// (and why not), where it points, the field's size, the pixel scale, the rotation, the time taken.
// Cut at the right edge when the window is narrow; its tooltip always holds everything, the
// image's full path included.
class StatusLine : public QWidget
{
    Q_OBJECT
public:
    explicit StatusLine(Logger &logger, QWidget *parent = nullptr);

    RunSummary *summary() const { return m_summary; }
    // The whole line, as it reads uncut.
    QString text() const;
    // Everything known about the run, a line for each part.
    QString details() const;
    void setNightVision(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    RunSummary *m_summary;
    bool m_nightVision = false;
};
