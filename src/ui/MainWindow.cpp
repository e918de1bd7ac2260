#include "MainWindow.h"

#include "ContentView.h"
#include "LogToolbar.h"
#include "core/AppInfo.h"
#include "logging/Logger.h"

#include <QDir>
#include <QFileDialog>

MainWindow::MainWindow(Logger &logger, QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(logger, this))
    , m_toolbar(new LogToolbar(logger, this))
{
    setWindowTitle(QString::fromLatin1(AppInfo::windowTitle));
    setObjectName(QStringLiteral("main"));
    setCentralWidget(m_content);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    setUnifiedTitleAndToolBarOnMac(true);
    resize(960, 540);
    logger.setSaveDialog([this](const QString &proposed) { return askSaveLocation(proposed); });
}

QString MainWindow::askSaveLocation(const QString &proposedName)
{
    QFileDialog dialog(this, tr("Choose a folder and a name to store your log."));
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
