// Files joined from a stereo and a mono part, played in the real application (real stores, the real
// engine on a private null sink): Return plays the clip, and it sounds to its end, both parts.

#include "AppTestSupport.h"

#include "platform/SleepInhibitor.h"
#include "soundserver/OutputDevices.h"
#include "support/DamagedMedia.h"
#include "support/PulseHelpers.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"
#include "views/FolderTreeView.h"

#include <QFile>
#include <QTreeWidget>

class DamagedMediaEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { resetPrivateState(); }
    void joinedStereoAndMonoPlaysToItsEnd_data();
    void joinedStereoAndMonoPlaysToItsEnd();
};

void DamagedMediaEndToEndTest::initTestCase()
{
    prepareAppTests();
    QVERIFY2(pulseServerReachable(), "no sound server: run the tests inside scripts/with-services");
}

void DamagedMediaEndToEndTest::joinedStereoAndMonoPlaysToItsEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("seconds");
    QTest::newRow("mp3") << "stereo-then-mono.mp3" << 4.14;
    QTest::newRow("ADTS AAC") << "stereo-then-mono.aac" << 4.22;
}

void DamagedMediaEndToEndTest::joinedStereoAndMonoPlaysToItsEnd()
{
    QFETCH(QString, name);
    QFETCH(double, seconds);
    TestSink sink(QStringLiteral("app-damaged"));
    QVERIFY(sink.isValid());
    QVERIFY(QTest::qWaitFor([&] { return deviceID(sink.name()).has_value(); }, 5000));
    TempMediaTree disk;
    QFile source(damagedMediaFile(name));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY(disk.addFile(QStringLiteral("Show/") + name, source.readAll()));

    AppRig rig({}, true, {}, AppRig::Engine::Real);
    BellwickApp &app = *rig.app;
    QMainWindow &window = rig.window();
    QVERIFY(rig.show());
    QVERIFY(rig.addRoot(disk.path(QStringLiteral("Show"))));
    app.playback().selectOutputDevice(sink.name(), nullptr);
    QTRY_COMPARE(app.playback().outputDeviceUID(), std::optional(sink.name()));

    // The show folder in the sidebar, then the clip in the table, clicked as the operator does.
    auto *tree = window.findChild<FolderTreeView *>();
    QVERIFY(tree);
    const QString show = uuidString(app.library().roots().first().id);
    QTreeWidgetItem *item = nullptr;
    QTRY_VERIFY((item = tree->itemFor(show)) != nullptr);
    QTest::mouseClick(tree->tree()->viewport(), Qt::LeftButton, {}, tree->tree()->visualItemRect(item).center());
    QTRY_COMPARE(app.library().selectedFolderRelPath(), std::optional(show));
    auto *table = window.findChild<ClipListView *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    QTRY_COMPARE(table->clipModel()->clipCount(), 1);
    const QUuid clip = table->clipModel()->clipAt(0).record.id;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
    QTRY_COMPARE(app.library().selectedClipID(), std::optional(clip));

    SinkRecorder recorder;
    QVERIFY(recorder.start(sink.name()));
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(app.playback().state(), TransportState::Playing, 5000);
    QVERIFY2(recorder.waitForQuietAfterSound(0.5, 15000), "the clip did not sound and end");
    QTRY_COMPARE_WITH_TIMEOUT(app.playback().state(), TransportState::StoppedAtEnd, 5000);
    QCOMPARE(app.playback().playError(), std::nullopt);
    const QVector<float> raw = recorder.stop();
    const QVector<float> recorded = withoutDropouts(raw, dropoutsIn(raw));
    const std::optional<qint64> onset = firstFrameAbove(recorded, 0.05);
    const std::optional<qint64> last = lastFrameAbove(recorded, 0.01);
    QVERIFY(onset && last);
    const double heard = double(*last - *onset) / SinkRecorder::kRate;
    qInfo() << name << "heard" << heard << "s";
    // Both parts (the join is at about 2 s); loose below, as stretches the server dropped are cut out.
    QVERIFY2(heard > seconds - 0.5 && heard < seconds + 0.3, qPrintable(QString::number(heard)));
    // The mono part sounds on both channels, as loud as the stereo part.
    const qint64 secondPart = *onset + qint64(3.0 * SinkRecorder::kRate);
    QVERIFY(rmsOf(recorded, secondPart, SinkRecorder::kRate / 5) > 0.5 * rmsOf(recorded, *onset + 4800, 4800));
    QVERIFY(std::abs(recorded.at(secondPart * 2) - recorded.at(secondPart * 2 + 1)) < 0.01f);
}

QTEST_MAIN(DamagedMediaEndToEndTest)
#include "DamagedMediaEndToEndTest.moc"
