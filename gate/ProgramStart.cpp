/*
 * Registers the item kinds and sets the program folder before StartUp() runs, whose result it
 * returns.
 */
#include "gate/ProgramStart.h"

#include "gate/WEBChecker_Object.h"
#include "platform/Files.h"

StartUpResult StartProgram(const std::string& folder) {
    RegisterWebItemKinds();
    SetProgramFolder(folder.empty() ? ExecutableFolder() : folder);
    return StartUp();
}
