// The `quillbox` command serves its command-line paths itself and hands the
// desktop and `--headless` over to the programs beside it, so that a command
// such as `quillbox check` loads no windows, sound, D-Bus or Qt at all.
// The hand-over replaces the process (same PID, same arguments), so a caller
// that waits for or signals `quillbox` reaches the program that runs.
#pragma once

// The program beside the running executable that shows the windows.
inline constexpr const char* kDesktopProgram = "quillbox-desktop";
// The one that runs the item list without windows (Qt Core and Network only).
inline constexpr const char* kHeadlessProgram = "quillbox-headless";

// Replaces this process with `program` from the executable's own folder, with
// the same arguments. Returns only when that fails: 1 after saying why.
int HandOver(const char* program, char** argv);
