/*
 * Checks how the schedule graphic class TSCD is hooked into and out of the list of picture
 * formats, and that schedule data is refused as a picture. Hooks are counted: the first one
 * registers the class for the extensions scd and sch, and the unhook that brings the count back to
 * zero removes it. The count and the list of formats outlive a single test, so the fixture undoes
 * hooks that are left over. ScheduleBytes supplies real schedule data to the tests that read it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/uGif.h"
#include "model/uSchedFile.h"
#include "model/uSchedPicture.h"
#include "platform/rtl/exceptions.h"
#include "tests/model/pictest_helpers.h"
#include "tests/model/schedtest_helpers.h"

using namespace kym;
using namespace kym::pictest;

namespace {

// A real schedule file: two comment entries written by the schedule writer.
std::string ScheduleBytes()
{
    schedtest::TempDataRoot root;
    TSched first, second;
    first.Mode = smComment;
    first.Name = "first";
    second.Mode = smComment;
    second.Name = "second";
    first.Next = &second;
    second.Prev = &first;
    TMemoryStream stream;
    WriteSchedule(stream, &first);
    // The entries are locals and second is destroyed before first, so the links are cut while both
    // still exist.
    first.Next = nullptr;
    second.Prev = nullptr;
    return schedtest::StreamBytes(stream);
}

class ScheduleFormat : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own unhooks, and a count above zero would upset
        // the next test.
        while (SCDHookCount() > 0)
            UnhookSCD();
    }
};

TEST_F(ScheduleFormat, HooksCountAndRegisterBothExtensions)
{
    ASSERT_EQ(SCDHookCount(), 0);
    EXPECT_EQ(FindGraphicClassByExtension("scd"), nullptr);
    HookSCD();
    HookSCD();
    EXPECT_EQ(FindGraphicClassByExtension("scd"), GraphicClassOf<TSCD>());
    EXPECT_EQ(FindGraphicClassByExtension(".SCH"), GraphicClassOf<TSCD>());
    EXPECT_FALSE(IsPackGraphicClass(GraphicClassOf<TSCD>()));
    EXPECT_EQ(TPicture::FindGraphicClass("scd"), GraphicClassOf<TSCD>());
    // Registered at run time, it stands in front of the start-up formats.
    EXPECT_EQ(GraphicFormats->GraphicClass, GraphicClassOf<TSCD>());
    int nodes = 0;
    // Two nodes, one for each extension, show that the second HookSCD raised the count without
    // registering again.
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        nodes += f->GraphicClass == GraphicClassOf<TSCD>();
    EXPECT_EQ(nodes, 2);

    UnhookSCD();
    EXPECT_EQ(FindGraphicClassByExtension("scd"), GraphicClassOf<TSCD>());
    UnhookSCD();
    EXPECT_EQ(FindGraphicClassByExtension("scd"), nullptr);
    EXPECT_EQ(FindGraphicClassByExtension("sch"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("scd"), nullptr);
}

TEST_F(ScheduleFormat, ExtraUnhookRaisesAndTheCountStaysAtZero)
{
    try {
        UnhookSCD();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Extra call to UnhookSCD");
    }
    EXPECT_EQ(SCDHookCount(), 0);
    // One hook after the extra unhook registers again, and one unhook removes it.
    HookSCD();
    EXPECT_EQ(FindGraphicClassByExtension("scd"), GraphicClassOf<TSCD>());
    UnhookSCD();
    EXPECT_EQ(FindGraphicClassByExtension("scd"), nullptr);
}

TEST_F(ScheduleFormat, SnifferTriesItAndGoesOn)
{
    HookSCD();
    EXPECT_FALSE(TSCD().HasSignature);

    // A schedule file is no picture: every reader refuses it.
    std::string schedule = ScheduleBytes();
    // A tiny stream could be refused for its size alone, so the test needs real content.
    ASSERT_GT(schedule.size(), 8u);
    TMemoryStream stream;
    stream.WriteBuffer(schedule.data(), int64_t(schedule.size()));
    // Writing leaves the position at the end; the reader must start at the first byte.
    stream.SetPosition(0);
    TPicture picture;
    EXPECT_FALSE(LoadPictureFromStream(picture, stream));
    EXPECT_EQ(picture.Graphic(), nullptr);

    // A GIF still reaches its reader past the schedule format in front.
    std::string gif = GifBytes(2, 1, {0, 0xFFFFFF}).Image(0, 0, 2, 1, {0, 1}).Trailer().Str();
    TMemoryStream gifStream;
    gifStream.WriteBuffer(gif.data(), int64_t(gif.size()));
    gifStream.SetPosition(0);
    // ASSERT, because the next line dereferences the graphic, which the refused load above left
    // null.
    ASSERT_TRUE(LoadPictureFromStream(picture, gifStream));
    EXPECT_EQ(picture.Graphic()->ClassType(), GraphicClassOf<TGif>());
}

TEST_F(ScheduleFormat, LoadingAScheduleAsAPictureIsRefused)
{
    HookSCD();
    TempFolder dir;
    WriteWholeFile(dir / "show.scd", ScheduleBytes());
    TPicture picture;
    EXPECT_THROW(LoadPictureByExtension(picture, dir / "show.scd", 0), EInvalidGraphic);
    EXPECT_THROW(picture.LoadFromFile(dir / "show.scd"), EInvalidGraphic);
}

} // namespace
