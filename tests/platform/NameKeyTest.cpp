/*
 * Checks how file names are compared, accepted, ordered, searched and decoded from raw bytes.
 * Where a slot has a partner ending in _data, Qt Test runs that first to fill a table and then
 * calls the slot once per row, fetching the values by column name. The decoding test also goes the
 * other way, from the escaped name back to the bytes, so the two directions must change together.
 */
#include "platform/NameKey.h"
#include "platform/NaturalSort.h"

#include <QtTest>

class NameKeyTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nameKeyFoldsCaseAndComposition_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << QStringLiteral("Take.WAV") << QStringLiteral("take.wav") << true;
        // The left name spells the accented letter as e plus a combining accent, the right one as
        // a single code point. They differ as strings and match only once composition is evened
        // out.
        QTest::newRow("nfd vs nfc") << QStringLiteral("Cafe\u0301.wav") << QStringLiteral("Caf\u00e9.wav") << true;
        QTest::newRow("nfd upper vs nfc lower")
            << QStringLiteral("E\u0301TE.mp3") << QStringLiteral("\u00e9te.mp3") << true;
        QTest::newRow("different") << QStringLiteral("a.wav") << QStringLiteral("b.wav") << false;
    }
    void nameKeyFoldsCaseAndComposition()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(nameKey(a) == nameKey(b), same);
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("ordinary") << QStringLiteral("Take 1.wav") << true;
        // A leading dot alone is no reason to refuse a name; only the exact names "." and ".." are
        // refused below.
        QTest::newRow("dot-leading") << QStringLiteral(".hidden.wav") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dotdot") << QStringLiteral("..") << false;
        QTest::newRow("traversal") << QStringLiteral("../../x.wav") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        // C path calls stop at a NUL, so this name would reach the file system as just "a".
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.wav")) << false;
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainFileName(name), plain);
    }

    void naturalSortIsNumericCaseInsensitiveAndStable()
    {
        QStringList names{QStringLiteral("b.wav"), QStringLiteral("Take 10.wav"), QStringLiteral("A.mp3"),
                          QStringLiteral("Take 2.wav"), QStringLiteral("a.mp3")};
        naturalSortStable(names);
        // 2 sorts before 10 by value, though character by character "10" would come first. A.mp3
        // and a.mp3 tie when case is ignored and keep their input order.
        QCOMPARE(names, (QStringList{QStringLiteral("A.mp3"), QStringLiteral("a.mp3"), QStringLiteral("b.wav"),
                                     QStringLiteral("Take 2.wav"), QStringLiteral("Take 10.wav")}));
    }

    void searchIgnoresCaseAndDiacritics()
    {
        QVERIFY(localizedStandardContains(QStringLiteral("\u00cdntro"), QStringLiteral("intro")));
        QVERIFY(localizedStandardContains(QStringLiteral("INTRO"), QStringLiteral("intro")));
        // "Drum" is followed by a space, so the final s of the search text finds no match.
        QVERIFY(!localizedStandardContains(QStringLiteral("Drum Intro"), QStringLiteral("drums")));
    }

    void fileNamesFromBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undecodable");
        QTest::newRow("ascii") << QByteArray("Take 1.wav") << QStringLiteral("Take 1.wav") << false;
        QTest::newRow("utf-8") << QByteArray("Caf\xc3\xa9.wav") << QStringLiteral("Caf\u00e9.wav") << false;
        QTest::newRow("escape-like text stays text")
            << QByteArray("a\\xE9.wav") << QStringLiteral("a\\xE9.wav") << false;
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9.wav") << QStringLiteral("caf\\xE9.wav") << true;
        // Once a name has a bad byte, its real backslashes are escaped too, as \x5C. Otherwise the
        // way back could not tell them from the escapes that were added.
        QTest::newRow("backslash beside a bad byte")
            << QByteArray("a\\b\xff.wav") << QStringLiteral("a\\x5Cb\\xFF.wav") << true;
        // 0xC3 opens a two-byte sequence but a dot follows. Only the 0xC3 is escaped and the dot
        // survives.
        QTest::newRow("cut sequence") << QByteArray("x\xc3.wav") << QStringLiteral("x\\xC3.wav") << true;
        // These two bytes are an overlong form of the slash; decoding them would put a path
        // separator into a name.
        QTest::newRow("overlong slash") << QByteArray("x\xc0\xaf") << QStringLiteral("x\\xC0\\xAF") << true;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xED\\xA0\\x80") << true;
        // Escaping goes byte by byte: the valid pair becomes a letter and only the stray byte is
        // escaped.
        QTest::newRow("valid beside bad") << QByteArray("\xc3\xa9\xe9") << QStringLiteral("\u00e9\\xE9") << true;
    }
    void fileNamesFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(bool, undecodable);
        // Starts as the opposite of the expected value, so the call has to set the flag in both
        // cases.
        bool escaped = !undecodable;
        QCOMPARE(fileNameFromBytes(bytes, &escaped), name);
        QCOMPARE(escaped, undecodable);
        // The escaped form leads back to the bytes (a valid name holding escape-like text is looked up as
        // written first, so what it would lead to does not matter).
        if (undecodable || !name.contains(QLatin1Char('\\')))
            QCOMPARE(undecodableNameBytes(name), undecodable ? std::optional<QByteArray>(bytes) : std::nullopt);
    }
};

QTEST_GUILESS_MAIN(NameKeyTest)
#include "NameKeyTest.moc"
