// The desktop program's start and run: settings and the item list before any
// window, the about box as a splash while the windows are made, the main
// window with its tray icon, items and the POP3 listener, then the event loop
// until the main window closes; at the end the listener, the items and the
// windows go, in that order.
//
// A hidden diagnostic word, `--screenshots=DIR`, saves pictures of the main
// window and of each kind's editor (opened on the first item of the kind and
// cancelled) into DIR, with the rows as shown in DIR/rows.txt; see Desktop.cpp.
//
// Main thread; once per process. `argc`/`argv` reach Qt (for -platform etc.).
#pragma once

#include <memory>
#include <string>
#include <vector>

class Pop3Listener;
class TMainForm;
class TSyncro_List;

// The program's windows over its item list, made in the start-up order (the
// splash, the main window with its items and listener, the other windows,
// the splash gone, the window shown or put in the tray) and ended in the
// program's order (listener, items, windows). Main thread, with a
// QApplication and the MainThread service in place.
class DesktopWindows {
public:
    explicit DesktopWindows(TSyncro_List& list);
    ~DesktopWindows();
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;
    TMainForm& Form() { return *form_; }

private:
    TSyncro_List& list_;
    std::unique_ptr<Pop3Listener> listener_;
    std::unique_ptr<TMainForm> form_;
};

// `folder` is the data folder asked for (empty: the program's own); `args`
// are the other words of the command line.
int RunDesktop(int argc, char** argv, const std::string& folder,
               const std::vector<std::string>& args);

// The application font the windows were laid out for (after QApplication).
void UseDesignFont();

// Whether the environment names a display (X11 or Wayland).
bool DisplayNamed();
// `quillbox --has-desktop`: 0 when a display is named and the Qt platform
// opens it (Qt ends the process itself when it cannot), 1 without a display.
int RunHasDesktop(int argc, char** argv);
