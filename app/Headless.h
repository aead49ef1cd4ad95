// `quillbox --headless`: the program without windows. Settings, the item
// list, the minute timer ticking every item, the POP3 listener; statuses and
// popups as lines on standard output; a clean end on SIGINT or SIGTERM.
#pragma once

#include "app/Options.h"

int RunHeadless(int argc, char** argv, const Options& options);
