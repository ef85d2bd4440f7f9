// Picture files as the started program offers and reads them. The picture filters of the page
// editor, the picture dialog and the scheduler offer only kinds of file that load: no Windows
// metafiles. A bitmap file whose rows exactly fill what follows its headers loads; one byte
// short it is refused; and a small file that declares a huge picture is refused before a
// picture of that size is made (the reading runs in a child process, whose peak address space
// shows what was mapped).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <QStringList>

#include "editor/PicDlgs.h"
#include "editor/fEditWindow.h"
#include "editor/uKymTextEditor.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"
#include "scheduler/fScheduler.h"
#include "tests/app/started_program.h"

namespace kym::program_picture_files {
namespace {

using started_program::StartedProgram;

class ProgramPictureFiles : public StartedProgram {};

bool OffersMetafiles(const std::string& filter)
{
    return filter.find("wmf") != std::string::npos || filter.find("emf") != std::string::npos ||
           filter.find("Metafile") != std::string::npos;
}

TEST_F(ProgramPictureFiles, NoPictureFilterOffersMetafiles)
{
    TKymTextEditor frame(nullptr, false, 0);
    frame.btnNewClick();
    ASSERT_FALSE(frame.EditWindows().empty());
    const std::string editor = frame.EditWindows().at(0)->GetPictureFilter();
    EXPECT_NE(editor.find("*.png"), std::string::npos) << editor;
    EXPECT_FALSE(OffersMetafiles(editor)) << "the page editor's pictures: " << editor;

    TOpenPictureDialog dialog(nullptr);
    const std::string named = dialog.nameFilters().join('|').toStdString();
    EXPECT_NE(named.find("*.bmp"), std::string::npos) << named;
    EXPECT_FALSE(OffersMetafiles(named)) << "the picture dialog: " << named;

    TfrmScheduler scheduler(nullptr);
    for (const auto& [description, pattern] : scheduler.FilterItems())
        EXPECT_FALSE(OffersMetafiles(description + pattern)) << "the scheduler's pictures: " << description;
}

// --- Bitmap files

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

void Put(std::string& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// A 32-bit bitmap file declaring width x height whose pixel bytes run on for pixelBytes (each
// pixel's blue, green and red bytes 0x10, 0x20, 0x30).
std::string BitmapFile(int32_t width, int32_t height, size_t pixelBytes)
{
    std::string bytes = "BM";
    Put(bytes, uint32_t(kFileHeaderBytes + kInfoHeaderBytes + pixelBytes), 4);
    Put(bytes, 0, 4);
    Put(bytes, kFileHeaderBytes + kInfoHeaderBytes, 4);
    Put(bytes, kInfoHeaderBytes, 4);
    Put(bytes, uint32_t(width), 4);
    Put(bytes, uint32_t(height), 4);
    Put(bytes, 1, 2);    // planes
    Put(bytes, 32, 2);   // bits per pixel
    for (int i = 0; i < 6; ++i)
        Put(bytes, 0, 4);   // no compression, sizes, resolutions and colours left to the reader
    for (size_t i = 0; i < pixelBytes; ++i)
        bytes += "\x10\x20\x30\x00"[i % 4];
    return bytes;
}

// The two ways the program reads a picture file: as a picture entry through the program's
// picture stream (the display, the pickers' previews), and by the class registered for its
// extension straight from the file.
using TLoader = void (*)(TPicture&, const std::string&);
const struct {
    const char* Name;
    TLoader Load;
} kLoaders[] = {
    {"picture entry", [](TPicture& picture, const std::string& path) { LoadPictureEntry(picture, path); }},
    {"by extension", [](TPicture& picture, const std::string& path) { picture.LoadFromFile(path); }},
};

// The error of a load, or "" when a picture loaded.
std::string LoadError(TLoader load, const std::string& path, TPicture& picture)
{
    try {
        load(picture, path);
        return picture.Graphic() && picture.Graphic()->Width() > 0 ? "" : "nothing loaded";
    } catch (const std::exception& e) {
        return e.what()[0] != '\0' ? e.what() : "refused";
    }
}

long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// How far the address space of a child process grew while it loaded the file (its peak
// against its size before), in kilobytes; -1 when the child did not report.
long PeakGrowthWhileLoading(TLoader load, const std::string& path)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // A new process starts with its peak at its size: only this load can raise it.
        const long before = StatusKilobytes("VmSize:");
        TPicture picture;
        LoadError(load, path, picture);
        const long growth = StatusKilobytes("VmPeak:") - before;
        (void)!::write(channel[1], &growth, sizeof growth);
        ::_exit(0);
    }
    ::close(channel[1]);
    long growth = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::read(channel[0], &growth, sizeof growth) != ssize_t(sizeof growth))
        growth = -1;
    ::close(channel[0]);
    return growth;
}

TEST_F(ProgramPictureFiles, ABitmapsRowsMustFitTheFileBeforeItsPictureIsMade)
{
    // 128 x 160 at 32 bits: 81,920 bytes of rows, more than the reader takes in its first read.
    constexpr int32_t w = 128, h = 160;
    constexpr size_t rows = size_t(w) * 4 * h;
    const struct {
        const char* Name;
        size_t PixelBytes;
        bool Loads;
    } cases[] = {
        {"exact.bmp", rows, true},
        {"short.bmp", rows - 1, false},
    };
    for (const auto& c : cases)
        std::ofstream(Root + c.Name, std::ios::binary) << BitmapFile(w, h, c.PixelBytes);
    // 65,537 bytes declaring 16000 x 16000 at 32 bits: a picture of 1,000 MB.
    const std::string huge = Root + "huge.bmp";
    std::ofstream(huge, std::ios::binary) << BitmapFile(16000, 16000, 65537 - kFileHeaderBytes - kInfoHeaderBytes);

    for (const auto& loader : kLoaders) {
        SCOPED_TRACE(loader.Name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            TPicture picture;
            const std::string error = LoadError(loader.Load, Root + c.Name, picture);
            if (!c.Loads) {
                EXPECT_NE(error, "") << "a picture whose last row is cut short";
                continue;
            }
            ASSERT_EQ(error, "");
            auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
            ASSERT_NE(bitmap, nullptr);
            EXPECT_EQ(bitmap->Width(), w);
            EXPECT_EQ(bitmap->Height(), h);
            EXPECT_EQ(bitmap->Image().GetArgb(0, 0) & 0xFFFFFF, 0x302010u);
            EXPECT_EQ(bitmap->Image().GetArgb(w - 1, h - 1) & 0xFFFFFF, 0x302010u);
        }
        TPicture picture;
        EXPECT_NE(LoadError(loader.Load, huge, picture), "");
        const long growth = PeakGrowthWhileLoading(loader.Load, huge);
        ASSERT_GE(growth, 0) << "the loading child did not report";
        EXPECT_LT(growth, 64L * 1024) << "kilobytes mapped for a file of 65,537 bytes";
    }
}

} // namespace
} // namespace kym::program_picture_files
