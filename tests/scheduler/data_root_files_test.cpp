// The scheduler and the data root's files: a page name typed in File Details the way schedules
// store it (".\Pages\x.mvq") is viewed and edited from the data root; the files panel lists the
// folder's files but never the thumbnail files kept beside them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>

#include "model/uPageFile.h"
#include "platform/sys/paths.h"
#include "scheduler/dDetails.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/entry_dialog_helpers.h"

namespace kym {
namespace {

namespace fs = std::filesystem;
using namespace kymtest;

// Gives a test its own directory, named from the process id and a random number so that test
// programs running side by side do not share one, and removes it with its contents at the end of
// the scope. The application is created here too, so a test that declares this first can build
// widgets afterwards.
struct ScratchRoot {
    fs::path Dir;
    ScratchRoot()
    {
        TestApplication();
        Dir = fs::temp_directory_path() /
              ("kym_rootfiles_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
        fs::create_directories(Dir);
    }
    ~ScratchRoot() { fs::remove_all(Dir); }
};

TEST(FileDetailsTypedNameTest, ViewAndEditPageOpenTheDataRootsFile)
{
    ScratchRoot s;
    fs::create_directories(s.Dir / "Pages");
    const fs::path page = s.Dir / "Pages" / "x.mvq";
    {
        // The inner scope closes the stream, so the signature is on disk before the dialog looks
        // at the file.
        std::ofstream out(page, std::ios::binary);
        const uint32_t signature = kPageSignature;
        out.write(reinterpret_cast<const char*>(&signature), sizeof signature);
    }
    SetDataRoot(s.Dir.string() + "/");
    // Both calls return references to shared state. The lambdas set below capture locals of this
    // test, so the saved copies must go back before it returns.
    const TSchedulerHooks savedScheduler = SchedulerHooks();
    const TEntryDialogHooks savedEntry = EntryDialogHooks();
    std::string viewed, edited;
    SchedulerHooks().PreviewFile = [&](QWidget*, const AnsiString& file) { viewed = file; };
    EntryDialogHooks().EditPage = [&](QWidget*, const AnsiString& file, int32_t) { edited = file; };

    // As schedules store it, and in other letter cases (the data root's names ignore case).
    for (const char* typed : {".\\Pages\\x.mvq", ".\\PAGES\\X.MVQ"}) {
        SCOPED_TRACE(typed);
        // Cleared so that the second spelling cannot pass with the path left by the first.
        viewed.clear();
        edited.clear();
        TSched entry;
        entry.Mode = smFile;
        // The entry starts with a file outside the data root, so the expected path can only come
        // from the typed name.
        entry.Name = "/tmp/elsewhere.bmp";
        TfrmDetailFile dlg(nullptr);
        bool editEnabled = false;
        WhenShown<TfrmDetailFile>([&](TfrmDetailFile* d) {
            Retype(d->edtFilename, QString::fromLatin1(typed));
            emit d->edtFilename->editingFinished();
            editEnabled = d->btnEditPage->isEnabled();
            QTest::mouseClick(d->btnView, Qt::LeftButton);
            QTest::mouseClick(d->btnEditPage, Qt::LeftButton);
            ClickCancel(d);
        });
        dlg.EditEntry(&entry);
        EXPECT_TRUE(editEnabled) << "the typed name was not found to be a page";
        // Both spellings must give the path as it is on disk: the folder added, the backslashes
        // turned and the real letter case found.
        EXPECT_EQ(viewed, page.string());
        EXPECT_EQ(edited, page.string());
    }
    SchedulerHooks() = savedScheduler;
    EntryDialogHooks() = savedEntry;
    SetDataRoot("");
}

TEST(FilesPanelListTest, ThumbnailFilesAreNeverListed)
{
    ScratchRoot s;
    for (const char* name : {"a.png", "a.thn", "B.THN", "c.mvq", "c.Thn"})
        std::ofstream(s.Dir / name) << "x";
    TfrmScheduler form(nullptr);
    form.FilesFolder = s.Dir.string() + "/";
    // "*.thn" asks for the thumbnails outright and "a.*" matches a.thn, yet neither may bring one
    // in.
    const struct {
        const char* Filter;
        std::vector<std::string> Listed;
    } cases[] = {
        {"*.*", {"a.png", "c.mvq"}},
        {"*.thn", {}},
        {"a.*;*.mvq", {"a.png", "c.mvq"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        form.Filter = c.Filter;
        form.FillFilesGrid();
        std::vector<std::string> listed;
        // The box at MaxRange itself is not read, so two listed files need a MaxRange of 2.
        for (int32_t i = 0; i < form.scdFiles->MaxRange(); ++i)
            listed.push_back(form.scdFiles->Item(i).Caption());
        EXPECT_EQ(listed, c.Listed);
    }
}

} // namespace
} // namespace kym
