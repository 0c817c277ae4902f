#include "platform/NameKey.h"
#include "platform/NaturalSort.h"

#include <QtTest>

class NameKeyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nameKeyFoldsCaseAndComposition_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << QStringLiteral("Take.WAV") << QStringLiteral("take.wav") << true;
        QTest::newRow("nfd vs nfc") << QStringLiteral("Cafe\u0301.wav") << QStringLiteral("Caf\u00e9.wav") << true;
        QTest::newRow("nfd upper vs nfc lower") << QStringLiteral("E\u0301TE.mp3") << QStringLiteral("\u00e9te.mp3")
                                               << true;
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
        QTest::newRow("dot-leading") << QStringLiteral(".hidden.wav") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dotdot") << QStringLiteral("..") << false;
        QTest::newRow("traversal") << QStringLiteral("../../x.wav") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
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
        QCOMPARE(names, (QStringList{QStringLiteral("A.mp3"), QStringLiteral("a.mp3"), QStringLiteral("b.wav"),
                                     QStringLiteral("Take 2.wav"), QStringLiteral("Take 10.wav")}));
    }

    void searchIgnoresCaseAndDiacritics()
    {
        QVERIFY(localizedStandardContains(QStringLiteral("\u00cdntro"), QStringLiteral("intro")));
        QVERIFY(localizedStandardContains(QStringLiteral("INTRO"), QStringLiteral("intro")));
        QVERIFY(!localizedStandardContains(QStringLiteral("Drum Intro"), QStringLiteral("drums")));
    }
};

QTEST_GUILESS_MAIN(NameKeyTest)
#include "NameKeyTest.moc"
