// Sounds and audio ducking of a display window: a sound plays once over the next
// page and turns other audio down while it plays; a background sound keeps playing across
// pages until another one starts or the window closes.
#pragma once

#include <functional>
#include <memory>

namespace kym {

class TfrmView;
class TVolumeBackend;

void PrepareSounds(TfrmView& view);
void OpenSound(TfrmView& view);
void OpenBackgroundSound(TfrmView& view);
void PlaySounds(TfrmView& view);
void StopSound(TfrmView& view);
void StopBackgroundSound(TfrmView& view);
// The end of the window's sound (background false) or background sound (true).
void SoundNotify(TfrmView& view, bool background);
void DuckAudio(TfrmView& view);
void UnduckAudio(TfrmView& view);

// Where the ducker finds its volume controls; tests install their own.
// Empty by design: empty is the sound server.
using TDuckerBackendFactory = std::function<std::unique_ptr<TVolumeBackend>()>;
void SetDuckerBackendFactory(TDuckerBackendFactory factory);

// Fills the display hooks of sounds and ducking.
void InstallViewSounds();

} // namespace kym
