// The command `quillbox dump-html FILE`: builds the page tree of a saved page
// and prints its Dump, the form the stored pages use, to standard output.
// Main thread; reads the whole file (or standard input for "-").
#pragma once

#include <string>

// Prints the Dump of the page in `fileOrDash` ("-": standard input). Returns
// 0, or 1 after a message on standard error when the page cannot be read.
int RunDumpHtml(const std::string& fileOrDash);
