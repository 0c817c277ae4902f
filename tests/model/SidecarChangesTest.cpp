/*
 * Tests a three-way merge of playlists: sidecarChanges works out what we changed between two
 * states, and applySidecarChanges puts those changes onto what the disk holds by now. Playlists
 * are written as short strings; playlist() parses them and text() prints the result back, so most
 * checks compare plain text. Changes also go through their journal form and back, and must then
 * give the same result. Where a set of seen ids is passed, it tells entries we already knew on
 * disk from those that appeared there since.
 */
#include "model/SidecarChanges.h"

#include "model/SidecarCodec.h"

#include <QtTest>

// A playlist is written in a short form here: entries separated by ";", each "<letter> <file name>"
// followed by any of "title=…", "notes=…", "volume=…". The letter stands for the entry's id; an entry
// whose id is none of the letters' (made by the merge itself) reads "?".
namespace
{

// Puts the letter's character code in hex into the last two digits: "A" is 0x41, so its id ends in
// 41. The same letter gives the same id in each playlist, which is what lets rows follow an entry
// across versions.
QUuid letterID(QChar letter)
{
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-0000000000%1}")
                     .arg(QString::number(letter.unicode(), 16).rightJustified(2, QLatin1Char('0'))));
}

// Reverses letterID by trying A to Z, so entries in rows need upper-case letters to be readable in
// the output.
QString letterOf(const QUuid &id)
{
    for (QChar c = QLatin1Char('A'); c <= QLatin1Char('Z'); c = QChar(c.unicode() + 1)) {
        if (letterID(c) == id)
            return QString(c);
    }
    return QStringLiteral("?");
}

// Each entry needs at least a letter and a file name, since both are read without a check. Spaces
// and semicolons separate parts, so no value may contain them, and a field with an unknown key is
// skipped.
SidecarFile playlist(const QString &text)
{
    SidecarFile sidecar;
    for (const QString &entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ClipRecord record = ClipRecord::newRecord(parts.at(1));
        // Replaces the new record's own id, so that the same letter means the same entry in
        // before, ours and theirs.
        record.id = letterID(parts.at(0).at(0));
        for (const QString &field : parts.mid(2)) {
            const QString key = field.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first "=", so a value may contain further ones.
            const QString value = field.section(QLatin1Char('='), 1);
            if (key == QLatin1String("title"))
                record.title = value;
            else if (key == QLatin1String("notes"))
                record.notes = value;
            else if (key == QLatin1String("volume"))
                record.volume = value.toDouble();
        }
        sidecar.items.append(record);
    }
    // Called once all entries are in, so it covers the final list.
    sidecar.renumberItemSlots();
    return sidecar;
}

// Prints only what differs from the defaults, and the fields in fixed order: title, notes, volume.
// Expected texts must keep to that order whatever order the input used. Other fields of a record
// do not show here, so a row cannot detect a change to them.
QString text(const SidecarFile &sidecar)
{
    QStringList entries;
    for (const ClipRecord &record : sidecar.items) {
        QString entry = letterOf(record.id) + QLatin1Char(' ') + record.filename;
        // The title is optional, so one that is set but empty would still print as "title=".
        if (record.title)
            entry += QStringLiteral(" title=") + *record.title;
        if (!record.notes.isEmpty())
            entry += QStringLiteral(" notes=") + record.notes;
        // A volume of 1 counts as the default and is left out.
        if (record.volume != 1.0)
            entry += QStringLiteral(" volume=") + QString::number(record.volume);
        entries.append(entry);
    }
    return entries.join(QStringLiteral("; "));
}

// An empty string gives an empty set, meaning that nothing on disk is known to have been seen.
QSet<QUuid> letterSet(const QString &letters)
{
    QSet<QUuid> ids;
    for (const QChar c : letters)
        ids.insert(letterID(c));
    return ids;
}

} // namespace

class SidecarChangesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What we had, what we made of it, what the disk holds now (the other computer's work), and what the
    // write must leave on disk.
    void ourChangesGoOntoTheirs_data()
    {
        // Each letter in "seen" is the id of an entry we already knew to be on disk; the other
        // columns are playlists in the short form.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("expected");

        // The merge works field by field: taking either side's whole entry would lose a title or a
        // note.
        QTest::newRow("different fields of one entry both kept") << "A a.wav; B b.wav"
                                                                 << "A a.wav title=Ours; B b.wav"
                                                                 << "A a.wav notes=Theirs; B b.wav"
                                                                 << "AB"
                                                                 << "A a.wav title=Ours notes=Theirs; B b.wav";
        QTest::newRow("the same field: ours wins") << "A a.wav title=Old"
                                                   << "A a.wav title=Ours"
                                                   << "A a.wav title=Theirs"
                                                   << "A"
                                                   << "A a.wav title=Ours";
        // Our title is Old both before and after, so it is no change and theirs stands. Only the
        // volume, 0.5 to 0.25, is carried over.
        QTest::newRow("a field we did not touch keeps their value") << "A a.wav title=Old volume=0.5"
                                                                    << "A a.wav title=Old volume=0.25"
                                                                    << "A a.wav title=Theirs volume=0.5"
                                                                    << "A"
                                                                    << "A a.wav title=Theirs volume=0.25";
        // B was seen and is now gone from the disk, so our edit must not bring it back.
        QTest::newRow("they forgot an entry we only edited: it stays forgotten") << "A a.wav; B b.wav"
                                                                                 << "A a.wav; B b.wav title=Ours"
                                                                                 << "A a.wav"
                                                                                 << "AB"
                                                                                 << "A a.wav";
        // The opposite case: our removal wins even over their newer edit of the entry.
        QTest::newRow("we forgot an entry they edited: it goes") << "A a.wav; B b.wav"
                                                                 << "A a.wav"
                                                                 << "A a.wav; B b.wav notes=Theirs"
                                                                 << "AB"
                                                                 << "A a.wav";
        // D holds the second place on disk and stays there. Our order C, A, B fills the places
        // that A, B and C had, which gives C, D, A, B.
        QTest::newRow("their new entry keeps its place when we reorder") << "A a.wav; B b.wav; C c.wav"
                                                                         << "C c.wav; A a.wav; B b.wav"
                                                                         << "A a.wav; D d.wav; B b.wav; C c.wav"
                                                                         << "ABC"
                                                                         << "C c.wav; D d.wav; A a.wav; B b.wav";
        QTest::newRow("a repeat comes in after its source, their entries stay")
            << "A a.wav; B b.wav"
            << "A a.wav; R a.wav; B b.wav"
            << "A a.wav notes=Theirs; B b.wav; D d.wav"
            << "AB"
            << "A a.wav notes=Theirs; R a.wav; B b.wav; D d.wav";
        // R names the same file as A, and with nothing marked as seen, A could be mistaken for an
        // entry made by their scan. It must survive with its notes, and R goes in beside it.
        QTest::newRow("a repeat never takes the place of its source, also without what was seen")
            << "A a.wav; B b.wav"
            << "A a.wav; R a.wav; B b.wav"
            << "A a.wav notes=Theirs; B b.wav"
            << ""
            << "A a.wav notes=Theirs; R a.wav; B b.wav";
        // S is for the same file and not among the seen ids, so it counts as made by their scan: N
        // takes its place, and the file is not listed twice.
        QTest::newRow("our new entry replaces the one their scan made for the same file")
            << "A a.wav"
            << "A a.wav; N new.wav title=Ours"
            << "A a.wav; S new.wav"
            << "A"
            << "A a.wav; N new.wav title=Ours";
        // The same file names as above, but S was seen, so it is a known entry and N is added
        // after it.
        QTest::newRow("our new entry never replaces an entry we have seen") << "A a.wav; S new.wav"
                                                                            << "A a.wav; S new.wav; N new.wav"
                                                                            << "A a.wav; S new.wav"
                                                                            << "AS"
                                                                            << "A a.wav; S new.wav; N new.wav";
        QTest::newRow("both forgot the same entry") << "A a.wav; B b.wav"
                                                    << "A a.wav"
                                                    << "A a.wav"
                                                    << "AB"
                                                    << "A a.wav";
        // With no change of ours, their order stands too: the merge must not put A back before B.
        QTest::newRow("nothing changed here: the disk stays as it is") << "A a.wav; B b.wav"
                                                                       << "A a.wav; B b.wav"
                                                                       << "B b.wav notes=Theirs; A a.wav; C c.wav"
                                                                       << "AB"
                                                                       << "B b.wav notes=Theirs; A a.wav; C c.wav";
    }

    void ourChangesGoOntoTheirs()
    {
        QFETCH(QString, before);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QString, seen);
        QFETCH(QString, expected);
        // The difference is taken before theirs comes in, so the changes hold only our own work.
        const SidecarChanges changes = sidecarChanges(playlist(before), playlist(ours));
        QCOMPARE(text(applySidecarChanges(changes, playlist(theirs), letterSet(seen))), expected);
        // The same changes kept in the journal and read back in a later run do the same.
        const auto journalled = decodeSidecarChanges(encodeSidecarChanges(changes));
        // A failed QVERIFY returns from the test, so the optional is not dereferenced when it is
        // empty.
        QVERIFY(journalled);
        QCOMPARE(*journalled, changes);
        QCOMPARE(text(applySidecarChanges(*journalled, playlist(theirs), letterSet(seen))), expected);
    }

    // Edits made one after another, folded into one set of changes, leave what the last edit left.
    void laterChangesWin_data()
    {
        // The first step is the starting state; each later one is the playlist after one more
        // edit.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("expected");

        QTest::newRow("two titles, the later wins")
            << QStringList{"A a.wav", "A a.wav title=One", "A a.wav title=Two"} << "A a.wav notes=Theirs"
            << "A a.wav title=Two notes=Theirs";
        // The removal has to replace the earlier title edit, otherwise an edit would remain for an
        // entry that is gone.
        QTest::newRow("an edit, then the entry forgotten")
            << QStringList{"A a.wav; B b.wav", "A a.wav title=One; B b.wav", "B b.wav"} << "A a.wav; B b.wav"
            << "B b.wav";
        QTest::newRow("a repeat made, then edited")
            << QStringList{"A a.wav", "A a.wav; R a.wav", "A a.wav; R a.wav title=Again"} << "A a.wav"
            << "A a.wav; R a.wav title=Again";
        // An entry added and dropped again must leave no trace: R does not appear, and A keeps
        // their notes.
        QTest::newRow("a repeat made, then forgotten again")
            << QStringList{"A a.wav", "A a.wav; R a.wav", "A a.wav"} << "A a.wav notes=Theirs"
            << "A a.wav notes=Theirs";
        // The return of B has to cancel the recorded removal, and its new title must still reach
        // the disk's B.
        QTest::newRow("a forget undone: the entry and its edit come back")
            << QStringList{"A a.wav; B b.wav", "A a.wav", "A a.wav; B b.wav title=Back"} << "A a.wav; B b.wav"
            << "A a.wav; B b.wav title=Back";
    }

    void laterChangesWin()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, theirs);
        QFETCH(QString, expected);
        SidecarChanges changes;
        // Starts at 1 because each step is compared with the one before: three steps give two sets
        // of changes, absorbed oldest first.
        for (qsizetype i = 1; i < steps.size(); ++i)
            changes.absorb(sidecarChanges(playlist(steps.at(i - 1)), playlist(steps.at(i))));
        QCOMPARE(text(applySidecarChanges(changes, playlist(theirs), letterSet(QStringLiteral("ABR")))), expected);
    }

    // Entries a scan made for a playlist it could not read carry ids of its own making: an edit of
    // one goes to the disk's entry for the same file, in this run or from the journal of an earlier one.
    void provisionalEntryFindsTheDiskEntryOfItsFile()
    {
        // Only N is edited. M stays as it was, so the disk's entry for b.wav must come out
        // untouched.
        SidecarChanges changes = sidecarChanges(playlist(QStringLiteral("N a.wav; M b.wav")),
                                                playlist(QStringLiteral("N a.wav title=Ours; M b.wav")));
        // Set by hand, since the comparison sees just two playlists and cannot tell which ids are
        // provisional.
        changes.provisional = letterSet(QStringLiteral("NM"));
        const SidecarFile theirs = playlist(QStringLiteral("A a.wav notes=Theirs; B b.wav"));
        const QString expected = QStringLiteral("A a.wav title=Ours notes=Theirs; B b.wav");
        // N is unknown on disk, so its file name leads to A. The result keeps A's id and notes and
        // gains our title.
        QCOMPARE(text(applySidecarChanges(changes, theirs)), expected);
        const auto journalled = decodeSidecarChanges(encodeSidecarChanges(changes));
        QVERIFY(journalled);
        // Works only if the journal form keeps the provisional ids as well. Without them N could
        // not be traced to A.
        QCOMPARE(text(applySidecarChanges(*journalled, theirs)), expected);
        // An id the disk does know is that entry.
        QCOMPARE(text(applySidecarChanges(changes, playlist(QStringLiteral("N a.wav; B b.wav")))),
                 QStringLiteral("N a.wav title=Ours; B b.wav"));
    }

    void topLevelKeysAndIgnoredNames()
    {
        // All three states start as copies of one playlist, so the entry is the same throughout
        // and only the top level differs.
        SidecarFile before = playlist(QStringLiteral("A a.wav"));
        SidecarFile ours = before;
        ours.displayName = QStringLiteral("Ours");
        ours.ignoredFilenames = {QStringLiteral("skip.wav")};
        SidecarFile theirs = before;
        theirs.ignoredFilenames = {QStringLiteral("Theirs.wav")};
        // A key this program does not know: merging must keep it and not drop it when the playlist
        // is put together.
        theirs.unknownTopLevel.insert(QStringLiteral("theirKey"), JsonValue::fromString(QStringLiteral("kept")));

        const SidecarFile merged = applySidecarChanges(sidecarChanges(before, ours), theirs);
        QCOMPARE(merged.displayName, std::optional<QString>(QStringLiteral("Ours")));
        // Ignored names are merged one by one: theirs stay in front and ours is appended, although
        // our list never held Theirs.wav.
        QCOMPARE(merged.ignoredFilenames, (QStringList{QStringLiteral("Theirs.wav"), QStringLiteral("skip.wav")}));
        QCOMPARE(merged.unknownTopLevel.value(QStringLiteral("theirKey")),
                 JsonValue::fromString(QStringLiteral("kept")));

        // A name we stop ignoring goes, whatever its case on disk.
        SidecarFile unignored = merged;
        // Compared with the merged state this drops skip.wav, while the disk copy below spells it
        // SKIP.WAV.
        unignored.ignoredFilenames = {QStringLiteral("Theirs.wav")};
        SidecarFile onDisk = merged;
        onDisk.ignoredFilenames = {QStringLiteral("SKIP.WAV"), QStringLiteral("Theirs.wav")};
        QCOMPARE(applySidecarChanges(sidecarChanges(merged, unignored), onDisk).ignoredFilenames,
                 QStringList{QStringLiteral("Theirs.wav")});
    }

    // Each row leaves out one required part: the items, the top level, or the id that ties an item
    // to its entry.
    void journalFormRejectsWhatIsNotChanges_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no items") << QByteArray(R"({"topLevel":{}})");
        QTest::newRow("no top level") << QByteArray(R"({"items":[]})");
        QTest::newRow("an item without an id") << QByteArray(R"({"topLevel":{},"items":[{"record":{}}]})");
    }

    void journalFormRejectsWhatIsNotChanges()
    {
        QFETCH(QByteArray, json);
        // Malformed text would parse to an empty object, which lacks the required parts as well,
        // so a row tests its own gap only while its JSON is well formed.
        QVERIFY(!decodeSidecarChanges(QJsonDocument::fromJson(json).object()));
    }
};

// Needs no display, since it starts only a QCoreApplication.
QTEST_GUILESS_MAIN(SidecarChangesTest)

#include "SidecarChangesTest.moc"
