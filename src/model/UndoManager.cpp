/*
 * Keeps undo and redo history as two stacks of step groups. New steps collect in an open group,
 * which moves to the undo stack when its outermost level ends, when a queued event-loop call
 * fires, or when undo or redo is asked for. Undo and redo share one path: the top group leaves its
 * stack, its handlers run, and whatever they register is caught as the inverse group for the other
 * stack. The running mode decides where registrations, names and nested groupings go.
 */
#include "model/UndoManager.h"

#include "platform/LogCategories.h"

#include <utility>

UndoManager::UndoManager(QObject *parent) : QObject(parent)
{
}

void UndoManager::registerUndo(QObject *target, std::function<void()> handler)
{
    if (!target || !handler) {
        qCWarning(lcLibrary) << "undo step without target or handler ignored";
        return;
    }
    if (m_running != Running::None) {
        // Inverse of the step being run: it becomes the redo (or, while redoing, the undo) step.
        m_inverse.steps.append({target, std::move(handler)});
        return;
    }
    // With no group open, this step starts the automatic one at level 1; an explicit begin then
    // nests at level 2.
    if (m_level == 0) {
        m_open = {};
        m_level = 1;
        m_automaticOpen = true;
        scheduleAutomaticClose();
    }
    m_open.steps.append({target, std::move(handler)});
    m_redoStack.clear();
}

void UndoManager::setActionName(const QString &name)
{
    if (m_running != Running::None)
        m_inverse.actionName = name;
    else if (m_level > 0)
        m_open.actionName = name;
    else if (!m_undoStack.isEmpty())
        m_undoStack.last().actionName = name;
}

bool UndoManager::canUndo() const
{
    // An open group counts only once it holds a step, because an empty one is discarded on
    // closing.
    return (m_level > 0 && !m_open.steps.isEmpty()) || !m_undoStack.isEmpty();
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.isEmpty();
}

QString UndoManager::undoActionName() const
{
    if (m_level > 0 && !m_open.steps.isEmpty())
        return m_open.actionName;
    return m_undoStack.isEmpty() ? QString() : m_undoStack.last().actionName;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.isEmpty() ? QString() : m_redoStack.last().actionName;
}

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void UndoManager::beginUndoGrouping()
{
    if (m_running != Running::None) {
        // A handler's own grouping folds into the inverse group being built.
        ++m_runLevel;
        return;
    }
    if (m_level == 0)
        m_open = {};
    ++m_level;
}

void UndoManager::endUndoGrouping()
{
    if (m_running != Running::None) {
        if (m_runLevel > 0)
            --m_runLevel;
        else
            qCWarning(lcLibrary) << "endUndoGrouping without a matching begin";
        return;
    }
    if (m_level == 0) {
        qCWarning(lcLibrary) << "endUndoGrouping without a matching begin";
        return;
    }
    if (--m_level == 0)
        closeOpenGroup();
}

void UndoManager::undo()
{
    if (runTopGroup(m_undoStack, m_redoStack, Running::Undo))
        Q_EMIT didUndoChange();
}

void UndoManager::redo()
{
    if (runTopGroup(m_redoStack, m_undoStack, Running::Redo))
        Q_EMIT didRedoChange();
}

void UndoManager::removeAllActions(QObject *target)
{
    if (!target)
        return;
    // Steps whose object is already destroyed hold a null pointer and so never match here;
    // runGroup skips them instead.
    const auto stripTarget = [target](Group &group) {
        group.steps.removeIf([target](const Step &step) { return step.target.data() == target; });
    };
    for (QList<Group> *stack : {&m_undoStack, &m_redoStack}) {
        for (Group &group : *stack)
            stripTarget(group);
        stack->removeIf([](const Group &group) { return group.steps.isEmpty(); });
    }
    // These two may end up empty and stay in place; closeOpenGroup and runTopGroup discard them
    // then.
    stripTarget(m_open);
    stripTarget(m_inverse);
}

bool UndoManager::prepareToRun()
{
    if (m_running != Running::None) {
        qCWarning(lcLibrary) << "undo or redo asked for while a step runs; ignored";
        return false;
    }
    if (m_level > 1) {
        qCWarning(lcLibrary) << "undo or redo asked for inside a nested undo group; ignored";
        return false;
    }
    // The level drops to 0 before closing, so a slot on didCloseUndoGroup that registers a step
    // opens a fresh group.
    if (m_level == 1) {
        m_level = 0;
        closeOpenGroup();
    }
    return true;
}

void UndoManager::closeOpenGroup()
{
    m_automaticOpen = false;
    // Emptying m_open before the signal keeps steps registered by a slot out of the group just
    // closed.
    Group group = std::exchange(m_open, {});
    if (group.steps.isEmpty())
        return; // nothing happened: no entry in the history, nothing to announce
    m_undoStack.append(std::move(group));
    Q_EMIT didCloseUndoGroup();
}

void UndoManager::scheduleAutomaticClose()
{
    // One queued call is enough: if undo closes the group early, the pending call serves the next
    // automatic group.
    if (m_closeScheduled)
        return;
    m_closeScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { automaticCloseDue(); }, Qt::QueuedConnection);
}

void UndoManager::automaticCloseDue()
{
    m_closeScheduled = false;
    if (!m_automaticOpen)
        return; // undo, redo or an explicit end closed it already
    if (m_level > 1) {
        // An explicit group is still open inside this pass's group; close both once it ends.
        scheduleAutomaticClose();
        return;
    }
    m_level = 0;
    closeOpenGroup();
}

bool UndoManager::runTopGroup(QList<Group> &from, QList<Group> &to, Running mode)
{
    // The order matters: prepareToRun may push the open group onto the undo stack, so emptiness is
    // tested afterwards.
    if (!prepareToRun() || from.isEmpty())
        return false;
    // Taken off the stack first, so handlers that change the stacks cannot disturb the group being
    // run.
    const Group group = from.takeLast();
    Group inverse = runGroup(group, mode);
    // Appended without touching the other stack: a redo's own registrations keep later redos.
    if (!inverse.steps.isEmpty())
        to.append(std::move(inverse));
    return true;
}

UndoManager::Group UndoManager::runGroup(const Group &group, Running mode)
{
    m_running = mode;
    m_runLevel = 0;
    // The inverse inherits the action name, so undoing "Rename" offers redoing "Rename" unless a
    // handler sets another.
    m_inverse = {group.actionName, {}};
    // Steps A, B are undone as B, A, which registers B', A'; redo reverses that again and runs A',
    // B', the original order.
    for (qsizetype i = group.steps.size() - 1; i >= 0; --i) {
        const Step &step = group.steps[i];
        if (step.target.isNull())
            continue; // its object is gone: the step simply drops out of the history
        step.handler();
    }
    m_running = Running::None;
    m_runLevel = 0;
    return std::exchange(m_inverse, {});
}
