// The setup without its window: `setup --unattended`, for scripted installs.
// The welcome and licence pages count as agreed; the copy runs as on the
// copy page, printing each copied file and shortcut on standard output and
// each message on standard error; then the ticked finish actions run.
#pragma once

#include <string>

#include "setup/SetupScript.h"

// The exit code: 0 when everything was copied, 1 when a copy failed, the
// script is missing or its DefaultGroupName is empty (nothing installed).
int RunUnattended(const std::string& setupFolder, FinishChoice choice);
