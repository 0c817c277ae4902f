/*
 * Pins down how UndoManager groups, names, undoes and redoes edits, using fake stores whose every
 * real change registers its own inverse. A typical test edits a store, lets the event loop run so
 * that the pass's group closes, then undoes or redoes and compares the store's value, the menu
 * titles and the signal counts. Each test builds its own manager, so no history passes from one to
 * the next. The manager is declared before the stores, because they keep a raw pointer to it and
 * their edits call it.
 */
#include "model/UndoManager.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{

// Stands in for a store: its edit registers the inverse edit as the undo step, so undoing
// re-registers (the redo) and redoing re-registers (the undo), as the library store does.
class FakeStore : public QObject
{
public:
    // The manager is borrowed, not owned, and has to outlive every edit made through this store.
    FakeStore(UndoManager *undo, const QString &label) : m_undo(undo), m_label(label) {}

    QString value;
    QStringList *log = nullptr; // shared record of the order in which handlers ran
    bool namesSteps = true;     // false: the edit registers without setting an action name

    // Undo and redo both come back through this method, which is how the inverse of an inverse
    // gets registered. From a null value, setValue("a") stores "a" and registers a call with null;
    // running that call stores null and registers a call with "a".
    void setValue(const QString &newValue, const QString &actionName)
    {
        // A null and an empty QString compare equal, so setting an empty text on a fresh store
        // also counts as no change.
        if (newValue == value)
            return; // an edit that changes nothing registers nothing
        // Taken before the assignment, since the step below has to carry the previous value.
        const QString old = value;
        value = newValue;
        // An entry reads label=value, so a step that restores the empty start value logs as
        // "second=" with nothing after the sign.
        if (log)
            *log << m_label + QLatin1Char('=') + newValue;
        // The step captures a raw this. Passing the store as the target as well is what lets the
        // manager drop the step once the store is destroyed.
        m_undo->registerUndo(this, [this, old, actionName] { setValue(old, actionName); });
        // Follows the registration, so that the group the name belongs to already exists.
        if (namesSteps)
            m_undo->setActionName(actionName);
    }

private:
    UndoManager *m_undo;
    QString m_label;
};

// Lets the event loop run the calls queued so far (the next pass).
void nextPass()
{
    // Needs a QCoreApplication but no running exec loop; the main function generated at the end
    // supplies the application.
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots as test functions, so a helper placed among them would be run as
// a test too.
class UndoManagerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyManagerHasPlainTitlesAndNothingToDo()
    {
        UndoManager undo;
        QSignalSpy undone(&undo, &UndoManager::didUndoChange);
        QVERIFY(!undo.canUndo());
        QVERIFY(!undo.canRedo());
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
        QCOMPARE(undo.redoMenuItemTitle(), QStringLiteral("Redo"));
        // With no group on either stack both calls must fall through quietly, without a
        // didUndoChange.
        undo.undo();
        undo.redo();
        QCOMPARE(undone.count(), 0);
    }

    void registrationsOfOnePassFormOneGroupClosedOnTheNextPass()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);

        store.setValue(QStringLiteral("a"), QStringLiteral("Clip Name"));
        store.setValue(QStringLiteral("b"), QStringLiteral("Clip Name"));
        // The first registration opened the pass's group and the second joined it, hence 1 and not
        // 2. canUndo already counts this group although it is still open.
        QCOMPARE(undo.groupingLevel(), 1);
        QVERIFY(undo.canUndo());
        QCOMPARE(closed.count(), 0);

        nextPass();
        QCOMPARE(undo.groupingLevel(), 0);
        QCOMPARE(closed.count(), 1);

        // A single undo takes back both edits: the value goes from b to a and then to the null
        // start value.
        undo.undo();
        QCOMPARE(store.value, QString());
        QVERIFY(!undo.canUndo());
        QCOMPARE(closed.count(), 1); // the redo group built by undo is not announced as closed
    }

    void separatePassesMakeSeparateGroups()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        store.setValue(QStringLiteral("a"), QStringLiteral("First"));
        nextPass();
        store.setValue(QStringLiteral("b"), QStringLiteral("Second"));
        nextPass();

        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo Second"));
        // The pass between the two edits keeps them apart, so this goes back only from b to a and
        // leaves First as the next step.
        undo.undo();
        QCOMPARE(store.value, QStringLiteral("a"));
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo First"));
        undo.undo();
        QCOMPARE(store.value, QString());
    }

    void stepsOfAGroupRunInReverseRegistrationOrder()
    {
        UndoManager undo;
        QStringList log;
        FakeStore first(&undo, QStringLiteral("first"));
        FakeStore second(&undo, QStringLiteral("second"));
        first.log = &log;
        second.log = &log;
        first.setValue(QStringLiteral("1"), QStringLiteral("Both"));
        second.setValue(QStringLiteral("2"), QStringLiteral("Both"));
        nextPass();
        // Drops the entries of the original edits, so the log holds only what undo runs.
        log.clear();

        undo.undo();
        QCOMPARE(log, (QStringList{QStringLiteral("second="), QStringLiteral("first=")}));
        log.clear();
        // The redo group holds the inverse steps in the order they were registered during the
        // undo, so redo replays the original order.
        undo.redo();
        QCOMPARE(log, (QStringList{QStringLiteral("first=1"), QStringLiteral("second=2")}));
    }

    void explicitGroupSpansPassesAndClosesOnItsEnd()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);

        undo.beginUndoGrouping();
        store.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        nextPass();
        QCOMPARE(closed.count(), 0);
        // The end of the pass did not close the explicit group. The level of 1 also shows that no
        // separate pass group was opened around it.
        QCOMPARE(undo.groupingLevel(), 1);
        store.setValue(QStringLiteral("b"), QStringLiteral("Edit"));
        undo.endUndoGrouping();
        QCOMPARE(closed.count(), 1);
        nextPass();
        // The group was announced at its explicit end; a later pass must not announce it a second
        // time.
        QCOMPARE(closed.count(), 1);

        undo.undo();
        QCOMPARE(store.value, QString());
        QVERIFY(!undo.canUndo());
    }

    void nestedExplicitGroupsFoldIntoTheOuterOne()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);

        undo.beginUndoGrouping();
        store.setValue(QStringLiteral("a"), QStringLiteral("Outer"));
        undo.beginUndoGrouping();
        store.setValue(QStringLiteral("b"), QStringLiteral("Outer"));
        undo.endUndoGrouping();
        // Ending an inner group only returns to the outer one. The announcement waits until the
        // outermost group closes.
        QCOMPARE(closed.count(), 0);
        // Undo inside a nested group is refused rather than tearing the group apart.
        undo.beginUndoGrouping();
        // Has to come before the call that warns. Qt Test also fails the test if the expected
        // message never arrives, so this checks the warning as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nested undo group")));
        undo.undo();
        QCOMPARE(store.value, QStringLiteral("b"));
        // This end leaves the inner group in which undo was refused; the next one ends the outer
        // group begun at the top, and only that one is announced.
        undo.endUndoGrouping();
        undo.endUndoGrouping();
        QCOMPARE(closed.count(), 1);

        undo.undo();
        QCOMPARE(store.value, QString());
    }

    void explicitGroupInsideThePassGroupClosesWithIt()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);

        store.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        // Opens inside the pass's group that the edit above has started, so two levels are open
        // when the pass ends.
        undo.beginUndoGrouping();
        store.setValue(QStringLiteral("b"), QStringLiteral("Edit"));
        nextPass(); // the pass's group cannot close while the explicit one is open
        QCOMPARE(closed.count(), 0);
        undo.endUndoGrouping();
        // The count is read only after this pass, so the test leaves open whether the explicit end
        // or the pass itself closes the outer group.
        nextPass();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(undo.groupingLevel(), 0);

        undo.undo();
        QCOMPARE(store.value, QString());
    }

    void unbalancedEndIsHarmless()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without a matching begin")));
        undo.endUndoGrouping();
        // The level stays at 0 instead of dropping to -1, so the edit below starts its group from
        // a correct count.
        QCOMPARE(undo.groupingLevel(), 0);
        store.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        nextPass();
        undo.undo();
        QCOMPARE(store.value, QString());
    }

    void undoClosesTheOpenGroupFirst()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);
        QSignalSpy undone(&undo, &UndoManager::didUndoChange);

        store.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        store.setValue(QStringLiteral("b"), QStringLiteral("Edit"));
        undo.undo(); // same pass: the open group closes and is undone whole
        QCOMPARE(store.value, QString());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(undone.count(), 1);
        QCOMPARE(undo.groupingLevel(), 0);

        // The close scheduled for that group must not swallow a later one.
        store.setValue(QStringLiteral("c"), QStringLiteral("Later"));
        nextPass();
        // One close came from the undo above and one from the pass that ended Later, which makes
        // 2.
        QCOMPARE(closed.count(), 2);
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo Later"));
    }

    void redoComesFromTheStepsRegisteredWhileUndoing()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy undone(&undo, &UndoManager::didUndoChange);
        QSignalSpy redone(&undo, &UndoManager::didRedoChange);
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);

        store.setValue(QStringLiteral("new"), QStringLiteral("Clip Name"));
        nextPass();
        // Repeating the cycle also covers steps that were themselves registered by an undo or a
        // redo, not just the one from the original edit.
        for (int round = 0; round < 3; ++round) {
            undo.undo();
            QCOMPARE(store.value, QString());
            QVERIFY(!undo.canUndo());
            QVERIFY(undo.canRedo());
            QCOMPARE(undo.redoMenuItemTitle(), QStringLiteral("Redo Clip Name"));

            undo.redo();
            QCOMPARE(store.value, QStringLiteral("new"));
            QVERIFY(undo.canUndo());
            QVERIFY(!undo.canRedo());
            QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo Clip Name"));
        }
        QCOMPARE(undone.count(), 3);
        QCOMPARE(redone.count(), 3);
        // Only the group of the original edit is announced. The six groups built by three undos
        // and three redos are not, and the pass below checks that none of them left a close
        // queued.
        QCOMPARE(closed.count(), 1);
        nextPass();
        QCOMPARE(closed.count(), 1);
    }

    void newRegistrationClearsRedoButRedosOwnDoNot()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        for (const char *v : {"1", "2", "3"}) {
            store.setValue(QString::fromLatin1(v), QStringLiteral("Step %1").arg(QLatin1String(v)));
            nextPass();
        }
        // Three passes gave three groups. Two undos take the value from 3 to 2 to 1 and leave
        // steps 2 and 3 to redo, with step 2 on top.
        undo.undo();
        undo.undo();
        QCOMPARE(store.value, QStringLiteral("1"));

        undo.redo(); // registers the undo of step 2 while redoing: step 3 stays redoable
        QCOMPARE(store.value, QStringLiteral("2"));
        QVERIFY(undo.canRedo());
        QCOMPARE(undo.redoMenuItemTitle(), QStringLiteral("Redo Step 3"));
        undo.redo();
        QCOMPARE(store.value, QStringLiteral("3"));
        QVERIFY(!undo.canRedo());

        undo.undo();
        QVERIFY(undo.canRedo());
        // An edit made outside undo and redo drops the redo history at once, before any pass has
        // closed its group.
        store.setValue(QStringLiteral("other"), QStringLiteral("Other"));
        QVERIFY(!undo.canRedo());
        // Nothing is left to redo, so the value must stay as it is.
        undo.redo();
        QCOMPARE(store.value, QStringLiteral("other"));
    }

    void actionNamesTravelThroughUndoAndRedo()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        // Keeps the handlers from naming anything, so a name seen after undo or redo can only have
        // been carried over by the manager.
        store.namesSteps = false;

        // The name set after registering names the group; the inverse group keeps the name even
        // when the handler does not set one.
        store.setValue(QStringLiteral("a"), {});
        undo.setActionName(QStringLiteral("Reorder Clips"));
        // The name can be read while its group is still open.
        QCOMPARE(undo.undoActionName(), QStringLiteral("Reorder Clips"));
        nextPass();
        undo.undo();
        QCOMPARE(undo.redoMenuItemTitle(), QStringLiteral("Redo Reorder Clips"));
        undo.redo();
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo Reorder Clips"));

        // A group without a name shows the plain titles.
        store.setValue(QStringLiteral("b"), {});
        nextPass();
        // The name of the earlier group must not leak into this one.
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
        undo.undo();
        QCOMPARE(undo.redoMenuItemTitle(), QStringLiteral("Redo"));
    }

    void stepsOfDestroyedTargetsAreSkipped()
    {
        UndoManager undo;
        FakeStore kept(&undo, QStringLiteral("kept"));
        auto gone = std::make_unique<FakeStore>(&undo, QStringLiteral("gone"));
        kept.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        gone->setValue(QStringLiteral("b"), QStringLiteral("Edit"));
        nextPass();
        // The step of this store holds a raw pointer to it, so running that step from here on
        // would touch a deleted object.
        gone.reset();

        undo.undo();
        QCOMPARE(kept.value, QString());
        // Only the surviving store registered an inverse during the undo, so the redo group holds
        // that one step.
        undo.redo();
        QCOMPARE(kept.value, QStringLiteral("a"));
    }

    void groupOfOnlyDeadStepsLeavesNoRedo()
    {
        UndoManager undo;
        QSignalSpy undone(&undo, &UndoManager::didUndoChange);
        auto gone = std::make_unique<FakeStore>(&undo, QStringLiteral("gone"));
        gone->setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        nextPass();
        gone.reset();

        undo.undo();
        // The group is used up and the change is announced even though none of its steps could
        // run. With no inverse registered, there is nothing to redo.
        QCOMPARE(undone.count(), 1);
        QVERIFY(!undo.canUndo());
        QVERIFY(!undo.canRedo());
    }

    void emptyGroupsAreDiscarded()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);
        undo.beginUndoGrouping();
        undo.endUndoGrouping();
        // Neither an announcement nor an undo step results from a group that received no
        // registrations.
        QCOMPARE(closed.count(), 0);
        QVERIFY(!undo.canUndo());

        // An undo whose handler finds nothing to change registers no inverse: no redo.
        store.setValue(QStringLiteral("a"), QStringLiteral("Edit"));
        nextPass();
        store.value.clear(); // changed behind the history's back
        // The recorded step sets the null value, which the store already has, so setValue returns
        // before it registers anything.
        undo.undo();
        QVERIFY(!undo.canRedo());
    }

    void removeAllActionsDropsOnlyThatTargetsSteps()
    {
        UndoManager undo;
        FakeStore mine(&undo, QStringLiteral("mine"));
        FakeStore other(&undo, QStringLiteral("other"));
        mine.setValue(QStringLiteral("m1"), QStringLiteral("Mine"));
        nextPass();
        other.setValue(QStringLiteral("o1"), QStringLiteral("Other"));
        mine.setValue(QStringLiteral("m2"), QStringLiteral("Other"));
        nextPass();
        mine.setValue(QStringLiteral("m3"), QStringLiteral("Mine again"));
        nextPass();

        // The groups are Mine with m1, Other with o1 and m2, and Mine again with m3. Without the
        // steps of this target the first and third are empty and disappear, while Other survives
        // with o1 alone.
        undo.removeAllActions(&mine);
        QCOMPARE(undo.undoMenuItemTitle(), QStringLiteral("Undo Other"));
        undo.undo();
        QCOMPARE(other.value, QString());
        // Removing steps does not run them, so this store keeps its last value.
        QCOMPARE(mine.value, QStringLiteral("m3"));
        QVERIFY(!undo.canUndo());
        QVERIFY(undo.canRedo());
        // The removal reaches the redo side too: the undo above left a single redo step, and it
        // belongs to this store.
        undo.removeAllActions(&other);
        QVERIFY(!undo.canRedo());
    }

    void handlerGroupingFoldsIntoTheInverseGroup()
    {
        UndoManager undo;
        FakeStore store(&undo, QStringLiteral("s"));
        QSignalSpy closed(&undo, &UndoManager::didCloseUndoGroup);
        // A handler that groups its own re-registration, as a compound store edit might.
        store.value = QStringLiteral("a");
        undo.registerUndo(&store, [&] {
            undo.beginUndoGrouping();
            store.setValue(QString(), QStringLiteral("Compound"));
            undo.endUndoGrouping();
        });
        undo.setActionName(QStringLiteral("Compound"));
        nextPass();
        QCOMPARE(closed.count(), 1);

        undo.undo();
        QCOMPARE(store.value, QString());
        // The begin and end inside the handler nest within the inverse group that undo is
        // building. They therefore leave no level open and announce nothing of their own.
        QCOMPARE(undo.groupingLevel(), 0);
        QCOMPARE(closed.count(), 1);
        QVERIFY(undo.canRedo());
        // Runs the plain setValue step registered inside the handler, which puts "a" back.
        undo.redo();
        QCOMPARE(store.value, QStringLiteral("a"));
    }

    void registrationWithoutTargetIsIgnored()
    {
        UndoManager undo;
        bool ran = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without target")));
        undo.registerUndo(nullptr, [&ran] { ran = true; });
        // Gives a group opened by mistake the chance to close before the history is checked.
        nextPass();
        QVERIFY(!undo.canUndo());
        undo.undo();
        QVERIFY(!ran);
    }
};

// The generated main creates a QCoreApplication, which nextPass depends on; no GUI is needed.
QTEST_GUILESS_MAIN(UndoManagerTest)
#include "UndoManagerTest.moc"
