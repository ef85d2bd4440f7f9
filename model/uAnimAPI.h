// Animation-player libraries. Each library found by the module scanner that exports
// "AnimCanPlay" becomes an engine (TAnimDLL) in one engine list; for a file, the engine with
// the highest score makes a player (TAnimDLLPlayer) that loads the file into a host window
// and starts, stops, pauses, hides and shows it. The exports are described in
// platform/plugins/anim_plugin.h. Engine activity goes to ".\ANIMAPI.LOG".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/graphics.h"
#include "platform/plugins/anim_plugin.h"
#include "platform/rtl/types.h"
#include "platform/sys/dynlib.h"

namespace kym {

class TAnimPlayer;

// Flags of a load.
enum : int32_t {
    anFullScreen = 0x10,
    anLoop = 0x20,
    anStretch = 0x40,
    anMute = 0x80,
    anUnclipped = 0x100,
    anOpenGL = 0x1000,
};

// An engine.
class TAnimAPI {
public:
    TAnimAPI() { Initialize(); }
    virtual ~TAnimAPI() { Finalize(); }
    TAnimAPI(const TAnimAPI&) = delete;
    TAnimAPI& operator=(const TAnimAPI&) = delete;

    virtual void Finalize() {}
    virtual void Initialize() {}
    virtual void PlayerStarted(TAnimPlayer&) {}
    virtual void PlayerStopped(TAnimPlayer&) {}
    virtual std::unique_ptr<TAnimPlayer> CreatePlayer() = 0;
    virtual int32_t SetSampleRate(int32_t) { return -1; }
    virtual int32_t SetGlobalFloat3(double) { return -1; }
    virtual int32_t SetGlobalFloat1(double) { return -1; }
    virtual int32_t CanPlay(const AnsiString& fileName) = 0;

    // Adds the engine to the engine list once (the list takes it over).
    static void Register(std::unique_ptr<TAnimAPI> engine);
};

class TAnimDLLPlayer;

// The bound exports of a library; null when not exported.
struct TAnimExports {
    KymAnimCanPlayFn CanPlay = nullptr;
    KymAnimLoad28Fn Load28 = nullptr;
    KymAnimLoadFn Load = nullptr;
    KymAnimLoadFn RTSP = nullptr;
    KymAnimHandleFn Start = nullptr, Stop = nullptr, Pause = nullptr, Resume = nullptr, Unload = nullptr,
                    Hide = nullptr, Show = nullptr, IsPlaying = nullptr;
    KymAnimGetParamiFn GetParami = nullptr;
    KymAnimSetParamiFn SetParami = nullptr;
    KymAnimSetParamfFn SetParamf = nullptr;
    KymAnimSetGlobaliFn SetGlobali = nullptr;
    KymAnimSetGlobalfFn SetGlobalf = nullptr;
    KymAnimDebugFn Debug = nullptr;
    KymAnimAllocatorFn GetAllocator = nullptr, SetAllocator = nullptr;
    void* GetParamf = nullptr;
    void* GetGlobali = nullptr;
    void* GetGlobalf = nullptr;
};

class TAnimDLL : public TAnimAPI {
public:
    // Takes over the loaded module (null: not loaded, loaded from the file on first use).
    TAnimDLL(HMODULE module, const AnsiString& fileName);
    ~TAnimDLL() override;

    std::unique_ptr<TAnimPlayer> CreatePlayer() override;
    int32_t SetSampleRate(int32_t rate) override;
    int32_t SetGlobalFloat3(double value) override;
    int32_t SetGlobalFloat1(double value) override;
    int32_t CanPlay(const AnsiString& fileName) override;

    // The engine's lock; Lock loads the library first when it is not loaded.
    void Lock();
    void Unlock();
    void LoadLibrary();
    void UnloadLibrary();

    HMODULE Module() const { return FModule; }
    const AnsiString& FileName() const { return FFileName; }
    const TAnimExports& Exports() const { return FExports; }
    int PlayerCount() const { return int(FPlayers.size()); }

    // The engine log: "AC:<live blocks> " and the text.
    static void Log(const AnsiString& text);

private:
    friend class TAnimDLLPlayer;
    void Bind();
    AnsiString DebugText();

    HMODULE FModule;
    AnsiString FFileName;
    TAnimExports FExports;
    std::vector<TAnimDLLPlayer*> FPlayers; // owned: freed with the engine
    std::recursive_mutex FLock;
};

class TAnimPlayer {
public:
    explicit TAnimPlayer(TAnimDLL* engine) : Engine(engine) {}
    virtual ~TAnimPlayer() = default;
    TAnimPlayer(const TAnimPlayer&) = delete;
    TAnimPlayer& operator=(const TAnimPlayer&) = delete;

    TAnimDLL* Engine;
    // Empty by design: a player's events for an owner that wants them; the animation window
    // that owns a player asks it IsPlaying and makes the start and stop calls itself.
    std::function<void(TAnimPlayer&)> OnStart;
    // Empty by design: as OnStart.
    std::function<void(TAnimPlayer&)> OnStop;
    int32_t Flags = 0;
    KymHWND Window = 0;
    AnsiString Name;
    TRect Rect;
    bool Playing = false;
    bool Paused = false;
    int32_t Stream = 0;

    virtual void Initialize() {}
    virtual void Finalize() {}
    virtual void Load() {}
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void DidStart();
    virtual void DidStop();
    virtual void Hide() {}
    virtual void Show() {}
    virtual void DoPause() {}
    virtual void DoResume() {}
    virtual bool IsPlaying() { return Playing; }
    virtual int32_t SetVolume(double) { return -1; }
    virtual int32_t GetPosition() { return -1; }
    virtual int32_t SetPosition(int32_t) { return -1; }
    virtual int32_t GetParam7() { return -1; }
    virtual int32_t GetNaturalWidth() { return -1; }
    virtual int32_t GetNaturalHeight() { return -1; }

    void LoadFile(KymHWND window, const TRect& rect, const AnsiString& fileName, int32_t flags);
    void LoadStream(KymHWND window, const TRect& rect, const AnsiString& address, int32_t flags);
    void StartAndShow();
    void HideAndStop();
    void Pause();
    void Resume();

protected:
    void Log(const AnsiString& text) const;
};

class TAnimDLLPlayer : public TAnimPlayer {
public:
    explicit TAnimDLLPlayer(TAnimDLL* engine);
    ~TAnimDLLPlayer() override;

    int32_t Handle = -1;
    int32_t SavedPosition = -1;
    uint32_t StartTick = 0;
    bool Started = false;

    void Initialize() override;
    void Finalize() override;
    void Load() override;
    void Start() override;
    void Stop() override;
    void Hide() override;
    void Show() override;
    void DoPause() override;
    void DoResume() override;
    bool IsPlaying() override;
    int32_t SetVolume(double value) override;
    int32_t GetPosition() override;
    int32_t SetPosition(int32_t position) override;
    int32_t GetParam7() override;
    int32_t GetNaturalWidth() override;
    int32_t GetNaturalHeight() override;

    static int LiveCount() { return FLiveCount.load(); }

private:
    void Unload();
    int32_t GetParam(int32_t id);
    // The export, only while an animation is loaded.
    KymAnimHandleFn Call(KymAnimHandleFn fn) const { return Handle != -1 ? fn : nullptr; }

    static inline std::atomic<int> FLiveCount{0};
};

// --- The engine list

// False for a null module; true when the module exports "AnimCanPlay" and its engine was
// added. The engine takes the module over only then.
bool RegisterAnimationDLL(HMODULE module, const AnsiString& fileName);
// The first engine with the highest score of 0 or more; null for ".swf" and ".flv" files.
TAnimAPI* FindAnimationEngine(const AnsiString& fileName);
void SetEnginesSampleRate(int32_t rate);
// " ANIM=(LD=<minutes since a library loaded itself>m PLYR=<players> WIN=<engines>)", or "".
AnsiString GetAnimationStatusText();
int AnimationEngineCount();
// Frees every engine (program end, tests).
void FreeAnimationEngines();
// Live blocks of the host's allocator handed to libraries.
int32_t AnimAllocatorLiveBlocks();

} // namespace kym
