// Page files as pictures: the counted registration, the stored preview in preview mode, the
// rendered page otherwise, and the errors of damaged page bytes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QApplication>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "model/uMVQ.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "tests/model/pagetest_helpers.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

using pagetest::Bytes;
using pagetest::PageEnvironment;
using pagetest::Signature;

void EnsureApp()
{
    TestApplication();
}

std::string Zlib(const std::string& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    out.resize(size);
    return out;
}

// Pixel (x, y) is red in column 0, blue elsewhere in row 0, white below.
std::string Words(int32_t width, int32_t height)
{
    Bytes words;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            words.U16(x == 0 ? 0x7C00 : y == 0 ? 0x001F : 0x7FFF);
    return words.Str();
}

std::string PreviewChunk(int32_t width, int32_t height, int32_t format, std::string pixels = {})
{
    if (pixels.empty())
        pixels = format == kPreviewFormatZlib ? Zlib(Words(width, height)) : Words(width, height);
    Bytes b;
    b.I32(pcPreview).I32(int32_t(pixels.size()) + kPreviewChunkFrame).I32(width).I32(height).I32(format).Text(pixels);
    return b.Str();
}

std::unique_ptr<TTextPage> SamplePage(const std::string& comment)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Comment = comment;
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled;
    box->FillColor = 0x0000FF; // red
    box->Rect = TRect{0, 0, page->Width, page->Height};
    return page;
}

// The editor's layout: signature, preview, then the page (which carries the comment chunk).
std::string PageFile(const std::string& preview, const std::string& comment = "Weather today")
{
    return Signature() + preview + pagetest::SavedBytes(*SamplePage(comment));
}

// Loads the bytes the way the registry does (LoadFromStream from the stream's start).
void Load(TMVQ& picture, const std::string& bytes, bool previewMode)
{
    TStringStream stream(bytes);
    GraphicPreviewMode = previewMode;
    struct TRestore {
        ~TRestore() { GraphicPreviewMode = false; }
    } restore;
    picture.LoadFromStream(stream);
}

uint32_t Pixel(TMVQ& picture, int32_t x, int32_t y) { return picture.Bitmap.Image().GetArgb(x, y) | 0xFF000000u; }

// Whether page images are built yet (the page drawing is its own unit).
class MvqTest : public PageEnvironment {};

// --- Registration

TEST(MvqHook, RegistrationIsCounted)
{
    ASSERT_EQ(MVQHookCount(), 0);
    HookMVQ();
    HookMVQ();
    UnhookMVQ();
    for (const char* extension : {"mvq", ".PGE", "tpl"})
        EXPECT_EQ(FindGraphicClassByExtension(extension), GraphicClassOf<TMVQ>()) << extension;
    // Newest first: "mvq" and "pge" as text pages, then "tpl" as template pages.
    std::vector<std::string> seen;
    for (TExtFileFormat* f = GraphicFormats; f; f = f->Next)
        if (f->GraphicClass == GraphicClassOf<TMVQ>())
            seen.push_back(f->Extension + "=" + f->Description);
    EXPECT_EQ(seen, (std::vector<std::string>{"mvq=Text Pages", "pge=Text Pages", "tpl=Template Pages"}));
    EXPECT_EQ(TPicture::FindGraphicClass(".mvq"), GraphicClassOf<TMVQ>());

    UnhookMVQ();
    EXPECT_EQ(FindGraphicClassByExtension("mvq"), nullptr);
    EXPECT_EQ(TPicture::FindGraphicClass("tpl"), nullptr);
    try {
        UnhookMVQ();
        ADD_FAILURE() << "a third unhook must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Extra call to UnhookMVQ");
    }
    // The extra unhook leaves no debt: the next hook registers again.
    EXPECT_EQ(MVQHookCount(), 0);
    HookMVQ();
    EXPECT_EQ(FindGraphicClassByExtension("pge"), GraphicClassOf<TMVQ>());
    UnhookMVQ();
}

TEST(MvqHook, SignatureTest)
{
    TMVQ picture;
    EXPECT_TRUE(picture.HasSignature);
    const std::vector<std::pair<std::string, bool>> cases = {
        {Signature() + "rest", true},
        {Bytes().U16(544).U16(2).Str(), false}, // older page files are not recognised by content
        {"GIF89a", false},
        {Signature().substr(0, 3), false},
    };
    for (const auto& [bytes, expected] : cases) {
        TStringStream stream(bytes);
        EXPECT_EQ(picture.CanLoad(stream), expected);
    }
}

// --- Preview mode

TEST_F(MvqTest, PreviewModeShowsTheStoredPreview)
{
    for (int32_t format : {kPreviewFormatRaw, kPreviewFormatZlib}) {
        SCOPED_TRACE(format);
        TMVQ picture;
        Load(picture, PageFile(PreviewChunk(5, 3, format)), true);
        EXPECT_TRUE(picture.IsPreview);
        EXPECT_EQ(picture.Description, "Weather today");
        // Width 5: the sixth pixel of each padded row does not show.
        ASSERT_EQ(picture.Width(), 5);
        ASSERT_EQ(picture.Height(), 3);
        EXPECT_EQ(Pixel(picture, 0, 2), 0xFFFF0000u);
        EXPECT_EQ(Pixel(picture, 4, 0), 0xFF0000FFu);
        EXPECT_EQ(Pixel(picture, 4, 2), 0xFFFFFFFFu);
        EXPECT_NE(picture.FileBytes(), nullptr);
    }
}

TEST_F(MvqTest, TheSnifferPicksPageFilesWhileHooked)
{
    HookMVQ();
    TPicture picture;
    TStringStream stream(PageFile(PreviewChunk(4, 4, kPreviewFormatZlib)));
    GraphicPreviewMode = true;
    const bool loaded = LoadPictureFromStream(picture, stream);
    GraphicPreviewMode = false;
    UnhookMVQ();
    ASSERT_TRUE(loaded);
    auto* page = dynamic_cast<TMVQ*>(picture.Graphic());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Width(), 4);
}

TEST_F(MvqTest, PreviewModeWithoutAUsablePreviewAbortsSilently)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no preview", PageFile("")},
        {"wider than 96", PageFile(PreviewChunk(97, 2, kPreviewFormatRaw))},
        {"taller than 96", PageFile(PreviewChunk(2, 200, kPreviewFormatZlib))},
        {"other format", PageFile(PreviewChunk(5, 3, 16, Words(5, 3)))},
        {"pixels missing", PageFile(PreviewChunk(5, 3, kPreviewFormatRaw, Words(5, 2)))},
        {"zlib damaged", PageFile(PreviewChunk(5, 3, kPreviewFormatZlib, std::string(30, '\x55')))},
    };
    for (const auto& [what, bytes] : cases) {
        TMVQ picture;
        EXPECT_THROW(Load(picture, bytes, true), EAbort) << what;
        EXPECT_EQ(picture.FileBytes(), nullptr) << what;
    }
}

// The message of the error a load raises; "abort" for a silent abort, empty when it loaded.
std::string LoadError(const std::string& bytes, bool previewMode)
{
    TMVQ picture;
    try {
        Load(picture, bytes, previewMode);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    } catch (const EAbort&) {
        return "abort";
    }
    return {};
}

TEST_F(MvqTest, DamagedPageBytesInPreviewMode)
{
    const std::string good = PageFile(PreviewChunk(5, 3, kPreviewFormatZlib));
    struct Case {
        const char* What;
        std::string Bytes;
        std::string Error;
    };
    const std::vector<Case> cases = {
        {"three bytes", Signature().substr(0, 3), "Invalid graphic"},
        {"no page", "ABCDEFGH", "Invalid graphic"},
        {"no end chunk", good.substr(0, good.size() - 4), "Out of data reading graphic"},
        {"comment longer than the file", Signature() + Bytes().I32(pcComment).I32(5000).Text("x").Str(),
         "Out of data reading graphic"},
        {"comment of negative length", Signature() + Bytes().I32(pcComment).I32(2).I32(0).Str(), "Invalid graphic"},
        {"chunk size below its word", Signature() + Bytes().I32(pcLine).I32(3).I32(0).Str(), "Invalid graphic"},
        {"chunk walking back", Signature() + Bytes().I32(pcLine).I32(-40).I32(0).Str(), "Invalid graphic"},
        {"preview frame too small", Signature() + Bytes().I32(pcPreview).I32(12).I32(5).I32(3).I32(0).Str(),
         "Invalid graphic"},
        {"preview past the end", Signature() + Bytes().I32(pcPreview).I32(5000).I32(5).I32(3).I32(15).Str(),
         "Out of data reading graphic"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadError(c.Bytes, true), c.Error) << c.What;

    // Every truncation ends in one of the picture errors.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string error = LoadError(good.substr(0, n), true);
        EXPECT_FALSE(error.empty()) << n;
    }
}

TEST_F(MvqTest, StreamShorterThanItsByteCount)
{
    const std::string bytes = PageFile(PreviewChunk(5, 3, kPreviewFormatRaw));
    TStringStream stream(bytes.substr(0, 40));
    TMVQ picture;
    GraphicPreviewMode = true;
    try {
        picture.ReadImage(stream, int64_t(bytes.size()));
        ADD_FAILURE() << "a short stream must raise";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Error reading graphic");
    }
    GraphicPreviewMode = false;
}

TEST_F(MvqTest, APageIsNotSavedAsAPicture)
{
    TMVQ picture;
    TMemoryStream out;
    try {
        picture.SaveToStream(out);
        ADD_FAILURE() << "saving must raise";
    } catch (const EInvalidGraphicOperation& e) {
        EXPECT_EQ(e.Message(), "Cannot save to specified graphic format");
    }
}

// --- The whole page

TEST_F(MvqTest, FullModeRendersThePageAtTheDisplaySize)
{
    EnsureApp();
    TMVQ picture;
    Load(picture, PageFile(PreviewChunk(5, 3, kPreviewFormatRaw), "Full view"), false);
    EXPECT_FALSE(picture.IsPreview);
    EXPECT_EQ(picture.Description, "Full view");
    EXPECT_EQ(picture.Width(), 640);
    EXPECT_EQ(picture.Height(), 480);
    EXPECT_EQ(Pixel(picture, 320, 240), 0xFFFF0000u) << "the page's red box";

    // Preview mode reads only the frame of an old page file's chunks: it has none, so the
    // page is rendered.
    Bytes old;
    old.U16(544).U16(2).U16(0);
    TMVQ oldPage;
    Load(oldPage, old.Str(), true);
    EXPECT_EQ(oldPage.Width(), 640);
    EXPECT_EQ(oldPage.Height(), 480);
}

TEST_F(MvqTest, DamagedPagesInFullMode)
{
    EnsureApp();
    const std::string good = PageFile("");
    // A page cut inside a chunk is a picture error; cut between chunks it is what was read.
    for (size_t n = 4; n < good.size(); ++n) {
        const std::string error = LoadError(good.substr(0, n), false);
        EXPECT_TRUE(error.empty() || error == "Error reading graphic" || error == "abort") << n << ": " << error;
    }
}

} // namespace
} // namespace kym
