#pragma once

#include <QObject>
#include <QPalette>
#include <QSettings>

class QAction;

// The window's night vision: dim red on black, so that looking at the screen at the telescope does
// not undo the eyes' dark adaptation. A setting of its own (view.nightVision, off until chosen,
// kept across starts), switched by a checkable action with the shortcut Ctrl+Shift+N.
class NightVision : public QObject
{
    Q_OBJECT
public:
    static constexpr char settingKey[] = "view.nightVision";

    explicit NightVision(QObject *parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    // For the window's shortcuts and the log's context menu.
    QAction *action() const { return m_action; }

    // The whole window's palette: black grounds, red text and lines, nothing else lit.
    static QPalette palette();
    // The toolbar's: the accent a toggle that is on takes is a brighter red than the row selection.
    static QPalette toolbarPalette();

signals:
    void toggled(bool on);

private:
    QSettings m_settings;
    QAction *m_action;
};
