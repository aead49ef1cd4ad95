// Byte texts at the window edge: shown as they read (UTF-8, else
// Windows-1251), control characters as visible escapes, with CR LF, CR and
// LF each ending one line. Pure functions.
#pragma once

#include <QString>
#include <string_view>

QString ToDisplay(std::string_view bytes);
// For multi-line panes: each line read on its own, every line end "\n".
QString ToDisplayLines(std::string_view bytes);

// Registers the pictures of ui/resources.qrc (linked from a static library,
// they need a call to be kept). Idempotent.
void InitUiResources();
