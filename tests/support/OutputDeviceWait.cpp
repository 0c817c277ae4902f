/*
 * Looks `uid` up about every 10 ms, with the event loop running between looks.
 */
#include "support/OutputDeviceWait.h"

#include "soundserver/OutputDevices.h"

#include <QTest>

bool waitForDevice(const QString &uid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (deviceID(uid))
            return true;
        QTest::qWait(10);
    }
    return false;
}
