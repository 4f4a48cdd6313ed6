#include "core/DataFolder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/SettingsFile.h"
#include "engine/WaveTables.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf8Files.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace halvorine {

namespace {

struct BankTable
{
    int count = 0;
    char names[kMaxBanks][kBankNameBytes] = {};
};

// What readers see: the folder path and the list at one moment. Never
// changed once published; a scan publishes a new one whole.
struct Snapshot
{
    char path[kDataFolderPathBytes] = {};
    BankTable table;
};

std::atomic<const Snapshot*> currentSnapshot { nullptr };
// Readers inside a snapshot right now. Sequentially consistent with the
// pointer: a scan that swaps the pointer and then finds no pin knows every
// later reader loads the new snapshot.
std::atomic<int> pins { 0 };

// Holds the current snapshot for one short read; a null snapshot reads as
// no path and no banks.
class PinnedSnapshot
{
public:
    PinnedSnapshot()
    {
        pins.fetch_add(1);
        snapshot = currentSnapshot.load();
    }
    ~PinnedSnapshot() { pins.fetch_sub(1); }
    PinnedSnapshot(const PinnedSnapshot&) = delete;
    PinnedSnapshot& operator=(const PinnedSnapshot&) = delete;

    const char* path() const { return snapshot != nullptr ? snapshot->path : ""; }
    const BankTable* table() const { return snapshot != nullptr ? &snapshot->table : nullptr; }

private:
    const Snapshot* snapshot;
};

std::atomic<bool> scannedFlag { false };
// Set under the scan mutex once the folder's leftovers have been looked at.
bool leftoversRemoved = false;

// Scans come from the message thread and from whatever thread the host
// creates instances on; one at a time. Only a scanning thread frees a
// snapshot, so this also orders the frees.
std::mutex& scanMutex()
{
    static std::mutex m;
    return m;
}

juce::File& ownerOverride()
{
    static juce::File file;
    return file;
}

using SwapHook = std::function<void(const std::function<void()>& swapIn)>;

// Called with the scan mutex held. Swaps `fresh` in (through the caller's
// hook when there is one) and frees the snapshot it replaced once no reader
// holds it any more. The wait is the scanning thread's, never a reader's:
// readers only copy a few hundred bytes while pinned.
void publish(std::unique_ptr<Snapshot> fresh, const SwapHook* hook)
{
    const Snapshot* old = nullptr;
    const Snapshot* incoming = fresh.release();
    bool swapped = false;
    const std::function<void()> swapIn = [&] {
        if (! swapped)
            old = currentSnapshot.exchange(incoming);
        swapped = true;
    };
    if (hook != nullptr && *hook)
        (*hook)(swapIn);
    swapIn(); // a hook that did not swap still leaves the new list current
    while (pins.load() != 0)
        std::this_thread::yield();
    delete old;
}

// A snapshot of `path` with the given list (none: an empty list).
std::unique_ptr<Snapshot> makeSnapshot(const char* path, const BankTable* table)
{
    auto s = std::make_unique<Snapshot>();
    const std::size_t length = std::min(std::strlen(path), kDataFolderPathBytes - 1);
    std::memcpy(s->path, path, length);
    s->path[length] = 0;
    if (table != nullptr)
        s->table = *table;
    return s;
}

// Where the folder goes: everything up to the library's last separator, then
// the folder name and a separator. False when that does not fit the path
// buffer; such a folder is refused rather than cut to another place.
bool deriveFolderPath(const juce::File& owner, char (&out)[kDataFolderPathBytes])
{
    const std::string full = owner.getFullPathName().toStdString();
    const char separator = (char) juce::File::getSeparatorChar();
    // The root separator of a POSIX path counts too, so a library at the
    // root still gets its folder beside it.
#if JUCE_WINDOWS
    const std::size_t firstExamined = 1; // a drive letter
#else
    const std::size_t firstExamined = 0;
#endif
    std::size_t keep = 0;
    for (std::size_t i = full.size(); i-- > firstExamined;)
    {
        if (full[i] == separator)
        {
            keep = i + 1;
            break;
        }
    }
    std::string folder = full.substr(0, keep);
    folder += kDataFolderName;
    folder += separator;
    if (folder.size() >= kDataFolderPathBytes)
    {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

} // namespace

bool canShowModalAlert()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return false;
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return false;
#if JUCE_WINDOWS
    // Wine without an X display still reports a monitor, but creates no
    // top-level window: the alert would wait for a click that cannot come.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr)
        return false;
    DestroyWindow(probe);
#endif
    return true;
}

namespace {

void showFolderIsFileAlert()
{
    if (canShowModalAlert())
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, kDataFolderAlertTitle,
                                          kDataFolderAlertMessage);
}

} // namespace

juce::File pluginLibraryFile()
{
#if JUCE_WINDOWS
    // The module that holds this very function, not the host's executable;
    // Windows gives its path as UTF-16, the folder path is kept as UTF-8.
    static const juce::File library = [] {
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&pluginLibraryFile), &module))
        {
            std::vector<wchar_t> name(32768);
            const DWORD n = GetModuleFileNameW(module, name.data(), (DWORD) name.size());
            if (n > 0 && n < name.size())
            {
                const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), (int) n, nullptr, 0, nullptr, nullptr);
                std::string utf8((std::size_t) bytes, '\0');
                WideCharToMultiByte(CP_UTF8, 0, name.data(), (int) n, &utf8[0], bytes, nullptr, nullptr);
                return juce::File(juce::String::fromUTF8(utf8.c_str()));
            }
        }
        return juce::File::getSpecialLocation(juce::File::currentApplicationFile);
    }();
    return library;
#else
    // Asking the loader which object holds this very function names our
    // library even when the framework's own lookup would resolve to a host
    // that carries the same framework symbols. The name is resolved against
    // the working directory of the first call, made right after loading.
    static const juce::File library = [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&pluginLibraryFile), &info) != 0 && info.dli_fname != nullptr
            && info.dli_fname[0] != 0)
        {
            const juce::File f = juce::File::getCurrentWorkingDirectory().getChildFile(
                juce::String::fromUTF8(info.dli_fname));
            if (f.existsAsFile())
                return f.isSymbolicLink() ? f.getLinkedTarget() : f;
        }
        return juce::File::getSpecialLocation(juce::File::currentApplicationFile);
    }();
    return library;
#endif
}

void setDataFolderOwner(const juce::File& ownerFile)
{
    {
        const std::lock_guard<std::mutex> guard(scanMutex());
        ownerOverride() = ownerFile;
        scannedFlag.store(false);
        leftoversRemoved = false;
        publish(nullptr, nullptr);
    }
}

bool bankPathLess(const juce::String& a, const juce::String& b)
{
    auto pa = a.toUTF16();
    auto pb = b.toUTF16();
    for (;;)
    {
        const auto ca = (uint16_t) *pa;
        const auto cb = (uint16_t) *pb;
        if (ca != cb)
            return ca < cb; // a prefix meets its terminator 0 first
        if (ca == 0)
            return false;
        ++pa;
        ++pb;
    }
}

namespace {

// The files whose replacement goes through a temporary beside them: the
// settings, the wave-table cache and exported banks and programs.
bool isReplacedThroughTemporary(const juce::String& name)
{
    return name == kSettingsFileName || name == kWaveTableCacheFileName || name.endsWithIgnoreCase(".fxb")
           || name.endsWithIgnoreCase(".fxp");
}

// A replace killed halfway leaves its temporary ("NAME.tmpPID") for good,
// up to 25 MB for the cache. Only our own names go, and only when their
// process has ended: a running one (another host, or this very process) may
// be about to rename its temporary into place.
void removeLeftoverTemporaries(const juce::File& folder)
{
    for (const juce::File& f : folder.findChildFiles(juce::File::findFiles, false, "*.tmp*"))
    {
        std::string name;
        long pid = 0;
        if (! splitTemporaryName(f.getFileName().toStdString(), name, pid)
            || ! isReplacedThroughTemporary(juce::String::fromUTF8(name.c_str())) || f.isSymbolicLink()
            || ! processIsGone(pid))
            continue;
        removeFileUtf8(f.getFullPathName().toRawUTF8());
    }
}

// `force` scans even after a completed scan (a rescan), under the same hold
// of the mutex, so no other scan can slip in and leave this one's hook unrun.
void scan(const SwapHook* hook, bool force)
{
    std::unique_lock<std::mutex> guard(scanMutex());
    if (! force && scannedFlag.load())
        return;

    const juce::File library = ownerOverride() != juce::File() ? ownerOverride() : pluginLibraryFile();

    char path[kDataFolderPathBytes];
    const bool pathFits = deriveFolderPath(library, path);
    // Each outcome publishes its path and list whole, at its end: a reader on
    // another thread sees the old ones or the new ones, never a half-made list.
    if (! pathFits)
    {
        publish(makeSnapshot(path, nullptr), hook); // refused; later scans try again, nothing is created
        return;
    }

    const juce::File folder(juce::String::fromUTF8(path));
    if (! folder.exists())
    {
        folder.createDirectory(); // a failed creation looks like an empty folder
        publish(makeSnapshot(path, nullptr), hook);
        scannedFlag.store(true);
        return;
    }
    if (! folder.isDirectory())
    {
        // Not marked as scanned: the next instance looks again. The modal
        // alert runs its own message loop, which may create another instance
        // on this thread, so no lock is held across it.
        publish(makeSnapshot(path, nullptr), hook);
        guard.unlock();
        showFolderIsFileAlert();
        return;
    }

    if (! leftoversRemoved)
    {
        leftoversRemoved = true;
        removeLeftoverTemporaries(folder);
    }

    struct Entry
    {
        juce::String fullPath;
        juce::String name;
    };
    std::vector<Entry> entries;
    for (const juce::File& f : folder.findChildFiles(juce::File::findFiles, false, "*.fxb"))
        entries.push_back({ f.getFullPathName(), f.getFileName() });
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return bankPathLess(x.fullPath, y.fullPath); });

    auto fresh = makeSnapshot(path, nullptr);
    BankTable& table = fresh->table;
    for (const Entry& e : entries)
    {
        if (table.count >= kMaxBanks)
            break;
        // Copied as bytes: a name may hold any character, '%' included. A
        // name too long for its entry is left out rather than cut into a
        // name that opens nothing.
        const char* utf8 = e.name.toRawUTF8();
        const std::size_t length = std::strlen(utf8);
        if (length == 0 || length >= kBankNameBytes)
            continue;
        std::memcpy(table.names[table.count], utf8, length + 1);
        ++table.count;
    }
    publish(std::move(fresh), hook);
    scannedFlag.store(true);
}

} // namespace

void scanDataFolder() { scan(nullptr, false); }

void rescanDataFolder() { scan(nullptr, true); }

void rescanDataFolder(const std::function<void(const std::function<void()>& swapIn)>& aroundSwap)
{
    scan(&aroundSwap, true);
}

bool banksScanned() { return scannedFlag.load(); }

std::string dataFolderPath()
{
    char path[kDataFolderPathBytes];
    {
        const PinnedSnapshot s;
        std::memcpy(path, s.path(), std::strlen(s.path()) + 1); // held to its size at publication
    }
    return path;
}

std::string dataFilePath(const char* fileName)
{
    std::string path = dataFolderPath();
    if (path.empty())
        return {};
    return path + fileName;
}

int numBanks()
{
    const PinnedSnapshot s;
    return s.table() != nullptr ? s.table()->count : 0;
}

void copyBankName(int index, char (&name)[kBankNameBytes])
{
    name[0] = 0;
    const PinnedSnapshot s;
    const BankTable* t = s.table();
    if (t != nullptr && index >= 0 && index < t->count)
        std::memcpy(name, t->names[index], kBankNameBytes);
}

std::string bankName(int index)
{
    char name[kBankNameBytes];
    copyBankName(index, name);
    return name;
}

std::vector<std::string> bankNameList()
{
    const PinnedSnapshot s;
    const BankTable* t = s.table();
    std::vector<std::string> names;
    if (t == nullptr)
        return names;
    names.reserve((std::size_t) t->count);
    for (int i = 0; i < t->count; ++i)
        names.emplace_back(t->names[i]);
    return names;
}

int mapBankIndex(int index, int count)
{
    if (index < 0)
        return count - 1;
    if (index >= count)
        return 0;
    return index;
}

bool bankFileForIndex(int requestedIndex, int& mappedIndex, char (&path)[kBankFilePathBytes])
{
    const PinnedSnapshot s;
    const BankTable* t = s.table();
    if (t == nullptr || t->count == 0)
        return false;
    mappedIndex = mapBankIndex(requestedIndex, t->count);
    const std::size_t folderLength = std::strlen(s.path());
    const std::size_t nameLength = std::strlen(t->names[mappedIndex]);
    std::memcpy(path, s.path(), folderLength);
    std::memcpy(path + folderLength, t->names[mappedIndex], nameLength + 1);
    return true;
}

int findBank(const char* name)
{
    const PinnedSnapshot s;
    const BankTable* t = s.table();
    if (t == nullptr)
        return -1;
    for (int i = 0; i < t->count; ++i)
        if (std::strcmp(name, t->names[i]) == 0)
            return i;
    return -1;
}

} // namespace halvorine
