#pragma once

#include <QPalette>

// The dark colour scheme that the main and transcript windows prefer.
QPalette darkPalette();
