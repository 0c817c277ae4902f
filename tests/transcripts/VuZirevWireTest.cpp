/*
 * Pins down the JSON bodies of the vuzirev wire format and the one-shot behaviour of
 * ContinuousTimer. Encoders are compared byte for byte and then fed back through their decoders,
 * while decoders are also given handwritten bodies, good and bad. A bad body must end in a
 * TranscriptionSystemError, not in a half-filled value. The timer test needs a running event loop
 * and real time; the other tests only call functions and compare results.
 */
#include "transcripts/VuZirevWire.h"
#include "platform/ContinuousTimer.h"
#include "transcripts/TranscriptionErrors.h"

#include <QSignalSpy>
#include <QtTest>

class VuZirevWireTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestBodies()
    {
        const QUuid id = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
        // The comparison is on raw bytes, so key order, the absence of spaces and the plain
        // integer form all count: 1073741824 must not turn into 1.07374e+09.
        QCOMPARE(vuzirev::encode(vuzirev::Intent{"abc", 1073741824}),
                 QByteArray(R"({"bytes":1073741824,"sourceSHA256":"abc"})"));
        QCOMPARE(vuzirev::encode(vuzirev::Submission{id, "abc"}),
                 QByteArray(R"({"sourceSHA256":"abc","uploadID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})"));
        QCOMPARE(vuzirev::encodeSavedAcknowledgement("abc"), QByteArray(R"({"sourceSHA256":"abc"})"));
        // The extra parentheses around the expected value keep the comma inside its braces from
        // splitting the macro's arguments.
        QCOMPARE(vuzirev::decodeIntent(vuzirev::encode(vuzirev::Intent{"h", 7})), (vuzirev::Intent{"h", 7}));
        QCOMPARE(vuzirev::decodeSubmission(vuzirev::encode(vuzirev::Submission{id, "h"})),
                 (vuzirev::Submission{id, "h"}));
    }

    void uuidsReadInEitherCase()
    {
        const QUuid id = QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
        QCOMPARE(vuzirev::decodeUpload(R"({"uploadID":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"})").uploadID, id);
        // The unknown key "x" must be ignored, so a reply may gain fields without breaking the
        // decoder.
        QCOMPARE(vuzirev::decodeAccepted(R"({"jobID":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","x":1})").jobID, id);
        QCOMPARE(vuzirev::lowerUuid(id), QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    }

    void responsesMissingOrMistypedFail_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("upload without id") << "upload" << QByteArray(R"({"id":"x"})");
        // QUuid::fromString accepts braces, as requestBodies shows, so the decoder has to refuse
        // this form itself.
        QTest::newRow("upload id with braces")
            << "upload" << QByteArray(R"({"uploadID":"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"})");
        QTest::newRow("upload id not a uuid") << "upload" << QByteArray(R"({"uploadID":"12"})");
        QTest::newRow("job id a number") << "accepted" << QByteArray(R"({"jobID":12})");
        QTest::newRow("state missing") << "status" << QByteArray(R"({})");
        QTest::newRow("state null") << "status" << QByteArray(R"({"state":null})");
        QTest::newRow("not JSON") << "status" << QByteArray("<html>");
        QTest::newRow("result without document") << "result" << QByteArray(R"({"sourceSHA256":"a"})");
        QTest::newRow("result with a broken document")
            << "result" << QByteArray(R"({"sourceSHA256":"a","document":{"id":"x"}})");
        QTest::newRow("result without hash")
            << "result" << QByteArray(R"({"document":{"id":"x","status":"completed"}})");
    }

    void responsesMissingOrMistypedFail()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, body);
        // Any type other than the three named falls through to decodeResult, so a misspelt type in
        // a new row would test the wrong decoder.
        const auto decode = [&] {
            if (type == "upload")
                vuzirev::decodeUpload(body);
            else if (type == "accepted")
                vuzirev::decodeAccepted(body);
            else if (type == "status")
                vuzirev::decodeStatus(body);
            else
                vuzirev::decodeResult(body);
        };
        QVERIFY_THROWS_EXCEPTION(TranscriptionSystemError, decode());
    }

    void resultCarriesTheDocument()
    {
        const vuzirev::Result result = vuzirev::decodeResult(
            R"({"sourceSHA256":"ab","document":{"id":"x","status":"completed","audio_duration":3.5},"more":1})");
        QCOMPARE(result.sourceSHA256, QStringLiteral("ab"));
        QCOMPARE(result.document.audio_duration, std::optional<double>(3.5));
    }

    void continuousTimerFiresOnceAndStops()
    {
        ContinuousTimer timer;
        QSignalSpy fired(&timer, &ContinuousTimer::timeout);
        timer.start(std::chrono::milliseconds(10));
        QVERIFY(timer.isActive());
        QVERIFY(fired.wait(10000));
        QVERIFY(!timer.isActive());
        // Five times the 10 ms interval: a repeating timer would fire again here and push the
        // count past 1.
        QTest::qWait(50);
        QCOMPARE(fired.count(), 1);

        timer.start(std::chrono::milliseconds(20));
        timer.stop();
        QVERIFY(!fired.wait(200));
        // If this 60 s wait survived the restart, the 10 s wait below would time out. The final
        // count of 2 is the first run plus the restart, with nothing from the stopped run.
        timer.start(std::chrono::milliseconds(60000));
        timer.start(std::chrono::milliseconds(0)); // restarting replaces the wait
        QVERIFY(fired.wait(10000));
        QCOMPARE(fired.count(), 2);
    }
};

QTEST_GUILESS_MAIN(VuZirevWireTest)
#include "VuZirevWireTest.moc"
