// halvorine_render: loads a VST 2.4 instrument, reports what it shows a host,
// moves its state in and out as chunks, and renders a MIDI file (or a short
// built-in phrase) to a WAV file through the plug-in's binary interface alone.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/EditorWindow.h"
#include "tools/HostProbe.h"
#include "tools/VstHost.h"

namespace halvorine {
namespace {

// Exit codes: 2 when the command line is refused, 1 when a later step fails, and 0 on success, so
// a script can tell a typing mistake from a failing plug-in or file.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A broken time base can put events hours away; refuse instead of filling a disk.
constexpr double kMaxRenderSeconds = 3.0 * 3600.0;
// Renders at least this long get a progress bar.
constexpr double kProgressSeconds = 5.0;

// Goes to stdout for --help and to stderr after a mistake. A new option needs an entry here as
// well as in parseArguments.
const char* const kUsage =
    "usage: halvorine_render [--plugin] PLUGIN.so [options]\n"
    "  --info                 print identity, programs and parameters\n"
    "  --midi FILE            standard MIDI file to render (default: a built-in phrase)\n"
    "  --out FILE.wav         write the render as a stereo WAV file\n"
    "  --bits 32|24           WAV sample format: 32-bit float (default) or 24-bit\n"
    "  --rate HZ              sample rate (default 44100)\n"
    "  --block N              block size (default 512)\n"
    "  --tail SECONDS         render after the last event (default 2)\n"
    "  --program N            select program N before rendering\n"
    "  --bank FILE            hand a bank file to the plug-in as its bank chunk\n"
    "  --load-chunk FILE      hand a file to the plug-in as its bank chunk, unchecked\n"
    "  --save-chunk FILE      write the plug-in's bank chunk after everything else\n"
    "  --set-param I=VALUE    set parameter I (repeatable)\n"
    "  --get-param I          print parameter I as 'param I = VALUE' (repeatable); with --editor\n"
    "                         also after the editor closes, as 'param I after the editor = VALUE'\n"
    "  --program-name TEXT    set the current program's name through the host call\n"
    "  --bypass FROM:TO       bypass the plug-in from the block at sample FROM to the one at TO\n"
    "  --malformed            send null pointers and broken event lists before the first block\n"
    "  --editor [SECONDS]     open the editor in an X window for SECONDS (default 3), idling it every 20 ms\n"
    "  --editor-shot FILE.png write the editor window's pixels before it closes (implies --editor)\n"
    "  --editor-set-param I=VALUE\n"
    "                         set parameter I halfway through the editor session, while the window is\n"
    "                         open (repeatable; implies --editor)\n"
    "  --editor-shot-before-set FILE.png\n"
    "                         write the window's pixels just before those writes (implies --editor)\n"
    "  --editor-reopen N      open and close the editor N times, each in a new window, treating its window\n"
    "                         as Ardour 7 does\n"
    "  --fatal-x-errors       with --editor, leave Xlib's default error handler in place, which ends the\n"
    "                         process at the first X error, as in a host that installs none of its own\n";

// The command line after parsing. Defaults double as "not asked for": an empty path or name, a
// program of -1, a bypass start of -1 and a reopen count of 0 each make run or render skip that
// step.
struct Options
{
    std::string pluginPath;
    bool info = false;
    std::string midiPath;
    std::string outPath;
    int bits = 32;
    double rate = 44100.0;
    int block = 512;
    double tail = 2.0;
    // Below 0 the plug-in keeps the program it has after loading and after any chunk.
    int program = -1;
    std::string bankPath;
    std::string loadChunkPath;
    std::string saveChunkPath;
    std::vector<ParamWrite> writes;
    std::vector<int> reads;
    std::string programName;
    // Sample positions, start included and end excluded. They take effect at block boundaries; see
    // render.
    long long bypassFrom = -1, bypassTo = -1;
    bool malformed = false;
    double editorSeconds = -1.0; // below 0: no editor
    std::string editorShot;
    std::vector<ParamWrite> editorWrites;
    std::string editorShotBeforeWrites;
    int editorReopenings = 0;
    bool fatalXErrors = false;
};

void printError(const std::string& message)
{
    std::fprintf(stderr, "halvorine_render: error: %s\n", message.c_str());
}

// Accepts a decimal number only if it fills the whole text and lies within the limits, both
// included: "12" passes, "12x" and an empty text do not. errno is cleared first because strtol
// sets it on overflow but never resets it. `result` is left alone on failure.
bool parseInt(const char* text, long minimum, long maximum, long& result)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < minimum || value > maximum)
        return false;
    result = value;
    return true;
}

// The same rules as parseInt for real numbers. strtod also reads "nan" and "inf", and a NaN would
// slip through both range comparisons, so isfinite refuses them.
bool parseReal(const char* text, double minimum, double maximum, double& result)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != 0 || ! std::isfinite(value) || value < minimum || value > maximum)
        return false;
    result = value;
    return true;
}

// Returns 0 when the arguments make sense, else the exit code after saying why.
int parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Moves `i` on to the option's value, so the loop does not see it again as an argument of
        // its own. At the end of the line it returns false and leaves `i` where it is.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        long number = 0;
        double real = 0.0;

        if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            // Leaves at once, before later arguments are looked at and before a plug-in is loaded.
            std::exit(0);
        }
        if (arg == "--info")
        {
            options.info = true;
            continue;
        }
        if (arg == "--malformed")
        {
            options.malformed = true;
            continue;
        }
        if (arg == "--fatal-x-errors")
        {
            options.fatalXErrors = true;
            continue;
        }
        if (arg == "--editor")
        {
            // The time is optional, so the next argument is taken only if it reads as 0 to 3600.
            // "--editor 5" runs for 5 seconds; in "--editor synth.so" the 3 seconds stay and
            // synth.so is left for the next pass as the plug-in.
            options.editorSeconds = 3.0;
            if (i + 1 < argc && parseReal(argv[i + 1], 0.0, 3600.0, real))
            {
                options.editorSeconds = real;
                ++i;
            }
            continue;
        }
        // Must name each option handled in the chain below. One missing here is reported as
        // unknown; one listed here without a branch there would be accepted and then ignored.
        const bool takesValue = arg == "--plugin" || arg == "--midi" || arg == "--out" || arg == "--bits"
                                || arg == "--rate" || arg == "--block" || arg == "--tail" || arg == "--program"
                                || arg == "--bank" || arg == "--load-chunk" || arg == "--save-chunk"
                                || arg == "--set-param" || arg == "--get-param" || arg == "--program-name"
                                || arg == "--bypass" || arg == "--editor-shot" || arg == "--editor-set-param"
                                || arg == "--editor-shot-before-set" || arg == "--editor-reopen";
        if (! takesValue)
        {
            // A single "-" does not count as an option and falls through to the plug-in path.
            if (arg.size() > 1 && arg[0] == '-')
            {
                printError("unknown option '" + arg + "'");
                std::fputs(kUsage, stderr);
                return kExitUsage;
            }
            if (! options.pluginPath.empty())
            {
                printError("more than one plug-in given ('" + options.pluginPath + "' and '" + arg + "')");
                return kExitUsage;
            }
            options.pluginPath = arg;
            continue;
        }
        // An empty value is refused as well, so an empty string in Options can only mean that the
        // option was not given.
        if (! value(text) || *text == 0)
        {
            printError("option " + arg + " needs a value");
            return kExitUsage;
        }

        // Branches that check their value clear this and share the message after the chain; plain
        // text options leave it set.
        bool ok = true;
        if (arg == "--plugin")
        {
            ok = options.pluginPath.empty();
            if (! ok)
            {
                printError("more than one plug-in given ('" + options.pluginPath + "' and '" + text + "')");
                return kExitUsage;
            }
            options.pluginPath = text;
        }
        else if (arg == "--midi")
            options.midiPath = text;
        else if (arg == "--out")
            options.outPath = text;
        else if (arg == "--bank")
            options.bankPath = text;
        else if (arg == "--load-chunk")
            options.loadChunkPath = text;
        else if (arg == "--save-chunk")
            options.saveChunkPath = text;
        else if (arg == "--editor-shot" || arg == "--editor-shot-before-set")
        {
            (arg == "--editor-shot" ? options.editorShot : options.editorShotBeforeWrites) = text;
            // Keeps a time that an earlier --editor has set. A later --editor still replaces these
            // 3 seconds, so the order of the options does not matter.
            if (options.editorSeconds < 0.0)
                options.editorSeconds = 3.0;
        }
        else if (arg == "--program-name")
            options.programName = text; // the bytes as given, whatever their encoding
        else if (arg == "--bypass")
        {
            // The trailing %c catches leftovers: "0:512" converts two fields and passes, "0:512x"
            // converts three and is refused. The range must also hold at least one sample.
            long long from = 0, to = 0;
            char tail = 0;
            ok = std::sscanf(text, "%lld:%lld%c", &from, &to, &tail) == 2 && from >= 0 && to > from;
            options.bypassFrom = from;
            options.bypassTo = to;
        }
        else if (arg == "--editor-reopen")
        {
            ok = parseInt(text, 1, 10000, number);
            options.editorReopenings = int(number);
        }
        else if (arg == "--bits")
        {
            // The range check lets 25 to 31 through, so the two supported sizes are tested by
            // name.
            ok = parseInt(text, 24, 32, number) && (number == 24 || number == 32);
            options.bits = int(number);
        }
        else if (arg == "--rate")
        {
            ok = parseReal(text, 8000.0, 384000.0, real);
            options.rate = real;
        }
        else if (arg == "--block")
        {
            ok = parseInt(text, 1, 65536, number);
            options.block = int(number);
        }
        else if (arg == "--tail")
        {
            ok = parseReal(text, 0.0, 3600.0, real);
            options.tail = real;
        }
        else if (arg == "--program")
        {
            // The limit is the largest int, so the cast below loses nothing. Whether the plug-in
            // has such a program is known only once it is loaded, and run checks it then.
            ok = parseInt(text, 0, 0x7fffffff, number);
            options.program = int(number);
        }
        else if (arg == "--get-param")
        {
            // Reads are kept in the order given, duplicates included, and are printed that way.
            ok = parseInt(text, 0, 0x7fffffff, number);
            options.reads.push_back(int(number));
        }
        else if (arg == "--set-param" || arg == "--editor-set-param")
        {
            // Splits at the first equals sign: "3=0.5" gives index 3 and value 0.5. The limits
            // keep the value finite as a float but do not hold it to 0..1, so a plug-in can be
            // sent values outside its normal range.
            const char* equals = std::strchr(text, '=');
            ok = equals != nullptr;
            if (ok)
            {
                const std::string indexText(text, equals);
                ok = parseInt(indexText.c_str(), 0, 0x7fffffff, number)
                     && parseReal(equals + 1, -3.4e38, 3.4e38, real);
                (arg == "--set-param" ? options.writes : options.editorWrites).push_back({ int(number), float(real) });
            }
            // Runs even when the value was bad; that does no harm, since the error below ends the
            // parsing.
            if (arg == "--editor-set-param" && options.editorSeconds < 0.0)
                options.editorSeconds = 3.0;
        }
        if (! ok)
        {
            printError("bad value '" + std::string(text) + "' for " + arg);
            return kExitUsage;
        }
    }
    if (options.pluginPath.empty())
    {
        printError("no plug-in given");
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return 0;
}

// Takes a relative path from the current directory and an absolute one as it stands. The
// argument's bytes are read as UTF-8.
juce::File fileFromArgument(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
}

// Tells a missing file from an unreadable one in its message, with `what` naming the kind of file.
// An empty file succeeds and gives no bytes, so a caller that needs content must check the size
// itself.
bool readWholeFile(const std::string& path, const char* what, std::vector<uint8_t>& bytes)
{
    const juce::File file = fileFromArgument(path);
    if (! file.existsAsFile())
    {
        printError(std::string(what) + " '" + path + "' does not exist");
        return false;
    }
    juce::MemoryBlock block;
    if (! file.loadFileAsData(block))
    {
        printError(std::string("cannot read ") + what + " '" + path + "'");
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(block.getData());
    bytes.assign(data, data + block.getSize());
    return true;
}

// The time division of the header: ticks per quarter note, or an SMPTE rate
// (24, 25, 29.97 as 29, or 30 frames per second) with ticks per frame. The
// framework's reader takes any value here, and a frame rate outside the four
// gives no meaningful time.
bool hasValidTimeDivision(const uint8_t* data, size_t size)
{
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return true; // not ours to judge: the reader rejects it
    // A clear top bit means ticks per quarter note: bytes 01 E0 give 480. Zero is refused because
    // times are divided by it.
    const int division = (int(data[12]) << 8) | int(data[13]);
    if ((division & 0x8000) == 0)
        return division != 0;
    // The upper byte holds the frame rate as a negative number: in E7 28 it is -25, so 25 frames
    // per second with 40 ticks each.
    const int framesPerSecond = -int(int8_t(data[12]));
    const int ticksPerFrame = division & 0xff;
    return (framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 || framesPerSecond == 30)
           && ticksPerFrame != 0;
}

// All tracks in one sequence, time stamps in seconds through the tempo map.
bool readMidiFile(const std::string& path, juce::MidiMessageSequence& merged)
{
    std::vector<uint8_t> bytes;
    if (! readWholeFile(path, "MIDI file", bytes))
        return false;
    // The stream reads from `bytes` without copying them, so the vector has to outlive it.
    juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
    juce::MidiFile midi;
    int format = 0;
    if (! midi.readFrom(stream, true, &format))
    {
        printError("'" + path + "' is not a standard MIDI file");
        return false;
    }
    // Comes before the conversion to seconds, which would otherwise work with a meaningless
    // division.
    if (! hasValidTimeDivision(bytes.data(), bytes.size()))
    {
        printError("'" + path + "' is not a standard MIDI file: its header has an invalid time division");
        return false;
    }
    // Has to happen while the tracks are still in the MidiFile, since it uses the tempo events of
    // the file. Merging afterwards needs no time shift.
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence(*midi.getTrack(t), 0.0);
    // toHostEvents turns these times into sample positions, and rounding a value that is not
    // finite has no defined result, so one bad time refuses the whole file.
    for (const auto* holder : merged)
    {
        const double time = holder->message.getTimeStamp();
        if (! std::isfinite(time) || time < 0.0)
        {
            printError("MIDI file '" + path + "' has an unusable time base");
            return false;
        }
    }
    std::printf("midi file: %s, format %d, %d tracks, %d events\n", path.c_str(), format, midi.getNumTracks(),
                merged.getNumEvents());
    return true;
}

// A few bars at 120 BPM on channel 1: chords under a melody, with the velocity
// changing from note to note so that velocity-driven sounds move.
void buildDemoPhrase(juce::MidiMessageSequence& sequence)
{
    // Seconds per beat: 60 / 120.
    constexpr double beat = 0.5;
    // Holds a note for 95% of its length, so that a repeated key is released before it starts
    // again. The first key 81 starts at beat 3.5 and lasts half a beat: it ends at 1.9875 s, and
    // the next 81 starts at 2.0 s.
    auto note = [&](int key, int velocity, double startBeat, double beats) {
        const double start = startBeat * beat;
        const double end = (startBeat + beats * 0.95) * beat;
        sequence.addEvent(juce::MidiMessage::noteOn(1, key, juce::uint8(velocity)), start);
        sequence.addEvent(juce::MidiMessage::noteOff(1, key, juce::uint8(64)), end);
    };
    // Four saws of the default program at full voice gain peak near +6 dBFS:
    // the phrase sets the gain of layer A down so the demo stays under full scale.
    sequence.addEvent(juce::MidiMessage::controllerEvent(1, 7, 60), 0.0);
    // One chord per bar of four beats, starting at 0, 2, 4 and 6 seconds, with velocities 64, 72,
    // 80 and 88.
    const int chords[4][3] = { { 48, 52, 55 }, { 45, 48, 52 }, { 41, 45, 48 }, { 43, 47, 50 } };
    for (int bar = 0; bar < 4; ++bar)
        for (int key : chords[bar])
            note(key, 64 + 8 * bar, bar * 4.0, 4.0);

    struct MelodyNote
    {
        int key;
        double beats;
        int velocity;
    };
    // The lengths add up to 16 beats, the same four bars as the chords; a change here should keep
    // that sum if both are to end together.
    const MelodyNote melody[] = {
        { 76, 1.0, 100 }, { 79, 1.0, 90 },  { 84, 1.0, 115 }, { 83, 0.5, 80 }, { 81, 0.5, 85 },
        { 81, 1.0, 95 },  { 76, 1.0, 85 },  { 72, 2.0, 105 },
        { 77, 1.0, 100 }, { 81, 1.0, 90 },  { 84, 1.0, 120 }, { 81, 0.5, 80 }, { 77, 0.5, 75 },
        { 79, 1.0, 110 }, { 74, 1.0, 90 },  { 71, 1.0, 85 },  { 72, 1.0, 127 },
    };
    double at = 0.0;
    for (const auto& m : melody)
    {
        note(m.key, m.velocity, at, m.beats);
        at += m.beats;
    }
    // render walks the events once from front to back and depends on this time order.
    sequence.sort();
}

// What the plug-in is sent: channel and system messages, not file meta data.
std::vector<HostMidiEvent> toHostEvents(const juce::MidiMessageSequence& sequence, double rate)
{
    // Reserves for the whole sequence, though skipped messages may leave some of it unused.
    std::vector<HostMidiEvent> events;
    events.reserve(size_t(sequence.getNumEvents()));
    for (const auto* holder : sequence)
    {
        const juce::MidiMessage& message = holder->message;
        if (message.isMetaEvent())
            continue;
        HostMidiEvent event;
        // Rounds to the nearest sample, counted from the start of the render: 1.9875 s at 44100 Hz
        // is 87648.75 and becomes 87649.
        event.samplePosition = std::llround(message.getTimeStamp() * rate);
        const int size = message.getRawDataSize();
        if (message.isSysEx())
        {
            // getRawData gives a pointer into the message and not a copy, so the sequence has to
            // stay unchanged while the events are in use. run keeps both until it returns.
            event.sysex = message.getRawData();
            event.sysexBytes = size;
        }
        else if (size >= 1 && size <= 3)
        {
            std::memcpy(event.bytes, message.getRawData(), size_t(size));
            event.numBytes = size;
        }
        else
        {
            // Anything else does not fit a short MIDI event and is left out.
            continue;
        }
        events.push_back(event);
    }
    return events;
}

// The position in the table is the category number, so the order must not change. Numbers outside
// it, negative ones included, give "invalid" instead of reading past the table.
const char* categoryName(int category)
{
    static const char* const names[] = { "unknown",     "effect",      "synth", "analysis",
                                         "mastering",   "spacializer", "room fx", "surround fx",
                                         "restoration", "offline process", "shell", "generator" };
    return category >= 0 && category < int(sizeof(names) / sizeof(names[0])) ? names[category] : "invalid";
}

// Reads the id from its highest byte down: 0x41426300 gives "ABc.". A dot replaces what is not
// printable ASCII, so an odd id cannot break the output line.
std::string fourChars(int id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = char((unsigned(id) >> shift) & 0xff);
        text += (c >= 32 && c < 127) ? c : '.';
    }
    return text;
}

// Prints one "name: value" line per fact, in a fixed order that scripts can search. It runs after
// the chunks, the program and the parameter writes, so the values are those that follow from them.
void printInfo(CVstHost& host)
{
    const auto& effect = host.effect();
    std::printf("effect name: %s\n", host.getEffectName().c_str());
    std::printf("product: %s\n", host.getProductString().c_str());
    std::printf("vendor: %s\n", host.getVendorString().c_str());
    std::printf("vendor version: %d\n", host.getVendorVersion());
    std::printf("unique id: %s (0x%08x)\n", fourChars(effect.uniqueID).c_str(), unsigned(effect.uniqueID));
    std::printf("plug-in version: %d\n", effect.version);
    std::printf("vst version: %d\n", host.getVstVersion());
    std::printf("entry point: %s\n", host.entryPoint());
    const int category = host.getCategory();
    std::printf("category: %d (%s)\n", category, categoryName(category));
    std::printf("inputs: %d\n", effect.numInputs);
    std::printf("outputs: %d\n", effect.numOutputs);
    std::printf("initial delay: %d\n", effect.initialDelay);

    struct FlagName
    {
        int flag;
        const char* name;
    };
    const FlagName flagNames[] = { { vst2::effFlagsHasEditor, "hasEditor" },
                                   { vst2::effFlagsCanReplacing, "canReplacing" },
                                   { vst2::effFlagsProgramChunks, "programChunks" },
                                   { vst2::effFlagsIsSynth, "isSynth" },
                                   { vst2::effFlagsNoSoundInStop, "noSoundInStop" },
                                   { vst2::effFlagsCanDoubleReplacing, "canDoubleReplacing" } };
    // Each name brings its own leading space, so the line ends cleanly after the number when no
    // known flag is set.
    std::string names;
    for (const auto& f : flagNames)
        if ((effect.flags & f.flag) != 0)
            names += std::string(" ") + f.name;
    std::printf("flags: 0x%x%s\n", unsigned(effect.flags), names.c_str());

    // A mix of common and vendor-specific queries. The answer is printed as the number the host
    // class returns, without reading it as yes or no.
    const char* const queries[] = { "receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                                    "sendVstEvents",    "sendVstMidiEvent",    "sendVstMidiEvents",
                                    "receiveVstTimeInfo", "conformsToWindowRules", "offline",
                                    "midiProgramNames", "bypass",              "MPE",
                                    "supportsViewDpiScaling", "openCloseAnyThread", "hasCockosExtensions" };
    for (const char* query : queries)
        std::printf("can do %s: %d\n", query, host.canDo(query));

    for (int i = 0; i < effect.numOutputs; ++i)
    {
        bool ok = false;
        const std::string label = host.getOutputPinLabel(i, ok);
        std::printf("output %d: %s\n", i, ok ? label.c_str() : "(no properties)");
        // Zeroed first, so a field the plug-in does not fill in prints as empty or 0.
        vst2::VstPinProperties pin {};
        if (host.dispatch(vst2::effGetOutputProperties, i, 0, &pin) != 0)
        {
            // Forces an end to the text in case the plug-in filled the whole field without a
            // terminator.
            pin.shortLabel[sizeof(pin.shortLabel) - 1] = 0;
            std::printf("output %d short label: %s\n", i, pin.shortLabel);
            std::printf("output %d flags: 0x%x%s%s%s\n", i, unsigned(pin.flags),
                        (pin.flags & vst2::kVstPinIsActive) != 0 ? " active" : "",
                        (pin.flags & vst2::kVstPinIsStereo) != 0 ? " stereo" : "",
                        (pin.flags & vst2::kVstPinUseSpeaker) != 0 ? " speaker" : "");
        }
    }

    std::printf("programs: %d\n", host.getNumPrograms());
    for (int i = 0; i < host.getNumPrograms(); ++i)
    {
        bool ok = false;
        const std::string name = host.getProgramNameIndexed(i, ok);
        std::printf("program %d: %s\n", i, ok ? name.c_str() : "(no name)");
    }
    std::printf("current program: %d (%s)\n", host.getProgram(), host.getProgramName().c_str());

    // Nine significant digits are enough to identify a float exactly, so a printed value can be
    // given to --set-param and arrive unchanged.
    std::printf("parameters: %d\n", host.getNumParams());
    for (int i = 0; i < host.getNumParams(); ++i)
        std::printf("parameter %d: %s = %.9g\n", i, host.getParamName(i).c_str(), double(host.getParameter(i)));
}

// A text bar on stderr, so that stdout keeps just the results. A negative total hides it. On a
// terminal it moves in steps of 1%, otherwise in steps of 10%, which keeps a log file short.
class ProgressBar
{
public:
    explicit ProgressBar(int64_t total) : total(total), shown(total >= 0), step(isatty(2) ? 1 : 10) {}

    void update(int64_t done)
    {
        if (! shown)
            return;
        // Rounded down to a whole step: 100000 of 264600 samples is 37%, drawn as 30% in steps of
        // 10, with 12 of the 40 places filled. A total of 0 counts as finished and avoids the
        // division.
        int percent = total > 0 ? int(done * 100 / total) : 100;
        percent -= percent % step;
        // Called after each block, but draws only when the shown figure changes.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        char bar[41];
        const int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[40] = 0;
        // The carriage return draws over the previous bar; the line is ended once, at 100%.
        std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
        if (percent >= 100)
            std::fputc('\n', stderr);
    }

    void hide() { shown = false; }

private:
    int64_t total;
    bool shown;
    int step;
    int lastPercent = -1;
};

// Renders every event through the plug-in and streams the result to `writer`
// (which may be null). Returns false if the plug-in produced non-finite samples.
bool render(CVstHost& host, const std::vector<HostMidiEvent>& events, int64_t totalSamples, const Options& options,
            juce::AudioFormatWriter* writer)
{
    const int block = options.block;

    // Size the event list for the busiest block up front, so that the loop
    // below allocates nothing.
    int busiest = 0;
    // Slides a window over the time-ordered events: `first` moves up until it is in the same block
    // as `i`, and the distance is the number in that block so far. With blocks of 512, positions
    // 0, 100, 600, 700 and 800 give 2 and then 3, so 3 is reserved.
    for (size_t first = 0, i = 0; i < events.size(); ++i)
    {
        while (events[i].samplePosition / block != events[first].samplePosition / block)
            ++first;
        busiest = std::max(busiest, int(i - first + 1));
    }
    host.reserveEvents(busiest);

    // Blocks are gathered in a buffer of about a second and written out whole.
    const int blocksPerFlush = std::max(1, int(options.rate) / block);
    // At 44100 Hz and a block of 512 this is 86 blocks, or 44032 samples. A block longer than a
    // second still gets room for one.
    juce::AudioBuffer<float> pending(2, blocksPerFlush * block);
    int pendingSamples = 0;

    // A render shorter than the limit passes -1, which hides the bar.
    ProgressBar progress(double(totalSamples) / options.rate >= kProgressSeconds ? totalSamples : -1);
    double peak[2] = { 0.0, 0.0 };
    bool finite = true;
    size_t next = 0;
    // Has to stand between the resume in run and the first processBlock, because its good note
    // belongs to the first block.
    if (options.malformed)
        CHostProbe::sendMalformedCalls(host);
    bool bypassed = false;
    for (int64_t start = 0; start < totalSamples; start += block)
    {
        // The last block is cut so that the render ends exactly at totalSamples: 1000 samples in
        // blocks of 512 give 512 and 488.
        const int n = int(std::min<int64_t>(block, totalSamples - start));
        // Decided once per block by its first sample. With blocks of 512, a bypass of 1000:2000
        // goes on at 1024 and off at 2048. The call is sent on a change, not for each block.
        const bool bypass = options.bypassFrom >= 0 && start >= options.bypassFrom && start < options.bypassTo;
        if (bypass != bypassed)
        {
            host.dispatch(vst2::effSetBypass, 0, bypass ? 1 : 0);
            std::printf("bypass %s at sample %lld\n", bypass ? "on" : "off", (long long) start);
            bypassed = bypass;
        }
        size_t first = next;
        // Everything before the end of this block goes in; for the last block
        // that includes anything left, so no event is lost.
        const bool lastBlock = start + n >= totalSamples;
        // The events from `first` up to `next` belong to this block. `next` never moves back, so
        // an event is sent once.
        while (next < events.size() && (events[next].samplePosition < start + n || lastBlock))
            ++next;

        // The plug-in's output goes straight into the gathering buffer, behind the blocks already
        // there.
        float* left = pending.getWritePointer(0, pendingSamples);
        float* right = pending.getWritePointer(1, pendingSamples);
        host.processBlock(events.data() + first, int(next - first), left, right, n);
        for (int i = 0; i < n; ++i)
        {
            // One bad sample makes the result false for good, but the render goes on, so the file
            // shows where it happened. A NaN does not change the peak, as a comparison with it is
            // false; an infinity does.
            finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
            peak[0] = std::max(peak[0], double(std::fabs(left[i])));
            peak[1] = std::max(peak[1], double(std::fabs(right[i])));
        }
        pendingSamples += n;
        // Writes when another full block would not fit, or at the end. With room for 86 blocks
        // that is after the 86th, not the 85th.
        if (pendingSamples + block > pending.getNumSamples() || start + n >= totalSamples)
        {
            // Without a writer the samples are dropped and the buffer is used again; the peaks and
            // the finite check still count.
            if (writer != nullptr && ! writer->writeFromAudioSampleBuffer(pending, 0, pendingSamples))
            {
                progress.hide();
                printError("writing the WAV file failed");
                return false;
            }
            pendingSamples = 0;
        }
        progress.update(start + n);
    }
    std::printf("rendered %lld samples (%.3f s) at %g Hz, peak %.6f / %.6f\n", (long long) totalSamples,
                double(totalSamples) / options.rate, options.rate, peak[0], peak[1]);
    std::printf("midi events: sent %lld, returned %lld\n", (long long) events.size(),
                (long long) host.getMidiEventsReturned());
    if (! finite)
    {
        printError("the plug-in produced samples that are not finite numbers");
        return false;
    }
    return true;
}

// replaceWithData with no bytes would just delete the file, so an empty chunk takes the second
// path.
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const juce::File file = fileFromArgument(path);
    if (! bytes.empty())
        return file.replaceWithData(bytes.data(), bytes.size());
    // An empty chunk still leaves a file, so that a script sees what it got.
    return file.deleteFile() && file.create().wasOk();
}

// Runs the steps in a fixed order, whatever the order of the options: chunks, program, program
// name, parameters, reports, editor sessions, render, saved chunk. Later steps work on the state
// the earlier ones left, so a --set-param is applied on top of a loaded bank. The first failure
// ends the run with its exit code.
int run(int argc, char** argv)
{
    Options options;
    if (const int code = parseArguments(argc, argv, options))
        return code;

    // Every file is read and checked before the plug-in is loaded, so a bad
    // argument never leaves a half-driven plug-in behind.
    std::vector<uint8_t> bankBytes, chunkBytes;
    if (! options.bankPath.empty())
    {
        if (! readWholeFile(options.bankPath, "bank file", bankBytes))
            return kExitFailure;
        // Checks the container's mark and a minimum size, nothing deeper. --load-chunk skips this
        // check, so arbitrary bytes can be handed over.
        if (bankBytes.size() < 8 || std::memcmp(bankBytes.data(), "CcnK", 4) != 0)
        {
            printError("'" + options.bankPath + "' is not a bank file (no CcnK header)");
            return kExitFailure;
        }
    }
    if (! options.loadChunkPath.empty() && ! readWholeFile(options.loadChunkPath, "chunk file", chunkBytes))
        return kExitFailure;

    // --midi without --out still renders, to report peaks and event counts without a file. --out
    // alone plays the built-in phrase.
    const bool rendering = ! options.outPath.empty() || ! options.midiPath.empty();
    juce::MidiMessageSequence sequence;
    if (! options.midiPath.empty())
    {
        if (! readMidiFile(options.midiPath, sequence))
            return kExitFailure;
    }
    else if (rendering)
    {
        buildDemoPhrase(sequence);
        std::printf("midi: built-in phrase, %d events\n", sequence.getNumEvents());
    }
    // Empty when nothing is rendered, which leaves the length computed below unused.
    const std::vector<HostMidiEvent> events = toHostEvents(sequence, options.rate);
    int64_t lastEvent = 0;
    for (const auto& e : events)
        lastEvent = std::max(lastEvent, e.samplePosition);
    const int64_t tailSamples = std::llround(options.tail * options.rate);
    // The render must reach at least one sample past the last event, or that event would have no
    // block to fall in. With the last event at 88200 and no tail the length is 88201; with a tail
    // of 2 s at 44100 Hz it is 176400.
    const int64_t totalSamples = std::max<int64_t>(lastEvent + tailSamples, lastEvent + 1);
    if (rendering && double(totalSamples) / options.rate > kMaxRenderSeconds)
    {
        printError("the render would run " + std::to_string(int64_t(double(totalSamples) / options.rate))
                   + " s, more than the limit of " + std::to_string(int(kMaxRenderSeconds)) + " s");
        return kExitFailure;
    }

    if (options.editorSeconds >= 0.0 || options.editorReopenings > 0)
        prepareEditorSession(! options.fatalXErrors);
    CVstHost host;
    std::string error;
    if (! host.load(options.pluginPath, error))
    {
        printError(error);
        return kExitFailure;
    }
    // Rate and block size are given before any state is handed over or a block is processed.
    host.open(options.rate, options.block);

    // Looks at the path for --load-chunk and not at the bytes, so that an empty chunk file is
    // still handed to the plug-in. A bank that got this far has at least 8 bytes.
    const bool needsChunks = ! bankBytes.empty() || ! options.loadChunkPath.empty() || ! options.saveChunkPath.empty();
    if (needsChunks && ! host.usesChunks())
    {
        printError("the plug-in does not keep its state in chunks");
        return kExitFailure;
    }
    if (! bankBytes.empty())
        host.setChunk(bankBytes, true);
    if (! options.loadChunkPath.empty())
        host.setChunk(chunkBytes, true);
    // Comes after the chunks, so that a program stored in the bank does not override the one asked
    // for. The range can be checked only now that the plug-in has told its count.
    if (options.program >= 0)
    {
        if (options.program >= host.getNumPrograms())
        {
            printError("program " + std::to_string(options.program) + " is out of range 0.."
                       + std::to_string(host.getNumPrograms() - 1));
            return kExitFailure;
        }
        host.setProgram(options.program);
    }
    // Follows the program selection because the name goes to the current program. It is read back
    // for the printed line, which shows what the plug-in made of it.
    if (! options.programName.empty())
    {
        host.dispatch(vst2::effSetProgramName, 0, 0, const_cast<char*>(options.programName.c_str()));
        std::printf("program name: %s\n", host.getProgramName().c_str());
    }
    // Needs no check below 0, since parseArguments refuses negative indices.
    auto parameterExists = [&](int index) {
        if (index < host.getNumParams())
            return true;
        printError("parameter " + std::to_string(index) + " is out of range 0.."
                   + std::to_string(host.getNumParams() - 1));
        return false;
    };
    for (const auto& w : options.writes)
    {
        if (! parameterExists(w.index))
            return kExitFailure;
        host.setParameter(w.index, w.value);
    }
    // The editor session passes these on without a check of its own, so a bad index has to stop
    // the run before a window opens.
    for (const auto& w : options.editorWrites)
        if (! parameterExists(w.index))
            return kExitFailure;

    if (options.info)
        printInfo(host);
    // The values as they stand after the writes above; a plug-in may have rounded or limited what
    // it was given.
    for (int index : options.reads)
    {
        if (! parameterExists(index))
            return kExitFailure;
        std::printf("param %d = %.9g\n", index, double(host.getParameter(index)));
    }

    if (options.editorReopenings > 0)
    {
        // The plug-in is switched on while its editor is in use and switched off again before the
        // result is looked at, so a failed session leaves it suspended too.
        host.resume();
        const bool shown = runEditorReopenSession(host, options.editorReopenings);
        host.suspend();
        if (! shown)
            return kExitFailure;
    }
    if (options.editorSeconds >= 0.0)
    {
        host.resume();
        EditorSessionPlan plan;
        plan.seconds = options.editorSeconds;
        plan.shotPath = options.editorShot;
        plan.writes = options.editorWrites;
        plan.shotBeforeWritesPath = options.editorShotBeforeWrites;
        const bool shown = runEditorSession(host, plan);
        // As above, suspended whether or not the session worked.
        host.suspend();
        if (! shown)
            return kExitFailure;
        // Read again: what was edited in the window shows in the parameters.
        for (int index : options.reads)
            std::printf("param %d after the editor = %.9g\n", index, double(host.getParameter(index)));
    }

    if (rendering)
    {
        std::unique_ptr<juce::AudioFormatWriter> writer;
        if (! options.outPath.empty())
        {
            const juce::File outFile = fileFromArgument(options.outPath);
            // FileOutputStream opens an existing file at its end, so an old file would stay in
            // front of the new WAV data.
            outFile.deleteFile();
            auto stream = std::make_unique<juce::FileOutputStream>(outFile);
            if (! stream->openedOk())
            {
                printError("cannot write '" + options.outPath + "'");
                return kExitFailure;
            }
            juce::WavAudioFormat wav;
            // The writer takes over the stream only when it is made. On failure the unique_ptr
            // still owns the stream and closes it, so the release must not come before the null
            // check.
            writer.reset(wav.createWriterFor(stream.get(), options.rate, 2, options.bits, {}, 0));
            if (writer == nullptr)
            {
                printError("cannot make a " + std::to_string(options.bits) + "-bit WAV writer for '"
                           + options.outPath + "'");
                return kExitFailure;
            }
            stream.release(); // the writer owns it now
        }
        host.resume();
        const bool ok = render(host, events, totalSamples, options, writer.get());
        host.suspend();
        // Happens before the result is tested, so that a failed render also leaves a properly
        // closed file to look at.
        writer.reset(); // completes the WAV header
        if (! ok)
            return kExitFailure;
        if (! options.outPath.empty())
            std::printf("wrote %s (%d-bit)\n", options.outPath.c_str(), options.bits);
    }

    // Fetched last, so the chunk holds what the settings, the editor and the render's MIDI events
    // changed.
    if (! options.saveChunkPath.empty())
    {
        const std::vector<uint8_t> chunk = host.getChunk(true);
        if (! writeWholeFile(options.saveChunkPath, chunk))
        {
            printError("cannot write chunk file '" + options.saveChunkPath + "'");
            return kExitFailure;
        }
        std::printf("saved chunk: %zu bytes to %s\n", chunk.size(), options.saveChunkPath.c_str());
        // An empty chunk is worth a warning but is not a failure; the exit code stays 0.
        if (chunk.empty())
            std::fprintf(stderr, "halvorine_render: warning: the plug-in gave an empty chunk\n");
    }

    host.unload();
    return 0;
}

} // namespace
} // namespace halvorine

int main(int argc, char** argv)
{
    // Line by line, so that what was printed survives a plug-in that crashes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return halvorine::run(argc, argv);
}
