#include "hub/HubConnectionSettings.h"

#include "hub/HubTrackingStore.h"

#include <QLabel>
#include <QVBoxLayout>

HubConnectionSettings::HubConnectionSettings(HubTrackingStore &hub, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hub-connection-settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *state = new QLabel(hub.local().connection ? tr("Connected") : tr("No hub connection"), this);
    state->setObjectName(QStringLiteral("hub-connection-state"));
    auto *status = new QLabel(hub.status(), this);
    status->setObjectName(QStringLiteral("hub-sync-status"));
    layout->addWidget(state);
    layout->addWidget(status);
    connect(&hub, &HubTrackingStore::statusChanged, status, [status, &hub] { status->setText(hub.status()); });
}
