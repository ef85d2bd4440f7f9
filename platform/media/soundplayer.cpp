/*
 * Plays a sound file through Qt Multimedia, after turning a MIDI file into a temporary wave file.
 * Open discards the previous sound, renders if needed, then runs the event loop until the player
 * reports the media loaded; Play starts it, and the player's signals lead to Ended, which calls
 * OnEnd. FStarted ties these together: Play sets it, Stop and Ended clear it, and a signal that
 * arrives while it is clear ends nothing. FRendering names the temporary wave file, which must
 * outlast the player's use of it and is removed by Close.
 */
#include "platform/media/soundplayer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QAudioOutput>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QUrl>

#include <fluidsynth.h>

#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kMidiSampleRate = 44100;
// Tried in this order; the first file that exists is taken.
constexpr const char* kDefaultSoundFonts[] = {"/usr/share/sounds/sf2/default-GM.sf2",
                                              "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                              "/usr/share/sounds/sf2/TimGM6mb.sf2"};

// fluidsynth writes its complaints to the terminal; the player reports through LastError.
void QuietFluid(int, const char*, void*) {}

// The functions of fluidsynth the renderer calls.
#define KYM_FLUID_FUNCTIONS(X)                                                                                        \
    X(fluid_set_log_function)                                                                                         \
    X(new_fluid_settings)                                                                                             \
    X(delete_fluid_settings)                                                                                          \
    X(fluid_settings_setstr)                                                                                          \
    X(fluid_settings_setint)                                                                                          \
    X(fluid_settings_setnum)                                                                                          \
    X(fluid_settings_getint)                                                                                          \
    X(new_fluid_synth)                                                                                                \
    X(delete_fluid_synth)                                                                                             \
    X(fluid_synth_sfload)                                                                                             \
    X(new_fluid_player)                                                                                               \
    X(delete_fluid_player)                                                                                            \
    X(fluid_player_add)                                                                                               \
    X(fluid_player_play)                                                                                              \
    X(fluid_player_stop)                                                                                              \
    X(fluid_player_get_status)                                                                                        \
    X(new_fluid_file_renderer)                                                                                        \
    X(delete_fluid_file_renderer)                                                                                     \
    X(fluid_file_renderer_process_block)

// fluidsynth (with the audio libraries it brings) is loaded the first time a MIDI file is
// rendered, by the name the build linked against: a display that plays no MIDI file never
// maps it.
struct TFluidSynth {
// Each listed name becomes a member of the same name, typed from the library's own header.
// decltype does not evaluate its operand, so this makes no link-time reference to the library.
#define KYM_FLUID_POINTER(name) decltype(&::name) name = nullptr;
    KYM_FLUID_FUNCTIONS(KYM_FLUID_POINTER)
#undef KYM_FLUID_POINTER
    bool Loaded = false;
};

// Loaded ends true only if the library opened and each listed function was found; a single missing
// symbol makes the whole table unusable, so callers need to test just this one flag.
TFluidSynth LoadFluidSynth()
{
    TFluidSynth fs;
    // Kept loaded for the program's life once tried.
    void* library = dlopen(KYM_FLUIDSYNTH_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fs;
    fs.Loaded = true;
#define KYM_FLUID_BIND(name)                                                                                          \
    fs.name = reinterpret_cast<decltype(fs.name)>(dlsym(library, #name));                                             \
    fs.Loaded = fs.Loaded && fs.name != nullptr;
    KYM_FLUID_FUNCTIONS(KYM_FLUID_BIND)
#undef KYM_FLUID_BIND
    return fs;
}

// The static is filled on the first call and initialised once even with several threads. A failed
// load is remembered too and not tried again.
const TFluidSynth& FluidSynth()
{
    static const TFluidSynth fs = LoadFluidSynth();
    return fs;
}

// Owns the objects of one rendering, so that each early return in RenderMidi frees what was made
// so far. The order of deletion matters: renderer and player work on the synth, and the synth on
// the settings, so they go in reverse order of creation. Deleting the renderer also closes the
// wave file.
struct TFluid {
    explicit TFluid(const TFluidSynth& fs) : Fs(fs) {}
    const TFluidSynth& Fs;
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    fluid_player_t* Player = nullptr;
    fluid_file_renderer_t* Renderer = nullptr;
    ~TFluid()
    {
        if (Renderer)
            Fs.delete_fluid_file_renderer(Renderer);
        if (Player)
            Fs.delete_fluid_player(Player);
        if (Synth)
            Fs.delete_fluid_synth(Synth);
        if (Settings)
            Fs.delete_fluid_settings(Settings);
    }
};

// fromLocalFile takes the name as a plain path, so a '#' or '%' in it is not read as URL syntax.
QUrl SoundUrl(const AnsiString& fileName) { return QUrl::fromLocalFile(AnsiToQString(fileName)); }

} // namespace

TSoundPlayer::TSoundPlayer() = default;

TSoundPlayer::~TSoundPlayer()
{
    // Dropped before Close so that nothing the closing sets off can call into an owner that may
    // itself be going away.
    OnEnd = nullptr;
    Close();
}

// Goes by the extension alone, in any letter case: "song.Mid" gives ".MID" and counts. The content
// is not looked at.
bool TSoundPlayer::IsMidiFile(const AnsiString& fileName)
{
    const AnsiString ext = UpperCase(ExtractFileExt(fileName));
    return ext == ".MID" || ext == ".MIDI" || ext == ".RMI" || ext == ".MDI";
}

AnsiString TSoundPlayer::SoundFont()
{
    // A non-empty KYM_SOUNDFONT decides alone: if it names a missing file the answer is empty,
    // without falling back to the default fonts.
    if (const char* own = std::getenv("KYM_SOUNDFONT"); own && *own)
        return FileExists(own) ? AnsiString(own) : AnsiString();
    for (const char* font : kDefaultSoundFonts)
        if (FileExists(font))
            return font;
    return AnsiString();
}

// Lets a fluidsynth player drive the synth while the file renderer pulls the sound block by block
// into waveFile, with no audio device involved. On false, error holds the reason, and a partly
// written waveFile is left for the caller to remove.
bool TSoundPlayer::RenderMidi(const AnsiString& midiFile, const AnsiString& waveFile, AnsiString& error)
{
    const AnsiString font = SoundFont();
    if (font.empty()) {
        error = "no sound font for MIDI files";
        return false;
    }
    const TFluidSynth& fs = FluidSynth();
    if (!fs.Loaded) {
        error = "the MIDI synthesizer (" KYM_FLUIDSYNTH_SONAME ") could not be loaded";
        return false;
    }
    // Done before the first settings object is made, so that messages from the set-up are silenced
    // as well.
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fs.fluid_set_log_function(level, QuietFluid, nullptr);
    TFluid fluid(fs);
    fluid.Settings = fs.new_fluid_settings();
    // The settings must be complete before the synth and renderer are created, as those read them
    // at creation. The "sample" timing source advances the player by the samples rendered instead
    // of the system clock; without it the notes would not keep step with a rendering that runs
    // faster than real time.
    fs.fluid_settings_setstr(fluid.Settings, "audio.file.name", waveFile.c_str());
    fs.fluid_settings_setstr(fluid.Settings, "audio.file.type", "wav");
    fs.fluid_settings_setstr(fluid.Settings, "player.timing-source", "sample");
    fs.fluid_settings_setint(fluid.Settings, "synth.lock-memory", 0);
    fs.fluid_settings_setnum(fluid.Settings, "synth.sample-rate", kMidiSampleRate);
    fluid.Synth = fs.new_fluid_synth(fluid.Settings);
    if (!fluid.Synth || fs.fluid_synth_sfload(fluid.Synth, font.c_str(), 1) == FLUID_FAILED) {
        error = "cannot load the sound font " + font;
        return false;
    }
    fluid.Player = fs.new_fluid_player(fluid.Synth);
    // Adding a file merely queues its name; it is read once playing begins, so content that is not
    // MIDI shows up in the block count below rather than here.
    if (!fluid.Player || fs.fluid_player_add(fluid.Player, midiFile.c_str()) != FLUID_OK ||
        fs.fluid_player_play(fluid.Player) != FLUID_OK) {
        error = "not a MIDI file: " + midiFile;
        return false;
    }
    fluid.Renderer = fs.new_fluid_file_renderer(fluid.Synth);
    if (!fluid.Renderer) {
        error = "cannot write " + waveFile;
        return false;
    }
    int period = 64;
    fs.fluid_settings_getint(fluid.Settings, "audio.period-size", &period);
    // The length limit in blocks: with a period of 64 samples, 1800 * 44100 / 64 = 1240312. The
    // max keeps a zero period from dividing by zero.
    const int64_t maxBlocks = int64_t(kMaxMidiSeconds) * kMidiSampleRate / std::max(1, period);
    int64_t blocks = 0;
    while (fs.fluid_player_get_status(fluid.Player) == FLUID_PLAYER_PLAYING && blocks++ < maxBlocks)
        if (fs.fluid_file_renderer_process_block(fluid.Renderer) != FLUID_OK)
            break;
    fs.fluid_player_stop(fluid.Player);
    // A file that cannot be read as MIDI ends the player during the first block, which leaves
    // blocks at 1.
    if (blocks <= 1) {
        error = "not a MIDI file: " + midiFile;
        return false;
    }
    return true;
}

AnsiString TSoundPlayer::BackendName()
{
    // Qt names no backend in its interface; the plug-in it loaded does.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // Each line of the map ends with the path of the mapped file, so the plug-in shows up here
    // once Qt has loaded it.
    while (std::getline(maps, line)) {
        if (line.find("libgstreamermediaplugin") != std::string::npos)
            return "gstreamer";
        if (line.find("libffmpegmediaplugin") != std::string::npos)
            return "ffmpeg";
    }
    return AnsiString();
}

// Clearing the name makes a repeated call harmless, which Close relies on, as it runs this for
// sounds without a rendering too.
void TSoundPlayer::RemoveRendering()
{
    if (!FRendering.empty())
        std::remove(FRendering.c_str());
    FRendering.clear();
}

bool TSoundPlayer::Open(const AnsiString& fileName)
{
    Close();
    FError.clear();
    if (!FileExists(fileName)) {
        FError = "sound file not found: " + fileName;
        return false;
    }
    AnsiString source = fileName;
    if (IsMidiFile(fileName)) {
        // mkstemps replaces the six X in the string's own buffer and creates the file, so the name
        // is unique; 4 is the length of ".wav", which stays at the end. The descriptor is not
        // needed, since fluidsynth opens the file by name.
        AnsiString pattern = TempFolder() + "kym-midi-XXXXXX.wav";
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) {
            FError = "no temporary file for " + fileName;
            return false;
        }
        ::close(fd);
        // Noted before rendering so that a failed rendering can be removed by the same path.
        FRendering = pattern;
        if (!RenderMidi(fileName, FRendering, FError)) {
            RemoveRendering();
            return false;
        }
        source = FRendering;
    }
    FContext = std::make_unique<QObject>();
    FAudio = std::make_unique<QAudioOutput>();
    FPlayer = std::make_unique<QMediaPlayer>();
    FPlayer->setAudioOutput(FAudio.get());
    bool failed = false;
    // This handler writes to the local flag by reference, so it must be disconnected before Open
    // returns.
    const QMetaObject::Connection loading =
        QObject::connect(FPlayer.get(), &QMediaPlayer::errorOccurred, FContext.get(),
                         [this, &failed](QMediaPlayer::Error, const QString& text) {
                             FError = QStringToAnsi(text);
                             failed = true;
                         });
    // Status changes during loading pass through here as well; FStarted is still false then, so
    // they do not count as an end.
    QObject::connect(FPlayer.get(), &QMediaPlayer::mediaStatusChanged, FContext.get(),
                     [this](QMediaPlayer::MediaStatus status) {
                         if (FStarted && (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia))
                             Ended(status == QMediaPlayer::InvalidMedia);
                     });
    FPlayer->setSource(SoundUrl(source));
    QElapsedTimer waited;
    waited.start();
    // Loading is asynchronous and its signals arrive through the event loop, so events are
    // processed in slices of up to 10 ms until the media is loaded, an error comes or kOpenWaitMs
    // has passed.
    while (!failed && waited.elapsed() < kOpenWaitMs) {
        const QMediaPlayer::MediaStatus status = FPlayer->mediaStatus();
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
            break;
        if (status == QMediaPlayer::InvalidMedia) {
            failed = true;
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The error handler above refers to this frame's flag; later errors only end the play.
    QObject::disconnect(loading);
    QObject::connect(FPlayer.get(), &QMediaPlayer::errorOccurred, FContext.get(),
                     [this](QMediaPlayer::Error, const QString& text) {
                         FError = QStringToAnsi(text);
                         if (FStarted)
                             Ended(true);
                     });
    const QMediaPlayer::MediaStatus status = FPlayer->mediaStatus();
    if (failed || (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)) {
        // The player's own error text is kept when there is one; otherwise the flag tells a
        // refused file from one that ran out of time.
        if (FError.empty())
            FError = failed ? "not a sound the player takes: " + fileName : "the sound did not load in time: " + fileName;
        // Frees the player and a MIDI rendering but leaves FError, so LastError still gives the
        // reason.
        Close();
        return false;
    }
    // The name the caller gave, not that of the rendering.
    FFileName = fileName;
    FOpen = true;
    return true;
}

bool TSoundPlayer::Play()
{
    if (!FOpen) {
        FError = "no sound is open";
        return false;
    }
    // Set before play(), because an error reported from within that call is ignored by the handler
    // unless the sound counts as started.
    FStarted = true;
    FPlayer->setPosition(0);
    FPlayer->play();
    return FStarted; // an error reported at once has ended it already
}

bool TSoundPlayer::Playing() const
{
    return FPlayer && FStarted && FPlayer->playbackState() == QMediaPlayer::PlayingState;
}

// One failure can arrive twice, as an InvalidMedia status and as an error signal. The first clears
// FStarted and the second returns here, so OnEnd is told once per Play.
void TSoundPlayer::Ended(bool failed)
{
    (void)failed;
    if (!FStarted)
        return;
    FStarted = false;
    if (OnEnd) {
        // The handler may close or free this player.
        std::function<void()> handler = OnEnd;
        // Nothing of this object may be touched after the call. The local copy keeps the callable
        // alive even when the handler replaces OnEnd or destroys the player.
        handler();
    }
}

void TSoundPlayer::Stop()
{
    // Cleared before the player stops, so that signals raised by stopping do not reach OnEnd.
    FStarted = false;
    if (FPlayer)
        FPlayer->stop();
}

// Works in any state, also with nothing open. The signals are cut before the objects are handed to
// deleteLater: the player lives on until the event loop deletes it, and a late signal would
// otherwise run a lambda holding a dangling this. release() gives up ownership, so nothing is
// deleted twice.
void TSoundPlayer::Close()
{
    Stop();
    if (FPlayer)
        QObject::disconnect(FPlayer.get(), nullptr, FContext.get(), nullptr);
    // Freed later: Close may run inside one of the player's own signals.
    if (FPlayer)
        FPlayer.release()->deleteLater();
    if (FAudio)
        FAudio.release()->deleteLater();
    if (FContext)
        FContext.release()->deleteLater();
    FOpen = false;
    FFileName.clear();
    // The player may still have the file open until its deferred deletion; on Linux removing the
    // name does not disturb that.
    RemoveRendering();
}

} // namespace kym
