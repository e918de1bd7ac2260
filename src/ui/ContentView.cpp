#include "ContentView.h"

#include "LogView.h"
#include "app/AppInfo.h"
#include "logging/Logger.h"
#include "service/RequestListener.h"

#include <QElapsedTimer>
#include <QThread>
#include <QVBoxLayout>

ContentView::ContentView(Logger &logger, QString requestPath, QString responsePath, QWidget *parent)
    : QWidget(parent)
    , m_logger(logger)
    , m_requestPath(std::move(requestPath))
    , m_responsePath(std::move(responsePath))
    , m_logView(new LogView(logger, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_logView);
}

ContentView::~ContentView()
{
    stopListener();
}

bool ContentView::isListening() const
{
    return m_listenerThread && !m_listener->hasFinished();
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startListener();
}

void ContentView::startListener()
{
    // Two readers of one pipe would split a client's lines between them.
    if (isListening())
        return;
    stopListener();  // a finished one: collect its thread first

    SolverSetup setup{AppInfo::libexecDir(), AppInfo::containerPath(), AppInfo::temporaryDirectory().path};
    m_listener = std::make_unique<RequestListener>(
        m_requestPath, m_responsePath, m_isBusy, std::move(setup),
        [&logger = m_logger](const QString &text, MessageType type, bool speak) { logger.post(text, type, speak); });
    m_listenerThread = QThread::create([listener = m_listener.get()] { listener->run(); });
    m_listenerThread->setObjectName(QStringLiteral("ipc-listener"));
    m_listenerThread->start();
}

void ContentView::stopListener()
{
    if (!m_listenerThread)
        return;
    // The listener may wait for room in the report queue, which only this thread empties: keep it
    // flowing while waiting, and keep freeing the listener from pipe opens.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        m_listener->stop();
        m_logger.flushReports();
        if (m_listenerThread->wait(QDeadlineTimer(10)))
            break;
        if (waited.elapsed() > 15000) {
            qWarning("the request listener did not stop; leaving it behind");
            m_listenerThread = nullptr;
            (void)m_listener.release();
            return;
        }
    }
    m_logger.flushReports();
    delete m_listenerThread;
    m_listenerThread = nullptr;
    m_listener.reset();
}
