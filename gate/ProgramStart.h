// The start-up both programs with items share (desktop and headless): the
// program folder, the item kinds of this library, and the settings start-up.
// Main thread, before any item exists.
#pragma once

#include <string>

#include "support/Str_Utilites.h"

// `folder` empty: the executable's own folder.
StartUpResult StartProgram(const std::string& folder);
