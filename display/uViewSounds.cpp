/*
 * Plays a window's two sounds, each in its own player made on first use: the page sound, which
 * turns other audio down, and the background sound. File names wait in FSoundFile and
 * FBgSoundFile; PrepareSounds opens them ahead of time and PlaySounds starts them and clears the
 * names. The open and playing flags in the display state carry each sound from one call to the
 * next. A sound that ends or fails to start goes through SoundNotify, which closes the player and,
 * for the page sound, restores the volume.
 */
#include "display/uViewSounds.h"

#include "display/uAudioDucker.h"
#include "display/uDisplay.h"
#include "display/uViewExtras.h"
#include "foundation/uConfig.h"
#include "foundation/uOEM.h"
#include "platform/media/soundplayer.h"
#include "platform/sys/inifile.h"

namespace kym {

namespace {

TDuckerBackendFactory& DuckerBackendFactory()
{
    // A static inside the function exists from its first use, whatever the order in which other
    // globals are set up.
    static TDuckerBackendFactory factory;
    return factory;
}

// The window's ducker (FDucker holds it as an object of the display state).
class TViewDucker : public TObject {
public:
    explicit TViewDucker(std::unique_ptr<TVolumeBackend> backend) : Ducker(std::move(backend)) {}
    TAudioDucker Ducker;
};

TSoundPlayer& Player(TfrmView& view, bool background)
{
    TViewExtras& extras = ViewExtras(view);
    // A reference to the owner in the extras, so the player made below stays there for later
    // calls.
    std::unique_ptr<TSoundPlayer>& player = background ? extras.BgSound : extras.Sound;
    if (!player) {
        player = std::make_unique<TSoundPlayer>();
        TfrmView* target = &view;
        // The handler holds a bare pointer to the window. The player belongs to the window's
        // extras and goes with them.
        player->OnEnd = [target, background] { SoundNotify(*target, background); };
    }
    return *player;
}

// Opens the file in the player; false (reported once) when that failed.
bool OpenIn(TfrmView& view, TSoundPlayer& player, const AnsiString& file)
{
    if (player.Open(file))
        return true;
    // The player's error text can differ between attempts (it comes from the media backend).
    if (ViewExtras(view).FailedSounds.insert(file).second)
        view.ShowErrorOnce("Cannot play the sound " + file + ": " + player.LastError());
    return false;
}

} // namespace

void SetDuckerBackendFactory(TDuckerBackendFactory factory) { DuckerBackendFactory() = std::move(factory); }

void OpenSound(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    // While a sound plays its player is in use, so a new file is not opened into it. The name
    // stays, and PlaySounds opens the file once the old sound has been stopped.
    if (d.FSoundFile.empty() || d.FSoundPlaying)
        return;
    d.FSoundOpen = OpenIn(view, Player(view, false), d.FSoundFile);
    if (!d.FSoundOpen)
        d.FSoundFile.clear(); // a sound that cannot be opened is given up, not tried at every page
}

void OpenBackgroundSound(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    // The same rule for the background: the running sound is not cut off before its successor is
    // due.
    if (d.FBgSoundFile.empty() || d.FBgPlaying)
        return;
    d.FBgOpen = OpenIn(view, Player(view, true), d.FBgSoundFile);
    if (!d.FBgOpen)
        d.FBgSoundFile.clear();
}

void PrepareSounds(TfrmView& view)
{
    OpenBackgroundSound(view);
    OpenSound(view);
}

void PlaySounds(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (!d.FBgSoundFile.empty()) {
        // Stopping a running sound also clears FBgOpen, which would otherwise be taken for the new
        // file. When nothing is playing the call returns early, and a file opened by PrepareSounds
        // stays open.
        StopBackgroundSound(view);
        if (!d.FBgOpen)
            d.FBgOpen = OpenIn(view, Player(view, true), d.FBgSoundFile);
        if (d.FBgOpen) {
            // Set before Play, so that an end reported during the call is not overwritten
            // afterwards.
            d.FBgPlaying = true;
            if (!Player(view, true).Play()) {
                // The error text is read before SoundNotify closes the player. SoundNotify then
                // resets the flags as if the sound had ended.
                view.ShowErrorOnce(Player(view, true).LastError());
                SoundNotify(view, true);
            }
        }
        // Cleared even when the sound failed, so the next page does not try it again.
        d.FBgSoundFile.clear();
    }
    if (!d.FSoundFile.empty()) {
        StopSound(view);
        if (!d.FSoundOpen)
            d.FSoundOpen = OpenIn(view, Player(view, false), d.FSoundFile);
        if (d.FSoundOpen) {
            // Other audio is lowered before the first sample. If Play fails, SoundNotify raises it
            // again.
            DuckAudio(view);
            d.FSoundPlaying = true;
            if (!Player(view, false).Play()) {
                view.ShowErrorOnce(Player(view, false).LastError());
                SoundNotify(view, false);
            }
        }
        d.FSoundFile.clear();
    }
}

void SoundNotify(TfrmView& view, bool background)
{
    uDisplay::TData& d = *view.FData;
    // Looks the extras up without making them, so a notification creates no player just to close
    // it.
    TViewExtras* extras = FindViewExtras(view);
    TSoundPlayer* player = extras ? (background ? extras->BgSound.get() : extras->Sound.get()) : nullptr;
    if (background) {
        d.FBgPlaying = false;
        if (player)
            player->Close();
        d.FBgOpen = false;
    } else {
        d.FSoundPlaying = false;
        if (player)
            player->Close();
        UnduckAudio(view);
        d.FSoundOpen = false;
    }
}

// Acts only on a playing sound; one that is merely open is left for PlaySounds.
void StopSound(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (!d.FSoundPlaying)
        return;
    if (TViewExtras* extras = FindViewExtras(view); extras && extras->Sound) {
        extras->Sound->Stop();
        extras->Sound->Close();
    }
    d.FSoundOpen = false;
    UnduckAudio(view);
    d.FSoundPlaying = false;
}

void StopBackgroundSound(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (!d.FBgPlaying)
        return;
    if (TViewExtras* extras = FindViewExtras(view); extras && extras->BgSound) {
        extras->BgSound->Stop();
        extras->BgSound->Close();
    }
    d.FBgOpen = false;
    d.FBgPlaying = false;
}

// Does nothing without a config, at a volume of 100 or more, or when no device is chosen. An
// already ducked window is left alone too, so Duck is not called again before UnduckAudio has
// restored the volumes.
void DuckAudio(TfrmView& view)
{
    uDisplay::TData& d = *view.FData;
    if (!Config || Config->DuckVolume >= 100 || (!Config->DuckAllDevices && Config->DuckDevice.empty()) || d.FDucked)
        return;
    if (!d.FDucker) {
        // The factory, the ini switches and the device are read once per window, when its ducker
        // is made. Later changes to them do not reach a window that already has one.
        const TDuckerBackendFactory& factory = DuckerBackendFactory();
        auto ducker = std::make_unique<TViewDucker>(factory ? factory() : CreateSoundServerBackend());
        TIniFile ini(GetINIFile());
        ducker->Ducker.UseAux = ini.ReadInteger("Ducker", "Aux", 1) != 0;
        ducker->Ducker.UseMixer = ini.ReadInteger("Ducker", "Mixer", 1) != 0;
        if (!Config->DuckAllDevices)
            ducker->Ducker.SetDevice(Config->DuckDevice);
        d.FDucker = std::move(ducker);
    }
    TAudioDucker& ducker = static_cast<TViewDucker&>(*d.FDucker).Ducker;
    ducker.Duck(Config->DuckVolume);
    // Taken from the ducker and not assumed: if it lowered nothing, there is nothing to restore
    // and the next sound tries again.
    d.FDucked = ducker.Ducked();
}

void UnduckAudio(TfrmView& view)
{
    // The display state calls this while it is being freed, when the window no longer holds it.
    if (!view.FData)
        return;
    uDisplay::TData& d = *view.FData;
    if (!d.FDucked)
        return;
    if (auto* ducker = dynamic_cast<TViewDucker*>(d.FDucker.get()))
        ducker->Ducker.Restore();
    d.FDucked = false;
}

void InstallViewSounds()
{
    DisplayHooks.PrepareSounds = [](TfrmView& view) { PrepareSounds(view); };
    DisplayHooks.PlaySounds = [](TfrmView& view) { PlaySounds(view); };
    DisplayHooks.StopSounds = [](TfrmView& view) {
        StopSound(view);
        StopBackgroundSound(view);
    };
    DisplayHooks.DuckAudio = [](TfrmView& view) { DuckAudio(view); };
    DisplayHooks.RestoreAudio = [](TfrmView& view) { UnduckAudio(view); };
}

} // namespace kym
