#pragma once
// Program (.fxp) and bank (.fxb) export, program import and program rename.
//
// Each operation comes in two halves: a dialog that asks the user for a path
// or a text, and the file or text operation that takes it. The processor's
// menu entries (exportFxFile, importFxp, showRenameDialog) only chain the
// two, so everything that touches a file runs, and is tested, without a
// window. Files are read and checked before the callback lock is taken; the
// lock covers only the copy between the bank image and a local record.

#include <juce_core/juce_core.h>

namespace halvorine {

class CHalvorine;

// The path an export writes to: ".fxp" (program) or ".fxb" (bank) is added
// when the chosen file's own name has no extension. Dots in folder names do
// not count, and neither does a leading dot of a hidden file's name; a name
// with an extension of its own ("lead.txt") is used unchanged.
juce::String withFxExtension(const juce::String& chosenPath, bool program);

// Writes the current program (program = true) or the whole bank as a file at
// withFxExtension(chosenPath). Nothing in memory changes and no change message
// is sent. Returns false when the file could not be created or fully written.
bool exportFxFileToPath(CHalvorine& processor, bool program, const juce::String& chosenPath);

// Loads a program file over the current program when it passes
// isImportableProgramFile, and posts the change message; anything else is
// ignored. Returns whether the file was taken.
bool importFxpFromPath(CHalvorine& processor, const juce::String& path);

// Renames the program to the text (at most its first 31 bytes are kept).
void renameProgramTo(CHalvorine& processor, int program, const juce::String& text);

// --- dialogs --------------------------------------------------------------------
// Every dialog is skipped, as if cancelled, when no display can show it
// (headless hosts, CI).

bool canShowDialogs();

// The folder both file dialogs open in: the data folder.
juce::File fxDialogStartFolder();

// Save dialog for a program or bank file; false when cancelled.
bool chooseExportPath(bool program, juce::String& chosenPath);

// Open dialog for a program file; false when cancelled.
bool chooseFxpToImport(juce::String& chosenPath);

// The rename window, prefilled with the current name; false on "Cancel".
bool runRenameDialog(const juce::String& currentName, juce::String& newName);

} // namespace halvorine
