// LeakSanitizer reads this hook when the window tests (ui, setup) run in the sanitizer
// build. Qt's font database keeps fontconfig's configuration to the end of
// the process, and fontconfig frees part of it nowhere: not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
