// `quillbox fetch [--folder DIR] [--kind 0|1] [-v] URL [POSTDATA]`: one page
// through the page downloader, for diagnosis. Prints the page bytes to
// standard output; with -v the final URL and the status go to standard error.
// Main thread only.
#pragma once

// `argv` is the whole command line (argv[0] the program, "fetch" among the
// words). Exit code 0 when the fetch ran (an empty page included), 1 when it
// failed with an error, 2 for a bad command line.
int RunFetch(int argc, char** argv);
