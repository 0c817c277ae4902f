/*
 * Supplies the update command as a menu action or a button, both wired to one shared controller.
 * Each control copies the current enabled state when it is made and then follows
 * canCheckForUpdatesChanged, so it can be created at any time.
 */
#include "app/UpdateController.h"

#include <QAction>
#include <QPushButton>

UpdateController &UpdateController::shared()
{
    // Created on the first call and not deleted at exit, so controls destroyed late still have a
    // valid controller.
    static UpdateController *instance = new UpdateController;
    return *instance;
}

void UpdateController::startUpdater()
{
    // Only records the call; the command's enabled state stays as it was.
    m_started = true;
}

void UpdateController::checkForUpdates()
{
    // No updater on this platform: the command is never enabled.
}

QAction *UpdateController::makeCommandAction(QObject *parent)
{
    auto *action = new QAction(tr("Check for Updates…"), parent);
    action->setObjectName(QStringLiteral("check-for-updates"));
    action->setEnabled(m_canCheckForUpdates);
    connect(this, &UpdateController::canCheckForUpdatesChanged, action, &QAction::setEnabled);
    connect(action, &QAction::triggered, this, &UpdateController::checkForUpdates);
    return action;
}

QPushButton *UpdateController::makeCommandButton(QWidget *parent)
{
    auto *button = new QPushButton(tr("Check for Updates…"), parent);
    button->setObjectName(QStringLiteral("check-for-updates"));
    button->setEnabled(m_canCheckForUpdates);
    connect(this, &UpdateController::canCheckForUpdatesChanged, button, &QPushButton::setEnabled);
    connect(button, &QPushButton::clicked, this, &UpdateController::checkForUpdates);
    return button;
}
