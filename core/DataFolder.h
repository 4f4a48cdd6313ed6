#pragma once
// The data folder beside the plug-in library and the list of its bank files.
//
// Folder path and bank list are process-wide: every instance in the host
// reads them, one of them may rescan on the message thread while another's
// audio thread picks a bank by MIDI controller. A scan therefore builds the
// new list aside as an immutable snapshot and publishes it with an atomic
// pointer swap. A reader pins the snapshot it loads (an atomic count, never
// a wait) for as long as it copies the name or path it needs, so it sees the
// old list or the new one, whole. The scanning thread frees the old snapshot
// once no reader holds a pin; the audio thread never frees and never waits.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace halvorine {

constexpr const char* kDataFolderName = "Halvorine_Data";
constexpr int kMaxBanks = 256;

// Byte limits, terminator included: longer paths and names are refused.
constexpr std::size_t kDataFolderPathBytes = 260;
constexpr std::size_t kBankNameBytes = 256;
// Room for the folder path followed by a bank name, never truncated.
constexpr std::size_t kBankFilePathBytes = kDataFolderPathBytes + kBankNameBytes;

constexpr const char* kDataFolderAlertTitle = "Halvorine error";
constexpr const char* kDataFolderAlertMessage = "Halvorine_Data must be a directory, not a file";

// Finds (or creates) the data folder and lists its bank files, once: while a
// scan has completed, further calls do nothing.
void scanDataFolder();

// Forgets the last scan and scans again.
void rescanDataFolder();

// The same, with the moment the new list replaces the old one in the caller's
// hands: `aroundSwap` is called once with a function that swaps the new list
// in, and may read the list just before and just after (bankName, findBank)
// while it holds a lock of its own around both, so that nothing it guards
// sees the one without the other. It must not start a scan.
void rescanDataFolder(const std::function<void(const std::function<void()>& swapIn)>& aroundSwap);

bool banksScanned();

// The folder with its trailing separator; empty while no path is known
// (before the first scan, or when the plug-in path was too long to hold).
std::string dataFolderPath();

// The folder path followed directly by `fileName`; empty while no path is
// known, so callers open nothing rather than a file in the working directory.
std::string dataFilePath(const char* fileName);

int numBanks();

// Entry `index` of the sorted list; empty outside 0..numBanks()-1.
std::string bankName(int index);
// The same into a caller's buffer, without allocating.
void copyBankName(int index, char (&name)[kBankNameBytes]);

// The whole list at one moment, for menus.
std::vector<std::string> bankNameList();

// The bank index actually used for a requested one: below 0 wraps to the
// last, past the end to the first. Not a modulo.
int mapBankIndex(int index, int count);

// For a bank load: maps `requestedIndex` against the current list and forms
// the file's path into `path`, without allocating (the audio thread calls
// this). False when no bank is listed.
bool bankFileForIndex(int requestedIndex, int& mappedIndex, char (&path)[kBankFilePathBytes]);

// The index of the first entry equal to `name` (case-sensitive), or -1.
// Never allocates.
int findBank(const char* name);
inline int findBank(const std::string& name) { return findBank(name.c_str()); }

// Sort order of the bank list: paths compared as 16-bit character codes, one
// by one; case-sensitive, a prefix first.
bool bankPathLess(const juce::String& a, const juce::String& b);

// The plug-in library's own file: the shared object this code is linked
// into, not the host executable.
juce::File pluginLibraryFile();

// True when a modal alert can be shown: on the message thread, with at
// least one display. Headless hosts and other threads skip their alerts.
bool canShowModalAlert();

// Tools and tests: derive the data folder from `ownerFile` as if it were the
// plug-in library (an empty File restores the library), and forget the last
// scan so the next scanDataFolder starts over.
void setDataFolderOwner(const juce::File& ownerFile);

} // namespace halvorine
