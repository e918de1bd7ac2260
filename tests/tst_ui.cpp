#include "FakeSpeech.h"
#include "TestSupport.h"

#include "logging/Logger.h"
#include "logging/MessageList.h"
#include "logging/SpeechBackend.h"
#include "service/SolverService.h"
#include "ui/ContentView.h"
#include "ui/LogDelegate.h"
#include "ui/LogToolbar.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/ToolbarButton.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The toolbar in a window of its own, as the main window holds it.
struct ToolbarHost : QMainWindow {
    LogToolbar *toolbar;
    explicit ToolbarHost(Logger &logger) : toolbar(new LogToolbar(logger, this))
    {
        addToolBar(toolbar);
        show();
    }
};

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"),
                     QStringLiteral("Astrometry"));
}

// Reads the settings file from disk in a QSettings of its own, so the answer cannot come from the
// process-wide cache that every QSettings of the same file shares.
QVariant persistedSetting(const QString &key)
{
    const QString copy = TestSupport::freshFolder(QStringLiteral("settings")) + QStringLiteral("/copy.conf");
    TestSupport::writeFile(copy, TestSupport::readFile(userSettings().fileName()));
    return QSettings(copy, QSettings::IniFormat).value(key);
}

int distance(QRgb a, const QColor &b)
{
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int n = 0;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (distance(image.pixel(x, y), color) <= tolerance)
                ++n;
    return n;
}

// Pixels that differ clearly from the background colour: text ink.
int countInk(const QImage &image, const QRect &area, const QColor &background)
{
    int n = 0;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (distance(image.pixel(x, y), background) > 40)
                ++n;
    return n;
}

QImage grabViewport(QListView *list)
{
    return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor viewBackground(QListView *list)
{
    return list->viewport()->palette().color(QPalette::Base);
}

// The icon's most opaque pixel, un-premultiplied: its colour is the tint, whatever the coverage.
QColor iconInk(const ToolbarButton *button)
{
    const QImage image = button->icon().pixmap(button->QAbstractButton::iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    return QColor::fromRgba(best);
}

// The newest row lies wholly inside the visible part of the list.
bool newestInView(QListView *list)
{
    const QModelIndex newest = list->model()->index(list->model()->rowCount() - 1, 0);
    return newest.isValid() && list->viewport()->rect().contains(list->visualRect(newest));
}

QString lastRowText(QListView *list)
{
    return list->model()->index(list->model()->rowCount() - 1, 0).data(MessageList::TextRole).toString();
}

QString topRowText(QListView *list)
{
    return list->indexAt(QPoint(1, 1)).data(MessageList::TextRole).toString();
}

// The user turns the mouse wheel over the list, one event per notch as a wheel sends them:
// positive notches scroll up, towards older rows.
void turnWheel(QListView *list, int notches)
{
    QWidget *viewport = list->viewport();
    const QPointF at = viewport->rect().center();
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
}

QStringList rowTexts(MessageList *model)
{
    QStringList texts;
    for (const Message &m : model->messages())
        texts.append(m.text());
    return texts;
}

} // namespace

class TestUi : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Logger> m_logger;
    QString m_logPath;
    std::shared_ptr<FakeSpeechLog> m_speech;

    // The banner is in the list before a test looks, unless the test asks to see it arrive.
    Logger &makeLogger(bool bannerInPlace = true)
    {
        Logger::Options options;
        m_logPath = TestSupport::freshFolder(QStringLiteral("log")) + QStringLiteral("/Astrometry");
        options.logFilePath = m_logPath;
        options.speech = FakeSpeechBackend::factory(m_speech);
        options.speechPollInterval = std::chrono::milliseconds(10);
        m_logger = std::make_unique<Logger>(options);
        if (bannerInPlace)
            m_logger->flushReports();
        return *m_logger;
    }

    QString fileLineOf(const QString &text) const
    {
        const QStringList lines = QString::fromUtf8(TestSupport::readFile(m_logPath)).split(u'\n');
        for (const QString &line : lines)
            if (line.endsWith(u'\t' + text))
                return line;
        return {};
    }

    // Runs what is already queued and returns: for checks that something did not happen.
    static void settle(QObject *context)
    {
        bool done = false;
        QTimer::singleShot(0, context, [&done] { done = true; });
        QVERIFY(QTest::qWaitFor([&done] { return done; }));
    }

private slots:
    void init()
    {
        QSettings settings = userSettings();
        settings.clear();
        settings.sync();
        m_speech = std::make_shared<FakeSpeechLog>();
    }

    void cleanup()
    {
        m_logger.reset();
    }

    // ---- the live log -----------------------------------------------------------------------

    void listKeepsTheNewestEntriesOnly()
    {
        Logger &logger = makeLogger();
        LogView view(logger);
        for (int i = 0; i < 250; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), MessageType::info, false);

        QCOMPARE(view.list()->model()->rowCount(), int(Logger::MAX_LINES));
        QCOMPARE(view.list()->model()->index(0, 0).data(MessageList::TextRole).toString(), QStringLiteral("entry 50"));
        QCOMPARE(view.list()->model()->index(199, 0).data(MessageList::TextRole).toString(),
                 QStringLiteral("entry 249"));
    }

    void viewFollowsTheNewestRow_data()
    {
        QTest::addColumn<int>("before");      // entries in the list before the change, the banner included
        QTest::addColumn<QString>("change");  // "append", "burst" or "shrink"
        QTest::addColumn<bool>("focused");    // the list has the keyboard focus, hence a current row
        QTest::newRow("one row, list growing") << 60 << "append" << false;
        QTest::newRow("one row, list reaching the limit") << 199 << "append" << false;
        QTest::newRow("one row, list full") << 200 << "append" << false;
        QTest::newRow("one row, list full, focused") << 200 << "append" << true;
        QTest::newRow("burst, list growing") << 20 << "burst" << false;
        QTest::newRow("burst, list full, focused") << 200 << "burst" << true;
        QTest::newRow("window shrinks, list growing") << 60 << "shrink" << false;
        QTest::newRow("window shrinks, list full") << 200 << "shrink" << true;
    }

    void viewFollowsTheNewestRow()
    {
        QFETCH(int, before);
        QFETCH(QString, change);
        QFETCH(bool, focused);
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.resize(960, 540);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListView *list = window.content()->logView()->list();
        if (focused) {
            // As in the real window: the list takes the focus, and with it the first row becomes
            // the current one.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            list->setFocus();
            QTRY_VERIFY(list->currentIndex().isValid());
        }
        for (int i = 1; i < before; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), MessageType::info, false);
        QCOMPARE(logger.messages()->size(), qsizetype(before));
        QTRY_VERIFY(newestInView(list));

        if (change == QLatin1String("shrink")) {
            window.resize(960, 400);
            QTRY_COMPARE(window.height(), 400);
        } else {
            const int count = change == QLatin1String("burst") ? 500 : 0;
            for (int i = 0; i < count; ++i)
                logger.log(QStringLiteral("burst %1").arg(i), MessageType::info, false);
        }
        logger.log(QStringLiteral("the newest"), MessageType::error, false);

        QCOMPARE(lastRowText(list), QStringLiteral("the newest"));
        QTRY_VERIFY(newestInView(list));
        QVERIFY2(list->verticalScrollBar()->maximum() > 0, "the fixture must have more rows than fit");
        // And it stays there once everything queued has run.
        settle(&window);
        QVERIFY(newestInView(list));
    }

    void scrolledUpViewHoldsStill_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("notches");  // mouse wheel notches scrolled up
        QTest::addColumn<bool>("focused");
        QTest::newRow("list growing") << 60 << 2 << false;
        QTest::newRow("list full") << 200 << 5 << false;
        QTest::newRow("list full, focused") << 200 << 5 << true;
        QTest::newRow("list full, read from the top") << 200 << 100 << false;
    }

    void scrolledUpViewHoldsStill()
    {
        QFETCH(int, before);
        QFETCH(int, notches);
        QFETCH(bool, focused);
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.resize(960, 540);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListView *list = window.content()->logView()->list();
        if (focused) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            list->setFocus();
            QTRY_VERIFY(list->currentIndex().isValid());
        }
        for (int i = 1; i < before; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), MessageType::info, false);
        QTRY_VERIFY(newestInView(list));

        // The user scrolls up to read.
        turnWheel(list, notches);
        QTRY_VERIFY(!newestInView(list));
        const QString readAtTop = topRowText(list);

        for (int i = 0; i < 30; ++i)
            logger.log(QStringLiteral("later %1").arg(i), MessageType::info, false);
        settle(&window);
        // The row they read stays at the top; once it is dropped from a full list, the view stays
        // at the oldest row left.
        const bool dropped = !rowTexts(logger.messages()).contains(readAtTop);
        QCOMPARE(topRowText(list), dropped ? logger.messages()->messages().constFirst().text() : readAtTop);
        QVERIFY(!newestInView(list));

        // Back at the bottom, it follows again.
        turnWheel(list, -100);
        QTRY_VERIFY(newestInView(list));
        logger.log(QStringLiteral("the newest"), MessageType::error, false);
        QCOMPARE(lastRowText(list), QStringLiteral("the newest"));
        QTRY_VERIFY(newestInView(list));
    }

    void reloadBringsTheNewestRowIntoView()
    {
        Logger &logger = makeLogger();
        LogView view(logger);
        view.resize(500, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 260; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), i % 2 ? MessageType::error : MessageType::info, false);
        QListView *list = view.list();
        QTRY_VERIFY(newestInView(list));
        turnWheel(list, 100);
        QTRY_VERIFY(!newestInView(list));

        // Hiding the errors replaces the list: the rows read may be gone, so the view goes to the
        // newest row.
        QSignalSpy reloaded(&logger, &Logger::reloaded);
        logger.setSetting(Logger::Setting::showError, false);
        logger.reload();
        QTRY_COMPARE(reloaded.count(), 1);
        QCOMPARE(lastRowText(list), QStringLiteral("entry 258"));
        QTRY_VERIFY(newestInView(list));
    }

    void selectedLinesAreLogFileLinesOldestFirst()
    {
        Logger &logger = makeLogger();
        LogView view(logger);
        logger.log(QStringLiteral("alpha"), MessageType::error, false);
        logger.log(QStringLiteral("beta"), MessageType::info, false);
        logger.log(QStringLiteral("gamma"), MessageType::info, false);
        logger.log(QStringLiteral("delta"), MessageType::error, false);

        // Picked newest first and with a gap: the copy is still in log order.
        QItemSelectionModel *selection = view.list()->selectionModel();
        MessageList *model = logger.messages();
        const int alpha = int(rowTexts(model).indexOf(QStringLiteral("alpha")));
        const int gamma = int(rowTexts(model).indexOf(QStringLiteral("gamma")));
        selection->select(model->index(gamma), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(model->index(alpha), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        const QString copied = view.selectedLines();
        QCOMPARE(copied, fileLineOf(QStringLiteral("alpha")) + u'\n' + fileLineOf(QStringLiteral("gamma")) + u'\n');
        static const QRegularExpression format(
            QStringLiteral("^E \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\talpha\\nI \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\tgamma\\n$"));
        QVERIFY2(format.match(copied).hasMatch(), qPrintable(copied));

        selection->clearSelection();
        QCOMPARE(view.selectedLines(), QString());
    }

    void copyShortcutPutsLinesOnTheClipboard_data()
    {
        QTest::addColumn<bool>("selectAll");
        QTest::newRow("some rows") << false;
        QTest::newRow("all rows") << true;
    }

    void copyShortcutPutsLinesOnTheClipboard()
    {
        QFETCH(bool, selectAll);
        Logger &logger = makeLogger();
        LogView view(logger);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        logger.log(QStringLiteral("first"), MessageType::info, false);
        logger.log(QStringLiteral("second"), MessageType::error, false);
        logger.log(QStringLiteral("third"), MessageType::info, false);

        QListView *list = view.list();
        list->setFocus();
        QString expected;
        if (selectAll) {
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            // Only shown kinds were logged: the whole list is the whole file.
            expected = QString::fromUtf8(TestSupport::readFile(m_logPath));
        } else {
            MessageList *model = logger.messages();
            list->selectionModel()->select(model->index(int(rowTexts(model).indexOf(QStringLiteral("third")))),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            list->selectionModel()->select(model->index(int(rowTexts(model).indexOf(QStringLiteral("second")))),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            expected = fileLineOf(QStringLiteral("second")) + u'\n' + fileLineOf(QStringLiteral("third")) + u'\n';
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));

        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // ---- row painting -----------------------------------------------------------------------

    void rowsArePaintedInTheirKindsColours()
    {
        // As the program starts: the banner and the listener's first report are posted before the
        // window is shown and reach the list once the event loop runs. What counts is what the
        // screen shows, so the rows are read from a grab of the window's screen, not painted anew.
        Logger &logger = makeLogger(false);
        logger.setSetting(Logger::Setting::showVerbose, true);
        logger.post(QStringLiteral("IPC listener started"), MessageType::info, true);
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(logger.messages()->size(), 2);
        logger.log(QStringLiteral("Something failed badly"), MessageType::error, false);
        logger.log(QStringLiteral("Found 42 sources"), MessageType::info, false);
        logger.log(QStringLiteral("a verbose detail of the run"), MessageType::verbose, false);
        QCOMPARE(rowTexts(logger.messages()).mid(1),
                 QStringList({QStringLiteral("IPC listener started"), QStringLiteral("Something failed badly"),
                              QStringLiteral("Found 42 sources"), QStringLiteral("a verbose detail of the run")}));
        QVERIFY(rowTexts(logger.messages()).constFirst().startsWith(QStringLiteral("ZANTOR Astrometry ")));

        QListView *list = window.content()->logView()->list();
        const QColor red = colorFor(MessageType::error);
        const QColor green = colorFor(MessageType::info);
        const QColor text = list->palette().color(QPalette::Text);
        const QColor expected[] = {green, green, red, green, text};
        const auto mismatches = [&] {
            const QImage screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const qreal dpr = window.devicePixelRatio();
            QStringList wrong;
            for (int row = 0; row < 5; ++row) {
                const QRect inList = list->visualRect(list->model()->index(row, 0));
                const QRect onScreen(list->viewport()->mapTo(&window, inList.topLeft()) * dpr, inList.size() * dpr);
                const bool right = countNear(screen, onScreen, expected[row], 24) > 5
                                   && std::all_of(std::begin(expected), std::end(expected), [&](const QColor &other) {
                                          return other == expected[row] || countNear(screen, onScreen, other, 40) == 0;
                                      });
                if (!right)
                    wrong.append(QStringLiteral("row %1 not in %2").arg(row).arg(expected[row].name()));
            }
            return wrong.join(QStringLiteral(", "));
        };
        QTRY_COMPARE(mismatches(), QString());
    }

    void textColumnStartsAtOneOffset()
    {
        // Rows read back from a cut-short line have no time stamp; the text must not move left.
        MessageList model;
        model.append(Message(QStringLiteral("11:11:11.11\tWWW ink"), MessageType::error));
        model.append(Message(QStringLiteral("00:00:00.00\tWWW ink"), MessageType::error));
        model.append(Message(QStringLiteral("WWW ink"), MessageType::error));
        QListView list;
        list.setModel(&model);
        list.setItemDelegate(new LogDelegate(&list));
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        const QImage image = grabViewport(&list);
        const QColor background = viewBackground(&list);
        const int textX = LogDelegate::leadingPadding + LogDelegate::timeColumnWidth;
        QRect rows[3];
        for (int i = 0; i < 3; ++i)
            rows[i] = list.visualRect(model.index(i));
        QCOMPARE(rows[0].height(), rows[2].height());

        QVERIFY(countInk(image, QRect(0, rows[0].top(), textX, rows[0].height()), background) > 0);
        QCOMPARE(countInk(image, QRect(0, rows[2].top(), textX, rows[2].height()), background), 0);
        const QImage reference = image.copy(textX, rows[2].top(), image.width() - textX, rows[2].height());
        QVERIFY(countInk(reference, reference.rect(), background) > 0);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(image.copy(textX, rows[i].top(), image.width() - textX, rows[i].height()), reference);
    }

    void rowsStayOnOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QString words;
        for (int i = 0; i < 300; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        QTest::newRow("very long") << words;
        QTest::newRow("line breaks") << QStringLiteral("first line\nsecond line\nthird line");
    }

    void rowsStayOnOneLine()
    {
        QFETCH(QString, text);
        MessageList model;
        model.append(Message(QStringLiteral("12:34:56.78\t") + text, MessageType::info));
        QListView list;
        list.setModel(&model);
        auto *delegate = new LogDelegate(&list);
        list.setItemDelegate(delegate);
        list.resize(500, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        const QModelIndex index = model.index(0);
        QStyleOptionViewItem option;
        option.initFrom(&list);
        const QRect row = list.visualRect(index);
        QCOMPARE(row.height(), delegate->sizeHint(option, index).height());
        QCOMPARE(row.height(), list.fontMetrics().height() + 2);

        const QImage image = grabViewport(&list);
        const QColor background = viewBackground(&list);
        QVERIFY(countInk(image, row, background) > 0);
        const QRect below(0, row.bottom() + 1, image.width(), image.height() - row.bottom() - 1);
        QCOMPARE(countInk(image, below, background), 0);

        // The whole line is there, line breaks as spaces, up to the row's end when it is too long:
        // the ink reaches about as far right as the text laid out on one line would.
        int rightmost = -1;
        for (int x = 0; x < image.width(); ++x)
            if (countInk(image, QRect(x, row.top(), 1, row.height()), background) > 0)
                rightmost = x;
        const QFontMetrics metrics = list.fontMetrics();
        const int textX = LogDelegate::leadingPadding + LogDelegate::timeColumnWidth;
        const int room = row.width() - LogDelegate::leadingPadding - textX;
        const int oneLine = metrics.horizontalAdvance(QString(text).replace(u'\n', u' '));
        const int reach = textX + std::min(oneLine, room);
        QVERIFY2(rightmost >= reach - metrics.horizontalAdvance(u'W') - 2 && rightmost <= reach,
                 qPrintable(QStringLiteral("ink ends at %1, line would end at %2").arg(rightmost).arg(reach)));
    }

    // ---- the toolbar ------------------------------------------------------------------------

    void toolbarButtons_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("image");
        QTest::newRow("errors") << 0 << "Show error messages" << "exclamationmark.bubble";
        QTest::newRow("info") << 1 << "Show information messages" << "info.bubble";
        QTest::newRow("verbose") << 2 << "Show more messages" << "plus.bubble";
        QTest::newRow("speech") << 3 << "Enable speech synthesizer for some messages" << "speaker.wave.2.bubble.left";
        QTest::newRow("bell") << 4 << "Enable bell for error & warning messages" << "bell";
        QTest::newRow("marker") << 5 << "Add marker" << "bookmark";
        QTest::newRow("save") << 6 << "Save log" << "folder";
        QTest::newRow("trash") << 7 << "Trash log" << "trash";
    }

    void toolbarButtons()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        QFETCH(QString, image);
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;

        const QList<ToolbarButton *> buttons = toolbar->buttons();
        QCOMPARE(buttons.size(), 8);
        ToolbarButton *button = buttons.at(index);
        QCOMPARE(button->label(), label);
        QCOMPARE(button->systemImage(), image);
        QVERIFY2(button->toolTip().startsWith(label + QStringLiteral(" (")), qPrintable(button->toolTip()));
        QVERIFY(button->toolTip().endsWith(u')'));
        QCOMPARE(button->QAbstractButton::iconSize(), QSize(24, 24));
        QCOMPARE(button->icon().pixmap(QSize(24, 24)).size(), QSize(24, 24));
        // A missing symbol would leave the button blank.
        QVERIFY(iconInk(button).alpha() > 100);
        QVERIFY(button->isVisible());
        if (index > 0)
            QVERIFY(button->x() > buttons.at(index - 1)->x());
    }

    void togglesShowTheSettings_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("setting");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("shown");
        using S = Logger::Setting;
        const QVariant absent;
        const struct {
            const char *name;
            int index;
            S setting;
            bool defaultOn;
        } toggles[] = {
            {"errors", 0, S::showError, true},
            {"info", 1, S::showInfo, true},
            {"verbose", 2, S::showVerbose, false},
            {"speech", 3, S::enableSpeach, false},
            {"bell", 4, S::enableBell, false},
        };
        for (const auto &t : toggles) {
            const int setting = int(t.setting);
            QTest::addRow("%s by default", t.name) << t.index << setting << absent << t.defaultOn;
            QTest::addRow("%s stored off", t.name) << t.index << setting << QVariant(false) << false;
            QTest::addRow("%s stored on", t.name) << t.index << setting << QVariant(true) << true;
        }
    }

    void togglesShowTheSettings()
    {
        QFETCH(int, index);
        QFETCH(int, setting);
        QFETCH(QVariant, stored);
        QFETCH(bool, shown);
        if (stored.isValid()) {
            QSettings settings = userSettings();
            settings.setValue(Logger::settingKey(Logger::Setting(setting)), stored);
            settings.sync();
        }
        Logger &logger = makeLogger();
        LogToolbar toolbar(logger);
        ToolbarButton *button = toolbar.buttons().at(index);
        QCOMPARE(button->state(), shown);
        QCOMPARE(button->tint() == button->palette().color(QPalette::Highlight), shown);
    }

    void clickingATogglePersistsAndRetints_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("defaultOn");
        using S = Logger::Setting;
        QTest::newRow("errors") << 0 << int(S::showError) << true;
        QTest::newRow("info") << 1 << int(S::showInfo) << true;
        QTest::newRow("verbose") << 2 << int(S::showVerbose) << false;
        QTest::newRow("speech") << 3 << int(S::enableSpeach) << false;
        QTest::newRow("bell") << 4 << int(S::enableBell) << false;
    }

    void clickingATogglePersistsAndRetints()
    {
        QFETCH(int, index);
        QFETCH(int, setting);
        QFETCH(bool, defaultOn);
        const QString key = Logger::settingKey(Logger::Setting(setting));
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *button = toolbar->buttons().at(index);
        const QColor highlight = button->palette().color(QPalette::Highlight);

        for (const bool expected : {!defaultOn, defaultOn}) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(button->state(), expected);
            QCOMPARE(persistedSetting(key), QVariant(expected));

            const QColor tint = button->tint();
            if (expected) {
                QCOMPARE(tint, highlight);
            } else {
                QVERIFY(tint.rgb() != highlight.rgb());
                QVERIFY2(tint.alpha() < 255, "the off state is drawn dimmed");
            }
            const QColor ink = iconInk(button);
            QVERIFY2(distance(ink.rgb(), tint) <= 3, qPrintable(ink.name(QColor::HexArgb)));
            QVERIFY(ink.alpha() <= tint.alpha() && ink.alpha() > tint.alpha() * 3 / 4);

            const QImage rendered = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(countNear(rendered, rendered.rect(), highlight, 30) > 3, expected);
        }

        // A change made elsewhere shows too.
        logger.setSetting(Logger::Setting(setting), !defaultOn);
        QCOMPARE(button->state(), !defaultOn);
    }

    void commandsAlwaysShowOff_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("marker") << 5;
        QTest::newRow("save") << 6;
        QTest::newRow("trash") << 7;
    }

    void commandsAlwaysShowOff()
    {
        QFETCH(int, index);
        Logger &logger = makeLogger();
        int asked = 0;
        logger.setSaveDialog([&asked](const QString &) {
            ++asked;
            return QString();  // cancelled
        });
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *button = toolbar->buttons().at(index);
        const QColor highlight = button->palette().color(QPalette::Highlight);
        QVERIFY(!button->state());

        QTest::mouseClick(button, Qt::LeftButton);
        // The save dialog is asked for from the event loop; the other commands ask for none.
        if (index == 6)
            QTRY_COMPARE(asked, 1);
        settle(&host);
        QCOMPARE(asked, index == 6 ? 1 : 0);
        QVERIFY(!button->state());
        QVERIFY(button->tint() != highlight);
        QVERIFY(button->isEnabled());
    }

    void filterButtonsReloadTheList_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("kinds");  // the kinds shown after the click
        QTest::newRow("hide errors") << 0 << "I";
        QTest::newRow("hide info") << 1 << "E";
        QTest::newRow("show verbose") << 2 << "EIV";
    }

    void filterButtonsReloadTheList()
    {
        QFETCH(int, index);
        QFETCH(QString, kinds);
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;

        const QList<std::pair<QString, MessageType>> early = {
            {"e1", MessageType::error}, {"v1", MessageType::verbose}, {"i1", MessageType::info},
            {"v2", MessageType::verbose}, {"e2", MessageType::error}, {"i2", MessageType::info},
        };
        const QList<std::pair<QString, MessageType>> late = {
            {"v3", MessageType::verbose}, {"i3", MessageType::info}, {"e3", MessageType::error},
        };
        for (const auto &[text, type] : early)
            logger.log(text, type, false);

        QSignalSpy reloaded(&logger, &Logger::reloaded);
        QTest::mouseClick(toolbar->buttons().at(index), Qt::LeftButton);
        QTRY_COMPARE(reloaded.count(), 1);
        for (const auto &[text, type] : late)
            logger.log(text, type, false);

        QStringList expected;
        for (const auto &list : {early, late})
            for (const auto &[text, type] : list)
                if (kinds.contains(QChar(rawValue(type))))
                    expected.append(text);
        QStringList shown;
        for (const QString &text : rowTexts(logger.messages()))
            if (text.size() == 2)  // ours, not the banner
                shown.append(text);
        QCOMPARE(shown, expected);
    }

    void markersAreNumbered()
    {
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *marker = toolbar->buttons().at(5);
        MessageList *model = logger.messages();
        const QString dashes(90, u'-');

        QTest::mouseClick(marker, Qt::LeftButton);
        QTRY_COMPARE(model->messages().last().text(), QStringLiteral("Bookmark #1 ") + dashes);
        QCOMPARE(model->messages().last().type(), MessageType::info);
        QTest::mouseClick(marker, Qt::LeftButton);
        QTRY_COMPARE(model->messages().last().text(), QStringLiteral("Bookmark #2 ") + dashes);
        QCOMPARE(QString::fromUtf8(TestSupport::readFile(m_logPath)).count(QStringLiteral("\tBookmark #")), 2);
    }

    void markerIsSpokenOnlyWithSpeechOn()
    {
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *marker = toolbar->buttons().at(5);

        QTest::mouseClick(marker, Qt::LeftButton);
        QTRY_VERIFY(logger.messages()->messages().last().text().startsWith(QStringLiteral("Bookmark #1 ")));
        QTest::mouseClick(toolbar->buttons().at(3), Qt::LeftButton);
        QTest::mouseClick(marker, Qt::LeftButton);
        const auto heard = [this](const QString &what) {
            const QStringList whats = m_speech->whats();
            return std::any_of(whats.begin(), whats.end(), [&](const QString &w) { return w.startsWith(what); });
        };
        QTRY_VERIFY(heard(QStringLiteral("say Bookmark #2 ")));
        // The voice takes requests in order: #1, had it been asked for, would have been heard first.
        QCOMPARE(m_speech->whats().size(), 1);
    }

    void trashEmptiesTheList()
    {
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        for (int i = 0; i < 30; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), i % 3 ? MessageType::info : MessageType::error, false);

        QSignalSpy reloaded(&logger, &Logger::reloaded);
        QTest::mouseClick(toolbar->buttons().at(7), Qt::LeftButton);
        QTRY_COMPARE(reloaded.count(), 1);
        QCOMPARE(logger.messages()->size(), 0);
        QCOMPARE(TestSupport::readFile(m_logPath), QByteArray());

        logger.log(QStringLiteral("after"), MessageType::info, false);
        QCOMPARE(rowTexts(logger.messages()), QStringList{QStringLiteral("after")});
    }

    void saveShortcutCopiesTheLog()
    {
        Logger &logger = makeLogger();
        QMainWindow host;
        auto *toolbar = new LogToolbar(logger, &host);
        host.addToolBar(toolbar);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        logger.log(QStringLiteral("worth keeping"), MessageType::info, false);
        logger.log(QStringLiteral("not shown, still saved"), MessageType::verbose, false);

        const QString target = TestSupport::freshFolder(QStringLiteral("save")) + QStringLiteral("/copy.log");
        QString proposed;
        logger.setSaveDialog([&](const QString &name) {
            proposed = name;
            return target;
        });
        QTest::keyClick(&host, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(TestSupport::readFile(target), TestSupport::readFile(m_logPath));
        QVERIFY(TestSupport::readFile(target).contains("\tnot shown, still saved\n"));
        QVERIFY2(proposed.startsWith(QStringLiteral("Astrometry-")), qPrintable(proposed));
    }

    // ---- the window -------------------------------------------------------------------------

    void windowHasTitleAndToolbar()
    {
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("ZANTOR Astrometry"));
        QVERIFY(window.toolbar());
        QVERIFY(window.toolbar()->isVisible());
        QCOMPARE(window.toolBarArea(window.toolbar()), Qt::TopToolBarArea);
        QCOMPARE(window.toolbar()->buttons().size(), 8);
        QCOMPARE(window.centralWidget(), window.content());
        QVERIFY(window.toolbar()->geometry().bottom() < window.content()->geometry().top());
    }

    void logFillsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(420, 180);
        QTest::newRow("usual") << QSize(960, 540);
        QTest::newRow("large") << QSize(1900, 1200);
    }

    void logFillsTheWindow()
    {
        QFETCH(QSize, size);
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(size);
        QTRY_COMPARE(window.size(), size);

        // The layouts follow the new size from the event loop: each check waits for its own part.
        ContentView *content = window.content();
        LogView *log = content->logView();
        QTRY_COMPARE(content->width(), window.width());
        QTRY_COMPARE(content->geometry().bottom(), window.rect().bottom());
        QTRY_VERIFY(content->y() - window.toolbar()->geometry().bottom() <= 4);
        QTRY_COMPARE(log->geometry(), content->rect());
        QListView *list = log->list();
        QTRY_COMPARE(list->mapTo(&window, list->rect().bottomRight()), window.rect().bottomRight());
        QTRY_COMPARE(list->viewport()->width() + list->verticalScrollBar()->width(), window.width());
        QVERIFY(list->viewport()->height() > 0);
    }

    void buttonsStayEnabledWhileBusy()
    {
        Logger &logger = makeLogger();
        const QString pipes = TestSupport::freshFolder(QStringLiteral("pipes"));
        const QString request = pipes + QStringLiteral("/request");
        const QString response = pipes + QStringLiteral("/response");
        SolverService::Setup setup;
        setup.requestPath = request;
        setup.responsePath = response;
        setup.solver.libexecDir = TestSupport::fakeLibexec();
        setup.solver.workingDirectory = pipes;
        setup.solver.temporaryDirectory = TestSupport::freshFolder(QStringLiteral("tmp"));
        SolverService service(setup, [&logger](const QString &text, MessageType type, bool speak) { logger.post(text, type, speak); });
        service.start();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(service.isListening());

        // A client that has connected but not finished its request keeps the service busy.
        // Opening the write end without a reader fails at once; the listener becomes that reader.
        int requestFd = -1;
        QVERIFY(QTest::qWaitFor([&] {
            requestFd = ::open(QFile::encodeName(request).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return requestFd >= 0;
        }));
        const int responseFd = ::open(QFile::encodeName(response).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(responseFd >= 0);
        QTRY_VERIFY(service.slot().isBusy());

        for (ToolbarButton *button : window.toolbar()->buttons())
            QVERIFY2(button->isEnabled() && button->isVisible(), qPrintable(button->label()));
        QTest::mouseClick(window.toolbar()->buttons().at(2), Qt::LeftButton);
        QVERIFY(logger.setting(Logger::Setting::showVerbose));

        ::close(requestFd);
        ::close(responseFd);
        QTRY_VERIFY(!service.slot().isBusy());
        service.stop([&logger] { logger.flushReports(); });
    }
};

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
