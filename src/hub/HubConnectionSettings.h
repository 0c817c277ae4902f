#pragma once

#include <QWidget>

class HubTrackingStore;

// The settings section of the hub connection: the connection and the last sync status.
class HubConnectionSettings : public QWidget
{
    Q_OBJECT
public:
    explicit HubConnectionSettings(HubTrackingStore &hub, QWidget *parent = nullptr);
};
