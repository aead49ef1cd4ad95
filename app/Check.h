// `quillbox check`: every item of the list checked once, without windows.
#pragma once

#include "app/Options.h"

int RunCheck(const Options& options);
