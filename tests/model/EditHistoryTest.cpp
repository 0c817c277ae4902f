#include "model/EditHistory.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{

// A store whose edit registers its inverse edit, as the library store's edits do.
class FakeStore : public QObject
{
public:
    explicit FakeStore(UndoManager *undo) : m_undo(undo) {}

    int value = 0;

    void setValue(int newValue)
    {
        const int old = value;
        value = newValue;
        m_undo->registerUndo(this, [this, old] { setValue(old); });
        m_undo->setActionName(QStringLiteral("Set Value"));
    }

private:
    UndoManager *m_undo;
};

// Runs the event loop for a few passes, so everything queued (group closes, then the rises they
// cause) has happened, and any extra rise would show.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class EditHistoryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAtZeroWithAnEmptyHistory()
    {
        EditHistory history;
        QCOMPARE(history.revision(), 0);
        QVERIFY(history.manager());
        QVERIFY(!history.manager()->canUndo());
        settle();
        QCOMPARE(history.revision(), 0);
    }

    void closingAnExplicitGroupRaisesRevisionOnALaterTurn()
    {
        EditHistory history;
        QSignalSpy changed(&history, &EditHistory::revisionChanged);
        FakeStore store(history.manager());

        history.manager()->beginUndoGrouping();
        store.setValue(1);
        history.manager()->endUndoGrouping();
        QCOMPARE(history.revision(), 0); // not inside the close notification
        QCOMPARE(changed.count(), 0);
        settle();
        QCOMPARE(history.revision(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toLongLong(), 1);
    }

    void automaticGroupRaisesRevisionOnce()
    {
        EditHistory history;
        FakeStore store(history.manager());
        store.setValue(1);
        store.setValue(2);
        settle();
        QCOMPARE(history.revision(), 1);
    }

    void undoAndRedoEachRaiseRevisionAfterTheirTurn()
    {
        EditHistory history;
        QSignalSpy changed(&history, &EditHistory::revisionChanged);
        FakeStore store(history.manager());
        store.setValue(7);
        settle();
        QCOMPARE(history.revision(), 1);

        history.manager()->undo();
        QCOMPARE(store.value, 0);
        QCOMPARE(history.revision(), 1); // same turn: still the old value
        settle();
        QCOMPARE(history.revision(), 2);

        history.manager()->redo();
        QCOMPARE(store.value, 7);
        QCOMPARE(history.revision(), 2);
        settle();
        QCOMPARE(history.revision(), 3);
        QCOMPARE(changed.count(), 3);
    }

    void undoOfAnOpenGroupCountsTheCloseAndTheUndo()
    {
        EditHistory history;
        FakeStore store(history.manager());
        store.setValue(1);
        history.manager()->undo(); // closes the pass's group, then undoes it
        QCOMPARE(history.revision(), 0);
        settle();
        QCOMPARE(history.revision(), 2);
    }

    void nothingToUndoLeavesRevisionAlone()
    {
        EditHistory history;
        QSignalSpy changed(&history, &EditHistory::revisionChanged);
        history.manager()->undo();
        history.manager()->redo();
        history.manager()->beginUndoGrouping();
        history.manager()->endUndoGrouping(); // an empty group is no change to the history
        settle();
        QCOMPARE(history.revision(), 0);
        QCOMPARE(changed.count(), 0);
    }

    void anotherUndoManagerDoesNotTouchRevision()
    {
        EditHistory history;
        UndoManager fieldUndo; // a text field's own undo manager, say
        FakeStore store(&fieldUndo);
        store.setValue(1);
        settle();
        fieldUndo.undo();
        fieldUndo.redo();
        settle();
        QCOMPARE(history.revision(), 0);

        EditHistory otherHistory;
        FakeStore otherStore(otherHistory.manager());
        otherStore.setValue(1);
        settle();
        QCOMPARE(otherHistory.revision(), 1);
        QCOMPARE(history.revision(), 0);
    }

    void riseStillQueuedWhenTheHistoryGoesIsDropped()
    {
        auto history = std::make_unique<EditHistory>();
        FakeStore store(history->manager());
        store.setValue(1);
        history->manager()->undo(); // queues rises
        history.reset();
        settle(); // must not touch the destroyed history
    }
};

QTEST_GUILESS_MAIN(EditHistoryTest)
#include "EditHistoryTest.moc"
