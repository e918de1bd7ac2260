#pragma once

#include <QToolButton>

#include <functional>

// A square 24-point icon button of the toolbar. Its icon is one of the bundle's own symbols,
// tinted with the accent colour when its state is on and a secondary colour when off; its label
// is its tooltip.
class ToolbarButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr int symbolSize = 24;

    ToolbarButton(QString label, QString systemImage, bool state, std::function<void()> action,
                  QWidget *parent = nullptr);

    const QString &label() const { return m_label; }
    const QString &systemImage() const { return m_systemImage; }
    bool state() const { return m_state; }
    void setState(bool state);
    // The colour the icon is drawn in for the current state.
    QColor tint() const;

    // The symbol drawn in one colour at the given device pixel ratio.
    static QPixmap tintedSymbol(const QString &systemImage, const QColor &color, qreal dpr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshIcon();

    QString m_label;
    QString m_systemImage;
    bool m_state;
};
