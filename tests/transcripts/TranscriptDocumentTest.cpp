/*
 * Checks how a transcript document is written to JSON and read back, and when it counts as
 * belonging to a recording on disk. The decoding tests separate what is tolerated, such as nulls
 * in optional fields and unknown keys, from what makes the whole document fail. The matching tests
 * create a real file, give it a known size and time, and vary one stored source field at a time.
 * The last test covers the reading of those file attributes. Functions ending in _data supply the
 * rows for the test of the same name.
 */
#include "transcripts/TranscriptDocument.h"

#include "support/FakeTranscriptionFiles.h"
#include "transcripts/RecordingAttributes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Both kinds of word are present: the first has a confidence and a speaker, the second has
// neither, so the round trip covers set and unset optionals.
TranscriptDocument fullDocument()
{
    TranscriptDocument document;
    document.id = QStringLiteral("tr_1");
    document.status = QStringLiteral("completed");
    document.text = QStringLiteral("Hello there.");
    document.words = QList<TranscriptWord>{
        {QStringLiteral("Hello"), 0, 400, 0.98, QStringLiteral("A")},
        {QStringLiteral("there."), 450, 900, std::nullopt, std::nullopt},
    };
    document.audio_duration = 1.25;
    document.speech_model_used = QStringLiteral("best");
    document.sourceFilename = QStringLiteral("take1.wav");
    // Larger than 32 bits can hold (4294967295), so a narrowed size would not survive the round
    // trip.
    document.sourceSize = 5000000000LL;
    // The fraction shows whether the writer keeps enough digits to restore the same double.
    document.sourceModified = 1765432109.123456;
    return document;
}

QJsonObject minimalObject()
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("x")},
                       {QStringLiteral("status"), QStringLiteral("completed")}};
}

} // namespace

class TranscriptDocumentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsEveryField()
    {
        const TranscriptDocument document = fullDocument();
        const QByteArray json = transcriptDocumentJson(document);
        const std::optional<TranscriptDocument> back = transcriptDocumentFromJson(json);
        QVERIFY(back.has_value());
        // Relies on the document's equality operator, so a field is checked here only as far as
        // that operator compares it.
        QCOMPARE(*back, document);
    }

    void absentOptionalsAreLeftOut()
    {
        TranscriptDocument document;
        document.id = QStringLiteral("a");
        document.status = QStringLiteral("processing");
        document.words = QList<TranscriptWord>{{QStringLiteral("x"), 1, 2, std::nullopt, std::nullopt}};
        const QJsonObject object = encodeTranscriptDocument(document);
        // QJsonObject returns its keys sorted, hence the alphabetical order of the expected lists.
        QCOMPARE(object.keys(), (QStringList{"id", "status", "words"}));
        const QJsonObject word = object.value("words").toArray().first().toObject();
        QCOMPARE(word.keys(), (QStringList{"end", "start", "text"}));
        // Absent values must not appear as null either, anywhere in the text.
        QVERIFY(!transcriptDocumentJson(document).contains("null"));
    }

    void decodingIsTolerantOfNullsAndUnknownKeys()
    {
        // Starts from the two required keys, so what is added below is the only thing that could
        // make decoding fail.
        QJsonObject object = minimalObject();
        object.insert("text", QJsonValue::Null);
        object.insert("audio_duration", QJsonValue::Null);
        object.insert("something_new", 42);
        object.insert(
            "words",
            QJsonArray{QJsonObject{
                {"text", "hi"}, {"start", 10}, {"end", 20}, {"confidence", QJsonValue::Null}, {"extra", true}}});
        const std::optional<TranscriptDocument> document = decodeTranscriptDocument(object);
        QVERIFY(document.has_value());
        QVERIFY(!document->text);
        QVERIFY(!document->audio_duration);
        QCOMPARE(document->words->size(), 1);
        QVERIFY(!document->words->first().confidence);
        QVERIFY(!document->words->first().speaker);
        QCOMPARE(document->words->first().start, 10);

        // A whole number written with a fraction part of zero is still a whole number.
        object.insert("words", QJsonArray{QJsonObject{{"text", "hi"}, {"start", 10.0}, {"end", 20}}});
        // JSON has one number type, so 10.0 must pass where the 12.5 of the failure rows is
        // refused.
        QVERIFY(decodeTranscriptDocument(object).has_value());
    }

    // Each row breaks one thing in an otherwise acceptable document. A bad value inside a single
    // word is enough to reject everything, rather than dropping that word.
    void decodingFailsAsAWhole_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("missing id") << QByteArray(R"({"status":"completed"})");
        QTest::newRow("missing status") << QByteArray(R"({"id":"x"})");
        QTest::newRow("null status") << QByteArray(R"({"id":"x","status":null})");
        QTest::newRow("id not a string") << QByteArray(R"({"id":5,"status":"completed"})");
        // Times are whole milliseconds; 12.5 is refused, not rounded.
        QTest::newRow("fractional start")
            << QByteArray(R"({"id":"x","status":"completed","words":[{"text":"a","start":12.5,"end":20}]})");
        QTest::newRow("start as string") << QByteArray(
            R"({"id":"x","status":"completed","words":[{"text":"a","start":"12","end":20}]})");
        QTest::newRow("word without end")
            << QByteArray(R"({"id":"x","status":"completed","words":[{"text":"a","start":1}]})");
        QTest::newRow("word without text")
            << QByteArray(R"({"id":"x","status":"completed","words":[{"start":1,"end":2}]})");
        QTest::newRow("words not an array") << QByteArray(R"({"id":"x","status":"completed","words":{}})");
        QTest::newRow("speaker a number")
            << QByteArray(R"({"id":"x","status":"completed","words":[{"text":"a","start":1,"end":2,"speaker":1}]})");
        QTest::newRow("duration a string") << QByteArray(R"({"id":"x","status":"completed","audio_duration":"1"})");
        // A byte count has to be whole as well.
        QTest::newRow("fractional size") << QByteArray(R"({"id":"x","status":"completed","sourceSize":1.5})");
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("not an object") << QByteArray(R"([1,2])");
        QTest::newRow("not JSON") << QByteArray("{id:");
    }

    void decodingFailsAsAWhole()
    {
        QFETCH(QByteArray, json);
        QString error;
        QVERIFY(!transcriptDocumentFromJson(json, &error).has_value());
        // The caller must also get a reason, whichever way decoding failed.
        QVERIFY(!error.isEmpty());
    }

    // The deltas are added to the real file's size and time to give the stored values, so zero
    // means that the document agrees with the file.
    void matchesRecording_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<qint64>("sizeDelta");
        QTest::addColumn<double>("modifiedDelta");
        QTest::addColumn<bool>("withModified");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "take1.wav" << qint64(0) << 0.0 << true << true;
        QTest::newRow("moved by 1.5 s") << "take1.wav" << qint64(0) << 1.5 << true << true;
        QTest::newRow("moved back by 1.5 s") << "take1.wav" << qint64(0) << -1.5 << true << true;
        // Exactly two seconds is already too far, while the 1.5 s rows pass in both directions.
        QTest::newRow("moved by 2.0 s") << "take1.wav" << qint64(0) << 2.0 << true << false;
        // With withModified false the 100 s are never used: a document without a time is judged by
        // name and size alone.
        QTest::newRow("no stored time") << "take1.wav" << qint64(0) << 100.0 << false << true;
        QTest::newRow("other size") << "take1.wav" << qint64(1) << 0.0 << true << false;
        QTest::newRow("other name") << "take2.wav" << qint64(0) << 0.0 << true << false;
        // The comparison is case-sensitive, even if the file system isn't.
        QTest::newRow("name differs in case") << "Take1.wav" << qint64(0) << 0.0 << true << false;
    }

    void matchesRecording()
    {
        QFETCH(QString, sourceName);
        QFETCH(qint64, sizeDelta);
        QFETCH(double, modifiedDelta);
        QFETCH(bool, withModified);
        QFETCH(bool, matches);
        QTemporaryDir dir;
        const QString path = dir.filePath("take1.wav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1234, 'a'));
        file.close();
        // A quarter second and the row offsets have exact binary forms, so adding them rounds
        // nothing and the 2.0 s row means exactly two seconds.
        const double fileTime = 1700000000.25;
        // Set after closing, because writing to the file would move its time again.
        QVERIFY(setFileModified(path, fileTime));

        TranscriptDocument document = fullDocument();
        document.sourceFilename = sourceName;
        document.sourceSize = 1234 + sizeDelta;
        document.sourceModified = withModified ? std::optional<double>(fileTime + modifiedDelta) : std::nullopt;
        QCOMPARE(document.transcriptMatchesRecording(QUrl::fromLocalFile(path)), matches);
    }

    void noMatchWithoutAFileOrSource()
    {
        QTemporaryDir dir;
        TranscriptDocument document = fullDocument();
        // Nothing has been written to the folder yet, so the path names no file.
        QVERIFY(!document.transcriptMatchesRecording(QUrl::fromLocalFile(dir.filePath("take1.wav"))));
        QVERIFY(!document.transcriptMatchesRecording(QUrl::fromLocalFile(dir.path()))); // a folder has no size

        const QString path = dir.filePath("take1.wav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        file.close();
        document.sourceSize = 3;
        // The new file carries the current time, which the sample document's stored time would not
        // match.
        document.sourceModified.reset();
        // A match first: it shows that each refusal below comes from the one field taken away.
        QVERIFY(document.transcriptMatchesRecording(QUrl::fromLocalFile(path)));
        document.sourceSize.reset();
        QVERIFY(!document.transcriptMatchesRecording(QUrl::fromLocalFile(path)));
        // The size is put back so that only the name is missing in the last check.
        document.sourceSize = 3;
        document.sourceFilename.reset();
        QVERIFY(!document.transcriptMatchesRecording(QUrl::fromLocalFile(path)));
    }

    void attributesAreReadFreshEachTime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("a.wav");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc");
        // QFile buffers writes, so without the flush the file on disk could still be empty when
        // its size is read.
        file.flush();
        QCOMPARE(readRecordingAttributes(path)->size, std::optional<qint64>(3));
        file.write("de");
        file.close();
        // The same path is asked again after growing from 3 to 5 bytes; an answer remembered from
        // the first read would fail.
        QCOMPARE(readRecordingAttributes(path)->size, std::optional<qint64>(5));
        QVERIFY(setFileModified(path, 1700000000.123456789));
        const double modified = *readRecordingAttributes(path)->modified;
        // Near 1.7 billion, neighbouring doubles lie about 0.00000024 apart, so nanoseconds cannot
        // be kept and a microsecond is the tolerance.
        QVERIFY(std::fabs(modified - 1700000000.123456789) < 1e-6);
        QCOMPARE(*readRecordingAttributes(path)->modified, modified); // exactly the same on every read
        QString error;
        QVERIFY(!readRecordingAttributes(dir.filePath("none"), &error));
        // The message is the path followed by the system's own text for a missing file, so this
        // expects English system messages.
        QCOMPARE(error, dir.filePath("none") + QStringLiteral(": No such file or directory"));
    }
};

QTEST_GUILESS_MAIN(TranscriptDocumentTest)
#include "TranscriptDocumentTest.moc"
