#include "MainWindow.h"

#include "ContentView.h"
#include "LogToolbar.h"
#include "LogView.h"
#include "NightStyle.h"
#include "NightVision.h"
#include "RunSummary.h"
#include "StatusLine.h"
#include "core/AppInfo.h"
#include "logging/Logger.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QScrollBar>
#include <QStyleFactory>
#include <QToolTip>

#include <optional>

namespace {

// Tooltips share one palette in the whole program; this is the one they had by day.
std::optional<QPalette> &dayToolTipPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

} // namespace

MainWindow::MainWindow(Logger &logger, QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(logger, this))
    , m_toolbar(new LogToolbar(logger, this))
    , m_nightVision(new NightVision(this))
{
    setObjectName(QStringLiteral("main"));
    setCentralWidget(m_content);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    setUnifiedTitleAndToolBarOnMac(true);
    resize(960, 540);
    logger.setSaveDialog([this](const QString &proposed) { return askSaveLocation(proposed); });

    // The shortcut works from anywhere in the window; the log's context menu offers the switch too.
    addAction(m_nightVision->action());
    m_content->logView()->addContextAction(m_nightVision->action());
    connect(m_nightVision, &NightVision::toggled, this, &MainWindow::applyNightVision);
    if (m_nightVision->isOn())
        applyNightVision(true);

    connect(m_content->statusLine()->summary(), &RunSummary::changed, this, &MainWindow::refreshTitle);
    refreshTitle();
}

MainWindow::~MainWindow()
{
    // The tooltips' palette is the program's, not the window's.
    if (std::optional<QPalette> &day = dayToolTipPalette())
        QToolTip::setPalette(*std::exchange(day, std::nullopt));
}

void MainWindow::applyNightVision(bool on)
{
    // An empty palette gives the window back the desktop's own.
    setPalette(on ? NightVision::palette() : QPalette());
    m_toolbar->setPalette(on ? NightVision::toolbarPalette() : QPalette());
    m_content->setNightVision(on);

    // The chrome the style draws in greys of its own goes through the night style; by day every
    // part takes the program's style again.
    if (on && !m_nightStyle) {
        m_nightStyle = new NightStyle(QStyleFactory::create(QApplication::style()->name()));
        m_nightStyle->setParent(this);
    }
    QList<QWidget *> chrome = m_toolbar->findChildren<QWidget *>();
    chrome << m_toolbar;
    QListView *list = m_content->logView()->list();
    chrome << list->verticalScrollBar() << list->horizontalScrollBar();
    for (QWidget *widget : std::as_const(chrome))
        widget->setStyle(on ? m_nightStyle : nullptr);

    std::optional<QPalette> &day = dayToolTipPalette();
    if (on) {
        if (!day)
            day = QToolTip::palette();
        QToolTip::setPalette(NightVision::palette());
    } else if (day) {
        QToolTip::setPalette(*std::exchange(day, std::nullopt));
    }
}

void MainWindow::refreshTitle()
{
    const QString title = QString::fromLatin1(AppInfo::windowTitle);
    const bool solving = m_content->statusLine()->summary()->last().state == RunSummary::State::solving;
    setWindowTitle(solving ? title + tr(" — solving…") : title);
}

QString MainWindow::askSaveLocation(const QString &proposedName)
{
    QFileDialog dialog(this, tr("Choose a folder and a name to store your log."));
    if (m_nightVision->isOn()) {
        // The desktop's own dialog knows nothing of night vision; Qt's takes the window's palette.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAttribute(Qt::WA_WindowPropagation);
    }
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("Log files (*.log)"));
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.setDirectory(QDir::homePath());
    dialog.selectFile(proposedName + QStringLiteral(".log"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
