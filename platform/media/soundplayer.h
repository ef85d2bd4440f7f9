// A player of one sound file at a time, the display's stand-in for its media-player
// components: wave, MP3, Ogg and the other formats of Qt Multimedia (QMediaPlayer with a
// QAudioOutput), and MIDI files, which fluidsynth renders into a wave file that then plays the
// same way. Its end (or a failure while playing) is told once through OnEnd. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/rtl/types.h"

class QAudioOutput;
class QMediaPlayer;
class QObject;

namespace kym {

class TSoundPlayer {
public:
    // The longest Open waits for a file to be loaded, events pumped.
    static constexpr uint32_t kOpenWaitMs = 5000;
    // MIDI renderings longer than this are cut (a damaged file could ask for hours).
    static constexpr uint32_t kMaxMidiSeconds = 1800;

    TSoundPlayer();
    ~TSoundPlayer();
    TSoundPlayer(const TSoundPlayer&) = delete;
    TSoundPlayer& operator=(const TSoundPlayer&) = delete;

    // Called once when a sound started by Play ends by itself or fails; not after Stop.
    std::function<void()> OnEnd;

    // Loads the (native) file, waiting until it is loaded. False with LastError when it is
    // missing or no sound the player takes.
    bool Open(const AnsiString& fileName);
    // Plays the open sound from its start; false (LastError set) when nothing is open.
    bool Play();
    // Stops a playing sound without telling OnEnd.
    void Stop();
    // Stops and forgets the file.
    void Close();

    bool IsOpen() const { return FOpen; }
    bool Playing() const;
    const AnsiString& FileName() const { return FFileName; }
    const AnsiString& LastError() const { return FError; }

    // The Qt Multimedia backend the process runs on ("gstreamer", "ffmpeg"), known once a
    // player was made; empty before.
    static AnsiString BackendName();
    // The sound font MIDI files are rendered with: KYM_SOUNDFONT, else the system's
    // default General MIDI font; empty when there is none.
    static AnsiString SoundFont();
    // Renders a MIDI file into a 44.1 kHz stereo wave file; false when that failed.
    static bool RenderMidi(const AnsiString& midiFile, const AnsiString& waveFile, AnsiString& error);
    static bool IsMidiFile(const AnsiString& fileName);

private:
    void Ended(bool failed);
    void RemoveRendering();

    std::unique_ptr<QObject> FContext; // owns the signal connections
    std::unique_ptr<QAudioOutput> FAudio;
    std::unique_ptr<QMediaPlayer> FPlayer;
    AnsiString FFileName;
    AnsiString FRendering; // the wave file a MIDI file became
    AnsiString FError;
    bool FOpen = false;
    bool FStarted = false;
};

} // namespace kym
