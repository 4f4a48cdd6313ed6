#include "core/ProgramFiles.h"
#include "platform/ReplaceFile.h"

#include <cstring>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/CHalvorine.h"
#include "core/DataFolder.h"
#include "core/FxFile.h"

namespace halvorine {

namespace {

bool isSeparator(juce::juce_wchar c)
{
    return c == juce::File::getSeparatorChar() || c == '/';
}

} // namespace

juce::String withFxExtension(const juce::String& chosenPath, bool program)
{
    // Only the file's own name decides: a dot in a folder name (every hidden
    // folder on this platform) must not suppress the extension, or the bank
    // would be saved under a name the bank list never shows.
    int nameStart = 0;
    for (int i = chosenPath.length(); --i >= 0;)
    {
        if (isSeparator(chosenPath[i]))
        {
            nameStart = i + 1;
            break;
        }
    }
    const juce::String name = chosenPath.substring(nameStart);
    if (name.isEmpty())
        return chosenPath; // a folder, not a file: the open fails as it would
    if (name.lastIndexOfChar('.') > 0)
        return chosenPath;
    return chosenPath + (program ? ".fxp" : ".fxb");
}

bool exportFxFileToPath(CHalvorine& processor, bool program, const juce::String& chosenPath)
{
    const juce::String path = withFxExtension(chosenPath, program);

    // Room for the whole image first, so that the copy under the lock only
    // moves bytes.
    std::vector<uint8_t> image;
    image.reserve(program ? kProgramFileSize : kBankFileSize);
    {
        const juce::ScopedLock lock(processor.getCallbackLock());
        if (program)
            appendProgramFileImage(image, processor.bank.programs[processor.currentProgram]);
        else
            appendBankFileImage(image, processor.bank);
    }

    // Written beside the target and renamed over it only when complete, so a
    // full disk or a crash never leaves a cut-short file where the user's
    // earlier bank or program was; the replaced file keeps its permissions,
    // and a link at the chosen name keeps leading to the updated file.
    const std::string target = path.toStdString();
    return replaceFileUtf8(target.c_str(), image.data(), image.size());
}

bool importFxpFromPath(CHalvorine& processor, const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (file.getSize() != juce::int64(kProgramFileSize))
        return false;
    juce::MemoryBlock data;
    if (! file.loadFileAsData(data))
        return false;
    // The size is checked again on the bytes read: the file may have changed
    // since it was measured.
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    if (! isImportableProgramFile(bytes, data.getSize()))
        return false;

    CProgram incoming;
    std::memcpy(&incoming, bytes + sizeof(FxHeader), sizeof(CProgram));
    terminateProgramName(incoming);
    {
        const juce::ScopedLock lock(processor.getCallbackLock());
        std::memcpy(&processor.bank.programs[processor.currentProgram], &incoming, sizeof(CProgram));
    }
    processor.postChange();
    return true;
}

void renameProgramTo(CHalvorine& processor, int program, const juce::String& text)
{
    // changeProgramName keeps at most 31 bytes, fills the field with zeros,
    // takes the lock for the copy and posts the change message.
    processor.changeProgramName(program, text);
}

// --- dialogs ----------------------------------------------------------------------

bool canShowDialogs()
{
    return juce::Desktop::getInstance().getDisplays().displays.size() > 0;
}

juce::File fxDialogStartFolder()
{
    const std::string folder = dataFolderPath();
    if (! folder.empty())
        return juce::File(juce::String::fromUTF8(folder.c_str()));
    return pluginLibraryFile().getParentDirectory().getChildFile(kDataFolderName);
}

bool chooseExportPath(bool program, juce::String& chosenPath)
{
    if (! canShowDialogs())
        return false;
    juce::FileChooser chooser(program ? "Halvorine - Export -> Program(*.fxp)" : "Halvorine - Export -> Bank(*.fxb)",
                              fxDialogStartFolder(), program ? "*.fxp" : "*.fxb", true);
    if (! chooser.browseForFileToSave(true))
        return false;
    chosenPath = chooser.getResult().getFullPathName();
    if (chosenPath.isEmpty())
        return false;

    // The dialog warned about the name as typed; when the export adds the
    // extension, the file it will replace is another one, so ask again.
    const juce::String target = withFxExtension(chosenPath, program);
    if (target != chosenPath && juce::File(target).exists())
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "File already exists",
                                                  "There's already a file called: " + target + "\n\n"
                                                      + "Are you sure you want to overwrite it?",
                                                  "Overwrite", "Cancel", nullptr, nullptr);
    return true;
}

bool chooseFxpToImport(juce::String& chosenPath)
{
    if (! canShowDialogs())
        return false;
    juce::FileChooser chooser("Halvorine - Import Patch File ->  Halvorine FXP(*.fxp)", fxDialogStartFolder(), "*.fxp",
                              true);
    if (! chooser.browseForFileToOpen(nullptr))
        return false;
    chosenPath = chooser.getResult().getFullPathName();
    return chosenPath.isNotEmpty();
}

bool runRenameDialog(const juce::String& currentName, juce::String& newName)
{
    if (! canShowDialogs())
        return false;
    auto window = std::make_unique<juce::AlertWindow>("Halvorine - Program - Rename preset", "Enter program name",
                                                      juce::MessageBoxIconType::NoIcon, nullptr);
    window->addTextEditor("name", currentName, "Maximum 31 characters", false);
    window->addButton("Ok", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 2, juce::KeyPress(juce::KeyPress::escapeKey));
    const int result = window->runModalLoop();
    if (result == 1)
        newName = window->getTextEditorContents("name");
    window.reset();
    return result == 1;
}

} // namespace halvorine
