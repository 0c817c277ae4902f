/*
 * Defines the logging categories that the other sources write to; the strings are the names that
 * Qt's logging filter rules match.
 */
#include "platform/LogCategories.h"

Q_LOGGING_CATEGORY(lcLibrary, "ai.pindrove.bellwick.library")
Q_LOGGING_CATEGORY(lcCloud, "ai.pindrove.bellwick.cloud")
Q_LOGGING_CATEGORY(lcAudio, "ai.pindrove.bellwick.audio")
Q_LOGGING_CATEGORY(lcPlayback, "ai.pindrove.bellwick.playback")
Q_LOGGING_CATEGORY(lcApp, "ai.pindrove.bellwick.app")
Q_LOGGING_CATEGORY(lcTranscripts, "ai.pindrove.bellwick.transcripts")
Q_LOGGING_CATEGORY(lcHub, "ai.pindrove.bellwick.hub")
