#pragma once

#include <QLoggingCategory>

// Log categories "ai.pindrove.bellwick.<area>"; diagnostics go here, never to stdout.
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcTranscripts)
Q_DECLARE_LOGGING_CATEGORY(lcHub)
