// Program and bank files: export, import, the extension rule and rename.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/FxFile.h"
#include "core/NordLead2Import.h"
#include "core/ProgramFiles.h"
#include "support/HostRun.h"
#include "support/ProcessorFixture.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// The result of the load is not checked here: a missing or unreadable file comes back as an empty
// vector, so callers find out through their own size or content checks.
std::vector<uint8_t> readAll(const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData(data);
    const auto* p = static_cast<const uint8_t*>(data.getData());
    return std::vector<uint8_t>(p, p + data.getSize());
}

// The assertion ends only this helper, not the test that called it; the failure is recorded, but
// the caller carries on with its next line.
void writeAll(const juce::File& f, const std::vector<uint8_t>& bytes)
{
    f.deleteFile();
    ASSERT_TRUE(f.replaceWithData(bytes.data(), bytes.size()));
}

// Every byte of the bank set from a fixed seed, with terminated names, so a
// copy into the wrong place or a missed byte shows.
void fillBank(CBank& bank, uint32_t seed)
{
    // The C++ standard fixes the output of this generator, so the same seed gives the same bank on
    // each run. Different seeds make a bank that differs from one exported earlier.
    std::mt19937 random(seed);
    auto* bytes = reinterpret_cast<uint8_t*>(&bank);
    for (size_t i = 0; i < sizeof(CBank); ++i)
        bytes[i] = uint8_t(random());
    // "Prog 127" takes 8 characters and a terminator, so it fits the limit of 12. The rest of the
    // name field keeps its random bytes, which the rename test relies on to see whether old bytes
    // are cleared.
    for (int p = 0; p < kNumPrograms; ++p)
        std::snprintf(bank.programs[p].name, 12, "Prog %03d", p);
    // Must come after the random fill, which would otherwise leave a random value here.
    bank.globals.editedLayer = 1;
}

// Each test gets an empty folder and a fresh processor whose bank holds known bytes, so tests
// share no files and no program data.
class ProgramFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A name of its own: ctest runs the cases of this file side by side.
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("halv_programfiles_" + juce::Uuid().toString());
        ASSERT_TRUE(dir.createDirectory());
        p = makeProcessor();
        fillBank(p->bank, 1234);
        // Reading the flag also clears it. Each test therefore starts with no change pending, and
        // a later true comes from what the test itself did.
        p->takePendingChange();
    }
    // GoogleTest runs this after a failed assertion or a skip as well, so the folder goes away in
    // those cases too.
    void TearDown() override { dir.deleteRecursively(); }

    juce::String path(const char* relative) const { return dir.getChildFile(relative).getFullPathName(); }

    juce::File dir;
    std::unique_ptr<CHalvorine> p;
};

// The first 16 bytes expected of a program file. A bank file shares just the first 8 of them, so
// the bank checks compare that many and test the next four separately.
const uint8_t kProgramHeadStart[16] = { 0x43, 0x63, 0x6E, 0x4B, 0, 0, 0, 0, 0x46, 0x50, 0x43, 0x68, 0, 0, 0, 1 };

} // namespace

TEST_F(ProgramFiles, ExportedFilesByteForByte)
{
    // A slot other than 0, so an export that ignored the current program would be caught by the
    // comparison below.
    p->currentProgram = 7;
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("lead")));
    const auto program = readAll(dir.getChildFile("lead.fxp"));
    // 160 header bytes plus 2000 bytes of program data. This stops the test on a mismatch because
    // the comparisons below read at fixed offsets in the buffer.
    ASSERT_EQ(program.size(), 2160u);
    EXPECT_EQ(std::memcmp(program.data(), kProgramHeadStart, 16), 0);
    // Covers file offsets 16 to 27, so 12 bytes are compared; the last four elements are unused
    // zeros.
    const uint8_t programRest[16] = { 'H', 'T', 'v', 'k', 0, 0, 0, 1, 0, 0, 0, 1 };
    EXPECT_EQ(std::memcmp(program.data() + 16, programRest, 12), 0);
    // Offsets 28 to 155, between the program count and the chunk size, must be zero.
    for (int i = 28; i < 156; ++i)
    {
        EXPECT_EQ(program[size_t(i)], 0) << i;
    }
    // Big-endian size of the data that follows the header: 0x07D0 is 2000, and 160 + 2000 gives
    // the 2160 checked above.
    const uint8_t programChunk[4] = { 0x00, 0x00, 0x07, 0xD0 };
    EXPECT_EQ(std::memcmp(program.data() + 156, programChunk, 4), 0);
    EXPECT_EQ(std::memcmp(program.data() + 160, &p->bank.programs[7], sizeof(CProgram)), 0);

    ASSERT_TRUE(exportFxFileToPath(*p, false, path("all")));
    const auto bank = readAll(dir.getChildFile("all.fxb"));
    // 160 header bytes plus a chunk of 0x03E814 = 256020 bytes, which is 128 programs of 2000
    // bytes and 20 bytes more.
    ASSERT_EQ(bank.size(), 256180u);
    const uint8_t bankKind[4] = { 0x46, 0x42, 0x43, 0x68 };
    const uint8_t bankCount[4] = { 0x00, 0x00, 0x00, 0x80 };
    const uint8_t bankChunk[4] = { 0x00, 0x03, 0xE8, 0x14 };
    EXPECT_EQ(std::memcmp(bank.data(), kProgramHeadStart, 8), 0);
    EXPECT_EQ(std::memcmp(bank.data() + 8, bankKind, 4), 0);
    EXPECT_EQ(std::memcmp(bank.data() + 24, bankCount, 4), 0);
    EXPECT_EQ(std::memcmp(bank.data() + 156, bankChunk, 4), 0);
    EXPECT_EQ(std::memcmp(bank.data() + 160, &p->bank, sizeof(CBank)), 0);

    // The export changes nothing in memory and tells nobody.
    EXPECT_FALSE(p->takePendingChange());
}

TEST_F(ProgramFiles, ExportThenImportIntoAnotherSlot)
{
    p->currentProgram = 3;
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("three.fxp")));
    // Taken before the import, so it serves as the reference for the source slot and for
    // everything that must stay untouched.
    const CBank before = p->bank;

    p->currentProgram = 90;
    ASSERT_TRUE(importFxpFromPath(*p, path("three.fxp")));
    EXPECT_TRUE(p->takePendingChange());
    EXPECT_EQ(std::memcmp(&p->bank.programs[90], &before.programs[3], sizeof(CProgram)), 0);
    EXPECT_EQ(p->currentProgram, 90);
    // An import may write only the current slot. The source, slot 3, is among the slots checked
    // here.
    for (int i = 0; i < kNumPrograms; ++i)
    {
        if (i != 90)
        {
            EXPECT_EQ(std::memcmp(&p->bank.programs[i], &before.programs[i], sizeof(CProgram)), 0) << i;
        }
    }
    EXPECT_EQ(std::memcmp(&p->bank.globals, &before.globals, sizeof(CBankGlobals)), 0);
    // The name is part of the program data, so it travels with it: slot 90 was "Prog 090" and now
    // carries the name of slot 3.
    EXPECT_EQ(p->getProgramName(90), juce::String("Prog 003"));
}

// Pins down which parts of the header decide acceptance: the exact file size, the four bytes at
// offset 0 and the four at offset 16. The other header fields edited below have no say.
TEST_F(ProgramFiles, OnlyOurProgramFilesAreTaken)
{
    p->currentProgram = 0;
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("good.fxp")));
    ASSERT_TRUE(exportFxFileToPath(*p, false, path("bank.fxb")));
    const auto good = readAll(dir.getChildFile("good.fxp"));

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Overwrites part of a copy of the good file. The size stays 2160, so a refusal can only come
    // from the changed bytes; offset plus length must stay inside the file.
    auto edited = [&](size_t offset, std::vector<uint8_t> with) {
        auto b = good;
        std::memcpy(b.data() + offset, with.data(), with.size());
        return b;
    };
    // Shrinking cuts the end off, growing appends zeros. The header stays valid in both
    // directions, so the size alone is under test.
    auto resized = [&](size_t size) {
        auto b = good;
        b.resize(size, 0);
        return b;
    };
    // The accepted cases show that data is taken by position and not by what the header announces:
    // with a chunk size of 256020 written at offset 156, the import still copies the 2000 bytes
    // that start at offset 160. The identifiers are compared exactly, down to the case of one
    // letter and the byte order.
    std::vector<Case> cases = {
        { "bank file", readAll(dir.getChildFile("bank.fxb")), false },
        { "one byte short", resized(2159), false },
        { "one byte long", resized(2161), false },
        { "empty", {}, false },
        { "only a header", resized(160), false },
        { "other magic", edited(0, { 'C', 'c', 'n', 'k' }), false },
        { "other fxID", edited(16, { 'H', 'T', 'v', 'K' }), false },
        { "fxID little-endian", edited(16, { 'k', 'v', 'T', 'H' }), false },
        { "bank kind in a program-sized file", edited(8, { 'F', 'B', 'C', 'h' }), true },
        { "other version, count and chunk size", edited(12, { 0, 0, 0, 9 }), true },
        { "128 programs announced", edited(24, { 0, 0, 0, 0x80 }), true },
        { "chunk size of a bank", edited(156, { 0x00, 0x03, 0xE8, 0x14 }), true },
        { "byte size set", edited(4, { 0xFF, 0xFF, 0xFF, 0xFF }), true },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Seed 99 differs from the seed behind the exported file, so an accepted import visibly
        // alters the slot, and no case inherits the result of the one before.
        fillBank(p->bank, 99);
        // The 13 cases use slots 20 to 32. The counter moves on two lines below, where the file
        // name is built, so slot and file number stay in step.
        p->currentProgram = uint8_t(20 + n);
        const CBank before = p->bank;
        const juce::File f = dir.getChildFile("case" + juce::String(n++) + ".fxp");
        writeAll(f, c.bytes);
        // Clears the flag so that the check after the import sees this import alone.
        p->takePendingChange();
        EXPECT_EQ(importFxpFromPath(*p, f.getFullPathName()), c.accepted);
        EXPECT_EQ(p->takePendingChange(), c.accepted);
        // Builds the whole bank as it should look: unchanged after a refusal, one slot replaced
        // after an acceptance. Comparing all of it also catches stray writes into other programs
        // or the globals.
        CBank expected = before;
        if (c.accepted)
            std::memcpy(&expected.programs[p->currentProgram], c.bytes.data() + 160, sizeof(CProgram));
        EXPECT_EQ(std::memcmp(&expected, &p->bank, sizeof(CBank)), 0);
    }
}

TEST_F(ProgramFiles, ForeignFilesAndNonFilesAreIgnored)
{
    const juce::File foreign(HALVORINE_TESTDATA_DIR "/foreign-fx");
    auto files = foreign.findChildFiles(juce::File::findFiles, false, "*");
    // Without this a missing or empty data folder would leave the foreign files out and the test
    // would still pass.
    ASSERT_GE(files.size(), 4);
    juce::StringArray paths;
    for (const auto& f : files)
        paths.add(f.getFullPathName());
    paths.add(dir.getFullPathName()); // a folder
    paths.add(path("missing.fxp"));
    paths.add("");

    const CBank before = p->bank;
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(importFxpFromPath(*p, path));
    }
    // One comparison after the loop is enough, because each path in the list has to leave the bank
    // alone.
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
    EXPECT_FALSE(p->takePendingChange());
}

TEST_F(ProgramFiles, UnterminatedNameGetsATerminator)
{
    p->currentProgram = 0;
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("named.fxp")));
    auto bytes = readAll(dir.getChildFile("named.fxp"));
    // The name is the first 32 bytes of the program data, at offset 160. Filling all of it leaves
    // no terminator in the file.
    std::memset(bytes.data() + 160, 'X', 32);
    writeAll(dir.getChildFile("named.fxp"), bytes);

    p->currentProgram = 5;
    ASSERT_TRUE(importFxpFromPath(*p, path("named.fxp")));
    // The import puts a zero into the last byte of the field, so 32 letters in the file become a
    // name of 31.
    EXPECT_EQ(p->bank.programs[5].name[31], 0);
    EXPECT_EQ(p->getProgramName(5), juce::String::repeatedString("X", 31));
    // Everything after the name arrives unchanged.
    EXPECT_EQ(std::memcmp(p->bank.programs[5].layers, bytes.data() + 160 + 32, sizeof(CProgram) - 32), 0);
}

TEST(ProgramFileNames, ExtensionFollowsTheFileNameOnly)
{
    struct Case
    {
        const char* chosen;
        const char* program;
        const char* bank;
    };
    // A dot counts as an extension only inside the last part of the path, and not as its first
    // character: "My.Sounds/lead" and ".lead" gain one, "lead.txt" and "my.lead.v2" stay as they
    // are. An existing extension is not corrected, so a program may be written to "lead.fxb". A
    // path that ends in a slash has no file name and is returned unchanged.
    const Case cases[] = {
        { "/data/Sounds/lead", "/data/Sounds/lead.fxp", "/data/Sounds/lead.fxb" },
        { "/data/My.Sounds/lead", "/data/My.Sounds/lead.fxp", "/data/My.Sounds/lead.fxb" },
        { "/home/u/.config/Halvorine_Data/lead", "/home/u/.config/Halvorine_Data/lead.fxp",
          "/home/u/.config/Halvorine_Data/lead.fxb" },
        { "/data/Sounds/lead.txt", "/data/Sounds/lead.txt", "/data/Sounds/lead.txt" },
        { "/data/My.Sounds/lead.txt", "/data/My.Sounds/lead.txt", "/data/My.Sounds/lead.txt" },
        { "/data/Sounds/lead.fxb", "/data/Sounds/lead.fxb", "/data/Sounds/lead.fxb" },
        { "/data/Sounds/my.lead.v2", "/data/Sounds/my.lead.v2", "/data/Sounds/my.lead.v2" },
        { "/data/Sounds/.lead", "/data/Sounds/.lead.fxp", "/data/Sounds/.lead.fxb" },
        { "lead", "lead.fxp", "lead.fxb" },
        { "/data/Sounds/", "/data/Sounds/", "/data/Sounds/" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(withFxExtension(c.chosen, true), juce::String(c.program)) << c.chosen;
        EXPECT_EQ(withFxExtension(c.chosen, false), juce::String(c.bank)) << c.chosen;
    }
}

TEST_F(ProgramFiles, ExportWritesWhereTheRuleSays)
{
    struct Case
    {
        const char* chosen;
        bool program;
        const char* written;
    };
    const Case cases[] = {
        { "Sounds/lead", true, "Sounds/lead.fxp" },
        { "My.Sounds/lead", true, "My.Sounds/lead.fxp" },
        { ".hidden/bank", false, ".hidden/bank.fxb" },
        { "Sounds/lead.txt", true, "Sounds/lead.txt" },
        { "My.Sounds/pads.fxb", false, "My.Sounds/pads.fxb" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.chosen);
        const juce::File chosen = dir.getChildFile(c.chosen);
        // The export does not create folders, as the next test shows, so the parent has to exist
        // first.
        ASSERT_TRUE(chosen.getParentDirectory().createDirectory());
        ASSERT_TRUE(exportFxFileToPath(*p, c.program, chosen.getFullPathName()));
        const juce::File written = dir.getChildFile(c.written);
        EXPECT_EQ(written.getSize(), juce::int64(c.program ? 2160 : 256180));
        // When an extension was added, nothing may appear under the bare name the user chose.
        if (written != chosen)
        {
            EXPECT_FALSE(chosen.exists());
        }
    }
}

TEST_F(ProgramFiles, ExportToAnUncreatableFileWritesNothing)
{
    EXPECT_FALSE(exportFxFileToPath(*p, true, path("no/such/folder/lead")));
    // Not even the first missing folder of the path may be created on the way to the failure.
    EXPECT_FALSE(dir.getChildFile("no").exists());
    EXPECT_FALSE(exportFxFileToPath(*p, false, dir.getFullPathName() + "/")); // a folder
}

// Three things must hold after a write that breaks off: the export reports failure, the old
// contents are intact, and the folder holds no second file.
TEST_F(ProgramFiles, AFailedExportLeavesTheEarlierFileWhole)
{
    // A file-size limit below a bank makes the write fail part way, as a full
    // disk would; the bank saved earlier under that name must survive.
    const juce::File bankFile = dir.getChildFile("mine.fxb");
    ASSERT_TRUE(exportFxFileToPath(*p, false, bankFile.getFullPathName()));
    const std::vector<uint8_t> saved = readAll(bankFile);
    ASSERT_EQ(saved.size(), kBankFileSize);

    // Changes the bank, so that any part of the new data reaching the old file would differ from
    // what was saved.
    fillBank(p->bank, 99);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the export can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 100000 is below the 256180 bytes of a bank. Lowering just the soft limit keeps the hard one,
    // so the old value can be put back afterwards.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later because the limit applies to the whole process,
    // including test output that goes to a file. Limit first and handler second are restored
    // before any check runs.
    const bool exported = exportFxFileToPath(*p, false, bankFile.getFullPathName());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(exported);
    EXPECT_EQ(readAll(bankFile), saved);
    EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, false).size(), 1); // no temporary left behind
}

TEST_F(ProgramFiles, AnExportKeepsThePermissionsAndTheLinkOfWhatItReplaces)
{
    // What an export must produce, written to a fresh name.
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("plain.fxp")));
    ASSERT_TRUE(exportFxFileToPath(*p, false, path("plain.fxb")));
    const std::vector<uint8_t> program = readAll(dir.getChildFile("plain.fxp"));
    const std::vector<uint8_t> bank = readAll(dir.getChildFile("plain.fxb"));
    const mode_t fresh = newFileBits();

    const juce::File elsewhere = dir.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    // The mode is set after writing, with chmod, so the process umask has no influence on it.
    auto make = [](const juce::File& f, mode_t mode) {
        ASSERT_TRUE(f.replaceWithText("the user's old file"));
        ASSERT_EQ(::chmod(f.getFullPathName().toRawUTF8(), mode), 0);
    };
    // The target is stored as given. A relative one is resolved from the folder that holds the
    // link, not from the working directory.
    auto link = [](const char* target, const juce::File& at) {
        ASSERT_EQ(::symlink(target, at.getFullPathName().toRawUTF8()), 0);
    };

    struct Case
    {
        const char* what;
        bool program;
        const char* chosen;           // in the test folder
        std::function<void()> before; // what stands there
        const char* written;          // the file that must hold the export, from the test folder
        mode_t mode;
    };
    // Replacing a file keeps its mode, and a new file gets the usual one. Through a link, the
    // final target receives the data while the link itself stays: "twice.fxp" leads to
    // "elsewhere/hop.fxp" and on to "elsewhere/deep.fxp". A dangling link has its target created.
    const std::vector<Case> cases = {
        { "a private program", true, "private.fxp", [&] { make(dir.getChildFile("private.fxp"), 0600); },
          "private.fxp", 0600 },
        { "a group-readable bank", false, "group.fxb", [&] { make(dir.getChildFile("group.fxb"), 0640); },
          "group.fxb", 0640 },
        { "a new bank", false, "new.fxb", [] {}, "new.fxb", fresh },
        { "a relative link to a private bank", false, "linked.fxb",
          [&] {
              make(elsewhere.getChildFile("real.fxb"), 0600);
              link("elsewhere/real.fxb", dir.getChildFile("linked.fxb"));
          },
          "elsewhere/real.fxb", 0600 },
        { "a link to a link to a program", true, "twice.fxp",
          [&] {
              make(elsewhere.getChildFile("deep.fxp"), 0604);
              // The temporary string lives until the end of this full expression, so the pointer
              // into it stays valid for the call.
              link((elsewhere.getFullPathName() + "/deep.fxp").toRawUTF8(), elsewhere.getChildFile("hop.fxp"));
              link("elsewhere/hop.fxp", dir.getChildFile("twice.fxp"));
          },
          "elsewhere/deep.fxp", 0604 },
        { "a link to a file not made yet", false, "dangling.fxb",
          [&] { link("elsewhere/later.fxb", dir.getChildFile("dangling.fxb")); }, "elsewhere/later.fxb", fresh },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        // Has to be read after the setup step and before the export, so that a link replaced by a
        // plain file shows up below.
        const bool wasLink = dir.getChildFile(c.chosen).isSymbolicLink();
        ASSERT_TRUE(exportFxFileToPath(*p, c.program, path(c.chosen)));
        const juce::File written = dir.getChildFile(c.written);
        EXPECT_TRUE(readAll(written) == (c.program ? program : bank));
        EXPECT_EQ(permissionBits(written), c.mode);
        EXPECT_EQ(dir.getChildFile(c.chosen).isSymbolicLink(), wasLink);
    }
    // Both folders are searched, since a temporary could be left beside the link or beside its
    // target.
    for (const juce::File& folder : { dir, elsewhere })
        for (const juce::File& f : folder.findChildFiles(juce::File::findFiles, false, "*.tmp*"))
            ADD_FAILURE() << "temporary left: " << f.getFullPathName();
}

TEST_F(ProgramFiles, Rename)
{
    struct Case
    {
        juce::String text;
        const char* stored;
    };
    // The field holds 32 bytes including the terminator, so 31 characters survive: of the 40
    // given, the 26 capitals and "abcde". An empty name is accepted and counts as a change.
    const Case cases[] = {
        { "Bass", "Bass" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        fillBank(p->bank, 5);
        p->takePendingChange();
        renameProgramTo(*p, 12, c.text);
        EXPECT_EQ(p->getProgramName(12), juce::String(c.stored));
        const char* name = p->bank.programs[12].name;
        EXPECT_STREQ(name, c.stored);
        // The whole rest of the field must be zero, not just the first byte after the text. The
        // random bytes that the fill left behind the old name would show here.
        for (size_t i = std::strlen(c.stored); i < 32; ++i)
        {
            EXPECT_EQ(name[i], 0) << i;
        }
        EXPECT_TRUE(p->takePendingChange());
    }
}

TEST_F(ProgramFiles, DialogsWithoutADisplayChangeNothing)
{
    if (canShowDialogs())
        GTEST_SKIP() << "a display is present: the dialogs would open";
    const CBank before = p->bank;
    p->exportFxFile(true);
    p->exportFxFile(false);
    p->importFxp();
    EXPECT_FALSE(p->takePendingChange());
    p->showRenameDialog(); // behaves as "Cancel": the editor still repaints
    EXPECT_TRUE(p->takePendingChange());
    // Like the rename, this raises the flag even though nothing was imported; the three calls
    // before the rename do not.
    p->importNordLead2();
    EXPECT_TRUE(p->takePendingChange());
    EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
}

// Imports and renames must land between render blocks: while the audio
// thread holds the callback lock (as it does for a whole processBlock), they
// wait, and the bank stays as it was.
TEST_F(ProgramFiles, ChangesWaitForTheRenderBlock)
{
    // Exported while the bank still has the contents from the setup. The loop refills it with seed
    // 77, so importing this file is sure to change slot 4.
    p->currentProgram = 2;
    ASSERT_TRUE(exportFxFileToPath(*p, true, path("src.fxp")));
    const std::vector<uint8_t> dump = [] {
        std::vector<uint8_t> m(139, 0x01);
        m[0] = 0xF0;
        return m;
    }();
    writeAll(dir.getChildFile("dump.syx"), dump);

    struct Op
    {
        const char* what;
        std::function<void(CHalvorine&)> run;
    };
    const juce::String src = path("src.fxp"), syx = path("dump.syx");
    const Op ops[] = {
        { "program import", [src](CHalvorine& q) { importFxpFromPath(q, src); } },
        { "rename", [](CHalvorine& q) { renameProgramTo(q, 4, "Renamed"); } },
        { "Nord Lead 2 import", [syx](CHalvorine& q) { importNordLead2File(q, syx, 4); } },
    };
    // Each operation runs in a second thread because the callback lock is re-entrant: the thread
    // that holds it could take it again and would not wait at all.
    for (const auto& op : ops)
    {
        SCOPED_TRACE(op.what);
        fillBank(p->bank, 77);
        // The program import writes to the current slot, while the other two are given slot 4
        // directly. All three therefore end in the slot checked at the end.
        p->currentProgram = 4;
        const CBank before = p->bank;
        std::atomic<bool> done { false };
        // Declared outside the locked block so that it can be joined after the lock is released.
        // Joining inside would deadlock, as the worker is waiting for that lock.
        std::thread worker;
        {
            const juce::ScopedLock audioBlock(p->getCallbackLock());
            worker = std::thread([&] {
                op.run(*p);
                done = true;
            });
            // Gives the worker time to start and reach the lock; an operation that ignored the
            // lock would normally be finished by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(done.load());
            EXPECT_EQ(std::memcmp(&before, &p->bank, sizeof(CBank)), 0);
        }
        worker.join();
        EXPECT_TRUE(done.load());
        // Shows that the operation did its work once the lock was free, so the wait above was not
        // just an operation that does nothing.
        EXPECT_NE(std::memcmp(&before.programs[4], &p->bank.programs[4], sizeof(CProgram)), 0);
    }
}

namespace {

// Depth first, parent before children, and the root itself can match. Returns null when nothing
// does.
juce::Component* findChild(juce::Component& root, const std::function<bool(juce::Component&)>& match)
{
    if (match(root))
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findChild(*child, match))
            return found;
    return nullptr;
}

// Answers the modal windows that the operation under test opens, one answer
// per window in order, from inside their modal loops, and remembers each
// window's title. An answer is asked again on every tick until it says it is
// done; after 5 s without an answer the window is closed, so a dialog that
// never takes its answer fails the test instead of hanging it.
struct ModalAnswerer : juce::Timer
{
    // Must be created before the call that opens the dialog: that call blocks in a modal loop, and
    // the loop is what delivers these timer ticks on the message thread.
    explicit ModalAnswerer(std::vector<std::function<bool(juce::Component&)>> a) : answers(std::move(a))
    {
        startTimer(20);
    }
    explicit ModalAnswerer(std::function<bool(juce::Component&)> a)
        : ModalAnswerer(std::vector<std::function<bool(juce::Component&)>> { std::move(a) })
    {
    }
    void timerCallback() override
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        // An answered window can stay modal for a few ticks until its loop ends. Skipping it keeps
        // the next answer from going to the wrong window.
        if (modal == nullptr || modal == answered.getComponent())
            return;
        // An answerer that has used up its answers steps aside. In the rename block below, the
        // first one still exists when the second opens its dialog, and must leave that window
        // alone.
        if (next >= answers.size())
        {
            stopTimer();
            return;
        }
        // 250 ticks of 20 ms make the 5 s. The count restarts after each answer but not after a
        // timeout, so later windows are then closed on their next tick.
        if (++ticks > 250)
        {
            modal->exitModalState(0);
            return;
        }
        // Recorded before the answer runs, since that may close the window, and once per answer
        // although the answer can be asked many times.
        if (titles.size() <= int(next))
            titles.add(modal->getName());
        if (answers[next](*modal))
        {
            answered = modal;
            ++next;
            ticks = 0;
        }
    }
    // Indexing past the end of a StringArray gives an empty string, so a dialog that did not open
    // fails the title comparison instead of crashing.
    juce::String title() const { return titles[0]; }
    std::vector<std::function<bool(juce::Component&)>> answers;
    juce::StringArray titles;
    size_t next = 0;
    int ticks = 0;
    // Becomes null when the window is deleted, so a later window that happens to get the same
    // address is not mistaken for it.
    juce::Component::SafePointer<juce::Component> answered;
};

// Picks a file in a file dialog (its folder first, for the dialogs whose
// file name box only shows what the list selects) and presses the button
// with the given text once the dialog takes the choice.
std::function<bool(juce::Component&)> chooseFile(const juce::File& file, const juce::String& button)
{
    // Shared because the lambda is stored in a std::function and may be copied: the copies must
    // agree on whether the folder has been set, and a const call operator can still change it.
    auto pointed = std::make_shared<bool>(false);
    return [file, button, pointed](juce::Component& dialog) {
        auto* browser = dynamic_cast<juce::FileBrowserComponent*>(
            findChild(dialog, [](juce::Component& c) { return dynamic_cast<juce::FileBrowserComponent*>(&c) != nullptr; }));
        auto* ok = dynamic_cast<juce::Button*>(findChild(dialog, [&](juce::Component& c) {
            auto* b = dynamic_cast<juce::Button*>(&c);
            return b != nullptr && b->getButtonText() == button;
        }));
        // The dialog is not of the expected form: close it and report done, so that the checks in
        // the test fail at once rather than after the timeout.
        if (browser == nullptr || ok == nullptr)
        {
            dialog.exitModalState(0);
            return true;
        }
        if (! *pointed)
        {
            browser->setRoot(file.getParentDirectory());
            *pointed = true;
        }
        browser->setFileName(file.getFileName());
        // A save dialog may name a file that does not exist yet. For opening, false makes the
        // answerer ask again on the next tick, and the name is then set once more.
        if (! browser->currentFileIsValid() && ! browser->isSaveMode())
            return false; // the folder's listing is still being read
        // The click is posted and handled after this callback has returned, so the dialog is still
        // modal for a moment.
        ok->triggerClick();
        return true;
    };
}

// Without a window manager (a bare Xvfb) some of the framework's X requests
// fail; a real host answers X errors with a handler, so the test does too.
int ignoreXError(void*, void*) { return 0; }
void installXErrorHandler()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test needs
    // no X11 of its own and does nothing where it is not loaded. The dlclose below drops this
    // extra reference; the library and the handler stay.
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        using Handler = int (*)(void*, void*);
        if (auto set = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetErrorHandler")))
            set(ignoreXError);
        dlclose(x11);
    }
}

// Types the text if the window has the expected field, then closes it with the given result. In
// the tests below 1 accepts the name and 2 cancels.
std::function<bool(juce::Component&)> answerRename(const juce::String& text, int button)
{
    return [text, button](juce::Component& window) {
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(&window))
            if (auto* editor = alert->getTextEditor("name"))
                editor->setText(text);
        window.exitModalState(button);
        return true;
    };
}

} // namespace

// Runs only where a display exists (xvfb-run in a console): each dialog
// opens with its title, and what the user picks reaches the file operation.
TEST_F(ProgramFiles, DialogsOnADisplay)
{
    if (! canShowDialogs())
        GTEST_SKIP() << "no display: the dialogs are skipped";
    installXErrorHandler();

    {
        p->currentProgram = 6;
        ModalAnswerer user(chooseFile(dir.getChildFile("dialog export"), "Save"));
        p->exportFxFile(true);
        EXPECT_EQ(user.title(), juce::String("Halvorine - Export -> Program(*.fxp)"));
        EXPECT_EQ(dir.getChildFile("dialog export.fxp").getSize(), 2160);
    }
    {
        // The name typed has no extension, the file the export would replace
        // has: the user is asked about that file.
        const juce::File existing = dir.getChildFile("dialog export.fxp");
        const auto original = readAll(existing);
        p->currentProgram = 7;
        // Closes the question about the existing file: 0 keeps that file, 1 replaces it.
        auto press = [](int button) {
            return [button](juce::Component& alert) {
                alert.exitModalState(button);
                return true;
            };
        };
        ModalAnswerer keep({ chooseFile(dir.getChildFile("dialog export"), "Save"), press(0) });
        p->exportFxFile(true);
        // The second window must really have opened, otherwise an export that was simply lost
        // would look like a kept file.
        ASSERT_EQ(keep.titles.size(), 2);
        EXPECT_EQ(keep.titles[1], juce::String("File already exists"));
        EXPECT_EQ(readAll(existing), original);

        ModalAnswerer replace({ chooseFile(dir.getChildFile("dialog export"), "Save"), press(1) });
        p->exportFxFile(true);
        EXPECT_EQ(std::memcmp(readAll(existing).data() + 160, &p->bank.programs[7], sizeof(CProgram)), 0);
        // Typed with its extension: the dialog's own warning asks, once.
        p->currentProgram = 6;
        // This also puts program 6 back into the file, which the import block further down relies
        // on.
        ModalAnswerer back({ chooseFile(dir.getChildFile("dialog export.fxp"), "Save"), press(1) });
        p->exportFxFile(true);
        // The file dialog and one warning. A third window would mean that the user was asked twice
        // about the same file.
        EXPECT_EQ(back.titles.size(), 2);
        EXPECT_EQ(std::memcmp(readAll(existing).data() + 160, &p->bank.programs[6], sizeof(CProgram)), 0);
    }
    {
        ModalAnswerer user(chooseFile(dir.getChildFile("dialog bank"), "Save"));
        p->exportFxFile(false);
        EXPECT_EQ(user.title(), juce::String("Halvorine - Export -> Bank(*.fxb)"));
        EXPECT_EQ(dir.getChildFile("dialog bank.fxb").getSize(), 256180);
    }
    {
        // The file holds program 6 again at this point, so slot 30 must equal this copy after the
        // import.
        const CProgram six = p->bank.programs[6];
        p->currentProgram = 30;
        p->takePendingChange();
        ModalAnswerer user(chooseFile(dir.getChildFile("dialog export.fxp"), "Open"));
        p->importFxp();
        EXPECT_EQ(user.title(), juce::String("Halvorine - Import Patch File ->  Halvorine FXP(*.fxp)"));
        EXPECT_EQ(std::memcmp(&six, &p->bank.programs[30], sizeof(CProgram)), 0);
        EXPECT_TRUE(p->takePendingChange());
    }
    {
        p->currentProgram = 40;
        ModalAnswerer user(answerRename("Typed in the dialog", 1));
        p->showRenameDialog();
        EXPECT_EQ(user.title(), juce::String("Halvorine - Program - Rename preset"));
        EXPECT_EQ(p->getProgramName(40), juce::String("Typed in the dialog"));
        // Cancelling keeps the name but still raises the pending change, just as the rename does
        // without a display.
        ModalAnswerer cancel(answerRename("Not taken", 2));
        p->takePendingChange();
        p->showRenameDialog();
        EXPECT_EQ(p->getProgramName(40), juce::String("Typed in the dialog"));
        EXPECT_TRUE(p->takePendingChange());
    }
    {
        std::vector<uint8_t> dump(139, 0x02);
        dump[0] = 0xF0;
        writeAll(dir.getChildFile("Dialog.syx"), dump);
        p->currentProgram = 50;
        ModalAnswerer user(chooseFile(dir.getChildFile("Dialog.syx"), "Open"));
        p->importNordLead2();
        EXPECT_EQ(user.title(), juce::String("Halvorine - Import Patch File(s) -> Clavia Nord Lead 2 (*.syx,*.ngf)"));
        // The program takes its name from the file name without its extension.
        EXPECT_STREQ(p->bank.programs[50].name, "Dialog");
    }
}
