#pragma once

// An output-device directory with one fixed device, "bellwick_a", which is also the default output:
// a playback session in a test then has an available output without a sound server.

#include "soundserver/OutputDevices.h"

class FixedOutputDevices final : public OutputDeviceDirectory
{
public:
    QList<OutputDeviceInfo> outputDevices() override
    {
        return {{QStringLiteral("bellwick_a"), QStringLiteral("A"), 1}};
    }
    std::optional<QString> defaultOutputUID() override { return QStringLiteral("bellwick_a"); }
};
