#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// The application's undo manager. A step's handler runs the store operation again, which registers
// the inverse step (that is how redo works). Steps registered during one event-loop pass form one
// group, closed on the next pass; undo closes an open group first; a normal registration clears
// the redo stack; groups carry action names for the menu. GUI thread only.
class UndoManager : public QObject
{
    Q_OBJECT
public:
    explicit UndoManager(QObject *parent = nullptr);

    // Registers a step; the handler runs only while target is alive. Outside undo/redo the step
    // joins the open group (one is opened for this event-loop pass when none is) and the redo
    // stack is cleared; while undoing it joins the redo group being built, while redoing the undo
    // group being built.
    void registerUndo(QObject *target, std::function<void()> handler);
    // Names the group that the next registration joins (or the last one when none is being built).
    void setActionName(const QString &name);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    QString undoMenuItemTitle() const; // "Undo" or "Undo <name>"
    QString redoMenuItemTitle() const; // "Redo" or "Redo <name>"
    bool isUndoing() const { return m_running == Running::Undo; }
    bool isRedoing() const { return m_running == Running::Redo; }
    // Number of open groups, the automatic group of this event-loop pass included.
    int groupingLevel() const { return m_level; }

    void beginUndoGrouping();
    void endUndoGrouping();
    void undo();
    void redo();
    // Drops every step whose target is this object; groups left without steps go with them.
    void removeAllActions(QObject *target);

Q_SIGNALS:
    void didCloseUndoGroup();
    void didUndoChange();
    void didRedoChange();

private:
    struct Step {
        QPointer<QObject> target;
        std::function<void()> handler;
    };
    struct Group {
        QString actionName;
        QList<Step> steps;
    };
    enum class Running { None, Undo, Redo };

    bool prepareToRun(); // closes an open group; false when a nested explicit group is open
    void closeOpenGroup();
    void scheduleAutomaticClose();
    void automaticCloseDue();
    // Runs the last group of from and files its inverse steps on to; false when nothing ran.
    bool runTopGroup(QList<Group> &from, QList<Group> &to, Running mode);
    // Runs the group's steps in reverse and returns the group of inverse steps they registered.
    Group runGroup(const Group &group, Running mode);

    QList<Group> m_undoStack;
    QList<Group> m_redoStack;
    Group m_open;       // the group being filled outside undo/redo (valid while m_level > 0)
    Group m_inverse;    // the group being built while a group runs
    int m_level = 0;    // open groups, nested explicit ones counted
    int m_runLevel = 0; // explicit groups opened by a handler while a group runs (folded into m_inverse)
    bool m_automaticOpen = false;
    bool m_closeScheduled = false;
    Running m_running = Running::None;
};
