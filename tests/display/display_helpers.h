// Shared pieces of the display tests: the application on the offscreen platform, a data root
// of its own, a fake clock, pictures and schedule files made on the spot, and windows.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <QApplication>

#include "display/uChangeLock.h"
#include "display/uDisplay.h"
#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "foundation/uBase.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"

namespace kym::displaytest {

inline QApplication* EnsureApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "display_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv); // lives until the test program ends
}

// A picture of one colour (0xRRGGBB) with a marker pixel, so that a picture placed one
// pixel off shows.
inline std::unique_ptr<TBitmap> MakePicture(int32_t w, int32_t h, uint32_t rgb)
{
    auto bitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    bitmap->Image().Fill(0xFF000000u | rgb);
    bitmap->Image().SetArgb(w - 1, h - 1, 0xFF000000u | (rgb ^ 0xFFFFFF));
    return bitmap;
}

inline uint32_t Rgb(const TBitmap& b, int32_t x, int32_t y) { return b.Image().GetArgb(x, y) & 0xFFFFFF; }

// Whether two bitmaps hold the same pixels.
inline bool SamePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (Rgb(a, x, y) != Rgb(b, x, y))
                return false;
    return true;
}

// A schedule entry for a chain.
inline TSched* Entry(int32_t mode, const AnsiString& name, int32_t parm = 0, int32_t flags = 0)
{
    auto* entry = new TSched;
    entry->Mode = mode;
    entry->Name = name;
    entry->Parm = parm;
    entry->Flags = flags;
    return entry;
}

inline void WriteScheduleFile(const AnsiString& path, const std::vector<TSched*>& entries)
{
    TSched* head = nullptr;
    for (TSched* e : entries)
        AppendSched(head, e);
    {
        TFileStream stream(path, fmCreate);
        WriteSchedule(stream, head);
    }
    TSched::FreeChain(head);
}

// Every test gets a fresh folder as data root, the fake clock and the first wipe family.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        AnsiString pattern = TempFolder() + "kym-display-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern + "/";
        SetDataRoot(Root);
        SavedLogFolder = LogFolder;
        LogFolder = Root + "Log/";
        ForceDirectories(LogFolder);
        SetStatusHandler([this](const AnsiString& text) { Status.push_back(text); });
        SetClock(&Clock);
        RegisterFirstWipeFamily();
        SavedHooks = DisplayHooks;
        DisplayHooks.TrackDisplay = [this](const AnsiString& file, int32_t, int32_t) {
            Shown.push_back({file, GetTickCount64()});
        };
    }

    void TearDown() override
    {
        DisplayHooks = SavedHooks;
        SetClock(nullptr);
        SetStatusHandler(nullptr);
        LogFolder = SavedLogFolder;
        SetDataRoot(AnsiString());
        std::filesystem::remove_all(Root);
    }

    AnsiString MakePictureFile(const char* name, int32_t w, int32_t h, uint32_t rgb)
    {
        AnsiString path = Root + name;
        MakePicture(w, h, rgb)->SaveToFile(path);
        return path;
    }

    // A display window of the given client size at the desktop origin.
    std::unique_ptr<TfrmView> MakeView(int32_t w, int32_t h)
    {
        return std::make_unique<TfrmView>(nullptr, TRect{0, 0, w, h});
    }

    struct TShow {
        AnsiString File;
        uint64_t Tick;
    };

    TFakeClock Clock{100000};
    AnsiString Root;
    AnsiString SavedLogFolder;
    TDisplayHooks SavedHooks;
    std::vector<AnsiString> Status;
    std::vector<TShow> Shown;
};

} // namespace kym::displaytest
