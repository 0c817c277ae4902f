#pragma once

#include <QString>

// Waits (with the event loop running) until the output device list names `uid`, as it does soon after
// a test sink is made.
bool waitForDevice(const QString &uid, int timeoutMs = 3000);
