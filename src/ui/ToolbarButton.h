#pragma once

#include <QToolButton>

#include <functional>

// A square 24-point icon button of the toolbar. Its icon is one of the bundle's own symbols,
// tinted with the accent colour when its state is on and a secondary colour when off. A toggle
// also shows its state without colour: it is drawn pressed in while on, and its tooltip (its
// label and shortcut) ends in "— on" or "— off".
class ToolbarButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr int symbolSize = 24;
    enum class Kind { command, toggle };

    ToolbarButton(QString label, QString systemImage, Kind kind, bool state, std::function<void()> action,
                  QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    const QString &systemImage() const { return m_systemImage; }
    bool state() const { return m_state; }
    void setState(bool state);
    // The shortcut as the tooltip names it.
    void setShortcutText(const QString &text);
    // The colour the icon is drawn in for the current state.
    QColor tint() const;

    // The symbol drawn in one colour at the given device pixel ratio.
    static QPixmap tintedSymbol(const QString &systemImage, const QColor &color, qreal dpr);

protected:
    void changeEvent(QEvent *event) override;
    // A click runs the action; the pressed look follows the state the action leads to, never the
    // click by itself.
    void nextCheckState() override {}

private:
    void refreshIcon();
    void refreshToolTip();

    QString m_label;
    QString m_systemImage;
    QString m_shortcutText;
    bool m_state;
};
