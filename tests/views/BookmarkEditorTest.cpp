/*
 * Tests the bookmark sheet from typed text to stored bookmark: how a time is parsed, what the
 * fields show on opening, when Save is enabled and what a save writes. The tests that open a sheet
 * build a Rig, take an edit from its clip, change the fields found by object name, then save by
 * call, click or Return and compare the clip's bookmark list with the one expected. Undo steps are
 * gathered in groups, so settleUndoGroup() has to run before the undo stack is read; without it a
 * check could look at a group that is still open.
 */
#include "views/BookmarkEditor.h"
#include "library/EditTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class BookmarkEditorTest : public QObject
{
    Q_OBJECT

private:
    // One clip of 120 s holding the bookmarks "Intro" at 0 s (with a key this version does not know)
    // and "Chorus" at 83.25 s.
    struct Rig {
        EditLibrary library;
        QUuid clip;
        ZezUrurozer intro{QUuid::createUuid(), QStringLiteral("Intro"), 0, {}};
        ZezUrurozer chorus{QUuid::createUuid(), QStringLiteral("Chorus"), 83.25, {}};

        // The unknown key goes into intro before the list is copied into the record, so the stored
        // and the expected bookmark both carry it. Passing std::nullopt leaves no undo step, which
        // the later canUndo() checks count on. The 120 s become the upper limit for the time
        // field.
        Rig()
        {
            intro.unknownKeys.insert(QStringLiteral("colour"), JsonValue::fromString(QStringLiteral("teal")));
            library.install({{QString(), {QStringLiteral("a.wav")}}});
            clip = library.clipID({}, 0);
            library.store.updateClip(clip, std::nullopt, [this](ClipRecord &r) {
                r.bookmarks = {intro, chorus};
                r.lastKnownDuration = 120;
            });
        }
        BookmarkEdit edit(const ZezUrurozer &bookmark) const
        {
            return BookmarkEdit::forClip(*library.store.clip(clip), bookmark);
        }
        QList<ZezUrurozer> bookmarks() const { return library.record(clip).bookmarks; }
    };

    static QLineEdit *field(BookmarkEditor &editor, const char *identifier)
    {
        return editor.findChild<QLineEdit *>(QLatin1String(identifier));
    }
    static QPushButton *saveButton(BookmarkEditor &editor)
    {
        return editor.findChild<QPushButton *>(QStringLiteral("save-bookmark"));
    }
    // isVisibleTo() asks whether the label would show if the editor were shown, so this also works
    // before the window is opened; isVisible() would be false there in either case.
    static bool messageShown(BookmarkEditor &editor)
    {
        return editor.findChild<QLabel *>(QStringLiteral("bookmark-time-invalid"))->isVisibleTo(&editor);
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init() { resetPrivateState(); }

    // Parts count from the right as seconds, minutes and hours: "1:02:03" is 3600 + 120 + 3 =
    // 3723. A duration of 0 sets no limit. A refused text gives an empty optional, which differs
    // from the valid 0 of "0.000".
    void parseTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("duration");
        QTest::addColumn<std::optional<double>>("seconds");
        using S = std::optional<double>;
        QTest::newRow("seconds") << "90" << 0.0 << S(90);
        QTest::newRow("minutes and seconds") << "1:30" << 0.0 << S(90);
        QTest::newRow("hours") << "1:02:03" << 0.0 << S(3723);
        QTest::newRow("fraction") << "1:30.5" << 0.0 << S(90.5);
        // A part is not held to 59: 1 * 60 + 75 = 135.
        QTest::newRow("part above 59") << "1:75" << 0.0 << S(135);
        QTest::newRow("zero") << "0.000" << 0.0 << S(0);
        QTest::newRow("exponent") << "1e2" << 0.0 << S(100);
        QTest::newRow("leading plus") << "+5" << 0.0 << S(5);
        QTest::newRow("empty") << "" << 0.0 << S();
        QTest::newRow("empty middle part") << "1::30" << 0.0 << S();
        QTest::newRow("trailing colon") << "1:" << 0.0 << S();
        QTest::newRow("four parts") << "1:2:3:4" << 0.0 << S();
        QTest::newRow("negative") << "-5" << 0.0 << S();
        QTest::newRow("negative part") << "1:-5" << 0.0 << S();
        QTest::newRow("infinite") << "inf" << 0.0 << S();
        QTest::newRow("not a number") << "nan" << 0.0 << S();
        QTest::newRow("surrounding spaces") << " 5" << 0.0 << S();
        QTest::newRow("words") << "soon" << 0.0 << S();
        QTest::newRow("comma decimal") << "1,5" << 0.0 << S();
        // The end of the clip itself is allowed: 120 is not above 120, while the next row's
        // 120.001 is.
        QTest::newRow("exactly the length") << "2:00" << 120.0 << S(120);
        QTest::newRow("beyond the length") << "2:00.001" << 120.0 << S();
        QTest::newRow("no length, no limit") << "99:00:00" << 0.0 << S(356400);
    }
    void parseTime()
    {
        QFETCH(QString, text);
        QFETCH(double, duration);
        QFETCH(std::optional<double>, seconds);
        QCOMPARE(BookmarkEditor::parseTime(text, duration), seconds);
    }

    void opensOnTheBookmarkWithTheNameFocused()
    {
        Rig rig;
        BookmarkEditor editor(rig.edit(rig.chorus), rig.library.store);
        QCOMPARE(editor.edit().duration, 120.0);
        // The time is written as plain seconds with three decimals, a form parseTime() reads back,
        // so 83.25 becomes "83.250" and saving without a change gives the same value.
        QCOMPARE(field(editor, "bookmark-name")->text(), QStringLiteral("Chorus"));
        QCOMPARE(field(editor, "bookmark-time")->text(), QStringLiteral("83.250"));
        QVERIFY(!messageShown(editor));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTRY_COMPARE(QApplication::focusWidget(), field(editor, "bookmark-name"));

        BookmarkEditor atZero(rig.edit(rig.intro), rig.library.store);
        QCOMPARE(field(atZero, "bookmark-time")->text(), QStringLiteral("0.000"));
    }

    void saveIsEnabledOnlyForAValidTimeAndAName()
    {
        Rig rig;
        BookmarkEditor editor(rig.edit(rig.chorus), rig.library.store);
        QLineEdit *name = field(editor, "bookmark-name");
        QLineEdit *time = field(editor, "bookmark-time");
        QVERIFY(saveButton(editor)->isEnabled());
        time->setText(QStringLiteral("2:00.001"));
        QVERIFY(!saveButton(editor)->isEnabled());
        QVERIFY(messageShown(editor));
        QCOMPARE(editor.findChild<QLabel *>(QStringLiteral("bookmark-time-invalid"))->text(),
                 QStringLiteral("Enter a time within this clip."));
        time->setText(QStringLiteral("2:00"));
        QVERIFY(saveButton(editor)->isEnabled());
        QVERIFY(!messageShown(editor));
        name->setText(QStringLiteral(" \t "));
        QVERIFY(!saveButton(editor)->isEnabled());
        QVERIFY(!messageShown(editor)); // the message speaks of the time only

        // Save with an invalid time does nothing and keeps the sheet open.
        name->setText(QStringLiteral("Outro"));
        time->setText(QStringLiteral("soon"));
        editor.show();
        // Called directly, since a disabled button takes no click: the method has to refuse the
        // time itself. The name is valid here, so the time is what stops it.
        editor.saveBookmarkEdit();
        QVERIFY(editor.isVisible());
        QCOMPARE(rig.bookmarks(), (QList<ZezUrurozer>{rig.intro, rig.chorus}));
    }

    // Save writes name and time in one undo step and keeps the bookmark's id, place and unknown keys,
    // and whatever else changed in the clip while the sheet was open.
    void saveStoresOneUndoableEdit()
    {
        Rig rig;
        BookmarkEditor editor(rig.edit(rig.intro), rig.library.store);
        editor.show();
        field(editor, "bookmark-name")->setText(QStringLiteral("  Opening words \n"));
        field(editor, "bookmark-time")->setText(QStringLiteral("0:12.5"));
        // Added after the sheet took its edit. Writing back a list remembered from opening would
        // lose this bookmark and the notes, so the save has to change the one bookmark in the
        // clip's current list.
        const ZezUrurozer bridge{QUuid::createUuid(), QStringLiteral("Bridge"), 99, {}};
        rig.library.store.updateClip(rig.clip, std::nullopt, [&](ClipRecord &r) {
            r.bookmarks.append(bridge);
            r.notes = QStringLiteral("written meanwhile");
        });
        EditLibrary::settleUndoGroup();

        QTest::mouseClick(saveButton(editor), Qt::LeftButton);
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QVERIFY(!editor.isVisible());
        ZezUrurozer edited = rig.intro;
        edited.name = QStringLiteral("Opening words");
        edited.seconds = 12.5;
        QCOMPARE(rig.bookmarks(), (QList<ZezUrurozer>{edited, rig.chorus, bridge}));
        QCOMPARE(rig.library.record(rig.clip).notes, QStringLiteral("written meanwhile"));

        EditLibrary::settleUndoGroup();
        QCOMPARE(rig.library.undo.undoActionName(), QStringLiteral("Edit Bookmark"));
        rig.library.undo.undo();
        QCOMPARE(rig.bookmarks(), (QList<ZezUrurozer>{rig.intro, rig.chorus, bridge}));
        // One undo has emptied the stack: name and time were one step, and the setup and the
        // change made meanwhile had left none.
        QVERIFY(!rig.library.undo.canUndo());
        rig.library.undo.redo();
        QCOMPARE(rig.bookmarks(), (QList<ZezUrurozer>{edited, rig.chorus, bridge}));
    }

    void savingUnchangedOrVanishedBookmarksWritesNothing()
    {
        Rig rig;
        BookmarkEditor unchanged(rig.edit(rig.chorus), rig.library.store);
        unchanged.show();
        // The text "83.250" parses to the stored 83.25 and the name is the same, so the sheet
        // closes as accepted without an undo step.
        unchanged.saveBookmarkEdit();
        QCOMPARE(unchanged.result(), int(QDialog::Accepted));
        EditLibrary::settleUndoGroup();
        QVERIFY(!rig.library.undo.canUndo());

        BookmarkEditor vanished(rig.edit(rig.chorus), rig.library.store);
        vanished.show();
        // Removes the chorus while its sheet is open. The name is changed next, so the missing
        // write cannot be put down to an unchanged edit.
        rig.library.store.updateClipBookmarks(rig.clip, std::nullopt, {rig.intro});
        field(vanished, "bookmark-name")->setText(QStringLiteral("Refrain"));
        vanished.saveBookmarkEdit();
        QVERIFY(!vanished.isVisible());
        QCOMPARE(rig.bookmarks(), QList<ZezUrurozer>{rig.intro}); // not re-created
        EditLibrary::settleUndoGroup();
        QVERIFY(!rig.library.undo.canUndo());
    }

    void returnSavesAndEscapeCancels()
    {
        Rig rig;
        BookmarkEditor cancelled(rig.edit(rig.chorus), rig.library.store);
        cancelled.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cancelled));
        field(cancelled, "bookmark-name")->setText(QStringLiteral("Refrain"));
        QTest::keyClick(field(cancelled, "bookmark-name"), Qt::Key_Escape);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QVERIFY(!cancelled.isVisible());
        QCOMPARE(rig.bookmarks(), (QList<ZezUrurozer>{rig.intro, rig.chorus}));

        BookmarkEditor saved(rig.edit(rig.chorus), rig.library.store);
        saved.show();
        QVERIFY(QTest::qWaitForWindowExposed(&saved));
        field(saved, "bookmark-time")->setText(QStringLiteral("nope"));
        QTest::keyClick(field(saved, "bookmark-time"), Qt::Key_Return); // Save is disabled: nothing
        QVERIFY(saved.isVisible());
        field(saved, "bookmark-time")->setText(QStringLiteral("1:00"));
        QTest::keyClick(field(saved, "bookmark-time"), Qt::Key_Return);
        QVERIFY(!saved.isVisible());
        QCOMPARE(rig.bookmarks().at(1).seconds, 60.0);
    }
};

// QTEST_MAIN makes the QApplication that widgets need. The .moc include has to stay after the
// class, because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(BookmarkEditorTest)
#include "BookmarkEditorTest.moc"
