/*
 * Exercises the log window from the outside: a Logger keeps the entries and writes them to a log
 * file, a MessageList holds the newest rows, and LogView, LogDelegate, LogToolbar, NightVision and
 * StatusLine inside MainWindow show them. Most checks read what was really painted, by grabbing
 * widgets or the window's screen and measuring pixels with the helpers in the anonymous namespace,
 * rather than asking the widgets what they would draw. Recorded engine logs are replayed through
 * feed so the status line can be checked line by line, and two tests drive a SolverService through
 * its named pipes as a client would. Each test starts from cleared user settings (init) and gets a
 * fresh Logger from makeLogger; settings a test seeds must be written before that call, and
 * cleanup drops the logger and restores the desktop palette afterwards.
 */
#include "FakeSpeech.h"
#include "TestSupport.h"

#include "logging/Logger.h"
#include "logging/MessageList.h"
#include "logging/SpeechBackend.h"
#include "service/SolverService.h"
#include "ui/ContentView.h"
#include "ui/KindStyle.h"
#include "ui/LogDelegate.h"
#include "ui/LogToolbar.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/NightVision.h"
#include "ui/RunSummary.h"
#include "ui/StatusLine.h"
#include "ui/ToolbarButton.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The toolbar in a window of its own, as the main window holds it.
struct ToolbarHost : QMainWindow {
    // Parented to the host window through the constructor, so Qt deletes it with the host; the
    // tests only borrow it.
    LogToolbar *toolbar;
    // The toolbar is built before the QMainWindow body runs its own code, so it exists by the time
    // addToolBar is called below.
    explicit ToolbarHost(Logger &logger) : toolbar(new LogToolbar(logger, this))
    {
        // Docked in the main window's toolbar area, as in the real window, so its buttons get
        // their real layout and style.
        addToolBar(toolbar);
        // Shown at once; every test that builds a host still waits for it to be exposed before
        // clicking or grabbing.
        show();
    }
};

// The user-scope store under fixed organization and application names; init clears it before every
// test, and tests that seed a setting write it here before building the Logger or window that
// reads it.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"),
                     QStringLiteral("Astrometry"));
}

// Reads the settings file from disk in a QSettings of its own, so the answer cannot come from the
// process-wide cache that every QSettings of the same file shares.
QVariant persistedSetting(const QString &key)
{
    // The copy lives in a folder of its own, so a stale copy from an earlier call never stands in
    // for the file as it is now.
    const QString copy = TestSupport::freshFolder(QStringLiteral("settings")) + QStringLiteral("/copy.conf");
    // Byte-for-byte copy of the settings file as it lies on disk; anything not yet synced by the
    // program is not in it, which is the point of the check.
    TestSupport::writeFile(copy, TestSupport::readFile(userSettings().fileName()));
    // The copy is opened as INI text; an absent key gives an invalid QVariant, which tests use to
    // prove a setting was never written.
    return QSettings(copy, QSettings::IniFormat).value(key);
}

// Largest per-channel difference, alpha ignored: (255,0,0) against (250,10,0) gives 10, so
// tolerances below are in channel steps.
int distance(QRgb a, const QColor &b)
{
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

// Counts pixels within `tolerance` of `color` in the part of `area` that lies on the image; an
// area wholly off the image counts 0.
int countNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int n = 0;
    // Clipping first keeps image.pixel inside the image for areas given in widget or screen
    // coordinates that may overhang it.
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
    // Same walk as countNear, inverted: a pixel counts when some channel is more than 40 away from
    // the background, which anti-aliased fringes of text mostly are not.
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
    // Converted to RGB32 so every pixel is opaque and images from different grabs share a format;
    // textColumnStartsAtOneOffset compares whole images and needs that.
    return list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor viewBackground(QListView *list)
{
    // The Base role is what the viewport fills behind the rows, so it is the background for ink
    // counts.
    return list->viewport()->palette().color(QPalette::Base);
}

// The icon's most opaque pixel, un-premultiplied: its colour is the tint, whatever the coverage.
QColor iconInk(const ToolbarButton *button)
{
    // The QAbstractButton member is named explicitly, so the size used is the base class's icon
    // size whatever ToolbarButton declares under the same name; ARGB32 keeps the colour
    // un-premultiplied.
    const QImage image = button->icon().pixmap(button->QAbstractButton::iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent, so an icon with no drawn pixel returns alpha 0, which
    // toolbarButtons rejects.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
    // Strictly greater above: of several pixels with the top alpha, the first one scanned wins.
    return QColor::fromRgba(best);
}

// The newest row lies wholly inside the visible part of the list.
bool newestInView(QListView *list)
{
    // On an empty model the row is -1 and the index is invalid, so an empty list never counts as
    // scrolled to its newest row.
    const QModelIndex newest = list->model()->index(list->model()->rowCount() - 1, 0);
    // The whole row rectangle must lie in the viewport; a newest row cut by the bottom edge does
    // not count.
    return newest.isValid() && list->viewport()->rect().contains(list->visualRect(newest));
}

QString lastRowText(QListView *list)
{
    // Reads the model, not the screen: an invalid index on an empty model yields an empty string.
    return list->model()->index(list->model()->rowCount() - 1, 0).data(MessageList::TextRole).toString();
}

QString topRowText(QListView *list)
{
    // The row under the viewport's top-left corner, even when it is only partly visible.
    return list->indexAt(QPoint(1, 1)).data(MessageList::TextRole).toString();
}

// The user turns the mouse wheel over the list, one event per notch as a wheel sends them:
// positive notches scroll up, towards older rows.
void turnWheel(QListView *list, int notches)
{
    // Events go to the viewport, which is where QListView handles wheel scrolling.
    QWidget *viewport = list->viewport();
    // The centre of the viewport, so the event lands over the rows and not over the scroll bar.
    const QPointF at = viewport->rect().center();
    // Zero notches sends nothing; the sign only picks the direction of each 120-unit step.
    for (int i = 0; i < std::abs(notches); ++i) {
        // An angle delta of 120 is one standard wheel notch; no pixel delta is given, so the view
        // scrolls by its own step per notch.
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers synchronously, but the scroll can settle later, which is why callers
        // wait with QTRY.
        QApplication::sendEvent(viewport, &event);
    }
}

// Texts of the model's rows in order, oldest first, for comparing against expected lists.
QStringList rowTexts(MessageList *model)
{
    QStringList texts;
    for (const Message &m : model->messages())
        texts.append(m.text());
    return texts;
}

// What a stretch of the screen shows: its ground (the commonest colour) and its ink, the pixel that
// stands out most from the ground. Text fully covers some pixels of its strokes, so that is the
// pen's colour as it reached the screen.
struct Ink {
    // Most frequent colour in the area, alpha forced opaque.
    QColor ground;
    // The colour with the greatest contrast against the ground, as KindStyle::contrast measures
    // it.
    QColor pen;
    int pixels = 0;  // how many differ clearly from the ground
};

Ink inkIn(const QImage &image, const QRect &area)
{
    // Clipped to the image, as in countNear.
    const QRect r = area & image.rect();
    // A histogram of colours; OR-ing in the full alpha byte makes pixels with equal RGB count as
    // one colour.
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    Ink ink;
    // Only a strictly larger count replaces the ground, so ties go to whichever colour the hash
    // yields first.
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            std::tie(most, ink.ground) = std::pair(it.value(), QColor::fromRgb(it.key()));
    // Starts at zero, so the first colour with any positive contrast becomes the pen; a later one
    // must beat it strictly.
    double best = 0.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = KindStyle::contrast(QColor::fromRgb(it.key()), ink.ground);
        if (c > best)
            std::tie(best, ink.pen) = std::pair(c, QColor::fromRgb(it.key()));
        // Same 40-step threshold as countInk, summed from the histogram so each colour's count is
        // added once.
        if (distance(it.key(), ink.ground) > 40)
            ink.pixels += it.value();
    }
    return ink;
}

// Hue in degrees, 0 to 360, red around 0.
bool isRed(const QColor &c)
{
    // hsvHue is -1 for greys, which passes the hue test, but their saturation of 0 fails the
    // second one.
    const int hue = c.toHsv().hsvHue();
    // Red spans 345 to 15 degrees across the wrap at 0, and must be at least 60% saturated:
    // (200,30,30) has hue 0 and saturation 0.85 and counts.
    return (hue <= 15 || hue >= 345) && c.toHsv().hsvSaturationF() >= 0.6;
}

bool isGreen(const QColor &c)
{
    const int hue = c.toHsv().hsvHue();
    // Green spans 90 to 150 degrees with the same saturation floor.
    return hue >= 90 && hue <= 150 && c.toHsv().hsvSaturationF() >= 0.6;
}

// A desktop's dark palette (Breeze Dark's colours), as the system would hand it to the program.
QPalette darkDesktopPalette()
{
    // Dark window and base with near-white text; base is the darkest, which is what the list
    // paints behind rows.
    const QColor window(0x31, 0x36, 0x3B), base(0x1B, 0x1E, 0x20), text(0xFC, 0xFC, 0xFC);
    // This constructor derives all roles from the two colours; the roles the tests read are then
    // set one by one.
    QPalette p(text, window);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    return p;
}

// Feeds the log keeper the entries of a log file, as the service logged them.
void feed(Logger &logger, const QString &log)
{
    // Each line is a kind letter, a time stamp, a tab and the text; the trailing newline's empty
    // piece is skipped.
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        // With no tab, indexOf gives -1 and mid(0) keeps the whole line.
        const qsizetype tab = line.indexOf(u'\t');
        // The recorded time stamp is dropped; the logger stamps the entry anew. The result of
        // messageTypeFromRaw is dereferenced, so each line must start with a kind letter it knows.
        logger.log(line.mid(tab + 1), *messageTypeFromRaw(line.at(0)), false);
    }
}

// Logs of real runs of the program (the engine is solve-field 0.93 with Debian's Tycho-2 index
// files), copied from its log file. Paths as they were then.
const QString solvedLog = QStringLiteral(R"(I 06:01:18.11	Processing request...
V 06:01:18.11	solve-field --overwrite --no-plots --scale-units degwidth --scale-low 2 --scale-high 8 /tmp/win-real-yQzU/work/orion field.fits
V 06:01:18.16	Reading input file 1 of 1: "/tmp/win-real-yQzU/work/orion field.fits"...
V 06:01:19.07	Extracting sources...
I 06:01:20.15	Found 190 sources.
V 06:01:24.57	Solving...
V 06:01:24.68	Reading file "/tmp/win-real-yQzU/work/orion field.axy"...
V 06:01:24.69	Field 1 did not solve (index index-tycho2-16.littleendian.fits, field objects 1-10).
V 06:01:24.72	Field 1 did not solve (index index-tycho2-15.littleendian.fits, field objects 1-10).
V 06:01:24.83	Field 1 did not solve (index index-tycho2-14.littleendian.fits, field objects 1-10).
V 06:01:24.84	  log-odds ratio 183.97 (7.89325e+79), 25 match, 0 conflict, 31 distractors, 30 index.
V 06:01:24.84	  RA,Dec = (84.0024,-1.50248), pixel scale 17.9973 arcsec/pix.
V 06:01:24.84	  Hit/miss:   Hit/miss: ++++++++++++++++++--++-+--+------------+------+--------+(best)--------------------------------------------
V 06:01:24.95	Field 1: solved with index index-tycho2-13.littleendian.fits.
V 06:01:24.96	Field 1 solved: writing to file /tmp/win-real-yQzU/work/orion field.solved to indicate this.
V 06:01:25.00	Field: /tmp/win-real-yQzU/work/orion field.fits
I 06:01:25.00	Field center: (RA,Dec) = (84.000170, -1.499794) deg.
I 06:01:25.00	Field center: (RA H:M:S, Dec D:M:S) = (05:36:00.041, -01:29:59.258).
I 06:01:25.00	Field size: 4.99711 x 4.99623 degrees
I 06:01:25.00	Field rotation angle: up is -0.00307859 degrees E of N
I 06:01:25.00	Field parity: pos
V 06:01:25.00	Creating new FITS file "/tmp/win-real-yQzU/work/orion field.new"...
I 06:01:25.13	Done in 7.0 seconds
)");

// A field of noise only; of the engine's 160-odd lines "Field 1 did not solve." a few are kept.
const QString notSolvedLog = QStringLiteral(R"(I 06:01:25.26	Processing request...
V 06:01:25.26	solve-field --overwrite --no-plots /tmp/win-real-yQzU/work/empty.fits
V 06:01:25.39	Reading input file 1 of 1: "/tmp/win-real-yQzU/work/empty.fits"...
V 06:01:26.00	Extracting sources...
V 06:01:26.81	No pixels were marked as significant.
V 06:01:26.81	  significance threshold = 9.11868
V 06:01:26.81	  max value in image = 5.86409
V 06:01:26.82	Downsampling by 2...
V 06:01:27.22	No pixels were marked as significant.
V 06:01:27.22	  significance threshold = 9.11868
V 06:01:27.22	  max value in image = 1.69527
V 06:01:27.23	Downsampling by 2...
I 06:01:27.38	Found 5 sources.
V 06:01:30.49	Solving...
V 06:01:30.54	Reading file "/tmp/win-real-yQzU/work/empty.axy"...
V 06:01:30.55	Field 1 did not solve (index index-tycho2-19.littleendian.fits, field objects 1-10).
V 06:01:31.25	Field 1 did not solve (index index-tycho2-10.littleendian.fits, field objects 1-10).
V 06:01:31.25	Field 1 did not solve.
V 06:01:31.26	Field 1 did not solve.
V 06:01:31.60	Field 1 did not solve.
V 06:01:31.60	Field: /tmp/win-real-yQzU/work/empty.fits
E 06:01:31.61	Did not solve (or no WCS file was written).
E 06:01:31.72	Failed
)");

// The failure reason comes on the verbose line after "Failed", and the expected status text for
// this log carries that reason.
const QString unknownExecutableLog = QStringLiteral(R"(I 06:01:31.76	Processing request...
V 06:01:31.76	nope --help
E 06:01:31.76	Failed
V 06:01:31.76	nope not found among the executables in /work/wt-window/build/libexec/zantor-astrometry
)");

// The job line names the uploaded file, while the engine reads a file called "upload"; the
// expected status shows the job's name.
const QString webJobLog = QStringLiteral(R"(I 06:13:41.10	Web door listening on http://127.0.0.1:18931
I 06:13:44.89	Web job 1 from 127.0.0.1: M31 Andromeda.fits
I 06:13:44.90	Processing request...
V 06:13:44.90	solve-field --overwrite --no-plots --dir /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1 --out job --wcs /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/wcs.fits --new-fits /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/new.fits --rdls /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/rdls.fits --corr /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/corr.fits --axy /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/job.axy --scale-units degwidth --scale-low 2 --scale-high 8 --downsample 2 --tweak-order 2 --cpulimit 300 -- /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/upload
V 06:13:45.01	Reading input file 1 of 1: "/tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/upload"...
V 06:13:45.64	Extracting sources...
V 06:13:45.67	Downsampling by 2...
I 06:13:46.01	Found 154 sources.
V 06:13:49.74	Solving...
V 06:13:49.83	Reading file "/tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/job.axy"...
V 06:13:49.84	Field 1 did not solve (index index-tycho2-16.littleendian.fits, field objects 1-10).
V 06:13:49.85	Field 1 did not solve (index index-tycho2-15.littleendian.fits, field objects 1-10).
V 06:13:49.97	Field 1 did not solve (index index-tycho2-14.littleendian.fits, field objects 1-10).
V 06:13:50.46	Field 1 did not solve (index index-tycho2-13.littleendian.fits, field objects 1-10).
V 06:13:51.22	  log-odds ratio 216.931 (1.62968e+94), 30 match, 0 conflict, 43 distractors, 33 index.
V 06:13:51.22	  RA,Dec = (10.7026,41.2979), pixel scale 14.4003 arcsec/pix.
V 06:13:51.22	  Hit/miss:   Hit/miss: ++++++-+++++-+-+++-+++--+++-+---++------+++---------+-----------+-------+(best)---------------------------
V 06:13:51.36	Field 1: solved with index index-tycho2-12.littleendian.fits.
V 06:13:51.36	Field 1 solved: writing to file /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/job.solved to indicate this.
V 06:13:51.42	Field: /tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/upload
I 06:13:51.43	Field center: (RA,Dec) = (10.699976, 41.299917) deg.
I 06:13:51.44	Field center: (RA H:M:S, Dec D:M:S) = (00:42:47.994, +41:17:59.702).
I 06:13:51.44	Field size: 3.99853 x 3.9984 degrees
I 06:13:51.44	Field rotation angle: up is -0.115538 degrees E of N
I 06:13:51.44	Field parity: pos
V 06:13:51.44	Creating new FITS file "/tmp/win-web-s79E/data/ZANTOR/Astrometry/web/jobs/1/new.fits"...
I 06:13:51.57	Done in 6.7 seconds
)");

// A web job raced over two scale bands: each solver's lines carry its band, and only the winner
// gives the result.
const QString racedWebJobLog = QStringLiteral(R"(I 10:59:49.78	Web door listening on http://127.0.0.1:18555
I 10:59:53.83	Web job 1 from 127.0.0.1: M31 Andromeda.fits
I 10:59:53.83	Processing request...
V 10:59:53.85	solve-field --overwrite --no-plots --dir /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1 --out job --wcs /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/wcs.fits --new-fits /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/new.fits --rdls /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/rdls.fits --corr /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/corr.fits --axy /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/job.axy --scale-units degwidth --scale-low 1 --scale-high 10 --downsample 2 --tweak-order 2 --cpulimit 300 --just-augment --temp-dir /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/scratch -- /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/upload
V 10:59:53.94	Reading input file 1 of 1: "/tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/upload"...
V 10:59:54.90	Extracting sources...
V 10:59:55.00	Downsampling by 2...
I 10:59:55.62	Found 154 sources.
I 11:00:00.22	Solving on 2 cores: scale bands 1–3.93°, 3.93–10° wide
V 11:00:00.31	[1–3.93°] Reading input file 1 of 1: "/tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/job.axy"...
V 11:00:00.33	[1–3.93°] Solving...
V 11:00:00.37	[3.93–10°] Reading input file 1 of 1: "/tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/job.axy"...
V 11:00:00.38	[3.93–10°] Solving...
V 11:00:00.44	[1–3.93°] Reading file "/tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/solver-1/job.axy"...
V 11:00:00.47	[1–3.93°] Field 1 did not solve (index index-tycho2-14.littleendian.fits, field objects 1-10).
V 11:00:00.52	[1–3.93°] Field 1 did not solve (index index-tycho2-13.littleendian.fits, field objects 1-10).
V 11:00:00.54	[3.93–10°] Reading file "/tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/solver-2/job.axy"...
V 11:00:00.55	[3.93–10°] Field 1 did not solve (index index-tycho2-17.littleendian.fits, field objects 1-10).
V 11:00:00.56	[3.93–10°] Field 1 did not solve (index index-tycho2-16.littleendian.fits, field objects 1-10).
V 11:00:00.63	[3.93–10°] Field 1 did not solve (index index-tycho2-15.littleendian.fits, field objects 1-10).
V 11:00:00.85	[3.93–10°] Field 1 did not solve (index index-tycho2-14.littleendian.fits, field objects 1-10).
V 11:00:01.25	[1–3.93°] Field 1 did not solve (index index-tycho2-12.littleendian.fits, field objects 1-10).
V 11:00:01.47	[3.93–10°] Field 1 did not solve (index index-tycho2-13.littleendian.fits, field objects 1-10).
V 11:00:02.01	[3.93–10°]   log-odds ratio 216.931 (1.62968e+94), 30 match, 0 conflict, 43 distractors, 33 index.
V 11:00:02.01	[3.93–10°]   RA,Dec = (10.7026,41.2979), pixel scale 14.4003 arcsec/pix.
V 11:00:02.01	[3.93–10°]   Hit/miss:   Hit/miss: ++++++-+++++-+-+++-+++--+++-+---++------+++---------+-----------+-------+(best)---------------------------
V 11:00:02.22	[3.93–10°] Field 1: solved with index index-tycho2-12.littleendian.fits.
I 11:00:02.22	Scale band 3.93–10° solved the field first; the other solvers are ended
V 11:00:02.22	[3.93–10°] Field 1 solved: writing to file /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/solver-2/job.solved to indicate this.
V 11:00:02.29	[3.93–10°] Field: /tmp/win-race-Q2mX/data/ZANTOR/Astrometry/web/jobs/1/job.axy
I 11:00:02.29	[3.93–10°] Field center: (RA,Dec) = (10.699976, 41.299917) deg.
I 11:00:02.29	[3.93–10°] Field center: (RA H:M:S, Dec D:M:S) = (00:42:47.994, +41:17:59.702).
I 11:00:02.29	[3.93–10°] Field size: 3.99853 x 3.9984 degrees
I 11:00:02.29	[3.93–10°] Field rotation angle: up is -0.115538 degrees E of N
I 11:00:02.29	[3.93–10°] Field parity: pos
I 11:00:02.34	Done in 8.5 seconds
)");

// A web job with a time limit of 2 seconds, on a field given a scale it cannot have.
const QString timeLimitLog = QStringLiteral(R"(I 06:14:19.86	Web job 1 from 127.0.0.1: hard.fits
I 06:14:19.87	Processing request...
V 06:14:19.87	solve-field --overwrite --no-plots --dir /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1 --out job --wcs /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/wcs.fits --new-fits /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/new.fits --rdls /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/rdls.fits --corr /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/corr.fits --axy /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/job.axy --scale-units degwidth --scale-low 40 --scale-high 60 --downsample 2 --tweak-order 2 --cpulimit 2 -- /tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/upload
V 06:14:19.95	Reading input file 1 of 1: "/tmp/win-web-APQW/data/ZANTOR/Astrometry/web/jobs/1/upload"...
V 06:14:20.55	Extracting sources...
V 06:14:20.61	Downsampling by 2...
I 06:14:20.95	Found 160 sources.
V 06:14:21.86	The time limit of 2 seconds is reached; the run is ended
E 06:14:21.99	Failed
V 06:14:21.99	solve-field aborted
)");

// Degrees from "HH:MM:SS.sss" (hours) or "+DD:MM:SS.sss".
double sexagesimal(const QString &text, double unit)
{
    // "-01:29:59.258" splits into "-01", "29" and "59.258"; missing parts read as 0.
    const QStringList parts = text.split(u':');
    // The sign is taken from the text, not the first number, because "-00:30:00" would otherwise
    // lose it.
    const double sign = text.startsWith(u'-') ? -1.0 : 1.0;
    // Unit 15 turns hours into degrees: "05:36:00.041" gives 15 × 5.60001 ≈ 84.0002; "-01:30:00"
    // with unit 1 gives -1.5.
    return sign * unit * (std::abs(parts.value(0).toDouble()) + parts.value(1).toDouble() / 60.0 + parts.value(2).toDouble() / 3600.0);
}

} // namespace

// One Qt Test object; each private slot is a test, each _data slot its table, and initTestCase,
// init and cleanup run around them.
class TestUi : public QObject
{
    Q_OBJECT

private:
    // The logger under test, owned here so cleanup can destroy it after the test's widgets are
    // gone.
    std::unique_ptr<Logger> m_logger;
    // The log file the current logger writes, read back to compare copies, saves and markers
    // against it.
    QString m_logPath;
    // Shared with the fake speech backend; it records every request the logger makes of the voice.
    std::shared_ptr<FakeSpeechLog> m_speech;
    // The application palette as found at start, restored after each test that swaps in a dark
    // one.
    QPalette m_desktopPalette;

    // The banner is in the list before a test looks, unless the test asks to see it arrive.
    Logger &makeLogger(bool bannerInPlace = true)
    {
        // Options the tests fix: a log file in a fresh folder, the fake voice, and a quick speech
        // poll.
        Logger::Options options;
        m_logPath = TestSupport::freshFolder(QStringLiteral("log")) + QStringLiteral("/Astrometry");
        options.logFilePath = m_logPath;
        // The factory hands the backend the shared log, so requests made inside the logger show up
        // in m_speech.
        options.speech = FakeSpeechBackend::factory(m_speech);
        // A 10 ms poll keeps spoken requests reaching the fake voice well within QTRY's wait.
        options.speechPollInterval = std::chrono::milliseconds(10);
        // Replacing the pointer destroys any logger a test made earlier in the same run.
        m_logger = std::make_unique<Logger>(options);
        // Flushing puts the posted reports, the banner among them, into the list now, so row
        // counts include it from the start.
        if (bannerInPlace)
            m_logger->flushReports();
        return *m_logger;
    }

    QString fileLineOf(const QString &text) const
    {
        // The whole file is read for each call; fine for the few lines these tests log.
        const QStringList lines = QString::fromUtf8(TestSupport::readFile(m_logPath)).split(u'\n');
        // The first line ending in a tab and the text is taken; the tab keeps "alpha" from
        // matching a line whose text only ends in it.
        for (const QString &line : lines)
            if (line.endsWith(u'\t' + text))
                return line;
        // An empty string when no line matches, which then fails the caller's comparison.
        return {};
    }

    // Runs what is already queued and returns: for checks that something did not happen.
    static void settle(QObject *context)
    {
        // A zero-time timer is queued behind everything already posted, so once it fires all of
        // that has run.
        bool done = false;
        // Tied to `context`: destroying the context cancels the timer.
        QTimer::singleShot(0, context, [&done] { done = true; });
        // A failure here only leaves this helper; callers go on and their own checks then fail.
        QVERIFY(QTest::qWaitFor([&done] { return done; }));
    }

    // The outcome of one run of the real engine, asked for through the pipes as a client would.
    static QByteArray exchange(const QString &request, const QString &response, const QStringList &lines)
    {
        // -1 until the open succeeds; the retry below waits up to QTest's default timeout.
        int requestFd = -1;
        // Opening the write end fails at once until the listener holds the read end.
        if (!QTest::qWaitFor([&] {
                // On a FIFO, a non-blocking open for writing fails while no process holds the read
                // end, so success means the listener is reading.
                requestFd = ::open(QFile::encodeName(request).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return requestFd >= 0;
            }))
            return {};
        // The request is the argument lines joined by newlines, then the end marker on a line of
        // its own.
        const QByteArray bytes = (lines.join(u'\n') + QStringLiteral("\n<<<EOF>>>\n")).toUtf8();
        // A short write counts as not sent, and no answer is waited for.
        const bool sent = ::write(requestFd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        // A non-blocking open for reading on a FIFO succeeds at once, writer or not.
        const int responseFd = ::open(QFile::encodeName(response).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QByteArray answer;
        if (sent && responseFd >= 0) {
            // Bounded; an answer that never ends shows in the caller's check of it.
            (void)QTest::qWaitFor([&] {
                char buf[4096];
                ssize_t n;
                // Drains what is there: read returns -1 with no data yet and 0 once no writer is
                // left; either ends the inner loop until the next poll.
                while ((n = ::read(responseFd, buf, sizeof buf)) > 0)
                    answer.append(buf, n);
                // Done once the answer ends with the marker and its newline.
                return answer.endsWith("<<<EOF>>>\n");
            }, 300000);
        }
        ::close(requestFd);
        // The response end may never have opened, and a negative descriptor is not closed.
        if (responseFd >= 0)
            ::close(responseFd);
        // Empty when the request pipe never opened.
        return answer;
    }

private slots:
    void initTestCase()
    {
        // Taken once, before any test sets a palette of its own.
        m_desktopPalette = QApplication::palette();
    }

    void init()
    {
        // Cleared and synced to disk, so neither a new Logger nor persistedSetting sees values
        // from an earlier test.
        QSettings settings = userSettings();
        settings.clear();
        settings.sync();
        // A new speech record per test, so counts of what was heard start at zero.
        m_speech = std::make_shared<FakeSpeechLog>();
    }

    void cleanup()
    {
        // The logger goes first; the test's widgets, locals of the test slot, are already
        // destroyed by now.
        m_logger.reset();
        // Undoes a dark desktop palette set by kindsReadWellOnEveryPalette.
        QApplication::setPalette(m_desktopPalette);
        // A tooltip left visible would make the next test's isVisible checks pass or fail for the
        // wrong reason.
        QToolTip::hideText();
    }

    // ---- the live log -----------------------------------------------------------------------

    void listKeepsTheNewestEntriesOnly()
    {
        // The banner is already a row, so the list holds 251 entries' worth once the loop is done.
        Logger &logger = makeLogger();
        // A LogView of its own, never shown: the model is filled whether or not anything is
        // painted.
        LogView view(logger);
        for (int i = 0; i < 250; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), MessageType::info, false);

        // 251 entries are logged in all; keeping the newest MAX_LINES drops the banner and entries
        // 0 to 49.
        QCOMPARE(view.list()->model()->rowCount(), int(Logger::MAX_LINES));
        // Row 0 is therefore entry 50, the oldest kept.
        QCOMPARE(view.list()->model()->index(0, 0).data(MessageList::TextRole).toString(), QStringLiteral("entry 50"));
        // Row 199 is the last row, the newest entry.
        QCOMPARE(view.list()->model()->index(199, 0).data(MessageList::TextRole).toString(),
                 QStringLiteral("entry 249"));
    }

private:
    // Shows the window at 960x540 with the log holding `rows` entries (the banner among them) and
    // the newest in view; its list, or nothing when the window did not come up as it should.
    QListView *showWithRows(MainWindow &window, Logger &logger, int rows, bool focused)
    {
        // A fixed size, so whether the rows overflow the view depends only on `rows`.
        window.resize(960, 540);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        // The list inside the real window's log view, as the user sees it.
        QListView *list = window.content()->logView()->list();
        if (focused) {
            // As in the real window: the list takes the focus, and with it the first row becomes
            // the current one.
            window.activateWindow();
            // Focus handling only settles once the window is active.
            if (!QTest::qWaitForWindowActive(&window))
                return nullptr;
            list->setFocus();
            // Waits until the list has a current row, as it would when the user clicks into it.
            if (!QTest::qWaitFor([list] { return list->currentIndex().isValid(); }))
                return nullptr;
        }
        // Starts at 1 because the banner is the first row.
        for (int i = 1; i < rows; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), MessageType::info, false);
        // nullptr when the newest row never came into view, so the caller's QVERIFY stops the
        // test.
        return QTest::qWaitFor([list] { return newestInView(list); }) ? list : nullptr;
    }

private slots:
    void viewFollowsTheNewestRow_data()
    {
        // Counts include the banner, as in showWithRows.
        QTest::addColumn<int>("before");      // entries in the list before the change, the banner included
        QTest::addColumn<QString>("change");  // "append", "burst" or "shrink"
        QTest::addColumn<bool>("focused");    // the list has the keyboard focus, hence a current row
        // 60 rows more than fill the 540-high window without reaching the list's limit.
        QTest::newRow("one row, list growing") << 60 << "append" << false;
        // 199 rows: one more append makes the list exactly full without dropping a row.
        QTest::newRow("one row, list reaching the limit") << 199 << "append" << false;
        // A full list drops its oldest row on each append, which shifts every row up by one.
        QTest::newRow("one row, list full") << 200 << "append" << false;
        QTest::newRow("one row, list full, focused") << 200 << "append" << true;
        // A burst is 500 appends in a row before the newest one.
        QTest::newRow("burst, list growing") << 20 << "burst" << false;
        QTest::newRow("burst, list full, focused") << 200 << "burst" << true;
        // Shrinking the window moves the bottom edge, so the view must scroll to keep the newest
        // row.
        QTest::newRow("window shrinks, list growing") << 60 << "shrink" << false;
        QTest::newRow("window shrinks, list full") << 200 << "shrink" << true;
    }

    void viewFollowsTheNewestRow()
    {
        // The data columns: rows to start with, what happens next, and whether the list has the
        // focus.
        QFETCH(int, before);
        QFETCH(QString, change);
        QFETCH(bool, focused);
        Logger &logger = makeLogger();
        MainWindow window(logger);
        QListView *list = showWithRows(window, logger, before, focused);
        QVERIFY(list);
        // The fixture is as asked: `before` rows in all, banner included.
        QCOMPARE(logger.messages()->size(), qsizetype(before));

        if (change == QLatin1String("shrink")) {
            // Only the height changes; the width stays at 960.
            window.resize(960, 400);
            // Waits for the window manager to apply the new size before logging.
            QTRY_COMPARE(window.height(), 400);
        } else {
            // "append" logs no extra rows here; its one new row is the error logged below.
            const int count = change == QLatin1String("burst") ? 500 : 0;
            for (int i = 0; i < count; ++i)
                logger.log(QStringLiteral("burst %1").arg(i), MessageType::info, false);
        }
        // An error, so the row differs in kind from everything before it.
        logger.log(QStringLiteral("the newest"), MessageType::error, false);

        // The model already has the row; the view may not have scrolled yet, hence the QTRY that
        // follows.
        QCOMPARE(lastRowText(list), QStringLiteral("the newest"));
        QTRY_VERIFY(newestInView(list));
        // Without more rows than fit, the newest row would be in view anyway and the test would
        // prove nothing.
        QVERIFY2(list->verticalScrollBar()->maximum() > 0, "the fixture must have more rows than fit");
        // And it stays there once everything queued has run.
        settle(&window);
        // Catches a scroll queued after the view first reached the bottom that moves it away
        // again.
        QVERIFY(newestInView(list));
    }

    void scrolledUpViewHoldsStill_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("notches");  // mouse wheel notches scrolled up
        QTest::addColumn<bool>("focused");
        // Two notches is enough to leave the bottom of a 60-row list.
        QTest::newRow("list growing") << 60 << 2 << false;
        QTest::newRow("list full") << 200 << 5 << false;
        QTest::newRow("list full, focused") << 200 << 5 << true;
        // 100 notches reach the top; 30 appends later drop that top row from a full list.
        QTest::newRow("list full, read from the top") << 200 << 100 << false;
    }

    // Scrolling up must stop the view following new rows; scrolling back down must make it follow
    // again.
    void scrolledUpViewHoldsStill()
    {
        QFETCH(int, before);
        QFETCH(int, notches);
        QFETCH(bool, focused);
        Logger &logger = makeLogger();
        MainWindow window(logger);
        // Starts with the newest row in view, as showWithRows ensures.
        QListView *list = showWithRows(window, logger, before, focused);
        QVERIFY(list);

        // The user scrolls up to read.
        turnWheel(list, notches);
        // Waits for the scroll to take effect before reading which row is at the top.
        QTRY_VERIFY(!newestInView(list));
        // The row the user is reading, by its text.
        const QString readAtTop = topRowText(list);

        // 30 more rows; on a full list they drop the 30 oldest.
        for (int i = 0; i < 30; ++i)
            logger.log(QStringLiteral("later %1").arg(i), MessageType::info, false);
        // Lets any queued scroll run before the top row is read again.
        settle(&window);
        // The row they read stays at the top; once it is dropped from a full list, the view stays
        // at the oldest row left.
        const bool dropped = !rowTexts(logger.messages()).contains(readAtTop);
        // With a full list read from the top, readAtTop is among the 30 dropped, and the oldest
        // row left must be at the top instead.
        QCOMPARE(topRowText(list), dropped ? logger.messages()->messages().constFirst().text() : readAtTop);
        // Still not following: the new rows stay below the view.
        QVERIFY(!newestInView(list));

        // Back at the bottom, it follows again.
        turnWheel(list, -100);
        // Scrolling all the way down is what turns following back on.
        QTRY_VERIFY(newestInView(list));
        // A fresh row after following resumed must come into view too.
        logger.log(QStringLiteral("the newest"), MessageType::error, false);
        QCOMPARE(lastRowText(list), QStringLiteral("the newest"));
        QTRY_VERIFY(newestInView(list));
    }

    // After a reload, the view shows the newest row even when the user had scrolled up.
    void reloadBringsTheNewestRowIntoView()
    {
        Logger &logger = makeLogger();
        LogView view(logger);
        // 200 pixels high, so 260 rows overflow it many times over.
        view.resize(500, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Odd entries are errors, even ones information.
        for (int i = 0; i < 260; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), i % 2 ? MessageType::error : MessageType::info, false);
        QListView *list = view.list();
        // The view followed while the rows came in.
        QTRY_VERIFY(newestInView(list));
        // 100 notches take it to the top, away from the newest row.
        turnWheel(list, 100);
        QTRY_VERIFY(!newestInView(list));

        // Hiding the errors replaces the list: the rows read may be gone, so the view goes to the
        // newest row.
        QSignalSpy reloaded(&logger, &Logger::reloaded);
        // Errors hidden first; the reload then rebuilds the list without them.
        logger.setSetting(Logger::Setting::showError, false);
        logger.reload();
        QTRY_COMPARE(reloaded.count(), 1);
        // Entry 259 is an error, so the newest row left is entry 258, the last information entry.
        QCOMPARE(lastRowText(list), QStringLiteral("entry 258"));
        QTRY_VERIFY(newestInView(list));
    }

    // Copies are the log file's own lines, in log order, whatever the order of selection.
    void selectedLinesAreLogFileLinesOldestFirst()
    {
        Logger &logger = makeLogger();
        LogView view(logger);
        // Two errors and two information entries, so the copied lines show both kind letters.
        logger.log(QStringLiteral("alpha"), MessageType::error, false);
        logger.log(QStringLiteral("beta"), MessageType::info, false);
        logger.log(QStringLiteral("gamma"), MessageType::info, false);
        logger.log(QStringLiteral("delta"), MessageType::error, false);

        // Picked newest first and with a gap: the copy is still in log order.
        QItemSelectionModel *selection = view.list()->selectionModel();
        MessageList *model = logger.messages();
        // Row numbers looked up by text, since the banner sits before these rows.
        const int alpha = int(rowTexts(model).indexOf(QStringLiteral("alpha")));
        const int gamma = int(rowTexts(model).indexOf(QStringLiteral("gamma")));
        // gamma is selected before alpha, newest first.
        selection->select(model->index(gamma), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(model->index(alpha), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // Selected rows come back as file lines, each ending in a newline.
        const QString copied = view.selectedLines();
        // Equal to the two file lines, alpha's first, each with its newline.
        QCOMPARE(copied, fileLineOf(QStringLiteral("alpha")) + u'\n' + fileLineOf(QStringLiteral("gamma")) + u'\n');
        // Each line is the kind letter, a stamp with hundredths of a second, a tab and the text.
        static const QRegularExpression format(
            QStringLiteral("^E \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\talpha\\nI \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\tgamma\\n$"));
        QVERIFY2(format.match(copied).hasMatch(), qPrintable(copied));

        // With nothing selected the result is an empty string, not a lone newline.
        selection->clearSelection();
        QCOMPARE(view.selectedLines(), QString());
    }

    void copyShortcutPutsLinesOnTheClipboard_data()
    {
        QTest::addColumn<bool>("selectAll");
        QTest::newRow("some rows") << false;
        QTest::newRow("all rows") << true;
    }

    // Ctrl+C copies the selected rows to the system clipboard as file lines.
    void copyShortcutPutsLinesOnTheClipboard()
    {
        QFETCH(bool, selectAll);
        Logger &logger = makeLogger();
        LogView view(logger);
        view.show();
        // The shortcut only works in an active window.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        logger.log(QStringLiteral("first"), MessageType::info, false);
        logger.log(QStringLiteral("second"), MessageType::error, false);
        logger.log(QStringLiteral("third"), MessageType::info, false);

        QListView *list = view.list();
        // Keys go to the list, as when the user clicks into it.
        list->setFocus();
        QString expected;
        if (selectAll) {
            // Ctrl+A selects every row, the banner included.
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            // Only shown kinds were logged: the whole list is the whole file.
            expected = QString::fromUtf8(TestSupport::readFile(m_logPath));
        } else {
            MessageList *model = logger.messages();
            list->selectionModel()->select(model->index(int(rowTexts(model).indexOf(QStringLiteral("third")))),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // third is selected before second; the copy still lists second first.
            list->selectionModel()->select(model->index(int(rowTexts(model).indexOf(QStringLiteral("second")))),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            expected = fileLineOf(QStringLiteral("second")) + u'\n' + fileLineOf(QStringLiteral("third")) + u'\n';
        }
        // A known value first, so a copy that does nothing fails the comparison instead of passing
        // on an old clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));

        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        // The clipboard may change after the key event returns, hence the wait.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // ---- row painting -----------------------------------------------------------------------

    void rowsArePaintedInTheirKindsColours()
    {
        // As the program starts: the banner and the listener's first report are posted before the
        // window is shown and reach the list once the event loop runs. What counts is what the
        // screen shows, so the rows are read from a grab of the window's screen, not painted anew.
        Logger &logger = makeLogger(false);
        // Details shown, so the verbose row is in the list to be checked.
        logger.setSetting(Logger::Setting::showVerbose, true);
        // Posted, not logged: it reaches the list from the event loop, after the banner.
        logger.post(QStringLiteral("IPC listener started"), MessageType::info, true);
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Two rows: the banner and the listener's report, both delivered once the window is up.
        QTRY_COMPARE(logger.messages()->size(), 2);
        logger.log(QStringLiteral("Something failed badly"), MessageType::error, false);
        logger.log(QStringLiteral("Found 42 sources"), MessageType::info, false);
        logger.log(QStringLiteral("a verbose detail of the run"), MessageType::verbose, false);
        // mid(1) skips the banner, whose text carries the program's version.
        QCOMPARE(rowTexts(logger.messages()).mid(1),
                 QStringList({QStringLiteral("IPC listener started"), QStringLiteral("Something failed badly"),
                              QStringLiteral("Found 42 sources"), QStringLiteral("a verbose detail of the run")}));
        QVERIFY(rowTexts(logger.messages()).constFirst().startsWith(QStringLiteral("ZANTOR Astrometry ")));

        QListView *list = window.content()->logView()->list();
        // Colours as KindStyle picks them for the list's palette on its Base, night vision off.
        const auto colorOf = [list](MessageType type) {
            return KindStyle::of(type, list->palette(), QPalette::Base, false).color;
        };
        const QColor red = colorOf(MessageType::error);
        const QColor green = colorOf(MessageType::info);
        const QColor text = colorOf(MessageType::verbose);
        // Details are drawn in the palette's plain text colour.
        QCOMPARE(text, list->palette().color(QPalette::Text));
        // Banner, listener report, error, information, detail: the banner and report are
        // information, hence green.
        const QColor expected[] = {green, green, red, green, text};
        const auto mismatches = [&] {
            // The screen's pixels, in device pixels, so anything drawn on top would show.
            const QImage screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const qreal dpr = window.devicePixelRatio();
            QStringList wrong;
            for (int row = 0; row < 5; ++row) {
                const QRect inList = list->visualRect(list->model()->index(row, 0));
                // Row rectangles are in logical pixels; scaling by the device pixel ratio maps
                // them onto the grab.
                const QRect onScreen(list->viewport()->mapTo(&window, inList.topLeft()) * dpr, inList.size() * dpr);
                // A row is right when more than 5 pixels are within 24 steps of its colour and
                // none is within 40 of another kind's colour.
                const bool right = countNear(screen, onScreen, expected[row], 24) > 5
                                   && std::all_of(std::begin(expected), std::end(expected), [&](const QColor &other) {
                                          return other == expected[row] || countNear(screen, onScreen, other, 40) == 0;
                                      });
                if (!right)
                    wrong.append(QStringLiteral("row %1 not in %2").arg(row).arg(expected[row].name()));
            }
            return wrong.join(QStringLiteral(", "));
        };
        // Retried until the screen has caught up with the last rows painted.
        QTRY_COMPARE(mismatches(), QString());
    }

    void textColumnStartsAtOneOffset()
    {
        // Rows read back from a cut-short line have no time stamp; the text must not move left.
        MessageList model;
        // Two stamped rows and one without a stamp, all errors so they share a colour.
        model.append(Message(QStringLiteral("11:11:11.11\tWWW ink"), MessageType::error));
        model.append(Message(QStringLiteral("00:00:00.00\tWWW ink"), MessageType::error));
        model.append(Message(QStringLiteral("WWW ink"), MessageType::error));
        QListView list;
        list.setModel(&model);
        // The list is the delegate's parent and deletes it.
        list.setItemDelegate(new LogDelegate(&list));
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        const QImage image = grabViewport(&list);
        const QColor background = viewBackground(&list);
        // The x at which the text column begins, the same for every row.
        const int textX = LogDelegate::textOffset(list.font());
        QRect rows[3];
        for (int i = 0; i < 3; ++i)
            rows[i] = list.visualRect(model.index(i));
        // A row without a stamp is no shorter.
        QCOMPARE(rows[0].height(), rows[2].height());

        // A stamped row has ink left of the text column: its stamp.
        QVERIFY(countInk(image, QRect(0, rows[0].top(), textX, rows[0].height()), background) > 0);
        // The unstamped row leaves that strip empty.
        QCOMPARE(countInk(image, QRect(0, rows[2].top(), textX, rows[2].height()), background), 0);
        // Everything right of the text column in the unstamped row, which must hold its text.
        const QImage reference = image.copy(textX, rows[2].top(), image.width() - textX, rows[2].height());
        QVERIFY(countInk(reference, reference.rect(), background) > 0);
        // Both stamped rows match it pixel for pixel from the text column on, so the text neither
        // moves nor changes.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(image.copy(textX, rows[i].top(), image.width() - textX, rows[i].height()), reference);
    }

    void rowsStayOnOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QString words;
        // 300 words is far wider than the 500-pixel list.
        for (int i = 0; i < 300; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        QTest::newRow("very long") << words;
        // Embedded newlines must not wrap the row either.
        QTest::newRow("line breaks") << QStringLiteral("first line\nsecond line\nthird line");
    }

    void rowsStayOnOneLine()
    {
        QFETCH(QString, text);
        MessageList model;
        // A stamp and a tab, then the text, as rows read back from the file look.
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
        // The painted row is as tall as the delegate says.
        QCOMPARE(row.height(), delegate->sizeHint(option, index).height());
        // One line of text plus 2 pixels, whatever the text's length or newlines.
        QCOMPARE(row.height(), list.fontMetrics().height() + 2);

        const QImage image = grabViewport(&list);
        const QColor background = viewBackground(&list);
        QVERIFY(countInk(image, row, background) > 0);
        // The strip from the row's bottom edge to the end of the viewport.
        const QRect below(0, row.bottom() + 1, image.width(), image.height() - row.bottom() - 1);
        // No ink spills into it, so nothing wrapped onto a second line.
        QCOMPARE(countInk(image, below, background), 0);

        // The whole line is there, line breaks as spaces, up to the row's end when it is too long:
        // the ink reaches about as far right as the text laid out on one line would.
        int rightmost = -1;
        // The rightmost column holding any ink within the row.
        for (int x = 0; x < image.width(); ++x)
            if (countInk(image, QRect(x, row.top(), 1, row.height()), background) > 0)
                rightmost = x;
        const QFontMetrics metrics = list.fontMetrics();
        const int textX = LogDelegate::textOffset(list.font());
        // The width left for text after the stamp column and the delegate's padding.
        const int room = row.width() - LogDelegate::leadingPadding - textX;
        // The text laid out on one line, newlines as spaces.
        const int oneLine = metrics.horizontalAdvance(QString(text).replace(u'\n', u' '));
        // Ink can reach no further than the row allows: a long text stops at the row's end.
        const int reach = textX + std::min(oneLine, room);
        // Up to one W's width plus 2 pixels short is allowed for glyph bearings and elision; going
        // past the reach is not.
        QVERIFY2(rightmost >= reach - metrics.horizontalAdvance(u'W') - 2 && rightmost <= reach,
                 qPrintable(QStringLiteral("ink ends at %1, line would end at %2").arg(rightmost).arg(reach)));
    }

    // ---- the toolbar ------------------------------------------------------------------------

    void toolbarButtons_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("image");
        // Default settings: errors and information on, the rest off.
        QTest::addColumn<QString>("toolTip");  // with the settings as they are by default
        // Each row names the button's label, its symbol name and its tooltip with shortcut and
        // state.
        QTest::newRow("errors") << 0 << "Show error messages" << "exclamationmark.bubble"
                                << "Show error messages (Ctrl+1) — on";
        QTest::newRow("info") << 1 << "Show information messages" << "info.bubble"
                              << "Show information messages (Ctrl+2) — on";
        QTest::newRow("verbose") << 2 << "Show more messages" << "plus.bubble" << "Show more messages (Ctrl+3) — off";
        QTest::newRow("speech") << 3 << "Enable speech synthesizer for some messages" << "speaker.wave.2.bubble.left"
                                << "Enable speech synthesizer for some messages (Ctrl+4) — off";
        QTest::newRow("bell") << 4 << "Enable bell for error & warning messages" << "bell"
                              << "Enable bell for error & warning messages (Ctrl+5) — off";
        // Commands have no state, so their tooltips carry no "on" or "off".
        QTest::newRow("marker") << 5 << "Add marker" << "bookmark" << "Add marker (Ctrl+B)";
        QTest::newRow("save") << 6 << "Save log" << "folder" << "Save log (Ctrl+S)";
        QTest::newRow("trash") << 7 << "Trash log" << "trash" << "Trash log (Ctrl+L)";
    }

    // Each of the eight buttons has its label, symbol, tooltip, size and place.
    void toolbarButtons()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        QFETCH(QString, image);
        QFETCH(QString, toolTip);
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;

        const QList<ToolbarButton *> buttons = toolbar->buttons();
        // Eight buttons: five toggles, then three commands.
        QCOMPARE(buttons.size(), 8);
        ToolbarButton *button = buttons.at(index);
        QCOMPARE(button->label(), label);
        QCOMPARE(button->systemImage(), image);
        QCOMPARE(button->toolTip(), toolTip);
        // 24-pixel icons, as the base class reports them.
        QCOMPARE(button->QAbstractButton::iconSize(), QSize(24, 24));
        // The icon renders at the full 24 by 24.
        QCOMPARE(button->icon().pixmap(QSize(24, 24)).size(), QSize(24, 24));
        // A missing symbol would leave the button blank.
        QVERIFY(iconInk(button).alpha() > 100);
        // Visible once the host is shown.
        QVERIFY(button->isVisible());
        // Each button lies to the right of the one before, so the list order is the order on
        // screen.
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
        // An invalid QVariant means nothing is written, so the default applies.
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
        // Three rows per toggle: default, stored off, stored on; 15 rows in all.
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
        // Written and synced before the Logger is made, since it reads its settings when
        // constructed.
        if (stored.isValid()) {
            QSettings settings = userSettings();
            settings.setValue(Logger::settingKey(Logger::Setting(setting)), stored);
            settings.sync();
        }
        Logger &logger = makeLogger();
        // Not shown: state and tint do not depend on painting.
        LogToolbar toolbar(logger);
        ToolbarButton *button = toolbar.buttons().at(index);
        // The button's state follows the setting the logger read.
        QCOMPARE(button->state(), shown);
        // On is tinted in the palette's highlight colour, off in anything else.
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
        // The key the value is stored under in the settings file.
        const QString key = Logger::settingKey(Logger::Setting(setting));
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *button = toolbar->buttons().at(index);
        // The highlight colour that marks a button as on.
        const QColor highlight = button->palette().color(QPalette::Highlight);

        // Two clicks: away from the default, then back, so each state is reached by a click.
        for (const bool expected : {!defaultOn, defaultOn}) {
            QTest::mouseClick(button, Qt::LeftButton);
            // The state changes within the click, not later.
            QCOMPARE(button->state(), expected);
            // Read from disk in a fresh QSettings, so the change was synced, not only cached.
            QCOMPARE(persistedSetting(key), QVariant(expected));

            const QColor tint = button->tint();
            if (expected) {
                QCOMPARE(tint, highlight);
            } else {
                QVERIFY(tint.rgb() != highlight.rgb());
                // The off tint is translucent, which dims the symbol.
                QVERIFY2(tint.alpha() < 255, "the off state is drawn dimmed");
            }
            // The icon is drawn in the tint: its most opaque pixel matches it within 3 steps.
            const QColor ink = iconInk(button);
            QVERIFY2(distance(ink.rgb(), tint) <= 3, qPrintable(ink.name(QColor::HexArgb)));
            // Coverage may only lower the alpha a little: with a tint alpha of 160 the ink's lies
            // above 120 and at most 160.
            QVERIFY(ink.alpha() <= tint.alpha() && ink.alpha() > tint.alpha() * 3 / 4);

            // The whole button as painted, background included.
            const QImage rendered = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Highlight-coloured pixels appear only when on.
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

    // Commands run on click but never stay on, and stay enabled.
    void commandsAlwaysShowOff()
    {
        QFETCH(int, index);
        Logger &logger = makeLogger();
        int asked = 0;
        // Counts requests for a save dialog and answers as if the user cancelled.
        logger.setSaveDialog([&asked](const QString &) {
            ++asked;
            // An empty path means nothing is saved.
            return QString();  // cancelled
        });
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *button = toolbar->buttons().at(index);
        const QColor highlight = button->palette().color(QPalette::Highlight);
        // Off before any click.
        QVERIFY(!button->state());

        QTest::mouseClick(button, Qt::LeftButton);
        // The save dialog is asked for from the event loop; the other commands ask for none.
        if (index == 6)
            QTRY_COMPARE(asked, 1);
        // Lets anything queued by the click run before the count is checked again.
        settle(&host);
        // Exactly one request for Save, none for the others.
        QCOMPARE(asked, index == 6 ? 1 : 0);
        QVERIFY(!button->state());
        QVERIFY(button->tint() != highlight);
        QVERIFY(button->isEnabled());
    }

    void filterButtonsReloadTheList_data()
    {
        QTest::addColumn<int>("index");
        // Letters are the kinds' raw values, the letters the file uses.
        QTest::addColumn<QString>("kinds");  // the kinds shown after the click
        // Hiding errors leaves information; details stay hidden by default.
        QTest::newRow("hide errors") << 0 << "I";
        QTest::newRow("hide info") << 1 << "E";
        // Showing details adds them to errors and information.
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

        // Logged before the click; the reload must rebuild them with the new filter.
        const QList<std::pair<QString, MessageType>> early = {
            {"e1", MessageType::error}, {"v1", MessageType::verbose}, {"i1", MessageType::info},
            {"v2", MessageType::verbose}, {"e2", MessageType::error}, {"i2", MessageType::info},
        };
        // Logged after the reload; the live list must filter them the same way.
        const QList<std::pair<QString, MessageType>> late = {
            {"v3", MessageType::verbose}, {"i3", MessageType::info}, {"e3", MessageType::error},
        };
        for (const auto &[text, type] : early)
            logger.log(text, type, false);

        // Set up before the click, so its one reload is counted.
        QSignalSpy reloaded(&logger, &Logger::reloaded);
        QTest::mouseClick(toolbar->buttons().at(index), Qt::LeftButton);
        // The click reloads the list from the event loop.
        QTRY_COMPARE(reloaded.count(), 1);
        for (const auto &[text, type] : late)
            logger.log(text, type, false);

        QStringList expected;
        // The entries of the shown kinds, in log order.
        for (const auto &list : {early, late})
            for (const auto &[text, type] : list)
                if (kinds.contains(QChar(rawValue(type))))
                    expected.append(text);
        QStringList shown;
        for (const QString &text : rowTexts(logger.messages()))
            if (text.size() == 2)  // ours, not the banner
                shown.append(text);
        // The shown rows are exactly these, in order, early ones before late ones.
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
        // 90 dashes follow each marker's number.
        const QString dashes(90, u'-');

        // The marker is logged from the event loop, hence the wait for the row.
        QTest::mouseClick(marker, Qt::LeftButton);
        QTRY_COMPARE(model->messages().last().text(), QStringLiteral("Bookmark #1 ") + dashes);
        // Markers are information entries.
        QCOMPARE(model->messages().last().type(), MessageType::info);
        QTest::mouseClick(marker, Qt::LeftButton);
        // The second marker is numbered 2.
        QTRY_COMPARE(model->messages().last().text(), QStringLiteral("Bookmark #2 ") + dashes);
        // Both markers reach the log file.
        QCOMPARE(QString::fromUtf8(TestSupport::readFile(m_logPath)).count(QStringLiteral("\tBookmark #")), 2);
    }

    void markerIsSpokenOnlyWithSpeechOn()
    {
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        ToolbarButton *marker = toolbar->buttons().at(5);

        // First marker, with speech off.
        QTest::mouseClick(marker, Qt::LeftButton);
        QTRY_VERIFY(logger.messages()->messages().last().text().startsWith(QStringLiteral("Bookmark #1 ")));
        // The speech toggle is the fourth button.
        QTest::mouseClick(toolbar->buttons().at(3), Qt::LeftButton);
        QTest::mouseClick(marker, Qt::LeftButton);
        // A request counts as heard when a recorded one begins with the text asked for.
        const auto heard = [this](const QString &what) {
            const QStringList whats = m_speech->whats();
            return std::any_of(whats.begin(), whats.end(), [&](const QString &w) { return w.startsWith(what); });
        };
        // Requests are recorded as "say" and the text; the second marker was spoken.
        QTRY_VERIFY(heard(QStringLiteral("say Bookmark #2 ")));
        // The voice takes requests in order: #1, had it been asked for, would have been heard first.
        QCOMPARE(m_speech->whats().size(), 1);
    }

    // Trash empties both the list and the log file.
    void trashEmptiesTheList()
    {
        Logger &logger = makeLogger();
        ToolbarHost host(logger);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        LogToolbar *toolbar = host.toolbar;
        // Every third entry, counting from 0, is an error.
        for (int i = 0; i < 30; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), i % 3 ? MessageType::info : MessageType::error, false);

        QSignalSpy reloaded(&logger, &Logger::reloaded);
        QTest::mouseClick(toolbar->buttons().at(7), Qt::LeftButton);
        // The list is rebuilt from the event loop after the file is emptied.
        QTRY_COMPARE(reloaded.count(), 1);
        // Empty, the banner gone too.
        QCOMPARE(logger.messages()->size(), 0);
        // The file is empty, not deleted with a stale copy left.
        QCOMPARE(TestSupport::readFile(m_logPath), QByteArray());

        logger.log(QStringLiteral("after"), MessageType::info, false);
        // Logging goes on afterwards; the list holds only the new entry.
        QCOMPARE(rowTexts(logger.messages()), QStringList{QStringLiteral("after")});
    }

    // Ctrl+S saves the whole log file, hidden kinds included, to the path the dialog returns.
    void saveShortcutCopiesTheLog()
    {
        Logger &logger = makeLogger();
        // A plain main window with the toolbar, so the shortcut is the toolbar's own, not
        // MainWindow's.
        QMainWindow host;
        auto *toolbar = new LogToolbar(logger, &host);
        host.addToolBar(toolbar);
        host.show();
        host.activateWindow();
        // Shortcuts only fire in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        logger.log(QStringLiteral("worth keeping"), MessageType::info, false);
        // Hidden in the list, since details are off by default, yet still written to the file.
        logger.log(QStringLiteral("not shown, still saved"), MessageType::verbose, false);

        const QString target = TestSupport::freshFolder(QStringLiteral("save")) + QStringLiteral("/copy.log");
        QString proposed;
        // Records the proposed file name and answers with the target path.
        logger.setSaveDialog([&](const QString &name) {
            proposed = name;
            return target;
        });
        QTest::keyClick(&host, Qt::Key_S, Qt::ControlModifier);
        // The copy matches the log file byte for byte once the save has run.
        QTRY_COMPARE(TestSupport::readFile(target), TestSupport::readFile(m_logPath));
        QVERIFY(TestSupport::readFile(target).contains("\tnot shown, still saved\n"));
        // The proposed name starts with the log's base name and a hyphen.
        QVERIFY2(proposed.startsWith(QStringLiteral("Astrometry-")), qPrintable(proposed));
    }

    // ---- readable colours and night vision -----------------------------------------------

    void kindsReadWellOnEveryPalette_data()
    {
        QTest::addColumn<bool>("darkDesktop");
        QTest::addColumn<bool>("night");
        // Four palettes: light, dark desktop, and night vision over each.
        QTest::newRow("light") << false << false;
        QTest::newRow("dark desktop") << true << false;
        QTest::newRow("night vision") << false << true;
        QTest::newRow("night vision on a dark desktop") << true << true;
    }

    // Every kind reads well on every palette, and keeps its hue where night vision does not redden
    // it.
    void kindsReadWellOnEveryPalette()
    {
        QFETCH(bool, darkDesktop);
        QFETCH(bool, night);
        // The desktop's palette, as the program finds it at its start.
        if (darkDesktop)
            QApplication::setPalette(darkDesktopPalette());
        Logger &logger = makeLogger();
        logger.setSetting(Logger::Setting::showVerbose, true);
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Switched after showing, as the user would.
        window.nightVision()->setOn(night);
        QListView *list = window.content()->logView()->list();
        // The ground every row is checked against.
        const QColor base = list->viewport()->palette().color(QPalette::Base);
        // Dark grounds, below 0.2 luminance, on a dark desktop or with night vision.
        QCOMPARE(KindStyle::luminance(base) < 0.2, darkDesktop || night);

        // The same text in each kind: what differs on the screen is the kind's look alone.
        const QString sample = QStringLiteral("EEEE TTTT HHHH ____ 8888");
        const MessageType kinds[] = {MessageType::error, MessageType::info, MessageType::verbose};
        const char *const names[] = {"error", "information", "detail"};
        for (const MessageType kind : kinds)
            logger.log(sample, kind, false);
        // The three rows are on screen before they are measured.
        QTRY_VERIFY(newestInView(list));
        Ink inks[3];
        // Fills `inks` and reports whether the three newest rows show what the delegate chose for
        // them.
        const auto measured = [&] {
            const QImage image = grabViewport(list);
            const int rows = list->model()->rowCount();
            for (int i = 0; i < 3; ++i) {
                // The last three rows, error, information and detail in that order.
                const QModelIndex index = list->model()->index(rows - 3 + i, 0);
                inks[i] = inkIn(image, list->visualRect(index));
                // The colour the delegate chose for this row on the viewport's palette.
                const QColor chosen = window.content()->logView()->delegate()->styleOf(index, list->viewport()->palette()).color;
                // The ground must be the palette's base, and the pen within 2 steps of the chosen
                // colour.
                if (inks[i].ground != base || distance(inks[i].pen.rgb(), chosen) > 2)
                    return false;
            }
            return true;
        };
        // Each row shows the colour chosen for its kind, on the palette's ground.
        QTRY_VERIFY(measured());

        const char *const palette = night ? (darkDesktop ? "night vision (dark desktop)" : "night vision")
                                          : (darkDesktop ? "dark desktop" : "light");
        for (int i = 0; i < 3; ++i) {
            const double contrast = KindStyle::contrast(inks[i].pen, inks[i].ground);
            qInfo("%s: %s %s on %s, %.2f:1", palette, names[i], qPrintable(inks[i].pen.name()),
                  qPrintable(inks[i].ground.name()), contrast);
            // Every kind reaches the minimum contrast on its ground.
            QVERIFY2(contrast >= KindStyle::minimumContrast, names[i]);
        }
        // Errors are red on every palette.
        QVERIFY2(isRed(inks[0].pen), qPrintable(inks[0].pen.name()));
        if (night) {
            // All red; told apart by brightness, and errors by weight too.
            QVERIFY2(isRed(inks[1].pen) && isRed(inks[2].pen), qPrintable(inks[1].pen.name() + inks[2].pen.name()));
            // In night vision errors are brighter than information by more than 5%.
            QVERIFY(KindStyle::luminance(inks[0].pen) > KindStyle::luminance(inks[1].pen) * 1.05);
            // And information is brighter than detail by more than 15%.
            QVERIFY(KindStyle::luminance(inks[1].pen) > KindStyle::luminance(inks[2].pen) * 1.15);
            // Errors are bold, so they leave more than 10% more ink than the same text as
            // information.
            QVERIFY2(inks[0].pixels > inks[1].pixels * 11 / 10, "errors are bold");
        } else {
            // By day information is green.
            QVERIFY2(isGreen(inks[1].pen), qPrintable(inks[1].pen.name()));
            // And detail is the palette's plain text colour.
            QCOMPARE(inks[2].pen, list->viewport()->palette().color(QPalette::Text));
        }

        // The status line takes the same looks on its own ground: solved as information, failed
        // as an error.
        StatusLine *status = window.content()->statusLine();
        // A solved run, then a failed one, each fed in turn.
        for (const QString &log : {solvedLog, unknownExecutableLog}) {
            feed(logger, log);
            const bool solved = log == solvedLog;
            // The look a run's outcome takes: solved as information, failed as an error, with
            // night vision passed along.
            const QColor chosen = KindStyle::of(solved ? MessageType::info : MessageType::error, status->palette(),
                                                QPalette::Base, night).color;
            Ink ink;
            // Retried until the status line shows ink of the chosen colour.
            QTRY_VERIFY((ink = inkIn(status->grab().toImage(), status->rect())).pixels > 0 && distance(ink.pen.rgb(), chosen) <= 2);
            // The status line paints on the same base as the list.
            QCOMPARE(ink.ground, base);
            const double contrast = KindStyle::contrast(ink.pen, ink.ground);
            qInfo("%s: status line, %s, %s on %s, %.2f:1", palette, solved ? "solved" : "failed", qPrintable(ink.pen.name()),
                  qPrintable(ink.ground.name()), contrast);
            QVERIFY(contrast >= KindStyle::minimumContrast);
            // Green only for a solve by day; otherwise red.
            QVERIFY(solved && !night ? isGreen(ink.pen) : isRed(ink.pen));
        }
    }

    void readableOnKeepsTheHue_data()
    {
        // Backgrounds from white to black, including grey and dark desktop bases.
        QTest::addColumn<QColor>("background");
        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("light grey") << QColor(0xEF, 0xEF, 0xEF);
        QTest::newRow("Adwaita dark") << QColor(0x2D, 0x2D, 0x2D);
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("Breeze dark") << QColor(0x1B, 0x1E, 0x20);
    }

    void readableOnKeepsTheHue()
    {
        QFETCH(QColor, background);
        QPalette palette;
        palette.setColor(QPalette::Base, background);
        // Error and information colours as KindStyle adapts them to this base.
        const QColor red = KindStyle::of(MessageType::error, palette, QPalette::Base, false).color;
        const QColor green = KindStyle::of(MessageType::info, palette, QPalette::Base, false).color;
        // Both reach 4.5:1 against the background.
        QVERIFY2(KindStyle::contrast(red, background) >= 4.5, qPrintable(red.name()));
        QVERIFY2(KindStyle::contrast(green, background) >= 4.5, qPrintable(green.name()));
        // And stay red and green after the adjustment.
        QVERIFY2(isRed(red), qPrintable(red.name()));
        QVERIFY2(isGreen(green), qPrintable(green.name()));
    }

    void nightVisionSwitchesAndPersists_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("context menu") << true;
        QTest::newRow("shortcut") << false;
    }

    // Night vision turns the whole window red on black, is stored, and comes back off.
    void nightVisionSwitchesAndPersists()
    {
        QFETCH(bool, byMenu);
        Logger &logger = makeLogger();
        logger.setSetting(Logger::Setting::showVerbose, true);
        const MessageType kinds[] = {MessageType::error, MessageType::info, MessageType::verbose};
        // 60 entries cycling through the three kinds, so the list is full of every colour.
        for (int i = 0; i < 60; ++i)
            logger.log(QStringLiteral("entry %1").arg(i), kinds[i % 3], false);
        MainWindow window(logger);
        // Fed after the window exists, so the status line shows a solved run.
        feed(logger, solvedLog);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QListView *list = window.content()->logView()->list();
        QTRY_VERIFY(newestInView(list));
        // The day base, to check it comes back.
        const QColor dayBase = window.palette().color(QPalette::Base);
        QVERIFY(!window.nightVision()->isOn());
        // Nothing stored until the user switches.
        QVERIFY(!persistedSetting(QLatin1String(NightVision::settingKey)).isValid());

        // Nothing of the window is lit but in red: log, time stamps, toolbar, scroll bar, divider,
        // status line. A pixel is black, or red with little else.
        const auto notRed = [](const QImage &image) {
            QStringList wrong;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    // Only the first five failures are listed, to keep the message short.
                    if (std::max(qGreen(p), qBlue(p)) > std::max(12, qRed(p) * 3 / 10) && wrong.size() < 5)
                        wrong << QStringLiteral("(%1,%2) %3").arg(x).arg(y).arg(QColor(p).name());
                }
            return wrong.join(QStringLiteral(", "));
        };
        // Switches night vision by shortcut or context menu; it checks the menu on the way.
        const auto switchOver = [&] {
            if (!byMenu) {
                // Ctrl+Shift+N is the shortcut.
                QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
                return;
            }
            const QPoint at = list->viewport()->rect().center();
            // A mouse context menu event on the viewport, as a right click sends.
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
            QPointer<QMenu> menu;
            // Waits for the popup menu to be open.
            QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
            QStringList texts;
            for (const QAction *action : menu->actions())
                texts << action->text();
            // Copy, Select All, a separator with no text, and Night vision.
            QCOMPARE(texts, QStringList({QStringLiteral("Copy"), QStringLiteral("Select All"), QString(), QStringLiteral("Night vision")}));
            // The menu is drawn in the window's colours, whichever they are.
            QCOMPARE(menu->palette().color(QPalette::Window), window.palette().color(QPalette::Window));
            QCOMPARE(menu->palette().color(QPalette::Text), window.palette().color(QPalette::Text));
            // In night vision the menu is red on black too.
            if (window.nightVision()->isOn())
                QCOMPARE(notRed(menu->grab().toImage().convertToFormat(QImage::Format_RGB32)), QString());
            QAction *night = menu->actions().constLast();
            QVERIFY(night->isCheckable());
            // The action's check mark reflects the current state.
            QCOMPARE(night->isChecked(), window.nightVision()->isOn());
            // Clicks the action inside the menu, which closes it.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(night).center());
            // The guarded pointer turns null once the menu is deleted.
            QTRY_VERIFY(!menu);
        };
        // The window's pixels as the screen shows them.
        const auto screen = [&] {
            return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        // The mean luminance over every pixel of an image.
        const auto meanLuminance = [](const QImage &image) {
            double sum = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    sum += KindStyle::luminance(QColor::fromRgb(image.pixel(x, y)));
            return sum / (image.width() * image.height());
        };
        // Measured before the switch, for comparison.
        const double dayLuminance = meanLuminance(screen());

        switchOver();
        // A failed check inside the lambda only leaves the lambda, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window.nightVision()->isOn());
        // Stored as the text "true" in the settings file.
        QCOMPARE(persistedSetting(QLatin1String(NightVision::settingKey)).toString(), QStringLiteral("true"));
        // The base goes black.
        QCOMPARE(window.palette().color(QPalette::Base), QColor(Qt::black));

        QImage night;
        // Retried until every pixel of the window passes the red check.
        QTRY_COMPARE(notRed(night = screen()), QString());
        const double nightLuminance = meanLuminance(night);
        qInfo("mean luminance of the window: %.3f by day, %.4f in night vision", dayLuminance, nightLuminance);
        // Night vision is nearly dark: mean luminance below 0.02, against above 0.5 by day.
        QVERIFY(nightLuminance < 0.02);
        QVERIFY(dayLuminance > 0.5);
        // The parts are there, in red.
        const auto litIn = [&](QWidget *part) {
            // A widget's area in the window, scaled to device pixels like the grab.
            const QRect area(part->mapTo(&window, QPoint(0, 0)) * window.devicePixelRatio(), part->size() * window.devicePixelRatio());
            return countInk(night, area, Qt::black);
        };
        QScrollBar *bar = list->verticalScrollBar();
        // Each part shows lit pixels: toolbar, scroll bar, status line and list.
        QVERIFY(litIn(window.toolbar()) > 100);
        QVERIFY(litIn(bar) > 20);
        QVERIFY(litIn(window.content()->statusLine()) > 100);
        QVERIFY(litIn(list->viewport()) > 1000);
        // Tooltips too: the status line's.
        StatusLine *status = window.content()->statusLine();
        // A tooltip event at the status line's centre.
        QHelpEvent help(QEvent::ToolTip, status->rect().center(), status->mapToGlobal(status->rect().center()));
        QApplication::sendEvent(status, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        // The tooltip is a top-level widget of class QTipLabel.
        const auto tip = std::find_if(windows.begin(), windows.end(), [](QWidget *w) { return w->inherits("QTipLabel"); });
        QVERIFY(tip != windows.end());
        // The tooltip is red on black too.
        QCOMPARE(notRed((*tip)->grab().toImage().convertToFormat(QImage::Format_RGB32)), QString());
        // And has text on it.
        QVERIFY(countInk((*tip)->grab().toImage().convertToFormat(QImage::Format_RGB32), (*tip)->rect(), Qt::black) > 100);
        QToolTip::hideText();

        // Read back by a new window from the settings file.
        {
            // A second window reads night vision from the settings when built.
            MainWindow second(logger);
            QVERIFY(second.nightVision()->isOn());
            QVERIFY(second.nightVision()->action()->isChecked());
            // Its window colour is black from the start.
            QCOMPARE(second.palette().color(QPalette::Window), QColor(Qt::black));
        }

        // And back to the desktop's colours.
        switchOver();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!window.nightVision()->isOn());
        // Stored as "false", not removed.
        QCOMPARE(persistedSetting(QLatin1String(NightVision::settingKey)).toString(), QStringLiteral("false"));
        // The day base comes back exactly.
        QCOMPARE(window.palette().color(QPalette::Base), dayBase);
        // And the screen is bright again.
        QTRY_VERIFY(meanLuminance(screen()) > 0.5);
    }

    void togglesShowTheirStateWithoutColour_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("night");
        using S = Logger::Setting;
        // Five toggles, each by day and in night vision: ten rows.
        const std::pair<const char *, S> toggles[] = {
            {"errors", S::showError}, {"info", S::showInfo}, {"verbose", S::showVerbose},
            {"speech", S::enableSpeach}, {"bell", S::enableBell},
        };
        for (int i = 0; i < 5; ++i) {
            QTest::addRow("%s, by day", toggles[i].first) << i << int(toggles[i].second) << false;
            QTest::addRow("%s, night vision", toggles[i].first) << i << int(toggles[i].second) << true;
        }
    }

    // On and off differ in brightness alone, so the state still shows when colour does not.
    void togglesShowTheirStateWithoutColour()
    {
        QFETCH(int, index);
        QFETCH(int, setting);
        QFETCH(bool, night);
        // Stored before the window is built; the shared settings cache makes it visible to the
        // window without a sync.
        if (night) {
            QSettings settings = userSettings();
            settings.setValue(QLatin1String(NightVision::settingKey), true);
        }
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window started in the stored state.
        QCOMPARE(window.nightVision()->isOn(), night);
        ToolbarButton *button = window.toolbar()->buttons().at(index);
        // The pointer away from the toolbar: a button under it is drawn raised, on or off. Over the
        // button first, so that leaving it is seen.
        QTest::mouseMove(button);
        QTest::mouseMove(window.content()->logView()->list()->viewport());
        // A button under the pointer would be drawn raised whatever its state.
        QTRY_VERIFY(!button->underMouse());
        // The toolbar's toggles use Ctrl+1 to Ctrl+5 in order.
        const QString named = QStringLiteral("%1 (Ctrl+%2)").arg(button->label()).arg(index + 1);

        // Brightness only, as under red light: what is left once the colour is gone.
        QImage looks[2];
        for (const bool on : {false, true}) {
            // Set on the logger; the button follows.
            logger.setSetting(Logger::Setting(setting), on);
            QCOMPARE(button->isChecked(), on);
            // The tooltip ends in the state.
            QCOMPARE(button->toolTip(), named + (on ? QStringLiteral(" — on") : QStringLiteral(" — off")));
            // Repainted now, so the grab shows the new state.
            button->repaint();
            const QPoint at = button->mapTo(&window, QPoint(0, 0));
            // Only the button's area of the screen, in grey.
            looks[on] = window.screen()->grabWindow(window.winId(), at.x(), at.y(), button->width(), button->height())
                            .toImage().convertToFormat(QImage::Format_Grayscale8);
        }
        // Around the symbol, where its tint never reaches: off, the toolbar shows through, the
        // same across each row; on, the button is drawn pressed in, and that differs in brightness.
        const QRect symbol = QRect(QPoint(0, 0), QSize(ToolbarButton::symbolSize, ToolbarButton::symbolSize))
                                 .translated((button->width() - ToolbarButton::symbolSize) / 2,
                                             (button->height() - ToolbarButton::symbolSize) / 2)
                                 .adjusted(-1, -1, 1, 1);
        // Pixels around the symbol: how many differ from their row's first pixel when off, and how
        // many differ between off and on.
        int edgeOff = 0, differing = 0;
        for (int y = 0; y < looks[0].height(); ++y)
            for (int x = 0; x < looks[0].width(); ++x) {
                if (symbol.contains(x, y))
                    continue;
                const int off = qGray(looks[false].pixel(x, y));
                // Off, the toolbar shows through evenly: no pixel differs by 12 grey levels from
                // its row's left edge.
                edgeOff += std::abs(off - qGray(looks[false].pixel(0, y))) >= 12;
                // On, pixels 12 grey levels away from off count as the pressed look.
                differing += std::abs(qGray(looks[true].pixel(x, y)) - off) >= 12;
            }
        // Off is flat.
        QCOMPARE(edgeOff, 0);
        // On differs in at least two rows' worth of pixels.
        QVERIFY2(differing >= 2 * button->width(), qPrintable(QString::number(differing)));
    }

    // ---- the last run at a glance -----------------------------------------------------------

    void statusLineShowsTheLastRun_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("infoShown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("title");
        // The window's normal title; only a run in progress changes it.
        const QString title = QStringLiteral("ZANTOR Astrometry");
        // Values rounded for the line: 4.99711 gives 5.00°, 17.9973 gives 18.00″ and -0.00307859
        // gives 0.00°.
        const QString solvedText = QStringLiteral(
            "orion field.fits  ·  Solved  ·  RA 05:36:00.041, Dec -01:29:59.258  ·  Field 5.00° × 5.00°  ·  "
            "18.00″/pixel  ·  Up is 0.00° E of N  ·  7.0 seconds");
        // The details keep the engine's own numbers.
        const QString solvedDetails = QStringLiteral(
            "/tmp/win-real-yQzU/work/orion field.fits\nSolved in 7.0 seconds\n"
            "RA 05:36:00.041, Dec -01:29:59.258 (84.00017°, -1.499794°)\n"
            "Field 4.99711 × 4.99623 degrees, 17.9973 arcsec/pixel\nUp is -0.00307859° E of N, parity pos\n190 sources");
        // Before any run: a placeholder and no details.
        QTest::newRow("nothing run yet") << QString() << true << "No solve yet" << QString() << title;
        QTest::newRow("solved") << solvedLog << true << solvedText << solvedDetails << title;
        QTest::newRow("solved, information and detail hidden") << solvedLog << false << solvedText << solvedDetails << title;
        // Cut before the field centre line: sources found and scale known, result not yet.
        QTest::newRow("solving") << solvedLog.left(solvedLog.indexOf(QStringLiteral("I 06:01:25.00\tField center"))) << true
                                 << "orion field.fits  ·  Solving…  ·  190 sources"
                                 << "/tmp/win-real-yQzU/work/orion field.fits\nSolving…\n17.9973 arcsec/pixel\n190 sources"
                                 << "ZANTOR Astrometry — solving…";
        // The engine's own error line is the failure reason.
        QTest::newRow("not solved") << notSolvedLog << true
                                    << "empty.fits  ·  Failed: Did not solve (or no WCS file was written).  ·  5 sources"
                                    << "/tmp/win-real-yQzU/work/empty.fits\nFailed: Did not solve (or no WCS file was written).\n5 sources"
                                    << title;
        const QString notFound = QStringLiteral("Failed: nope not found among the executables in /work/wt-window/build/libexec/zantor-astrometry");
        QTest::newRow("unknown executable") << unknownExecutableLog << true << "nope  ·  " + notFound
                                            << "nope\n" + notFound << title;
        // A later solve replaces an earlier failure.
        QTest::newRow("solved after a failure") << unknownExecutableLog + solvedLog << true << solvedText << solvedDetails << title;
        // A later failure replaces an earlier solve, even with information hidden.
        QTest::newRow("failed after a solve") << solvedLog + unknownExecutableLog << false << "nope  ·  " + notFound
                                              << "nope\n" + notFound << title;
        // The name comes from the job line; the rotation -0.115538 rounds to -0.12.
        QTest::newRow("web job") << webJobLog << true
                                 << "M31 Andromeda.fits  ·  Solved  ·  RA 00:42:47.994, Dec +41:17:59.702  ·  Field 4.00° × 4.00°  ·  "
                                    "14.40″/pixel  ·  Up is -0.12° E of N  ·  6.7 seconds"
                                 << "M31 Andromeda.fits\nSolved in 6.7 seconds\nRA 00:42:47.994, Dec +41:17:59.702 (10.699976°, 41.299917°)\n"
                                    "Field 3.99853 × 3.9984 degrees, 14.4003 arcsec/pixel\nUp is -0.115538° E of N, parity pos\n154 sources"
                                 << title;
        // Only the winning band's lines give the result; the time is the whole job's.
        QTest::newRow("raced web job") << racedWebJobLog << true
                                       << "M31 Andromeda.fits  ·  Solved  ·  RA 00:42:47.994, Dec +41:17:59.702  ·  Field 4.00° × 4.00°  ·  "
                                          "14.40″/pixel  ·  Up is -0.12° E of N  ·  8.5 seconds"
                                       << "M31 Andromeda.fits\nSolved in 8.5 seconds\nRA 00:42:47.994, Dec +41:17:59.702 (10.699976°, 41.299917°)\n"
                                          "Field 3.99853 × 3.9984 degrees, 14.4003 arcsec/pixel\nUp is -0.115538° E of N, parity pos\n154 sources"
                                       << title;
        // The time limit line gives the reason.
        QTest::newRow("web job over its time limit") << timeLimitLog << true
                                                     << "hard.fits  ·  Failed: The time limit of 2 seconds is reached; the run is ended  ·  160 sources"
                                                     << "hard.fits\nFailed: The time limit of 2 seconds is reached; the run is ended\n160 sources"
                                                     << title;
    }

    void statusLineShowsTheLastRun()
    {
        QFETCH(QString, log);
        QFETCH(bool, infoShown);
        QFETCH(QString, text);
        QFETCH(QString, details);
        QFETCH(QString, title);
        {
            // Information shown or hidden for this row, stored before the logger reads it.
            QSettings settings = userSettings();
            settings.setValue(Logger::settingKey(Logger::Setting::showInfo), infoShown);
        }
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StatusLine *status = window.content()->statusLine();

        // The log replayed entry by entry.
        feed(logger, log);
        // Detail is hidden, information too in one row: the list holds neither, the line has all.
        for (const Message &m : logger.messages()->messages())
            QVERIFY(m.type() == MessageType::error || (infoShown && m.type() == MessageType::info));
        QCOMPARE(status->text(), text);
        QCOMPARE(status->details(), details);
        // The tooltip holds the details, with zero-width spaces that allow line breaks.
        QCOMPARE(status->toolTip().remove(QChar(0x200B)), details);
        // The title reflects whether a run is in progress.
        QCOMPARE(window.windowTitle(), title);
        // The status line is painted with its text.
        QTRY_VERIFY(countInk(status->grab().toImage(), status->rect(), status->palette().color(QPalette::Base)) > 0);
    }

    void statusLineAfterARealSolve_data()
    {
        QTest::addColumn<QStringList>("field");  // how the field is rendered
        QTest::addColumn<bool>("solves");
        // A field 5 degrees wide centred on RA 84.0 and Dec -1.5.
        QTest::newRow("Orion, solved") << QStringList{"--ra", "84.0", "--dec", "-1.5", "--width-deg", "5"} << true;
        // A field with nothing to find.
        QTest::newRow("noise only, not solved") << QStringList{"--empty"} << false;
    }

    // A real engine run through the service's pipes ends with the status line showing it.
    void statusLineAfterARealSolve()
    {
        QFETCH(QStringList, field);
        QFETCH(bool, solves);
        Logger &logger = makeLogger();
        const QString work = TestSupport::freshFolder(QStringLiteral("work"));
        const QString image = work + QStringLiteral("/a field.fits");
        QProcess render;
        // Renders the test field to a FITS file.
        render.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"), field + QStringList{"--out", image});
        // Rendering may take up to 2 minutes.
        QVERIFY(render.waitForFinished(120000));
        QCOMPARE(render.exitCode(), 0);

        const QString pipes = TestSupport::freshFolder(QStringLiteral("pipes"));
        SolverService::Setup setup;
        setup.requestPath = pipes + QStringLiteral("/request");
        setup.responsePath = pipes + QStringLiteral("/response");
        setup.solver.libexecDir = TestSupport::buildDir() + QStringLiteral("/libexec/zantor-astrometry");
        setup.solver.workingDirectory = pipes;
        setup.solver.temporaryDirectory = TestSupport::freshFolder(QStringLiteral("tmp"));
        // The service posts its reports through the logger, from the event loop.
        SolverService service(setup, [&logger](const QString &text, MessageType type, bool speak) { logger.post(text, type, speak); });
        service.start();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StatusLine *status = window.content()->statusLine();
        // Held by reference; the checks below read the run after it has ended.
        const RunSummary::Run &run = status->summary()->last();
        // The service must be listening before the client opens its pipe.
        QTRY_VERIFY(service.isListening());

        // The request as a client sends it: the engine's arguments.
        const QByteArray answer = exchange(setup.requestPath, setup.responsePath,
                                           {"solve-field", "--overwrite", "--no-plots", "--dir", work, "--scale-units", "degwidth",
                                            "--scale-low", "2", "--scale-high", "8", image});
        // The answer ended with the marker, so the run is over.
        QVERIFY2(answer.endsWith("<<<EOF>>>\n"), answer.right(500).constData());
        // The end of the run is the last thing logged.
        QTRY_VERIFY_WITH_TIMEOUT(run.state == RunSummary::State::solved || run.state == RunSummary::State::failed, 30000);
        QVERIFY(run.state == RunSummary::State::solved || (run.state == RunSummary::State::failed && !run.failure.isEmpty()));
        // Stops the service and flushes the reports still queued.
        service.stop([&logger] { logger.flushReports(); });
        const QString text = status->text();
        // The status line starts with the file's name.
        QVERIFY2(text.startsWith(QStringLiteral("a field.fits  ·  ")), qPrintable(text));
        QCOMPARE(run.imagePath, image);
        QCOMPARE(window.windowTitle(), QStringLiteral("ZANTOR Astrometry"));
        const QString logged = QString::fromUtf8(TestSupport::readFile(m_logPath));
        if (!solves) {
            QCOMPARE(run.state, RunSummary::State::failed);
            QVERIFY2(text.contains(QStringLiteral("  ·  Failed: Did not solve (or no WCS file was written).")), qPrintable(text));
            // The source count in the summary matches the one logged.
            QVERIFY(logged.contains(QStringLiteral("\tFound %1 sources.\n").arg(*run.sources)));
            return;
        }
        QCOMPARE(run.state, RunSummary::State::solved);
        // Each part of the line against the field as it was rendered: 5 degrees wide, 1000 pixels,
        // north up, centred on 84.0, -1.5.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(
            "^a field\\.fits  ·  Solved  ·  RA (\\d\\d:\\d\\d:\\d\\d\\.\\d+), Dec ([-+]\\d\\d:\\d\\d:\\d\\d\\.\\d+)  ·  "
            "Field (\\d+\\.\\d\\d)° × (\\d+\\.\\d\\d)°  ·  (\\d+\\.\\d\\d)″/pixel  ·  Up is (-?\\d+\\.\\d\\d)° E of N  ·  "
            "(\\d+\\.\\d seconds)$")).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        // RA hours times 15 is within 0.05° of 84.0.
        QVERIFY2(std::abs(sexagesimal(m.captured(1), 15.0) - 84.0) < 0.05, qPrintable(m.captured(1)));
        // Dec is within 0.05° of -1.5.
        QVERIFY2(std::abs(sexagesimal(m.captured(2), 1.0) - -1.5) < 0.05, qPrintable(m.captured(2)));
        // Both sides of the field are within 0.05° of 5.
        QVERIFY(std::abs(m.captured(3).toDouble() - 5.0) < 0.05 && std::abs(m.captured(4).toDouble() - 5.0) < 0.05);
        // 5 degrees is 18000 arc seconds over 1000 pixels: 18″ per pixel.
        QVERIFY(std::abs(m.captured(5).toDouble() - 18.0) < 0.1);
        // The field was rendered north up.
        QVERIFY(std::abs(m.captured(6).toDouble()) < 0.5);
        // The time shown is the one logged.
        QVERIFY2(logged.contains(QStringLiteral("\tDone in ") + m.captured(7) + u'\n'), qPrintable(m.captured(7)));
        // RA and Dec shown are the engine's text, not recomputed.
        QVERIFY(logged.contains(QStringLiteral("(RA H:M:S, Dec D:M:S) = (%1, %2).").arg(m.captured(1), m.captured(2))));
    }

    // ---- long rows and large fonts ----------------------------------------------------------

    void cutRowShowsItsWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        // A long file name, too wide for 600 pixels.
        const QString path = QStringLiteral("Reading input file 1 of 1: \"/home/observer/images/2024-03-14/"
                                            "M42_Orion_Nebula_L_300s_bin1_gain100_-10C_frame0042_stacked_calibrated.fits\"...");
        QTest::newRow("fits") << QStringLiteral("Found 190 sources.") << 600 << false;
        // 3000 characters with no space to break at.
        QTest::newRow("cut, one very long word") << QString(3000, u'x') << 600 << true;
        QTest::newRow("cut, a long file name") << path << 600 << true;
        // 1900 pixels wide fits the long name.
        QTest::newRow("fits when wide") << path << 1900 << false;
        QTest::newRow("line breaks, fits") << QStringLiteral("first line\nsecond line") << 600 << false;
        // A long line after breaks is cut too.
        QTest::newRow("line breaks, cut") << QStringLiteral("first line\nsecond line\n") + path << 600 << true;
    }

    // A row too long for the view shows its whole text in a tooltip; a row that fits shows none.
    void cutRowShowsItsWholeText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, cut);
        Logger &logger = makeLogger();
        LogView view(logger);
        view.resize(width, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        logger.log(text, MessageType::info, false);
        QListView *list = view.list();
        QTRY_VERIFY(newestInView(list));
        // A tooltip from before, to see it go when the row fits.
        QToolTip::showText(list->viewport()->mapToGlobal(QPoint(1, 1)), QStringLiteral("an earlier tooltip"), list->viewport());
        QTRY_VERIFY(QToolTip::isVisible());

        const QRect row = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
        const QPoint at = row.center();
        // A tooltip event at the newest row's centre.
        QHelpEvent event(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        if (cut) {
            // The whole text, with places to break its lines that do not show.
            QTRY_COMPARE(QToolTip::text().remove(QChar(0x200B)), text);
            QVERIFY(QToolTip::isVisible());
            // And no wider than the screen, however long its words.
            const QList<QWidget *> windows = QApplication::topLevelWidgets();
            const auto tip = std::find_if(windows.begin(), windows.end(), [](QWidget *w) { return w->inherits("QTipLabel"); });
            QVERIFY(tip != windows.end());
            // The tooltip is no wider than the screen.
            QVERIFY2((*tip)->width() <= list->screen()->geometry().width(), qPrintable(QString::number((*tip)->width())));
        } else {
            // A fitting row hides the earlier tooltip.
            QTRY_VERIFY(!QToolTip::isVisible());
        }
    }

    void timeStampNeverRunsIntoTheText_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("night");  // errors in bold
        // Five sizes, each with and without night vision: ten rows.
        for (const int points : {7, 10, 16, 24, 36}) {
            QTest::addRow("%d points", points) << points << false;
            QTest::addRow("%d points, night vision", points) << points << true;
        }
    }

    // The widest stamps never touch the text, at any size.
    void timeStampNeverRunsIntoTheText()
    {
        QFETCH(int, points);
        QFETCH(bool, night);
        // The widest stamps there are, and a text that starts with a wide letter.
        MessageList model;
        // Two stamps with nothing after them, all 9s and all 0s and 8s.
        model.append(Message(QStringLiteral("23:59:59.99\t"), MessageType::error));
        model.append(Message(QStringLiteral("20:08:08.08\t"), MessageType::error));
        // Text alone, starting with a wide letter.
        model.append(Message(QStringLiteral("WWW ink"), MessageType::error));
        // Both stamp and text.
        model.append(Message(QStringLiteral("23:59:59.99\tWWW ink"), MessageType::error));
        QListView list;
        QFont font = list.font();
        font.setPointSize(points);
        list.setFont(font);
        list.setModel(&model);
        auto *delegate = new LogDelegate(&list);
        // Night vision draws errors in bold.
        delegate->setNightVision(night);
        list.setItemDelegate(delegate);
        // The list grows with the font: 7 points gives 310 by 96, 36 points 1180 by 328.
        list.resize(100 + 30 * points, 40 + 8 * points);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        const QImage image = grabViewport(&list);
        const QColor background = viewBackground(&list);
        // The columns with ink in one row.
        const auto inkColumns = [&](int row) {
            const QRect r = list.visualRect(model.index(row));
            QList<int> xs;
            for (int x = 0; x < image.width(); ++x)
                if (countInk(image, QRect(x, r.top(), 1, r.height()), background) > 0)
                    xs << x;
            return xs;
        };
        int stampEnd = 0;
        for (int row = 0; row < 2; ++row) {
            const QList<int> xs = inkColumns(row);
            QVERIFY(!xs.isEmpty());
            // The right edge of the wider stamp.
            stampEnd = std::max(stampEnd, xs.constLast());
        }
        // The first column of text in the row without a stamp.
        const int textStart = inkColumns(2).value(0, -1);
        QVERIFY(textStart >= 0);
        // A clear gap, a space's width at least, between the stamp and the text.
        const int space = QFontMetrics(font).horizontalAdvance(u' ');
        // The gap is more than a space's width.
        QVERIFY2(textStart - stampEnd > space,
                 qPrintable(QStringLiteral("the stamp ends at %1, the text starts at %2").arg(stampEnd).arg(textStart)));
        // And in a row with both, the text starts at the same place.
        QList<int> both = inkColumns(3);
        // Columns of the stamp dropped; the first left is the text's.
        both.erase(std::remove_if(both.begin(), both.end(), [&](int x) { return x <= stampEnd; }), both.end());
        // The text starts at the same column as in the row without a stamp.
        QCOMPARE(both.value(0), textStart);
    }

    // ---- the window -------------------------------------------------------------------------

    void windowHasTitleAndToolbar()
    {
        Logger &logger = makeLogger();
        MainWindow window(logger);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The normal title.
        QCOMPARE(window.windowTitle(), QStringLiteral("ZANTOR Astrometry"));
        QVERIFY(window.toolbar());
        QVERIFY(window.toolbar()->isVisible());
        // The toolbar sits at the top.
        QCOMPARE(window.toolBarArea(window.toolbar()), Qt::TopToolBarArea);
        QCOMPARE(window.toolbar()->buttons().size(), 8);
        QCOMPARE(window.centralWidget(), window.content());
        // The toolbar lies wholly above the content.
        QVERIFY(window.toolbar()->geometry().bottom() < window.content()->geometry().top());
    }

    void logFillsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        // Three sizes: small, usual and large.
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
        // The window manager applied the size.
        QTRY_COMPARE(window.size(), size);

        // The layouts follow the new size from the event loop: each check waits for its own part.
        ContentView *content = window.content();
        LogView *log = content->logView();
        StatusLine *status = content->statusLine();
        // Layouts update from the event loop, so each check waits.
        QTRY_COMPARE(content->width(), window.width());
        QTRY_COMPARE(content->geometry().bottom(), window.rect().bottom());
        // The content starts within 4 pixels of the toolbar's bottom.
        QTRY_VERIFY(content->y() - window.toolbar()->geometry().bottom() <= 4);
        // The status line takes one line at the bottom, the full width; the log has the rest.
        QTRY_COMPARE(status->mapTo(&window, status->rect().bottomRight()), window.rect().bottomRight());
        QCOMPARE(status->width(), window.width());
        // The status line takes one line's height.
        QCOMPARE(status->height(), status->sizeHint().height());
        QCOMPARE(log->geometry().top(), 0);
        QCOMPARE(log->width(), content->width());
        // The log ends within 4 pixels of the status line.
        QVERIFY(status->y() - log->geometry().bottom() <= 4);
        QListView *list = log->list();
        QTRY_COMPARE(list->mapTo(content, list->rect().bottomRight()), log->geometry().bottomRight());
        // The list's viewport and scroll bar together span the window's width.
        QTRY_COMPARE(list->viewport()->width() + list->verticalScrollBar()->width(), window.width());
        QVERIFY(list->viewport()->height() > 0);
    }

    // The toolbar stays usable while the service is busy with a request.
    void buttonsStayEnabledWhileBusy()
    {
        Logger &logger = makeLogger();
        const QString pipes = TestSupport::freshFolder(QStringLiteral("pipes"));
        const QString request = pipes + QStringLiteral("/request");
        const QString response = pipes + QStringLiteral("/response");
        SolverService::Setup setup;
        setup.requestPath = request;
        setup.responsePath = response;
        // A fake set of executables, so no real engine runs.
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
            // The write end only opens once the listener holds the read end.
            requestFd = ::open(QFile::encodeName(request).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return requestFd >= 0;
        }));
        // The response end opens at once for reading.
        const int responseFd = ::open(QFile::encodeName(response).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(responseFd >= 0);
        // Connected but not finished: the service is busy.
        QTRY_VERIFY(service.slot().isBusy());

        // Every button is enabled and visible while busy.
        for (ToolbarButton *button : window.toolbar()->buttons())
            QVERIFY2(button->isEnabled() && button->isVisible(), qPrintable(button->label()));
        // Clicking the details toggle turns details on.
        QTest::mouseClick(window.toolbar()->buttons().at(2), Qt::LeftButton);
        QVERIFY(logger.setting(Logger::Setting::showVerbose));

        ::close(requestFd);
        ::close(responseFd);
        // Closing both ends lets the service go back to idle.
        QTRY_VERIFY(!service.slot().isBusy());
        service.stop([&logger] { logger.flushReports(); });
    }
};

// Creates the application and runs every test slot in order; the included moc output supplies the
// meta-object code this file's Q_OBJECT class needs.
QTEST_MAIN(TestUi)
#include "tst_ui.moc"
