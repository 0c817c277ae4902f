#pragma once

#include <QString>

#include <functional>

// Every transition the operator can cause, driven through the playback session over the real engine
// on null sinks and judged on their monitors: the largest step between samples against the tone's own,
// the silence left between the old sound and the new, and how soon a GO over a sounding clip is heard.
// Each transition is repeated (10 times unless BENCH_TRANSITION_RUNS says otherwise). Beside them, the
// same from bare clients where the server or the machine sets the limit: on PipeWire a bare real-time
// stream's gaps and starts in the same half, and on either server a bare client losing a sink.

using ReportFigure = std::function<void(const QString &name, double value, const QString &unit, double target)>;
using ReportMissing = std::function<void(const QString &name, const QString &unit, double target, const QString &why)>;

// With `busy`, every core is kept busy (two busy loops per core) meanwhile and the figures' names end
// in "_busy".
void measureSessionTransitions(bool busy, const ReportFigure &report, const ReportMissing &missing);
