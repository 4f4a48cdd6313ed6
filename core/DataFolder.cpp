#include "core/DataFolder.h"
#include "core/SpinLock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#if ! JUCE_WINDOWS
 #include <dlfcn.h>
#endif

namespace halvorine {

namespace {

struct BankTable
{
    int count = 0;
    char names[kMaxBanks][kBankNameBytes] = {};
};

// What readers see. Replaced whole by a scan; see the header for the scheme.
struct PublishedFolder
{
    char path[kDataFolderPathBytes] = {};
    std::unique_ptr<BankTable> table;
};

CSpinLock& publishLock()
{
    static CSpinLock lock;
    return lock;
}

PublishedFolder& published()
{
    static PublishedFolder folder;
    return folder;
}

std::atomic<bool> scannedFlag { false };

// Scans come from the message thread and from whatever thread the host
// creates instances on; one at a time.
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

void publishPath(const char* path)
{
    const std::lock_guard<CSpinLock> lock(publishLock());
    const std::size_t length = std::min(std::strlen(path), kDataFolderPathBytes - 1);
    std::memcpy(published().path, path, length);
    published().path[length] = 0;
}

void publishTable(std::unique_ptr<BankTable> fresh)
{
    {
        const std::lock_guard<CSpinLock> lock(publishLock());
        std::swap(published().table, fresh);
    }
    // `fresh` now holds the old list, freed here, outside the lock.
}

void copyPath(char (&out)[kDataFolderPathBytes])
{
    const std::lock_guard<CSpinLock> lock(publishLock());
    std::memcpy(out, published().path, kDataFolderPathBytes);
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
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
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
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile);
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
    }
    publishPath("");
    publishTable(nullptr);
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

void scanDataFolder()
{
    std::unique_lock<std::mutex> guard(scanMutex());
    if (scannedFlag.load())
        return;

    const juce::File library = ownerOverride() != juce::File() ? ownerOverride() : pluginLibraryFile();

    char path[kDataFolderPathBytes];
    const bool pathFits = deriveFolderPath(library, path);
    publishPath(path);
    // Each outcome publishes its list whole, at its end: a reader on another
    // thread sees the old list or the new one, never a half-made one.
    if (! pathFits)
    {
        publishTable(nullptr); // refused; later scans try again, nothing is created
        return;
    }

    const juce::File folder(juce::String::fromUTF8(path));
    if (! folder.exists())
    {
        folder.createDirectory(); // a failed creation looks like an empty folder
        publishTable(nullptr);
        scannedFlag.store(true);
        return;
    }
    if (! folder.isDirectory())
    {
        // Not marked as scanned: the next instance looks again. The modal
        // alert runs its own message loop, which may create another instance
        // on this thread, so no lock is held across it.
        publishTable(nullptr);
        guard.unlock();
        showFolderIsFileAlert();
        return;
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

    auto table = std::make_unique<BankTable>();
    for (const Entry& e : entries)
    {
        if (table->count >= kMaxBanks)
            break;
        // Copied as bytes: a name may hold any character, '%' included. A
        // name too long for its entry is left out rather than cut into a
        // name that opens nothing.
        const char* utf8 = e.name.toRawUTF8();
        const std::size_t length = std::strlen(utf8);
        if (length == 0 || length >= kBankNameBytes)
            continue;
        std::memcpy(table->names[table->count], utf8, length + 1);
        ++table->count;
    }
    publishTable(std::move(table));
    scannedFlag.store(true);
}

void rescanDataFolder()
{
    {
        const std::lock_guard<std::mutex> guard(scanMutex());
        scannedFlag.store(false);
    }
    scanDataFolder();
}

bool banksScanned() { return scannedFlag.load(); }

std::string dataFolderPath()
{
    char path[kDataFolderPathBytes];
    copyPath(path);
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
    const std::lock_guard<CSpinLock> lock(publishLock());
    return published().table != nullptr ? published().table->count : 0;
}

std::string bankName(int index)
{
    char name[kBankNameBytes] = {};
    {
        const std::lock_guard<CSpinLock> lock(publishLock());
        const BankTable* t = published().table.get();
        if (t != nullptr && index >= 0 && index < t->count)
            std::memcpy(name, t->names[index], kBankNameBytes);
    }
    return name;
}

std::vector<std::string> bankNameList()
{
    BankTable copy;
    {
        const std::lock_guard<CSpinLock> lock(publishLock());
        if (published().table != nullptr)
            copy = *published().table;
    }
    std::vector<std::string> names;
    names.reserve((std::size_t) copy.count);
    for (int i = 0; i < copy.count; ++i)
        names.emplace_back(copy.names[i]);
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
    const std::lock_guard<CSpinLock> lock(publishLock());
    const BankTable* t = published().table.get();
    if (t == nullptr || t->count == 0)
        return false;
    mappedIndex = mapBankIndex(requestedIndex, t->count);
    const std::size_t folderLength = std::strlen(published().path);
    const std::size_t nameLength = std::strlen(t->names[mappedIndex]);
    std::memcpy(path, published().path, folderLength);
    std::memcpy(path + folderLength, t->names[mappedIndex], nameLength + 1);
    return true;
}

int findBank(const std::string& name)
{
    const std::lock_guard<CSpinLock> lock(publishLock());
    const BankTable* t = published().table.get();
    if (t == nullptr)
        return -1;
    for (int i = 0; i < t->count; ++i)
        if (name == t->names[i])
            return i;
    return -1;
}

} // namespace halvorine
