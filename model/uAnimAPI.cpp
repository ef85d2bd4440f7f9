/*
 * Keeps the list of animation engines, each wrapping one library, and the players that drive those
 * libraries through their exports. A file name goes to FindAnimationEngine, which asks the engines
 * for a score; the winner's CreatePlayer makes a player, and LoadFile or LoadStream followed by
 * StartAndShow runs the movie. A player reaches the library through its engine's FExports and an
 * integer handle, where -1 means nothing is loaded. The engine must therefore still exist whenever
 * a player is used or destroyed, and the exports stay null until Bind has run.
 */
#include "model/uAnimAPI.h"

#include <algorithm>
#include <cstdlib>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "foundation/dutils_paths.h"
#include "foundation/uDebug.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"

namespace kym {

namespace {

std::vector<std::unique_ptr<TAnimAPI>>& Engines()
{
    // Built on the first call, so registration does not depend on the order in which static
    // objects of different source files are set up.
    static std::vector<std::unique_ptr<TAnimAPI>> engines;
    return engines;
}

// Atomic, because the libraries call the allocator functions themselves and may do so from threads
// of their own.
std::atomic<int32_t> LiveBlocks{0};
std::atomic<int> LibraryPlayers{0};
std::atomic<bool> SelfLoaded{false};
std::atomic<uint32_t> SelfLoadTick{0};

TDebugInfo* EngineLog()
{
    static TDebugInfo* target = Debug->OpenLog(".\\ANIMAPI.LOG");
    return target;
}

AnsiString Hex8(const void* p)
{
    // Keeps the low 32 bits, so in a 64-bit process the address 0x00007FF612345678 is logged as
    // 12345678.
    return IntToHex(uint32_t(reinterpret_cast<uintptr_t>(p)), 8);
}

// The host's allocator handed to libraries: logged, with a count of live blocks.
void* LoggedAllocate(size_t size)
{
    Debug->Log("Malloc of: " + IntToStr(int64_t(size)) + " bytes");
    void* block = std::malloc(size);
    Debug->Log("Malloc Result: " + Hex8(block));
    // A failed request is not counted; the count stands for blocks that still have to be given
    // back.
    if (block)
        ++LiveBlocks;
    return block;
}

void* LoggedReallocate(void* block, size_t size)
{
    Debug->Log("Realloc of: " + Hex8(block) + " to " + IntToStr(int64_t(size)) + " bytes");
    void* result = nullptr;
    // The C standard leaves realloc with size 0 to the implementation, so this case is settled
    // here: the block is freed and the result is null.
    if (size == 0) {
        std::free(block);
    } else {
        result = std::realloc(block, size);
        if (result == nullptr)
            return nullptr; // the old block stays
    }
    Debug->Log("Realloc Result: " + Hex8(result));
    // Only a change between null and a block moves the count: null to block adds one, block to
    // null (size 0) takes one away, and resizing a live block leaves it alone.
    if (!block && result)
        ++LiveBlocks;
    else if (block && !result)
        --LiveBlocks;
    return result;
}

void LoggedFree(void* block)
{
    Debug->Log("Free of: " + Hex8(block));
    // Freeing null is allowed and must not lower the count.
    if (block) {
        std::free(block);
        --LiveBlocks;
    }
}

// The size of the monitor nearest to the window.
TRect MonitorRectOf(KymHWND window)
{
    QScreen* screen = nullptr;
    // QWidget::find knows only the widgets of this process; for another window the primary screen
    // is used.
    if (QWidget* widget = window ? QWidget::find(WId(window)) : nullptr)
        screen = widget->screen();
    if (!screen && QGuiApplication::instance())
        screen = QGuiApplication::primaryScreen();
    // Without a screen these limits leave the right and bottom edges in LoadFile as they are.
    if (!screen)
        return TRect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    const QRect g = screen->geometry();
    // Size only: a 1920x1080 screen gives 0,0,1920,1080 wherever it stands on the desktop.
    return TRect{0, 0, g.width(), g.height()};
}

bool IsRefusedExtension(const AnsiString& fileName)
{
    const AnsiString ext = ExtractFileExt(fileName);
    return SameText(ext, ".swf") || SameText(ext, ".flv");
}

} // namespace

// --- TAnimAPI

void TAnimAPI::Register(std::unique_ptr<TAnimAPI> engine)
{
    auto& engines = Engines();
    for (auto& known : engines)
        if (known.get() == engine.get())
            return;
    engines.push_back(std::move(engine));
}

// --- TAnimDLL

TAnimDLL::TAnimDLL(HMODULE module, const AnsiString& fileName) : FModule(module), FFileName(fileName)
{
    if (FModule)
        Bind();
}

TAnimDLL::~TAnimDLL()
{
    while (!FPlayers.empty())
        delete FPlayers.back(); // leaves the list in its Finalize
    // Comes last, because destroying a player still calls the library's Unload export.
    UnloadLibrary();
}

void TAnimDLL::Log(const AnsiString& text)
{
    Debug->LogTo(EngineLog(), "AC:" + IntToStr(LiveBlocks.load()) + " " + text);
}

void TAnimDLL::Bind()
{
    FExports = {};
    // A name the library lacks yields null, and the callers test the pointer before they use it.
    auto get = [this](const char* name) { return GetProcAddress(FModule, name); };
    FExports.CanPlay = reinterpret_cast<KymAnimCanPlayFn>(get("AnimCanPlay"));
    FExports.Load28 = reinterpret_cast<KymAnimLoad28Fn>(get("AnimLoad28"));
    FExports.Load = reinterpret_cast<KymAnimLoadFn>(get("AnimLoad"));
    FExports.RTSP = reinterpret_cast<KymAnimLoadFn>(get("AnimRTSP"));
    FExports.Start = reinterpret_cast<KymAnimHandleFn>(get("AnimStart"));
    FExports.Stop = reinterpret_cast<KymAnimHandleFn>(get("AnimStop"));
    FExports.Pause = reinterpret_cast<KymAnimHandleFn>(get("AnimPause"));
    FExports.Resume = reinterpret_cast<KymAnimHandleFn>(get("AnimResume"));
    FExports.Unload = reinterpret_cast<KymAnimHandleFn>(get("AnimUnload"));
    FExports.Hide = reinterpret_cast<KymAnimHandleFn>(get("AnimHide"));
    FExports.Show = reinterpret_cast<KymAnimHandleFn>(get("AnimShow"));
    FExports.IsPlaying = reinterpret_cast<KymAnimHandleFn>(get("AnimIsPlaying"));
    FExports.GetParami = reinterpret_cast<KymAnimGetParamiFn>(get("AnimGetParami"));
    FExports.SetParami = reinterpret_cast<KymAnimSetParamiFn>(get("AnimSetParami"));
    FExports.SetParamf = reinterpret_cast<KymAnimSetParamfFn>(get("AnimSetParamf"));
    FExports.SetGlobali = reinterpret_cast<KymAnimSetGlobaliFn>(get("AnimSetGlobali"));
    FExports.SetGlobalf = reinterpret_cast<KymAnimSetGlobalfFn>(get("AnimSetGlobalf"));
    FExports.Debug = reinterpret_cast<KymAnimDebugFn>(get("AnimDebug"));
    FExports.GetAllocator = reinterpret_cast<KymAnimAllocatorFn>(get("rtvGetAllocator"));
    FExports.SetAllocator = reinterpret_cast<KymAnimAllocatorFn>(get("rtvSetAllocator"));
    FExports.GetParamf = get("AnimGetParamf");
    FExports.GetGlobali = get("AnimGetGlobali");
    FExports.GetGlobalf = get("AnimGetGlobalf");

    // The library's own table is read first and only the three functions are replaced, so any
    // other field goes back unchanged. This needs both exports; with one missing the library keeps
    // its allocator.
    if (FExports.GetAllocator && FExports.SetAllocator) {
        KymAnimAllocator table{};
        FExports.GetAllocator(&table);
        table.Allocate = &LoggedAllocate;
        table.Reallocate = &LoggedReallocate;
        table.Free = &LoggedFree;
        FExports.SetAllocator(&table);
    }
}

AnsiString TAnimDLL::DebugText()
{
    if (!FExports.Debug)
        return AnsiString();
    char buffer[1024] = {};
    // The library is told 1023 of the 1024 bytes and the last byte is set after the call, so the
    // text ends in a zero however the library treats the length.
    FExports.Debug(buffer, 1023);
    buffer[1023] = '\0';
    return AnsiString(buffer);
}

void TAnimDLL::LoadLibrary()
{
    if (FModule)
        return;
    // The namespace is needed: a plain LoadLibrary would find this member function instead.
    FModule = kym::LoadLibrary(FFileName);
    Log("Loading DLL: " + FFileName + " Handle: " + Hex8(FModule));
    if (!FModule)
        return;
    Bind();
    if (FExports.Debug)
        Log("RTV:" + DebugText());
    // The time is stored before the flag, so a status text that sees the flag also sees the
    // matching time.
    SelfLoadTick = GetTickCount();
    SelfLoaded = true;
}

void TAnimDLL::UnloadLibrary()
{
    if (!FModule)
        return;
    Log("Unloading library handle: " + Hex8(FModule));
    if (FExports.Debug)
        Log("RTV:" + DebugText());
    // Cleared before the module goes, so that no pointer into unloaded code is left; the callers
    // then see null and skip the call.
    FExports = {};
    FreeLibrary(FModule);
    FModule = nullptr;
}

void TAnimDLL::Lock()
{
    FLock.lock();
    // Loading under the lock keeps two callers of Lock from both loading the library.
    LoadLibrary();
}

void TAnimDLL::Unlock()
{
    FLock.unlock();
}

std::unique_ptr<TAnimPlayer> TAnimDLL::CreatePlayer()
{
    // The player's constructor adds it to FPlayers, and Finalize removes it under the same lock.
    // Lock has also bound the exports by then, if the library could be loaded.
    Lock();
    auto player = std::make_unique<TAnimDLLPlayer>(this);
    Unlock();
    return player;
}

int32_t TAnimDLL::SetSampleRate(int32_t rate)
{
    // Unlike CanPlay this does not load the library: an engine not loaded yet has null exports and
    // returns -1.
    return FExports.SetGlobali ? FExports.SetGlobali(2, rate) : -1;
}

int32_t TAnimDLL::SetGlobalFloat3(double value)
{
    return FExports.SetGlobalf ? FExports.SetGlobalf(3, value) : -1;
}

int32_t TAnimDLL::SetGlobalFloat1(double value)
{
    return FExports.SetGlobalf ? FExports.SetGlobalf(1, value) : -1;
}

int32_t TAnimDLL::CanPlay(const AnsiString& fileName)
{
    LoadLibrary();
    const int32_t score = FExports.CanPlay ? FExports.CanPlay(fileName.c_str()) : 0;
    Log("CanPlay Result: " + IntToStr(score) + " for " + fileName);
    return score;
}

// --- TAnimPlayer

void TAnimPlayer::Log(const AnsiString& text) const
{
    TAnimDLL::Log(Hex8(this) + " " + text);
}

void TAnimPlayer::DidStart()
{
    // Set before the notices, so that the engine and the owner's handler already see a playing
    // movie. The engine hears of a start first and of a stop last.
    Playing = true;
    if (Engine)
        Engine->PlayerStarted(*this);
    if (OnStart)
        OnStart(*this);
}

void TAnimPlayer::DidStop()
{
    Playing = false;
    Log("DidStop");
    if (OnStop)
        OnStop(*this);
    if (Engine)
        Engine->PlayerStopped(*this);
}

void TAnimPlayer::LoadFile(KymHWND window, const TRect& rect, const AnsiString& fileName, int32_t flags)
{
    // The old movie is stopped while the fields still describe it.
    if (Playing)
        Stop();
    Log(Format("Load: %d,%d->%d,%d", int(rect.Left), int(rect.Top), int(rect.Right), int(rect.Bottom)));
    if (HasSwitch("MUTE"))
        flags |= anMute;
    if (HasSwitch("OPENGL"))
        flags |= anOpenGL;
    // The number is added to the flags bit by bit: 4096 is 0x1000 and turns on anOpenGL. Text that
    // is no number counts as 0 and changes nothing.
    const AnsiString extra = SwitchArgument("ANIM");
    if (!extra.empty())
        flags |= StrToIntDef(extra, 0);
    Window = window;
    Rect = rect;
    Flags = flags;
    Name = fileName;
    // Cuts the rectangle to the monitor size: on a 1920x1080 screen -10,0->2000,1100 becomes
    // 0,0->1920,1080. With anUnclipped it is passed on as given.
    if (!(flags & anUnclipped)) {
        const TRect monitor = MonitorRectOf(window);
        Rect.Left = std::max(Rect.Left, 0);
        Rect.Top = std::max(Rect.Top, 0);
        Rect.Right = std::min(Rect.Right, monitor.Right);
        Rect.Bottom = std::min(Rect.Bottom, monitor.Bottom);
    }
    Load();
}

void TAnimPlayer::LoadStream(KymHWND window, const TRect& rect, const AnsiString& address, int32_t flags)
{
    if (Playing)
        Stop();
    Log(Format("RTSP: %d,%d->%d,%d", int(rect.Left), int(rect.Top), int(rect.Right), int(rect.Bottom)));
    Window = window;
    Rect = rect;
    Flags = flags;
    Name = address;
    // Makes Load take the RTSP export instead of the file exports.
    Stream = 1;
    Load();
}

void TAnimPlayer::StartAndShow()
{
    if (!Playing) {
        Start();
        Show();
    }
}

void TAnimPlayer::HideAndStop()
{
    if (Playing) {
        Hide();
        Stop();
    }
}

void TAnimPlayer::Pause()
{
    if (Playing) {
        DoPause();
        Paused = true;
    }
}

void TAnimPlayer::Resume()
{
    // Paused is set only by Pause on a playing movie, so a Resume without a Pause, or a second
    // one, does nothing.
    if (Playing && Paused) {
        DoResume();
        Paused = false;
    }
}

// --- TAnimDLLPlayer

TAnimDLLPlayer::TAnimDLLPlayer(TAnimDLL* engine) : TAnimPlayer(engine)
{
    // Called here and not by the base constructor, where the virtual call would not reach this
    // class.
    Initialize();
}

TAnimDLLPlayer::~TAnimDLLPlayer()
{
    Finalize();
}

void TAnimDLLPlayer::Initialize()
{
    Handle = -1;
    SavedPosition = -1;
    Engine->FPlayers.push_back(this);
    ++FLiveCount;
    ++LibraryPlayers;
}

void TAnimDLLPlayer::Finalize()
{
    // The animation is unloaded while Engine can still be used; a player without a handle passes
    // straight through.
    Unload();
    std::lock_guard guard(Engine->FLock);
    auto& players = Engine->FPlayers;
    players.erase(std::remove(players.begin(), players.end(), this), players.end());
    --FLiveCount;
    --LibraryPlayers;
}

void TAnimDLLPlayer::Unload()
{
    if (Handle == -1)
        return;
    if (Engine->FExports.Unload)
        Engine->FExports.Unload(Handle);
    Handle = -1;
}

void TAnimDLLPlayer::Load()
{
    // A player holds one handle at most, so the previous animation goes before the new one is
    // loaded.
    Unload();
    int32_t flags = Flags;
    // LoadFile has tested this switch already; for LoadStream this is the only test.
    if (HasSwitch("MUTE"))
        flags |= anMute;
    const TAnimExports& e = Engine->FExports;
    KymAnimRect rect{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom};
    if (Stream) {
        Handle = e.RTSP ? e.RTSP(Window, &rect, flags, Name.c_str()) : -1;
    } else if (e.Load28) {
        // This export takes the last pixel inside the rectangle, not the edge after it:
        // 0,0->640,480 is passed as 0,0,639,479. It is preferred to AnimLoad where both exist.
        Handle = e.Load28(Window, Rect.Left, Rect.Top, Rect.Right - 1, Rect.Bottom - 1, flags, Name.c_str());
    } else {
        Handle = e.Load ? e.Load(Window, &rect, flags, Name.c_str()) : -1;
    }
    Log("Loaded handle " + IntToStr(Handle));
}

void TAnimDLLPlayer::Start()
{
    Started = true;
    StartTick = GetTickCount();
    // Call gives null without a handle, so a failed load never reaches the library. Only a result
    // above 0 counts as started and sets Playing.
    if (KymAnimHandleFn start = Call(Engine->FExports.Start); start && start(Handle) > 0)
        DidStart();
}

void TAnimDLLPlayer::Stop()
{
    Started = false;
    if (KymAnimHandleFn stop = Call(Engine->FExports.Stop); stop && stop(Handle) > 0)
        DidStop();
}

void TAnimDLLPlayer::Hide()
{
    if (KymAnimHandleFn hide = Call(Engine->FExports.Hide))
        hide(Handle);
}

void TAnimDLLPlayer::Show()
{
    if (KymAnimHandleFn show = Call(Engine->FExports.Show))
        show(Handle);
}

void TAnimDLLPlayer::DoPause()
{
    if (KymAnimHandleFn pause = Call(Engine->FExports.Pause)) {
        pause(Handle);
        return;
    }
    // Without a pause export the position is noted and the library stopped. The export is called
    // directly, not through Stop, so Playing stays true and Resume will still act.
    SavedPosition = GetPosition();
    if (KymAnimHandleFn stop = Call(Engine->FExports.Stop))
        stop(Handle);
}

void TAnimDLLPlayer::DoResume()
{
    if (KymAnimHandleFn resume = Call(Engine->FExports.Resume)) {
        resume(Handle);
        return;
    }
    // -1 means that no position was noted or it could not be read; the movie is then started
    // without a seek.
    if (SavedPosition != -1) {
        SetPosition(SavedPosition);
        SavedPosition = -1;
    }
    if (KymAnimHandleFn start = Call(Engine->FExports.Start))
        start(Handle);
}

bool TAnimDLLPlayer::IsPlaying()
{
    if (!Playing)
        return false;
    KymAnimHandleFn isPlaying = Call(Engine->FExports.IsPlaying);
    // The end is found by polling: when the library says 0 for a started movie, DidStop is run
    // from inside this query, so a call can change Playing and fire OnStop.
    if ((isPlaying ? isPlaying(Handle) : 0) == 0 && Started) {
        Log("Animation Ended");
        DidStop();
        return false;
    }
    return true;
}

int32_t TAnimDLLPlayer::GetParam(int32_t id)
{
    if (Handle == -1 || !Engine->FExports.GetParami)
        return -1;
    return Engine->FExports.GetParami(Handle, id);
}

int32_t TAnimDLLPlayer::SetVolume(double value)
{
    if (Handle == -1 || !Engine->FExports.SetParamf)
        return -1;
    return Engine->FExports.SetParamf(Handle, 1, value);
}

int32_t TAnimDLLPlayer::GetPosition()
{
    return GetParam(6);
}

int32_t TAnimDLLPlayer::SetPosition(int32_t position)
{
    if (Handle == -1 || !Engine->FExports.SetParami)
        return -1;
    return Engine->FExports.SetParami(Handle, 6, position);
}

int32_t TAnimDLLPlayer::GetParam7()
{
    return GetParam(7);
}

int32_t TAnimDLLPlayer::GetNaturalWidth()
{
    return GetParam(8);
}

int32_t TAnimDLLPlayer::GetNaturalHeight()
{
    return GetParam(9);
}

// --- The engine list

bool RegisterAnimationDLL(HMODULE module, const AnsiString& fileName)
{
    if (!module)
        return false;
    // The engine is chosen by its score, so a module without this export is refused before an
    // engine takes it over.
    if (!GetProcAddress(module, "AnimCanPlay")) {
        TAnimDLL::Log("Could not register animation DLL: " + fileName + " (no AnimCanPlay)");
        return false;
    }
    try {
        TAnimDLL::Log("Registering animation DLL: " + fileName);
        TAnimAPI::Register(std::make_unique<TAnimDLL>(module, fileName));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TAnimAPI* FindAnimationEngine(const AnsiString& fileName)
{
    auto& engines = Engines();
    if (engines.empty() || IsRefusedExtension(fileName))
        return nullptr;
    TAnimAPI* best = nullptr;
    int32_t bestScore = -1;
    for (auto& engine : engines) {
        const int32_t score = engine->CanPlay(fileName);
        // Strictly greater, so the earlier engine wins a tie: scores 5, 9, 9 choose the second. A
        // score of -1 never beats the starting value.
        if (score > bestScore) {
            best = engine.get();
            bestScore = score;
        }
    }
    return bestScore >= 0 ? best : nullptr;
}

void SetEnginesSampleRate(int32_t rate)
{
    for (auto& engine : Engines())
        engine->SetSampleRate(rate);
}

AnsiString GetAnimationStatusText()
{
    if (!SelfLoaded)
        return AnsiString();
    const uint32_t elapsed = GetTickCount() - SelfLoadTick.load(); // unsigned: wrap-safe
    // Whole minutes, rounded down: after 125000 ms with one player and three engines the text is "
    // ANIM=(LD=2m PLYR=1 WIN=3)".
    return " ANIM=(LD=" + IntToStr(int64_t(elapsed / 60000)) + "m PLYR=" + IntToStr(LibraryPlayers.load()) +
           " WIN=" + IntToStr(int64_t(Engines().size())) + ")";
}

int AnimationEngineCount()
{
    return int(Engines().size());
}

void FreeAnimationEngines()
{
    // Destroying the engines also unloads their libraries, so no player may be used after this.
    Engines().clear();
    SelfLoaded = false;
}

int32_t AnimAllocatorLiveBlocks()
{
    return LiveBlocks.load();
}

} // namespace kym
