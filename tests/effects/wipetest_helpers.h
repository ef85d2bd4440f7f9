// Shared pieces of the wipe tests: two pictures that differ at every pixel, a target with a
// present counter, a fake clock, and classification of target pixels as old, new or neither.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/uWipe.h"
#include "effects/uWipes1.h"
#include "platform/gfx/graphics.h"
#include "platform/sys/clock.h"

namespace kym::wipetest {

// Blue 0x40 marks the old picture, 0xC0 the new one; red and green vary with the position so
// that a pixel copied to the wrong place shows.
inline uint32_t OldPixel(int32_t x, int32_t y) { return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | 0x40; }
inline uint32_t NewPixel(int32_t x, int32_t y) { return uint32_t((255 - x * 3) & 0xFF) << 16 | uint32_t((y * 11) & 0xFF) << 8 | 0xC0; }

inline std::unique_ptr<TBitmap> MakePicture(int32_t w, int32_t h, uint32_t (*pixel)(int32_t, int32_t))
{
    auto bitmap = std::make_unique<TBitmap>(w, h, pf32bit);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bitmap->Image().SetArgb(x, y, 0xFF000000u | pixel(x, y));
    return bitmap;
}

inline uint32_t Rgb(const TBitmap& b, int32_t x, int32_t y) { return b.Image().GetArgb(x, y) & 0xFFFFFF; }

enum class Shows { Old, New, Neither };

// A run of one wipe between two pictures on a target of the same size.
class WipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetClock(&Clock);
        RegisterFirstWipeFamily();
    }

    void TearDown() override
    {
        SetClock(nullptr);
        RegionsRunning = false;
    }

    void MakePictures(int32_t w, int32_t h)
    {
        Old = MakePicture(w, h, OldPixel);
        New = MakePicture(w, h, NewPixel);
        Target = std::make_unique<TBitmap>(w, h, pf32bit);
    }

    // A private instance of the registered wipe, wired to count presents.
    std::unique_ptr<TWipe> Clone(const char* name)
    {
        TWipe* prototype = FindWipe(name);
        EXPECT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->DisplayName, name);
        std::unique_ptr<TWipe> wipe = CloneWipe(prototype);
        EXPECT_NE(wipe, nullptr);
        wipe->OnPresent = [this](const QRegion&) { ++Presents; };
        return wipe;
    }

    void Start(TWipe& wipe, int32_t speed)
    {
        wipe.Start(Old.get(), New.get(), TRect{0, 0, Old->Width(), Old->Height()}, &Target->Canvas(), speed);
    }

    // Advances the clock by `ms` and steps once.
    int32_t StepAfter(TWipe& wipe, int32_t ms, bool& done)
    {
        Clock.Advance(uint64_t(ms));
        return wipe.Step(done);
    }

    // Steps every `ms` until done; the fake milliseconds it took (-1 when it never ended).
    int32_t RunToDone(TWipe& wipe, int32_t ms, int32_t limitMs = 200000)
    {
        bool done = false;
        for (int32_t t = ms; t <= limitMs; t += ms) {
            StepAfter(wipe, ms, done);
            if (done)
                return t;
        }
        return -1;
    }

    Shows At(int32_t x, int32_t y) const
    {
        uint32_t v = Rgb(*Target, x, y);
        if (v == NewPixel(x, y))
            return Shows::New;
        if (v == OldPixel(x, y))
            return Shows::Old;
        return Shows::Neither;
    }

    // Counts of target pixels that show the old picture, the new one and neither.
    struct TCounts {
        int64_t Old = 0, New = 0, Neither = 0;
    };
    TCounts Count() const
    {
        TCounts c;
        for (int32_t y = 0; y < Target->Height(); ++y)
            for (int32_t x = 0; x < Target->Width(); ++x)
                switch (At(x, y)) {
                case Shows::Old: ++c.Old; break;
                case Shows::New: ++c.New; break;
                case Shows::Neither: ++c.Neither; break;
                }
        return c;
    }

    // The target's bytes equal the new picture's, row by row.
    bool TargetEqualsNew() const
    {
        if (Target->Width() != New->Width() || Target->Height() != New->Height())
            return false;
        const TDibImage& target = static_cast<const TBitmap&>(*Target).Image();
        const TDibImage& picture = static_cast<const TBitmap&>(*New).Image();
        const int64_t rowBytes = int64_t(picture.Width()) * 4;
        for (int32_t y = 0; y < picture.Height(); ++y)
            if (std::memcmp(target.Row(y), picture.Row(y), size_t(rowBytes)) != 0)
                return false;
        return true;
    }

    TFakeClock Clock;
    std::unique_ptr<TBitmap> Old, New, Target;
    int Presents = 0;
};

} // namespace kym::wipetest
