// The data folder beside the plug-in, its sorted bank list, and bank loads
// from the editor, a rescan and MIDI controller 32.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DataFolder.h"
#include "core/FxFile.h"
#include "core/UnisonPresets.h"
#include "support/ProcessorFixture.h"
#include "support/TempFolder.h"

using namespace halvorine;
using namespace halvorine::test;

namespace {

// A fresh folder standing in for the one the plug-in library lies in.
class DataFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = halvorine::test::uniqueTempFolder("halvorine_datafolder_");
        ASSERT_TRUE(root.createDirectory().wasOk());
        setDataFolderOwner(root.getChildFile("HalvorineDemo.so"));
    }
    void TearDown() override
    {
        setDataFolderOwner(juce::File());
        root.deleteRecursively();
    }

    juce::File folder() const { return root.getChildFile(kDataFolderName); }

    // A bank file whose program 0 is named `programName`.
    void writeBank(const juce::String& fileName, const char* programName, uint8_t editedLayer = 0)
    {
        CBank b;
        std::memset(&b, 0, sizeof(b));
        initBank(b);
        std::strncpy(b.programs[0].name, programName, 31);
        b.globals.editedLayer = editedLayer;
        b.globals.masterVolume = 0.25f;
        std::vector<uint8_t> image;
        appendBankFileImage(image, b);
        ASSERT_TRUE(folder().getChildFile(fileName).replaceWithData(image.data(), image.size()));
    }

    void writeRaw(const juce::String& fileName, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(folder().getChildFile(fileName).replaceWithData(bytes.data(), bytes.size()));
    }

    static std::string program0(CHalvorine& p) { return std::string(p.bank.programs[0].name, strnlen(p.bank.programs[0].name, 32)); }

    juce::File root;
};

} // namespace

TEST_F(DataFolderTest, FirstScanCreatesTheFolderAndLaterScansDoNothing)
{
    EXPECT_FALSE(banksScanned());
    scanDataFolder();
    EXPECT_TRUE(folder().isDirectory());
    EXPECT_TRUE(banksScanned());
    EXPECT_EQ(numBanks(), 0);
    const std::string expected = folder().getFullPathName().toStdString() + "/";
    EXPECT_EQ(dataFolderPath(), expected);
    EXPECT_EQ(dataFilePath("halvorine.cfg"), expected + "halvorine.cfg");

    // A second instance in the same process reuses the list unchanged.
    writeBank("a.fxb", "A");
    scanDataFolder();
    EXPECT_EQ(numBanks(), 0);
    rescanDataFolder();
    EXPECT_EQ(numBanks(), 1);
}

TEST_F(DataFolderTest, ListsBankFilesBySixteenBitCodesCaseSensitive)
{
    scanDataFolder();
    for (const char* name : { "arp.fxb", "Pads.fxb", "Bass.fxb", "Ba.fxb", "100%.fxb", "\xc3\x84ther.fxb",
                              "notes.txt", "loud.FXB", "bank.fxb2" })
        writeBank(juce::String::fromUTF8(name), "x");
    ASSERT_TRUE(folder().getChildFile("dir.fxb").createDirectory().wasOk());
    rescanDataFolder();
    // The framework matches the pattern without regard to case, as the
    // platforms it was first made for do; the sort is case-sensitive.
    const std::vector<std::string> expected = { "100%.fxb", "Ba.fxb",   "Bass.fxb",        "Pads.fxb",
                                                "arp.fxb",  "loud.FXB", "\xc3\x84ther.fxb" };
    EXPECT_EQ(bankNameList(), expected);
    EXPECT_EQ(numBanks(), 7);
    EXPECT_EQ(bankName(6), expected[6]);
    EXPECT_EQ(bankName(7), "");
    EXPECT_EQ(bankName(-1), "");
}

TEST(BankOrder, ComparesSixteenBitUnitsNotCodePoints)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        { "/d/Bass.fxb", "/d/arp.fxb", true },
        { "/d/arp.fxb", "/d/Bass.fxb", false },
        { "/d/Ba", "/d/Bass", true },       // a prefix sorts first
        { "/d/Bass", "/d/Bass", false },
        { "/d/a\xef\xbd\x81", "/d/a\xf0\x9f\x8e\xb9", false }, // U+FF41 sorts after the surrogate pair of U+1F3B9
    };
    for (const Case& c : cases)
        EXPECT_EQ(bankPathLess(juce::String::fromUTF8(c.a), juce::String::fromUTF8(c.b)), c.less) << c.a << " < " << c.b;
}

TEST_F(DataFolderTest, ThreeHundredFilesListTheFirst256)
{
    scanDataFolder();
    for (int i = 299; i >= 0; --i)
        writeRaw(juce::String::formatted("bank%03d.fxb", i), { 1, 2, 3 });
    rescanDataFolder();
    ASSERT_EQ(numBanks(), kMaxBanks);
    EXPECT_EQ(bankName(0), "bank000.fxb");
    EXPECT_EQ(bankName(255), "bank255.fxb");
    EXPECT_EQ(bankName(256), "");
}

TEST_F(DataFolderTest, LoadBankMapsTheIndexWithoutModulo)
{
    scanDataFolder();
    writeBank("a.fxb", "first");
    writeBank("b.fxb", "second", 2);
    writeBank("c.fxb", "third");
    rescanDataFolder();
    auto p = makeProcessor();
    EXPECT_EQ(program0(*p), "first"); // the constructor loads entry 0

    struct Case
    {
        int index;
        int bank;
        const char* name;
        int editedLayer;
    };
    const Case cases[] = {
        { -1, 2, "third", 0 }, { -7, 2, "third", 0 }, { 3, 0, "first", 0 }, { 5, 0, "first", 0 },
        { 1, 1, "second", 2 }, // the file's editedLayer replaces the 0 set before the read
        { 2, 2, "third", 0 },  { 0, 0, "first", 0 },
    };
    for (const Case& c : cases)
    {
        p->currentProgram = 9;
        p->bank.globals.editedLayer = 3;
        p->loadBank(c.index);
        EXPECT_EQ(p->currentBank, c.bank) << "index " << c.index;
        EXPECT_EQ(program0(*p), c.name) << "index " << c.index;
        EXPECT_EQ(p->currentProgram, 0) << "index " << c.index;
        EXPECT_EQ(p->bank.globals.editedLayer, c.editedLayer) << "index " << c.index;
        EXPECT_EQ(p->bank.globals.masterVolume, 0.25f);
    }
}

TEST_F(DataFolderTest, WithoutBanksLoadBankChangesNothing)
{
    auto p = makeProcessor();
    EXPECT_EQ(numBanks(), 0);
    EXPECT_STREQ(p->bank.programs[0].name, "---"); // the default bank
    EXPECT_EQ(p->currentProgram, 0);
    p->currentProgram = 7;
    p->bank.globals.editedLayer = 2;
    p->takePendingChange();
    for (int index : { 0, -1, 5 })
        p->loadBank(index);
    EXPECT_EQ(p->currentProgram, 7);
    EXPECT_EQ(p->bank.globals.editedLayer, 2);
    EXPECT_TRUE(p->takePendingChange()); // the change message is still posted
}

TEST_F(DataFolderTest, ShortAndOddBankFilesReplaceOnlyWhatTheyHold)
{
    scanDataFolder();
    std::vector<uint8_t> bytes200(200, 0);
    const char name[] = "ShortName";
    std::memcpy(bytes200.data() + 160, name, sizeof(name));
    bytes200[160 + 32] = 1;                 // layer A's layerEnabled
    std::memset(bytes200.data() + 160 + 36, 0x11, 4); // ..and lfo1Rate.value
    writeRaw("a.fxb", bytes200);
    writeRaw("b.fxb", std::vector<uint8_t>(160, 0x7F)); // header only
    writeRaw("c.fxb", std::vector<uint8_t>(100, 0x7F)); // not even a header
    std::vector<uint8_t> wrongLayer(kBankFileSize, 0);
    wrongLayer[160 + offsetof(CBank, globals) + offsetof(CBankGlobals, editedLayer)] = 7;
    writeRaw("d.fxb", wrongLayer);
    rescanDataFolder();

    auto p = makeProcessor();
    const CProgram& prog = p->bank.programs[0];
    EXPECT_STREQ(prog.name, "ShortName");
    EXPECT_EQ(prog.layers[0].layerEnabled, 1);
    uint32_t rateBits;
    std::memcpy(&rateBits, &prog.layers[0].lfo1Rate.value, 4);
    EXPECT_EQ(rateBits, 0x11111111u);
    EXPECT_EQ(prog.layers[0].lfo1Rate.sense, 0.0f); // byte 41 on: untouched
    EXPECT_EQ(prog.layers[0].voiceMode, kVoicePoly);
    EXPECT_STREQ(p->bank.programs[1].name, "---");
    EXPECT_EQ(p->bank.globals.masterVolume, 0.75f);

    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&p->bank), reinterpret_cast<uint8_t*>(&p->bank) + sizeof(CBank));
    for (int index : { 1, 2 })
    {
        p->currentProgram = 4;
        p->loadBank(index);
        EXPECT_EQ(std::memcmp(before.data(), &p->bank, sizeof(CBank)), 0) << "bank " << index;
        EXPECT_EQ(p->currentBank, index);
        EXPECT_EQ(p->currentProgram, 0);
    }

    // An edited layer a file stores out of range would index past the layers.
    p->loadBank(3);
    EXPECT_EQ(p->bank.globals.editedLayer, 0);

    // Deleted after the scan: the image stays, the indexes move.
    ASSERT_TRUE(folder().getChildFile("a.fxb").deleteFile());
    const std::vector<uint8_t> loaded(reinterpret_cast<uint8_t*>(&p->bank), reinterpret_cast<uint8_t*>(&p->bank) + sizeof(CBank));
    p->currentProgram = 5;
    p->loadBank(0);
    EXPECT_EQ(std::memcmp(loaded.data(), &p->bank, sizeof(CBank)), 0);
    EXPECT_EQ(p->currentBank, 0);
    EXPECT_EQ(p->currentProgram, 0);
}

TEST_F(DataFolderTest, RescanKeepsTheCurrentBankByName)
{
    scanDataFolder();
    auto p = makeProcessor(); // nothing listed yet: current name empty
    writeBank("b.fxb", "B");
    writeBank("c.fxb", "C");
    p->refreshBankList();
    EXPECT_EQ(p->currentBank, 0); // entry 0, not an empty entry
    EXPECT_STREQ(p->bank.programs[0].name, "---"); // a rescan loads nothing

    p->loadBank(1); // c.fxb
    writeBank("a.fxb", "A");
    p->refreshBankList();
    EXPECT_EQ(p->currentBank, 2); // follows c.fxb to its new place
    EXPECT_STREQ(p->bank.programs[0].name, "C");

    ASSERT_TRUE(folder().getChildFile("c.fxb").moveFileTo(folder().getChildFile("renamed.fxb")));
    p->refreshBankList();
    EXPECT_EQ(p->currentBank, 0); // gone from the list
    EXPECT_STREQ(p->bank.programs[0].name, "C"); // the bank in memory stays
    EXPECT_EQ(bankName(2), "renamed.fxb");
}

namespace {

struct NameAtSlice : CHalvorine::SliceObserver
{
    explicit NameAtSlice(CHalvorine& p) : processor(p) { p.sliceObserver = this; }
    ~NameAtSlice() override { processor.sliceObserver = nullptr; }
    void sliceRendered(int start, int count) override
    {
        slices.push_back({ start, count });
        names.push_back(processor.bank.programs[0].name);
    }
    CHalvorine& processor;
    std::vector<std::pair<int, int>> slices;
    std::vector<std::string> names;
};

} // namespace

TEST_F(DataFolderTest, ControllerThirtyTwoLoadsBetweenSlices)
{
    scanDataFolder();
    writeBank("a.fxb", "first");
    writeBank("b.fxb", "second");
    writeBank("c.fxb", "third");
    rescanDataFolder();
    auto p = makeProcessor();
    {
        NameAtSlice seen(*p);
        runBlock(*p, 256, { cc(100, 0, 32, 2) });
        EXPECT_EQ(seen.slices, (std::vector<std::pair<int, int>> { { 0, 100 }, { 100, 156 } }));
        EXPECT_EQ(seen.names, (std::vector<std::string> { "first", "third" }));
    }
    EXPECT_EQ(p->currentBank, 2);
    runBlock(*p, 64, { cc(0, 3, 32, 5) }); // five is past the end: the first bank
    EXPECT_EQ(p->currentBank, 0);
    EXPECT_STREQ(p->bank.programs[0].name, "first");
}

TEST_F(DataFolderTest, AFileInThePlaceOfTheFolderIsReportedNotScanned)
{
    ASSERT_TRUE(folder().replaceWithText("in the way"));
    scanDataFolder(); // no display in a test run: the alert is skipped
    EXPECT_FALSE(banksScanned());
    EXPECT_EQ(numBanks(), 0);
    EXPECT_EQ(dataFolderPath(), folder().getFullPathName().toStdString() + "/");
    // Files under it cannot open; an instance still builds and plays.
    auto p = makeProcessor();
    EXPECT_STREQ(p->bank.programs[0].name, "---");
    runBlock(*p, 64, { noteOn(0, 60, 100) });
    p.reset();
    EXPECT_TRUE(folder().existsAsFile());
    // Once the file is gone the next instance's scan finds its way.
    ASSERT_TRUE(folder().deleteFile());
    auto q = makeProcessor();
    EXPECT_TRUE(banksScanned());
    EXPECT_TRUE(folder().isDirectory());
}

TEST_F(DataFolderTest, AReaderSeesAWholeListWhileAnotherThreadRescans)
{
    scanDataFolder();
    for (const char* n : { "a.fxb", "b.fxb", "c.fxb" })
        writeRaw(n, { 0 });
    rescanDataFolder();
    const std::string base = dataFolderPath();
    const std::set<std::string> valid = { base + "a.fxb", base + "b.fxb", base + "c.fxb", base + "0.fxb" };

    std::atomic<bool> stop { false };
    std::thread rescanner([&] {
        for (int i = 0; i < 200; ++i)
        {
            // The list alternates between three and four entries.
            if ((i & 1) == 0)
                writeRaw("0.fxb", { 0 });
            else
                folder().getChildFile("0.fxb").deleteFile();
            rescanDataFolder();
        }
        stop = true;
    });
    int reads = 0;
    bool allValid = true;
    while (! stop)
    {
        int mapped = -1;
        char path[kBankFilePathBytes];
        if (bankFileForIndex(reads % 4, mapped, path))
            allValid = allValid && valid.count(path) == 1 && mapped >= 0 && mapped < 4;
        ++reads;
    }
    rescanner.join();
    EXPECT_TRUE(allValid);
    EXPECT_GT(reads, 0);
}

TEST_F(DataFolderTest, AnEditorBankLoadNeverLandsInsideARenderBlock)
{
    scanDataFolder();
    writeBank("a.fxb", "first");
    writeBank("b.fxb", "second");
    rescanDataFolder();
    auto p = makeProcessor();

    std::atomic<bool> stop { false };
    std::thread editor([&] {
        // Stands in for the message thread; the loads are the editor's arrows.
        for (int i = 0; i < 300; ++i)
            p->loadBank(i & 1);
        stop = true;
    });
    // Controller 2 does nothing but cut the block into slices.
    std::vector<TimedMessage> cuts;
    for (int pos = 16; pos < 256; pos += 16)
        cuts.push_back(cc(pos, 0, 2, 0));
    int blocks = 0;
    bool wholeBlocks = true;
    while (! stop || blocks == 0)
    {
        NameAtSlice seen(*p);
        runBlock(*p, 256, cuts);
        for (const std::string& name : seen.names)
            wholeBlocks = wholeBlocks && name == seen.names.front();
        ++blocks;
    }
    editor.join();
    EXPECT_TRUE(wholeBlocks);
}

TEST_F(DataFolderTest, FifosUnderOurNamesBlockNeitherConstructionNorControllerThirtyTwo)
{
    // Something that is not a file stands under each name the plug-in opens:
    // a bank, the settings, the unison presets and the wave-table cache. Any
    // open that waited for a writer (or a reader) would hang for good; a
    // watchdog opens the other ends after a while, so a hang fails the test
    // instead of stalling it.
    // A write into a FIFO whose reader has gone would end the test program.
    signal(SIGPIPE, SIG_IGN);
    scanDataFolder();
    writeBank("b.fxb", "second");
    std::vector<std::string> fifos;
    for (const char* name : { "a.fxb", "halvorine.cfg", "unison.cfg", "halv_wt_cache.dat" })
    {
        fifos.push_back(folder().getChildFile(name).getFullPathName().toStdString());
        ASSERT_EQ(mkfifo(fifos.back().c_str(), 0644), 0) << name;
    }
    rescanDataFolder();
    ASSERT_EQ(bankNameList(), (std::vector<std::string> { "a.fxb", "b.fxb" }));
    resetUnisonPresetsForTesting();

    std::mutex m;
    std::condition_variable cv;
    bool done = false, hung = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; }))
            return;
        hung = true;
        // Every open that waits gets its other end, until the test is through.
        while (! cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
            for (const std::string& f : fifos)
                for (int mode : { O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK })
                {
                    const int fd = open(f.c_str(), mode);
                    if (fd >= 0)
                        close(fd);
                }
    });

    {
        auto p = makeProcessor(); // loads bank 0, the FIFO: nothing is read
        EXPECT_EQ(p->currentBank, 0);
        EXPECT_STREQ(p->bank.programs[0].name, "---");
        EXPECT_EQ(numUnisonPresets(), 0);
        runBlock(*p, 64, { cc(0, 0, 32, 1) });
        EXPECT_STREQ(p->bank.programs[0].name, "second");
        runBlock(*p, 64, { cc(0, 0, 32, 0) });
        EXPECT_EQ(p->currentBank, 0);
        EXPECT_STREQ(p->bank.programs[0].name, "second"); // the FIFO changed nothing
        const auto out = runBlock(*p, 64, { noteOn(0, 60, 100) });
        EXPECT_GT(out.getMagnitude(0, 0, 64), 0.0f); // the tables were built in memory
    } // the destructor's settings write skips the FIFO

    {
        const std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(hung);
    for (const std::string& f : fifos)
    {
        struct stat info;
        ASSERT_EQ(stat(f.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << f;
    }
}

TEST_F(DataFolderTest, ARescanAndAControllerLoadNeverLoseEachOther)
{
    // A rescan remaps the current bank by name; a controller-32 load on the
    // audio thread in the middle of it must not be overwritten with the
    // index taken before the load. After every rescan the current index
    // names the file whose bank is in memory.
    scanDataFolder();
    const char* names[] = { "a.fxb", "b.fxb", "c.fxb" };
    for (const char* name : names)
        writeBank(name, name);
    rescanDataFolder();
    auto p = makeProcessor();

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        for (int i = 0; ! stop; ++i)
            runBlock(*p, 32, { cc(0, 0, 32, i % 3) });
    });
    int mismatches = 0;
    for (int i = 0; i < 400; ++i)
    {
        p->refreshBankList();
        const juce::ScopedLock lock(p->getCallbackLock());
        if (program0(*p) != bankName(p->currentBank))
            ++mismatches;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(mismatches, 0);
}
