#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// The application's undo manager. A step's handler runs the store operation again, which registers
// the inverse step (that is how redo works). Steps registered during one event-loop pass form one
// group, closed on the next pass; undo closes an open group first; a normal registration clears
// the redo stack; groups carry action names for the menu.
class UndoManager : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject *parent = nullptr);

    // Registers a step; the handler runs only while target is alive.
    void registerUndo(QObject *target, std::function<void()> handler);
    void setActionName(const QString &name);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    QString undoMenuItemTitle() const; // "Undo" or "Undo <name>"
    QString redoMenuItemTitle() const; // "Redo" or "Redo <name>"
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }
    int groupingLevel() const;

    void beginUndoGrouping();
    void endUndoGrouping();
    void undo();
    void redo();
    // Drops every step whose target is this object.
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
    void closeOpenGroup();
    void scheduleAutomaticClose();
    void runGroup(Group group);

    QList<Group> m_undoStack;
    QList<Group> m_redoStack;
    Group m_open;
    bool m_hasOpen = false;
    int m_explicitLevel = 0;
    bool m_closeScheduled = false;
    bool m_undoing = false;
    bool m_redoing = false;
};
