/*
 * Checks the pure functions that choose a transport command, with no player or audio device
 * involved. Small helpers build clips and playlists, and table rows pair them with the command
 * expected from startCommand() or endOfClipCommand(). Those comparisons rest on the equality of
 * ClipRef and TransportCommand, so the last test checks that equality by itself, along with the
 * text that describe() gives for failure messages.
 */
#include "playback/TransportTypes.h"

#include <QtTest>

#include <cmath>

// Lets QTest::addColumn() and QFETCH carry a TransportCommand in the rows of endOfClip_data().
Q_DECLARE_METATYPE(TransportCommand)

namespace
{

// Each call draws a new random id, so two clips made with the same arguments still differ. The row
// for a clip that is not in the list depends on this.
ClipRef clip(bool local = true, EndAction action = EndAction::Next, double pause = 0)
{
    return ClipRef{QUuid::createUuid(), QStringLiteral("Show/Act 1"), local, pause, action};
}

// A playlist of `count` clips; only those at the given indices are local.
QList<ClipRef> playlist(qsizetype count, const QList<qsizetype> &local)
{
    QList<ClipRef> clips;
    for (qsizetype i = 0; i < count; ++i)
        clips.append(clip(local.contains(i)));
    return clips;
}

// The command expected whenever a clip starts: position 0.0, whatever pause position `ref`
// carries.
TransportCommand playFromStart(const ClipRef &ref, bool looping)
{
    return transport::LoadAndPlay{ref, 0.0, looping};
}

} // namespace

// The transport's pure decisions: what starts a clip, and what follows a clip's end.
class TransportTypesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the slots by name: the one ending in _data runs first, then its partner runs
    // once for each row.
    void clipRefFromResolvedClip_data();
    void clipRefFromResolvedClip();
    void startCommandPlaysFromTheBeginning_data();
    void startCommandPlaysFromTheBeginning();
    void endOfClip_data();
    void endOfClip();
    void equalityIsFieldByField();
};

void TransportTypesTest::clipRefFromResolvedClip_data()
{
    QTest::addColumn<CloudState>("cloud");
    QTest::addColumn<std::optional<double>>("pause");
    QTest::addColumn<bool>("local");
    QTest::addColumn<double>("pauseOrZero");
    // Only CloudState::Local may give a local clip, and an absent pause position becomes 0.0. The
    // rows below check that a stored position passes through unclamped, even when negative.
    QTest::newRow("local, no pause position") << CloudState::Local << std::optional<double>() << true << 0.0;
    QTest::newRow("remote keeps a negative pause as stored")
        << CloudState::Remote << std::optional<double>(-4.0) << false << -4.0;
    QTest::newRow("missing") << CloudState::Missing << std::optional<double>(12.5) << false << 12.5;
    QTest::newRow("unreadable") << CloudState::Unreadable << std::optional<double>(7200.0) << false << 7200.0;
}

void TransportTypesTest::clipRefFromResolvedClip()
{
    QFETCH(CloudState, cloud);
    QFETCH(std::optional<double>, pause);
    QFETCH(bool, local);
    QFETCH(double, pauseOrZero);
    ResolvedClip resolved;
    resolved.record.id = QUuid::createUuid();
    resolved.record.endAction = EndAction::Loop;
    resolved.record.pausePositionSeconds = pause;
    resolved.cloud = cloud;
    resolved.folderRelPath = QStringLiteral("Show/Act 2");
    const ClipRef ref = ClipRef::from(resolved);
    // The parentheses around ClipRef{...} are needed: the preprocessor would otherwise split the
    // braced list at its commas into extra macro arguments.
    QCOMPARE(ref, (ClipRef{resolved.record.id, QStringLiteral("Show/Act 2"), local, pauseOrZero, EndAction::Loop}));
}

void TransportTypesTest::startCommandPlaysFromTheBeginning_data()
{
    QTest::addColumn<EndAction>("action");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("looping");
    QTest::newRow("loop") << EndAction::Loop << true << true;
    QTest::newRow("stop") << EndAction::Stop << true << false;
    QTest::newRow("next") << EndAction::Next << true << false;
    // Being local does not matter here: a remote clip gets the same command. Only the end-of-clip
    // search passes such clips over.
    QTest::newRow("not local still loads") << EndAction::Stop << false << false;
}

void TransportTypesTest::startCommandPlaysFromTheBeginning()
{
    QFETCH(EndAction, action);
    QFETCH(bool, local);
    QFETCH(bool, looping);
    QCOMPARE(startCommand(std::nullopt), TransportCommand(transport::None{}));
    // The saved pause position rides along in the clip but is not the start.
    const ClipRef ref = clip(local, action, 12.5);
    QCOMPARE(startCommand(ref), playFromStart(ref, looping));
}

void TransportTypesTest::endOfClip_data()
{
    QTest::addColumn<QList<ClipRef>>("list");
    QTest::addColumn<ClipRef>("ended");
    QTest::addColumn<TransportCommand>("expected");

    const QList<ClipRef> four = playlist(4, {0, 1, 2, 3});
    QTest::newRow("stop ignores the list")
        << four << clip(true, EndAction::Stop) << TransportCommand(transport::StopAtEnd{});
    QTest::newRow("loop gives nothing, even with no list")
        << QList<ClipRef>() << clip(true, EndAction::Loop) << TransportCommand(transport::None{});
    QTest::newRow("next in an empty list") << QList<ClipRef>() << clip() << TransportCommand(transport::StopAtEnd{});
    QTest::newRow("next, the clip is not in the list") << four << clip() << TransportCommand(transport::StopAtEnd{});
    QTest::newRow("next after the last: no wrap-around")
        << four << four.at(3) << TransportCommand(transport::StopAtEnd{});
    // Looping is false because playlist() leaves its clips at EndAction::Next.
    QTest::newRow("next plays the following clip") << four << four.at(1) << playFromStart(four.at(2), false);

    // Three clips in the cloud are passed over; the fourth loops by its own end action, from 0
    // whatever its saved pause position.
    QList<ClipRef> skipping = playlist(6, {0});
    skipping[4] = clip(true, EndAction::Loop, 30.0);
    QTest::newRow("next skips clips that are not local")
        << skipping << skipping.at(0) << playFromStart(skipping.at(4), true);

    QList<ClipRef> atLimit = playlist(50, {});
    // With the ended clip at index 0, this row and the next fix the limit from both sides: index
    // 32 is still reached, index 33 is not.
    atLimit[32].isLocal = true;
    QTest::newRow("a local clip 32 places on is found")
        << atLimit << atLimit.at(0) << playFromStart(atLimit.at(32), false);
    QList<ClipRef> pastLimit = playlist(50, {});
    pastLimit[33].isLocal = true;
    QTest::newRow("a local clip 33 places on is too far")
        << pastLimit << pastLimit.at(0) << TransportCommand(transport::StopAtEnd{});

    // The same id twice: the search starts after its first entry.
    QList<ClipRef> twice = playlist(5, {1, 4});
    // Now entries 0 and 3 share an id, and 1 and 4 are local. Searching on from entry 0 finds 1;
    // searching on from entry 3 would find 4, so the expected clip tells the two apart.
    twice[3] = twice.at(0);
    QTest::newRow("an id listed twice") << twice << twice.at(0) << playFromStart(twice.at(1), false);
}

void TransportTypesTest::endOfClip()
{
    QFETCH(QList<ClipRef>, list);
    QFETCH(ClipRef, ended);
    QFETCH(TransportCommand, expected);
    const TransportCommand command = endOfClipCommand(ended, list);
    // Comparing by hand lets a failure print both commands through describe().
    QVERIFY2(command == expected, qPrintable(describe(command) + QStringLiteral(" != ") + describe(expected)));
}

void TransportTypesTest::equalityIsFieldByField()
{
    const ClipRef ref = clip(true, EndAction::Loop, 3.0);
    ClipRef otherPause = ref;
    otherPause.pauseOrZero = 4.0;
    QVERIFY(!(ref == otherPause));
    // Same clip and start position, so only the looping flag can make these differ.
    QVERIFY(playFromStart(ref, true) != playFromStart(ref, false));
    // A NaN pause position equals nothing, itself included.
    ClipRef nan = ref;
    nan.pauseOrZero = std::nan("");
    QVERIFY(!(nan == nan));
    QVERIFY(TransportCommand(transport::LoadPaused{ref, 1.0}) != TransportCommand(transport::LoadPaused{ref, 2.0}));
    QVERIFY(TransportCommand(transport::SeekCurrent{1.0, true}) == TransportCommand(transport::SeekCurrent{1.0, true}));
    // Neither command is given any values here, so the kind of command alone must tell them apart.
    QVERIFY(TransportCommand(transport::Resume{}) != TransportCommand(transport::PauseCurrent{}));
    QCOMPARE(describe(transport::SeekCurrent{2.5, true}), QStringLiteral("seekCurrent(2.5, play)"));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TransportTypesTest)
#include "TransportTypesTest.moc"
