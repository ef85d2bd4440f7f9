/*
 * Reads the playback streams of the PulseAudio server as volume controls, and lowers and restores
 * their levels. Each backend call opens a session of its own, runs its requests one after another
 * and closes it, so no connection outlives a call. TAudioDucker works through that backend:
 * SetDevice resolves a name to a stream number, and Duck and Restore act on that stream, or on the
 * list taken by Duck when none was found. Restore chooses between the two anew, so the selection
 * has to stay the same from Duck to Restore.
 */
#include "display/uAudioDucker.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <pulse/pulseaudio.h>

#include "foundation/uBase.h"

namespace kym {

namespace {

// A server that does not answer in this time counts as none (real time: this is I/O).
constexpr auto kServerTimeout = std::chrono::milliseconds(2000);
// Longest single wait in the poll, in microseconds. The deadlines are checked between turns, so a
// silent server can overrun kServerTimeout by about 50 ms.
constexpr int kIterateTimeoutUs = 50000;

// One short conversation with the sound server, on a main loop of its own.
class TPulseSession {
public:
    // Connects synchronously by turning the loop until the context is ready, has failed or the
    // time is up. Every early return leaves FReady false, and the destructor releases what was
    // made so far.
    TPulseSession()
    {
        FLoop = pa_mainloop_new();
        if (!FLoop)
            return;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "kym");
        FContext = pa_context_new_with_proplist(pa_mainloop_get_api(FLoop), "kym", props);
        // The context keeps its own copy of the properties, so the list is freed here whether or
        // not the context was made.
        pa_proplist_free(props);
        if (!FContext || pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kServerTimeout) {
            const pa_context_state_t state = pa_context_get_state(FContext);
            if (state == PA_CONTEXT_READY) {
                FReady = true;
                return;
            }
            // A failed or terminated context ends the wait at once instead of using up the
            // timeout.
            if (!PA_CONTEXT_IS_GOOD(state))
                return;
            Iterate();
        }
    }

    // The context works through the loop's API, so it has to go before the loop.
    ~TPulseSession()
    {
        if (FContext) {
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
        }
        if (FLoop)
            pa_mainloop_free(FLoop);
    }

    bool Ready() const { return FReady; }
    pa_context* Context() const { return FContext; }

    // Runs the loop until the operation is done (or the time is up) and lets it go.
    void Wait(pa_operation* op)
    {
        // A request that could not be sent has no operation; the caller's data then keeps its
        // initial values.
        if (!op)
            return;
        const auto start = std::chrono::steady_clock::now();
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() - start < kServerTimeout)
            Iterate();
        // Gives up this reference only. After a timeout the request may still be answered while a
        // later Wait turns the loop, so the data given to a callback must live as long as the
        // waits that follow.
        pa_operation_unref(op);
    }

private:
    // Callbacks run inside the dispatch, on the calling thread, so the data they fill needs no
    // lock.
    void Iterate()
    {
        if (pa_mainloop_prepare(FLoop, kIterateTimeoutUs) < 0)
            return;
        if (pa_mainloop_poll(FLoop) < 0)
            return;
        pa_mainloop_dispatch(FLoop);
    }

    pa_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    bool FReady = false;
};

struct TStreamInfo {
    uint32_t Index;
    uint32_t Sink;
    AnsiString Stream;
    uint32_t Level;
    bool Own;
};

// Gathers the answers of the three requests. Texts are copied into it because the server's info
// structures are valid only during the callback.
struct TEnumState {
    AnsiString Server;
    std::vector<std::pair<uint32_t, AnsiString>> Sinks;
    std::vector<TStreamInfo> Streams;
};

// Program "Player" with media "Song" gives "Player: Song"; equal names give "Player" once, and
// without a program name the media name stands alone, even if empty.
AnsiString StreamName(const pa_sink_input_info* i)
{
    const char* app = i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME) : nullptr;
    const AnsiString media = i->name ? i->name : "";
    if (app && *app && !media.empty() && media != app)
        return AnsiString(app) + ": " + media;
    return app && *app ? AnsiString(app) : media;
}

// The process id is a text property, hence the comparison as text; a stream without it counts as
// another program's.
bool OwnStream(const pa_sink_input_info* i)
{
    const char* pid = i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return pid && std::to_string(::getpid()) == pid;
}

class TSoundServerBackend : public TVolumeBackend {
public:
    bool Enumerate(std::vector<TVolumeControl>& controls) override
    {
        TPulseSession session;
        if (!session.Ready()) {
            static bool logged = false;
            if (!logged) {
                logged = true;
                LogStatus("Audio ducker: no sound server found");
            }
            return false;
        }
        TEnumState state;
        session.Wait(pa_context_get_server_info(
            session.Context(),
            [](pa_context*, const pa_server_info* i, void* data) {
                if (i && i->server_name)
                    static_cast<TEnumState*>(data)->Server = i->server_name;
            },
            &state));
        session.Wait(pa_context_get_sink_info_list(
            session.Context(),
            [](pa_context*, const pa_sink_info* i, int eol, void* data) {
                // A list callback comes once per item and then once more with eol set and no item.
                if (eol == 0 && i)
                    static_cast<TEnumState*>(data)->Sinks.emplace_back(i->index, i->description ? i->description : i->name);
            },
            &state));
        session.Wait(pa_context_get_sink_input_info_list(
            session.Context(),
            [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
                // A stream whose volume can't be read or set is left out here, so it is neither
                // listed nor ducked.
                if (eol != 0 || !i || !i->has_volume || !i->volume_writable)
                    return;
                // The channels are averaged into one level: 65536 and 32768 are reported as 49152.
                static_cast<TEnumState*>(data)->Streams.push_back(
                    TStreamInfo{i->index, i->sink, StreamName(i), pa_cvolume_avg(&i->volume), OwnStream(i)});
            },
            &state));
        for (const TStreamInfo& s : state.Streams) {
            // Stays empty when the stream's sink is not in the list, which gives a name ending in
            // "()".
            AnsiString output;
            for (const auto& [index, name] : state.Sinks)
                if (index == s.Sink)
                    output = name;
            controls.push_back(TVolumeControl{state.Server + ":" + s.Stream + " (" + output + ")", s.Index, s.Level, s.Own});
        }
        return true;
    }

    void SetLevel(uint32_t id, uint32_t level) override
    {
        TPulseSession session;
        if (!session.Ready())
            return;
        // The stream's channel count, so that every channel gets the one level.
        struct TChannels {
            uint8_t Count = 0;
        } channels;
        session.Wait(pa_context_get_sink_input_info(
            session.Context(), id,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
                if (eol == 0 && i)
                    static_cast<TChannels*>(data)->Count = i->volume.channels;
            },
            &channels));
        // No answer came, for instance because the stream has ended since it was listed; there is
        // nothing to set.
        if (channels.Count == 0)
            return;
        pa_cvolume volume;
        pa_cvolume_set(&volume, channels.Count, pa_volume_t(std::min<uint32_t>(level, PA_VOLUME_MAX)));
        session.Wait(pa_context_set_sink_input_volume(session.Context(), id, &volume, nullptr, nullptr));
    }
};

} // namespace

std::unique_ptr<TVolumeBackend> CreateSoundServerBackend()
{
    return std::make_unique<TSoundServerBackend>();
}

int EnumVolumeControls(std::vector<TVolumeControl>& list, bool /*includeAux*/, bool includeMixer)
{
    if (!includeMixer)
        return 0;
    // A list of its own keeps the count to what this call added, whatever the caller's list
    // already held.
    std::vector<TVolumeControl> found;
    CreateSoundServerBackend()->Enumerate(found);
    list.insert(list.end(), found.begin(), found.end());
    return int(found.size());
}

// Adding 50 before the division rounds to nearest: 65536 at 30 % is 1966130 / 100 = 19661. The
// 64-bit product can't overflow for large levels.
uint32_t ScaleLevel(uint32_t level, int32_t percent)
{
    if (percent <= 0)
        return 0;
    return uint32_t((uint64_t(level) * uint64_t(percent) + 50) / 100);
}

TAudioDucker::TAudioDucker(std::unique_ptr<TVolumeBackend> backend) : FBackend(std::move(backend)) {}

// Leaves id untouched when nothing matches, so FControlId means something only while FFound is
// true.
bool TAudioDucker::Search(const AnsiString& name, uint32_t& id)
{
    if (!UseMixer || name.empty())
        return false;
    std::vector<TVolumeControl> controls;
    FBackend->Enumerate(controls);
    for (const TVolumeControl& c : controls)
        if (c.Name == name) {
            id = c.Id;
            return true;
        }
    return false;
}

void TAudioDucker::SetDevice(const AnsiString& name)
{
    // A name already found keeps its stream number. One not found is searched again at each call,
    // so a program started later can still be picked up.
    if (name == FDeviceName && FFound)
        return;
    FDeviceName = name;
    FFound = Search(name, FControlId);
}

// Asks the backend afresh, since the level may have been changed elsewhere. 0 also stands for no
// control or one that has gone.
uint32_t TAudioDucker::GetVolume()
{
    if (!FFound)
        return 0;
    std::vector<TVolumeControl> controls;
    FBackend->Enumerate(controls);
    for (const TVolumeControl& c : controls)
        if (c.Id == FControlId)
            return c.Level;
    return 0;
}

void TAudioDucker::SetVolume(uint32_t value)
{
    if (FFound)
        FBackend->SetLevel(FControlId, value);
}

void TAudioDucker::Duck(int32_t percent, const AnsiString& except)
{
    // A second Duck would save the lowered level as the original: 65536 ducked to 19661 would come
    // back as 19661. At 100 % or more FDucked stays false, so the next Restore does nothing.
    if (FDucked || percent >= 100)
        return;
    if (!FDeviceName.empty() && FFound) {
        FSavedVolume = GetVolume();
        SetVolume(ScaleLevel(FSavedVolume, percent));
    } else {
        // The list keeps the levels from before the duck for Restore. Streams that start later are
        // not in it and keep their level.
        FDevices.clear();
        FExcept = except;
        if (UseMixer)
            FBackend->Enumerate(FDevices);
        FAuxCount = 0;
        FMixerCount = int32_t(FDevices.size());
        for (const TVolumeControl& c : FDevices)
            if (!c.Own && c.Name != except)
                FBackend->SetLevel(c.Id, ScaleLevel(c.Level, percent));
    }
    FDucked = true;
}

void TAudioDucker::Restore()
{
    if (!FDucked)
        return;
    if (!FDeviceName.empty() && FFound) {
        SetVolume(FSavedVolume);
    } else {
        // Uses the same filter as Duck, with the exception saved then, so just the streams that
        // were lowered are set back.
        for (const TVolumeControl& c : FDevices)
            if (!c.Own && c.Name != FExcept)
                FBackend->SetLevel(c.Id, c.Level);
    }
    FDucked = false;
}

} // namespace kym
