// The audio ducker: while a page plays its own sound, other programs' audio is turned down to
// a percentage of its level and turned back up afterwards.
//
// Volume controls are the playback streams of the sound server (PulseAudio, or PipeWire
// through its PulseAudio service), named "<server>:<stream> (<output>)", where the stream is
// the program's name and its media name and the output the device it plays on. Each has one
// level for all its channels (0 .. 65536 = full). There are no auxiliary devices here. This
// program's own streams are never ducked. Without a sound server nothing is found (logged
// once). GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"

namespace kym {

struct TVolumeControl {
    AnsiString Name;
    uint32_t Id = 0;     // the stream's number on its server
    uint32_t Level = 0;
    bool Own = false;    // a stream of this program
};

// Where the controls live; the sound server unless a test installs another.
class TVolumeBackend {
public:
    virtual ~TVolumeBackend() = default;
    // Every control with its current level; false when the server cannot be reached.
    virtual bool Enumerate(std::vector<TVolumeControl>& controls) = 0;
    virtual void SetLevel(uint32_t id, uint32_t level) = 0;
};
std::unique_ptr<TVolumeBackend> CreateSoundServerBackend();

// Appends every control (aux devices first, none here; then the mixer's streams) with its
// level; answers how many were added.
int EnumVolumeControls(std::vector<TVolumeControl>& list, bool includeAux, bool includeMixer);

// level x percent / 100 rounded to nearest, in 64 bits; below 0 % gives 0.
uint32_t ScaleLevel(uint32_t level, int32_t percent);

class TAudioDucker {
public:
    explicit TAudioDucker(std::unique_ptr<TVolumeBackend> backend = CreateSoundServerBackend());

    // Selects a control by name (exact, case-sensitive; the first of equal names wins).
    void SetDevice(const AnsiString& name);
    // Lowers the selected control (or every control but except and this program's own) to
    // percent of its level; nothing while ducked or at 100 % or more.
    void Duck(int32_t percent, const AnsiString& except = AnsiString());
    void Restore();
    uint32_t GetVolume();
    void SetVolume(uint32_t value);

    const AnsiString& DeviceName() const { return FDeviceName; }
    bool Found() const { return FFound; }
    bool Ducked() const { return FDucked; }
    bool UseAux = true;
    bool UseMixer = true;
    int32_t AuxCount() const { return FAuxCount; }
    int32_t MixerCount() const { return FMixerCount; }

private:
    bool Search(const AnsiString& name, uint32_t& id);

    std::unique_ptr<TVolumeBackend> FBackend;
    AnsiString FDeviceName;
    bool FFound = false;
    bool FDucked = false;
    uint32_t FSavedVolume = 0;
    uint32_t FControlId = 0;
    std::vector<TVolumeControl> FDevices; // the controls and levels of the last full duck
    AnsiString FExcept;
    int32_t FAuxCount = 0;
    int32_t FMixerCount = 0;
};

} // namespace kym
