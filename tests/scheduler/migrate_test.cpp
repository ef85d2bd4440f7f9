/*
 * Migrates a small set of schedules, pages and pictures to new folders or into an archive, and
 * checks both the files and the references between them. Source writes the set into a scratch
 * folder and fills in the options, TMigrator does the work from the top schedule down, and the
 * helpers read the results back from disk. One source file is absent on purpose, so runs over the
 * whole set must report it as a failure and still finish. The last test reaches the same work
 * through the dialog and RunMigrate.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>

#include "platform/sys/paths.h"

#include "foundation/dutils_paths.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "scheduler/uMigrate.h"
#include "scheduler/uZL.h"
#include "tests/common/qt_app.h"
#include "tests/scheduler/tool_host.h"
#include "tests/scheduler/zl_helpers.h"

using namespace kym;
using namespace kymtest;

namespace {

// Writes a page with one picture line. When groupPage is given, that line also gets a group entry
// naming another page, which gives the migrator a page reached from a page.
void WritePage(const std::string& path, const std::string& picture, const std::string& groupPage = "")
{
    TTextPage page;
    page.Width = 640;
    page.Height = 480;
    TTextLine* line = page.AddLine();
    line->Flags = lfBox | lfPicture;
    line->Rect = TRect{10, 10, 100, 100};
    line->Text = picture;
    if (!groupPage.empty()) {
        line->GroupEntries = new TGroupEntry;
        line->GroupEntries->Name = groupPage;
    }
    TFileStream out(path, fmCreate);
    // The signature goes ahead of the chunk data; the tests load these files again with
    // LoadPageFile.
    out.WriteValue<uint32_t>(kPageSignature);
    auto chunks = page.SaveToMemoryStream();
    out.WriteBuffer(chunks->Memory(), chunks->Size());
}

// Links the entries in both directions and writes them as one schedule. The stream closes on
// return, so the file can be read straight afterwards.
void WriteSched(const std::string& path, std::vector<std::pair<int32_t, std::string>> entries)
{
    TSched* head = nullptr;
    TSched* last = nullptr;
    for (auto& [mode, name] : entries) {
        auto* e = new TSched;
        e->Mode = mode;
        e->Name = name;
        if (last)
            last->Next = e, e->Prev = last;
        else
            head = e;
        last = e;
    }
    // Takes over the linked entries once the list is complete, so they are freed when the function
    // ends, even if writing throws.
    TSchedChain chain(head);
    TFileStream out(path, fmCreate);
    WriteSchedule(out, head);
}

// Reads a schedule back from disk and gives the file name of each entry in chain order, so a test
// can compare the whole list at once.
std::vector<std::string> Names(const std::string& path)
{
    TFileStream in(path, fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    std::vector<std::string> out;
    for (TSched* e = chain.get(); e; e = e->Next)
        out.push_back(e->GetFileName());
    return out;
}

// Gives the picture of the page's first line as a full path. A page that cannot be loaded or has
// no line yields "?", so the comparison fails with a readable value instead of a null access.
std::string PagePicture(const std::string& path)
{
    auto page = LoadPageFile(path);
    return page && page->FirstLine ? ExpandDataPath(page->FirstLine->Text) : std::string("?");
}

// src/: main.scd -> page1.mvq, sub.scd (-> page2.mvq), photo.png, a missing file; both pages
// show pic.jpg (named without a folder).
struct Source {
    Source()
    {
        TestApplication();
        Src = Dir / "src";
        fs::create_directory(Src);
        WriteAll(Src + "/pic.jpg", "JPEG");
        WriteAll(Src + "/photo.png", "PNG!");
        // page2 can be reached twice, through this page's group entry and through sub.scd, so the
        // migrator has to cope with meeting a file it has already handled.
        WritePage(Src + "/page1.mvq", "pic.jpg", "page2.mvq");
        WritePage(Src + "/page2.mvq", "pic.jpg");
        WriteSched(Src + "/sub.scd", {{smFile, Src + "/page2.mvq"}});
        WriteSched(Src + "/main.scd", {{smFile, Src + "/page1.mvq"},
                                       {smSubSchedule, Src + "/sub.scd"},
                                       {smFile, Src + "/photo.png"},
                                       {smFile, Src + "/missing.mvq"}});
    }
    // Adds the trailing slash to both folders, so callers pass them without one. The new top
    // schedule goes into the page folder under the name main.scd.
    TMigrateOptions Options(int32_t pages, int32_t graphics, const std::string& pageFolder,
                            const std::string& graphicFolder)
    {
        TMigrateOptions o;
        o.PageMethod = pages;
        o.GraphicMethod = graphics;
        o.PagesFolder = pageFolder + "/";
        o.GraphicsFolder = graphicFolder + "/";
        o.DestSchedule = pageFolder + "/main.scd";
        return o;
    }
    ScratchDir Dir;
    std::string Src;
};

} // namespace

TEST(MigrateTest, CopyRenamesEveryReferenceOnce)
{
    Source s;
    std::string pages = s.Dir / "out/pages", gfx = s.Dir / "out/gfx";
    TMigrateOptions o = s.Options(mmCopy, mmCopy, pages, gfx);
    o.PageSize = 2;
    TMigrator m(o);
    m.MigrateFile(s.Src + "/main.scd");
    // Pages and schedules go to the page folder while photo.png goes to the graphics folder,
    // although its entry has the same mode as a page. The missing file keeps its old path.
    std::vector<std::string> expected{pages + "/page1.mvq", pages + "/sub.scd", gfx + "/photo.png",
                                      s.Src + "/missing.mvq"};
    EXPECT_EQ(Names(pages + "/main.scd"), expected);
    EXPECT_EQ(Names(pages + "/sub.scd"), std::vector<std::string>{pages + "/page2.mvq"});
    EXPECT_EQ(PagePicture(pages + "/page1.mvq"), gfx + "/pic.jpg");
    EXPECT_EQ(PagePicture(pages + "/page2.mvq"), gfx + "/pic.jpg");
    EXPECT_EQ(ReadAll(gfx + "/pic.jpg"), "JPEG");
    auto page1 = LoadPageFile(pages + "/page1.mvq");
    ASSERT_TRUE(page1 && page1->FirstLine && page1->FirstLine->GroupEntries);
    // The group entry was written as a bare "page2.mvq" and must now lead to the copied page, not
    // the source one.
    EXPECT_EQ(ExpandDataPath(page1->FirstLine->GroupEntries->Name), pages + "/page2.mvq");
    // The page was written as 640 by 480; page size choice 2 changes the stored dimensions during
    // the copy.
    EXPECT_EQ(page1->Width, 1024);
    EXPECT_EQ(page1->Height, 768);
    // The list holds the missing file and nothing else, so the picture shared by two pages raised
    // no failure of its own.
    EXPECT_EQ(m.Failures, std::vector<AnsiString>{s.Src + "/missing.mvq"});
    EXPECT_TRUE(fs::exists(s.Src + "/page1.mvq"));
    EXPECT_TRUE(fs::exists(s.Src + "/main.scd"));
}

TEST(MigrateTest, MoveDeletesSourcesButNeverIntoItself)
{
    {
        Source s;
        // Source and destination are the same folder here. Deleting each source after its transfer
        // would destroy the only copy, so all six files must still be there afterwards.
        TMigrator m(s.Options(mmMove, mmMove, s.Src, s.Src));
        m.MigrateFile(s.Src + "/main.scd");
        for (const char* f : {"main.scd", "sub.scd", "page1.mvq", "page2.mvq", "pic.jpg", "photo.png"})
            EXPECT_TRUE(fs::exists(s.Src + "/" + f)) << f;
        EXPECT_EQ(PagePicture(s.Src + "/page1.mvq"), s.Src + "/pic.jpg");
    }
    Source s;
    std::string out = s.Dir / "out";
    // With a separate destination the same options must empty the source: each of the six files is
    // gone from there and present in the new folder.
    TMigrator m(s.Options(mmMove, mmMove, out, out));
    m.MigrateFile(s.Src + "/main.scd");
    for (const char* f : {"main.scd", "sub.scd", "page1.mvq", "page2.mvq", "pic.jpg", "photo.png"}) {
        EXPECT_FALSE(fs::exists(s.Src + "/" + f)) << f;
        EXPECT_TRUE(fs::exists(out + "/" + f)) << f;
    }
}

TEST(MigrateTest, LeaveKeepsPicturesInPlace)
{
    Source s;
    std::string pages = s.Dir / "out";
    TMigrator m(s.Options(mmCopy, mmLeave, pages, pages));
    m.MigrateFile(s.Src + "/main.scd");
    auto names = Names(pages + "/main.scd");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], pages + "/page1.mvq");
    // The schedule itself moved to a new folder, yet the entry still points to the picture in the
    // source folder.
    EXPECT_EQ(names[2], s.Src + "/photo.png");
    auto page = LoadPageFile(pages + "/page1.mvq");
    ASSERT_TRUE(page && page->FirstLine);
    // Compares the raw stored text, not the expanded path, to show that the picture reference was
    // not rewritten.
    EXPECT_EQ(page->FirstLine->Text, "pic.jpg");
    EXPECT_FALSE(fs::exists(pages + "/photo.png"));
    EXPECT_FALSE(fs::exists(pages + "/pic.jpg"));
}

// Into a spanning archive (sub-schedule's files first, top schedule last) and back out.
TEST(MigrateTest, ArchiveAndUnpack)
{
    Source s;
    TMigrateOptions o;
    o.PageMethod = mmArchive;
    o.GraphicMethod = mmCopy;
    o.ArchiveName = s.Dir / "MIGRATED.ZL";
    o.DestSchedule = "main.scd";
    // Small enough that the files do not fit into one volume; the check for MIGRATED_2.ZL below
    // depends on that.
    o.VolumeSize = 700;
    // Returning true lets the next volume go ahead without waiting for an operator.
    o.OnInsertDiskette = [](int) { return true; };
    {
        // The inner block destroys the migrator before the archive is read, so whatever it still
        // holds open is released first.
        TMigrator m(o);
        m.MigrateFile(s.Src + "/main.scd");
    }
    EXPECT_TRUE(fs::exists(s.Dir / "MIGRATED_2.ZL"));
    std::vector<std::string> order;
    {
        TArchiveVolumes in(o.ArchiveName, false, 0, [](int) { return true; });
        uint32_t sig;
        // The archive starts with a four-byte signature that must be read off before the first
        // entry header.
        in.Stream().ReadBuffer(&sig, 4);
        for (;;) {
            TArchiveHeader h;
            ReadArchiveHeader(in.Stream(), h, false);
            if (h.IsEnd())
                break;
            // The call also moves the stream past the entry's data; without it the next header
            // would be read from the middle of a file. A result of 0 means success.
            EXPECT_EQ(ExtractArchiveEntry(nullptr, in.Stream(), h, ""), 0);
            order.push_back(h.Name);
        }
    }
    // A page's hot-spot pages before the page, sub-schedules before the schedule.
    std::vector<std::string> expected{"pic.jpg", "page2.mvq", "page1.mvq", "sub.scd", "photo.png", "main.scd"};
    EXPECT_EQ(order, expected);

    std::string pages = s.Dir / "back/pages", gfx = s.Dir / "back/gfx";
    TMigrator back(s.Options(mmCopy, mmCopy, pages, gfx));
    // The same call unpacks when it is given an archive, and the references must then lead to the
    // new folders.
    back.MigrateFile(o.ArchiveName);
    // Only the file that was missing from the start.
    EXPECT_EQ(back.Failures, std::vector<AnsiString>{s.Src + "/missing.mvq"});
    auto names = Names(pages + "/main.scd");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], pages + "/page1.mvq");
    EXPECT_EQ(names[1], pages + "/sub.scd");
    EXPECT_EQ(names[2], gfx + "/photo.png");
    EXPECT_EQ(PagePicture(pages + "/page2.mvq"), gfx + "/pic.jpg");
    EXPECT_EQ(ReadAll(gfx + "/photo.png"), "PNG!");
}

TEST(MigrateTest, DamagedArchiveEntryWritesNothing)
{
    ScratchDir dir;
    TestApplication();
    std::string arc = dir / "a.zl";
    // The hex bytes 41 and 42 are "A" and "B". The first entry carries a checksum that does not
    // match its data, while the second gives none and must come out whole, so one bad entry does
    // not end the run.
    ASSERT_TRUE(MakeArchive(arc, R"({"entries": [{"name": "bad.png", "data_hex": "41", "crc": 3},
        {"name": "good.png", "data_hex": "42"}]})"));
    TMigrateOptions o;
    o.PageMethod = mmCopy;
    o.GraphicMethod = mmCopy;
    o.PagesFolder = dir / "p/";
    o.GraphicsFolder = dir / "g/";
    TMigrator m(o);
    m.MigrateFile(arc);
    EXPECT_FALSE(fs::exists(dir / "g/bad.png"));
    EXPECT_EQ(ReadAll(dir / "g/good.png"), "B");
    EXPECT_EQ(m.Failures, std::vector<AnsiString>{"bad.png"});
    // A missing top file throws, unlike a missing file named inside a schedule, which only lands
    // in Failures.
    EXPECT_THROW(m.MigrateFile(dir / "none.scd"), EInOutError);
}

TEST(MigrateTest, DialogChoicesAndTheCommand)
{
    Source s;
    TfrmMigrate form;
    form.SetCurrent(s.Src + "/main.scd");
    form.SetPageMethod(2);
    // An archive takes pages and pictures together, so choosing it turns off the separate picture
    // folder and selects "same".
    EXPECT_FALSE(form.edtGraphicFolder->isEnabled());
    EXPECT_TRUE(form.rgGraphicsSame->isChecked());
    EXPECT_EQ(form.Options().PageMethod, mmArchive);
    EXPECT_EQ(form.Options().ArchiveName, DataRoot() + "MIGRATED.ZL");
    // Inside an archive the schedule has no folder, so only its file name is given.
    EXPECT_EQ(form.DestinationSchedule(), "main.scd");
    form.SetPageMethod(0);
    EXPECT_TRUE(form.edtPageFolder->text().isEmpty());
    // The default folder comes from PagesDestination; the edit field itself stays blank.
    EXPECT_EQ(form.PagesDestination(), DataRoot() + "Pages/");

    std::string out = s.Dir / "moved";
    form.edtPageFolder->setText(QString::fromStdString(out));
    form.SetPageMethod(1);
    form.rgGraphicsSame->setChecked(true);
    // "Same" follows the page folder as typed, with the trailing slash added.
    EXPECT_EQ(form.GraphicsDestination(), out + "/");
    EXPECT_EQ(form.DestinationSchedule(), out + "/main.scd");

    // Move of the loaded schedule: its pages and pictures move, the schedule file stays.
    TFileStream in(s.Src + "/main.scd", fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    FakeHost host;
    RunMigrate(form, chain.get(), s.Src + "/main.scd", host);
    EXPECT_TRUE(fs::exists(s.Src + "/main.scd"));
    EXPECT_FALSE(fs::exists(s.Src + "/page1.mvq"));
    EXPECT_TRUE(fs::exists(out + "/main.scd"));
    // Failures are gathered into a single message, so the operator is told once, with the file
    // name in the text.
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].find("missing.mvq"), std::string::npos);

    form.rdoOtherSchedule->setChecked(true);
    form.edtOtherSchedule->clear();
    // Choosing another schedule but leaving its name blank must end in a message, with no loaded
    // chain to fall back on.
    RunMigrate(form, nullptr, "", host);
    EXPECT_EQ(host.Messages.back(), "Require an existing schedule or archive to migrate");
}
