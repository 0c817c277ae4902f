#pragma once

#include <QString>

// The private folder "ai.pindrove.quillrun" under the XDG data folder (~/.local/share).
// Created with its parents on every call; a failure to create it is ignored.
QString appSupportDirectory();
