#pragma once
// Runs the render host against a copy of the built plug-in in a fresh folder,
// as a user would: the plug-in's data folder lands beside the copy, never in
// the build tree. No display is offered, so nothing may try to open a window,
// and a run that hangs is killed and reported.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include "TempFolder.h"

namespace halvorine::test {

struct RunResult
{
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

inline RunResult runProgram(const juce::File& workDir, const std::vector<std::string>& args, int timeoutSeconds = 120)
{
    const juce::File outFile = workDir.getChildFile("stdout.txt");
    const juce::File errFile = workDir.getChildFile("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int out = open(outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(workDir.getFullPathName().toRawUTF8()) != 0)
            _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (pid > 0)
    {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.out = outFile.loadFileAsString().toStdString();
    result.err = errFile.loadFileAsString().toStdString();
    return result;
}

inline std::string describe(const RunResult& r)
{
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\n--- stdout\n"
           + r.out.substr(0, 4000) + "\n--- stderr\n" + r.err.substr(0, 4000);
}

// A fresh folder with a copy of the plug-in (and of the host, so both can be
// moved together); removed with the object.
class HostSandbox
{
public:
    HostSandbox()
    {
        folder = halvorine::test::uniqueTempFolder("halvorine_host_");
        folder.createDirectory();
        const juce::File built(HALVORINE_PLUGIN_PATH);
        plugin = folder.getChildFile(built.getFileName());
        ok = built.copyFileTo(plugin);
    }
    ~HostSandbox() { folder.deleteRecursively(); }

    // The plug-in named relative to the folder, as a user would type it.
    RunResult host(std::vector<std::string> args) const
    {
        args.insert(args.begin(), { HALVORINE_RENDER_HOST_PATH, "--plugin", "./" + plugin.getFileName().toStdString() });
        return runProgram(folder, args);
    }

    juce::File file(const std::string& name) const { return folder.getChildFile(name); }
    std::string path(const std::string& name) const { return file(name).getFullPathName().toStdString(); }
    juce::File dataFolder() const { return folder.getChildFile("Halvorine_Data"); }

    juce::File folder;
    juce::File plugin;
    bool ok = false;
};

// Reads a whole WAV file; an empty buffer when it cannot.
inline juce::AudioBuffer<float> readWav(const juce::File& file, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&buffer, 0, int(reader->lengthInSamples), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

// Writes a one-track MIDI file (tempo 120, 960 ticks a quarter) of timed
// messages, times in seconds.
inline bool writeMidiFile(const juce::File& file, const std::vector<std::pair<double, juce::MidiMessage>>& events)
{
    juce::MidiMessageSequence track;
    for (const auto& [seconds, message] : events)
    {
        juce::MidiMessage m = message;
        m.setTimeStamp(seconds * 2.0 * 960.0);
        track.addEvent(m);
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(track);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && midi.writeTo(out);
}

// "key: value" lines of the render host's output (--info and the like).
inline std::map<std::string, std::string> keyValueLines(const std::string& text)
{
    std::map<std::string, std::string> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            result.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return result;
}

// A whole file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(p, p + block.getSize());
}

// The permission bits of the file a path leads to; 0 when there is none.
inline mode_t permissionBits(const juce::File& file)
{
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? mode_t(info.st_mode & 07777) : mode_t(0);
}

// The bits a newly created file gets here: 0666 less the umask.
inline mode_t newFileBits()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mode_t(0666 & ~mask);
}

} // namespace halvorine::test
