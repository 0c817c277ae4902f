// The operator's road through the real application: real stores, the real audio engine on a private
// null sink of the sound server, real files. Choose a folder in the sidebar, click a clip, Space plays
// it (its audio reaches the sink), Escape fades it to a pause (silence follows).

#include "AppTestSupport.h"

#include "platform/SleepInhibitor.h"
#include "soundserver/OutputDevices.h"
#include "support/PulseHelpers.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"
#include "views/FolderTreeView.h"

#include <QTreeWidget>

namespace
{

int rowNamed(const ClipListView &table, const QString &filename)
{
    const ClipTableModel &clips = *table.clipModel();
    for (int row = 0; row < clips.clipCount(); ++row) {
        if (clips.clipAt(row).record.filename == filename)
            return row;
    }
    return -1;
}

} // namespace

class PlaybackEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { resetPrivateState(); }
    void spacePlaysAndEscapeFadesToPause();
};

void PlaybackEndToEndTest::initTestCase()
{
    prepareAppTests();
    BELLWICK_REQUIRE_SOUND_SERVER();
}

void PlaybackEndToEndTest::spacePlaysAndEscapeFadesToPause()
{
    TestSink sink(QStringLiteral("app-e2e"));
    QVERIFY(sink.isValid());
    QVERIFY(QTest::qWaitFor([&] { return deviceID(sink.name()).has_value(); }, 5000));
    TempMediaTree disk;
    QVERIFY(disk.addTone(QStringLiteral("Show/Act 1/bell.wav"), 6.0, 440));
    QVERIFY(disk.addTone(QStringLiteral("Show/Act 1/gong.wav"), 6.0, 330));
    QVERIFY(disk.addTone(QStringLiteral("Show/Act 2/rain.wav"), 6.0, 220));

    LaunchEnvironment environment;
    environment.arguments = {QStringLiteral("bellwick")};
    environment.testRun = true;
    environment.sessionParts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
    BellwickApp app(std::move(environment));
    app.delegate().applicationDidFinishLaunching();
    QMainWindow &window = *app.mainWindow();
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QSignalSpy installed(&app.library(), &LibraryStore::scanInstalled);
    app.library().addRoot(QUrl::fromLocalFile(disk.path(QStringLiteral("Show"))), true);
    QVERIFY(installed.wait(10000));
    app.playback().selectOutputDevice(sink.name(), nullptr);
    QTRY_COMPARE(app.playback().outputDeviceUID(), std::optional(sink.name()));

    // Choose the folder "Act 1" in the sidebar.
    auto *tree = window.findChild<FolderTreeView *>();
    QVERIFY(tree);
    const QString act1 = uuidString(app.library().roots().first().id) + QStringLiteral("/Act 1");
    QTreeWidgetItem *item = nullptr;
    QTRY_VERIFY((item = tree->itemFor(act1)) != nullptr);
    tree->tree()->scrollToItem(item);
    QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, tree->tree()->visualItemRect(item).center());
    QTRY_COMPARE(app.library().selectedFolderRelPath(), std::optional(act1));

    // Click the clip "gong.wav" in the clip table.
    auto *table = window.findChild<ClipListView *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    int row = -1;
    QTRY_VERIFY((row = rowNamed(*table, QStringLiteral("gong.wav"))) >= 0);
    const ResolvedClip gong = table->clipModel()->clipAt(row);
    app.library().updateClipEndFadeSeconds(gong.record.id, QStringLiteral("End Fade"), 0.5);
    const QRect cell = table->visualRect(table->model()->index(row, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_COMPARE(app.library().selectedClipID(), std::optional(gong.record.id));

    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name())); // returns once the recording delivers

    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(app.playback().state(), TransportState::Playing, 5000);
    QCOMPARE(app.playback().currentClipID(), std::optional(gong.record.id));
    // Escape once 0.8 s of the clip has been heard, however late its sound began.
    QVERIFY2(recorder.waitForSound(0.8), "the clip's audio never reached the sink");

    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(app.playback().state(), TransportState::Paused, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.playback().isFading(), 5000);
    QVERIFY2(recorder.waitForQuietAfterSound(0.3), "the sound went on after the fade");
    const QVector<float> raw = recorder.stop();
    // Where the stream ran dry the server played nothing: levels are read on what it delivered.
    const QVector<Dropout> dropouts = dropoutsIn(raw);
    const QVector<float> recorded = withoutDropouts(raw, dropouts);
    qInfo() << describeDropouts(dropouts);

    const std::optional<qint64> onset = firstFrameAbove(recorded, 0.05);
    const std::optional<qint64> last = lastFrameAbove(recorded, 0.01);
    QVERIFY2(onset, "the clip's audio never reached the sink");
    QVERIFY(last);
    QVERIFY(rmsOf(recorded, *onset + 2400, 4800) > 0.1);
    // Heard for the ~0.8 s before Escape plus the 0.5 s fade, then silence.
    const double heard = double(*last - *onset) / SinkRecorder::kRate;
    qInfo() << "heard" << heard << "s";
    QVERIFY2(heard > 0.9 && heard < 4.0, qPrintable(QString::number(heard)));
    QVERIFY(recorded.size() / 2 - *last > SinkRecorder::kRate / 4);
    // A fade, not a cut: the last tenth of a second heard is much quieter than the full tone.
    const qint64 tenth = SinkRecorder::kRate / 10;
    QVERIFY(rmsOf(recorded, *last - tenth, tenth) < 0.5 * rmsOf(recorded, *onset + 2400, tenth));
}

QTEST_MAIN(PlaybackEndToEndTest)
#include "PlaybackEndToEndTest.moc"
