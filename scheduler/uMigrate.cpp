/*
 * Copies, moves or archives a schedule together with the sub-schedules, pages and graphics it
 * refers to, and rewrites the references to the new names. WriteSchedule and ProcessPage send each
 * reference to MigrateReference, which reads the file and passes it to ProcessFile, and that leads
 * back to them for nested schedules and pages. FNameMap, from upper-cased source path to new name,
 * ties this together: it gives each file one new name and ends circular references. Output sends
 * results to a file or to the open archive. TfrmMigrate turns its controls into TMigrateOptions,
 * and RunMigrate runs the migrator and reports Failures.
 */
#include "scheduler/uMigrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/dutils_paths.h"
#include "foundation/uQvStreams.h"
#include "model/uBasicTextPage.h"
#include "model/uOldPageFormats.h"
#include "model/uPageFile.h"
#include "model/uPagePreview.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "scheduler/uSchedEdit.h"

namespace kym {

namespace {

// Sub-schedules and next pages deeper than this are not followed.
constexpr int kMaxMigrateDepth = 32;

AnsiString FolderOf(const AnsiString& path)
{
    // The slash stays with the folder: "/show/main.scd" gives "/show/", and a name without a slash
    // gives an empty folder.
    size_t cut = path.find_last_of('/');
    return cut == AnsiString::npos ? AnsiString() : path.substr(0, cut + 1);
}

AnsiString BareName(const AnsiString& path)
{
    // Cuts at either kind of slash, so names written with backslashes also reduce to the file
    // name: "pics\a.jpg" gives "a.jpg".
    size_t cut = path.find_last_of("/\\");
    return cut == AnsiString::npos ? path : path.substr(cut + 1);
}

bool SameFile(const AnsiString& a, const AnsiString& b)
{
    // Compares device and inode, so links and different spellings of one file count as the same.
    // The moves rely on this not to delete the file they have just written. If either file is
    // missing the answer is false.
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The source is read into memory and closed before it is processed, because the result may be
// written over it or the source deleted afterwards.
std::unique_ptr<TMemoryStream> ReadWhole(const AnsiString& path)
{
    TFileStream in(path, fmOpenRead | fmShareDenyWrite);
    auto out = std::make_unique<TMemoryStream>();
    out->CopyFrom(in, 0);
    out->SetPosition(0);
    return out;
}

// Writes a whole stream to a file through a temporary file beside it.
void WriteWhole(TStream& data, const AnsiString& path)
{
    TTempFileStream out(path);
    data.SetPosition(0);
    try {
        out.CopyFrom(data, 0);
    } catch (...) {
        // A partial copy is thrown away before the exception goes on to the caller.
        out.Discard();
        throw;
    }
}

} // namespace

TMigrator::TMigrator(TMigrateOptions options) : FOptions(std::move(options)) {}
TMigrator::~TMigrator() = default;

void TMigrator::OpenArchive()
{
    FArchive = std::make_unique<TArchiveVolumes>(FOptions.ArchiveName, true, FOptions.VolumeSize,
                                                 FOptions.OnInsertDiskette);
    // MigrateFile recognises an archive by these first four bytes.
    uint32_t sig = kArchiveSignature;
    FArchive->Stream().WriteBuffer(&sig, 4);
}

void TMigrator::CloseArchive()
{
    // Unpack reads headers until it meets this end mark, so it has to be written after the last
    // entry and before the volumes are closed.
    uint32_t end = kArchiveEndSignature;
    FArchive->Stream().WriteBuffer(&end, 4);
    FArchive.reset();
}

// Migrates the entries in memory, not the file they came from. sourceName serves to resolve
// references and, after a move, to find the file to delete; it may be empty for a schedule that
// was never saved.
void TMigrator::MigrateSchedule(TSched* head, const AnsiString& sourceName, bool deleteSourceAfterMove)
{
    // Without a source name the destination's folder stands in for the source folder.
    FSourceFolder = FolderOf(sourceName.empty() ? FOptions.DestSchedule : sourceName);
    if (FOptions.PageMethod == mmArchive) {
        OpenArchive();
    } else {
        CreateFolderPath(FOptions.PagesFolder);
        CreateFolderPath(FOptions.GraphicsFolder);
    }
    WriteSchedule(head, sourceName, FOptions.DestSchedule, 0);
    if (FArchive)
        CloseArchive();
    // Deletion comes last, so an exception while writing leaves the source in place. The source
    // also stays when it is itself the destination.
    if (deleteSourceAfterMove && FOptions.PageMethod == mmMove && !sourceName.empty() &&
        !SameFile(sourceName, FOptions.DestSchedule))
        unlink(sourceName.c_str());
}

void TMigrator::MigrateFile(const AnsiString& sourceFile)
{
    struct stat st{};
    if (sourceFile.empty() || stat(sourceFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EInOutError("Require an existing schedule or archive to migrate");
    uint32_t sig = 0;
    {
        // The inner scope closes this stream before the file is opened again, by Unpack or by
        // ReadWhole.
        TFileStream in(sourceFile, fmOpenRead | fmShareDenyWrite);
        in.Read(&sig, 4);
    }
    if (sig == kArchiveSignature) {
        Unpack(sourceFile);
        return;
    }
    // Anything that does not start with the archive signature is read as a schedule.
    std::unique_ptr<TMemoryStream> data = ReadWhole(sourceFile);
    TSchedChain chain = ReadSchedule(*data, false, nullptr);
    MigrateSchedule(chain.get(), sourceFile, true);
}

void TMigrator::Unpack(const AnsiString& archiveName)
{
    FSourceFolder = FolderOf(archiveName);
    CreateFolderPath(FOptions.PagesFolder);
    CreateFolderPath(FOptions.GraphicsFolder);
    // Entries get made-up source paths beside the archive. The flag keeps ProcessFile and
    // ProcessPage from deleting, or comparing with, an unrelated file that happens to have that
    // name there.
    FUnpacking = true;
    TArchiveVolumes in(archiveName, false, 0, FOptions.OnInsertDiskette);
    try {
        uint32_t sig = 0;
        in.Stream().ReadBuffer(&sig, 4);
        // When an archive is written, referenced files are output before the file that names them.
        // Reading in the same order means their new names are usually in FNameMap when the
        // schedule or page that needs them is processed.
        for (;;) {
            TArchiveHeader h;
            ReadArchiveHeader(in.Stream(), h, false);
            if (h.IsEnd())
                break;
            TMemoryStream data;
            int result = ExtractArchiveEntry(&data, in.Stream(), h, AnsiString());
            // A damaged entry writes nothing; bare names only.
            if (result != kArchiveOk || !IsValidArchiveName(h.Name)) {
                Failures.push_back(h.Name);
                // A failed entry ends the loop; a damaged one or one with an unsuitable name is
                // listed in Failures and the next is read.
                if (result == kArchiveFailed)
                    break;
                continue;
            }
            data.SetPosition(0);
            ProcessFile(data, FSourceFolder + h.Name, 0);
        }
    } catch (const Exception&) {
        // A bad header ends the archive; what was unpacked stays.
    }
    FUnpacking = false;
}

AnsiString TMigrator::WriteSchedule(TSched* head, const AnsiString& sourceName, const AnsiString& destName, int depth)
{
    // Entered before the references are followed, so a sub-schedule that refers back to this one
    // gets the new name instead of being migrated again without end.
    FNameMap[UpperCase(sourceName)] = destName;
    // Bare names in the entries are resolved against the folder the schedule came from.
    AnsiString baseFolder = FolderOf(sourceName.empty() ? destName : sourceName);
    TScheduleMigration migration;
    migration.PageMethod = FOptions.PageMethod;
    migration.GraphicMethod = FOptions.GraphicMethod;
    migration.MigrateFile = [&](const AnsiString& name) {
        // A picture-pack entry keeps its index after the new file name.
        AnsiString file = name.substr(0, name.find('\t'));
        AnsiString index = name.substr(file.size());
        AnsiString newName = MigrateReference(file, baseFolder, depth, false);
        if (newName.empty())
            return AnsiString();
        // Names inside an archive are stored as they are, since the data root of the place where
        // it is unpacked may differ. Outside one they are shortened with CompactDataPath.
        return (FArchive ? newName : CompactDataPath(newName)) + index;
    };
    TMemoryStream out;
    // Calls back into MigrateFile for the references, so nested files are already written when
    // this schedule is output.
    TScheduleEdit::WriteSchedule(out, head, nullptr, migration);
    Output(out, destName);
    return destName;
}

void TMigrator::Output(TStream& data, const AnsiString& newName)
{
    if (FArchive) {
        // The stream was just written and stands at its end; the archive entry must be read from
        // the start. WriteWhole rewinds for itself.
        data.SetPosition(0);
        AddArchiveEntry(FArchive->Stream(), data, BareName(newName), nullptr, AnsiString(), 0, nullptr, 3,
                        uint32_t(FArchive->WriteVolume()));
    } else {
        WriteWhole(data, newName);
    }
}

// A referenced file: its new name, migrated once per run. Empty when it could not be migrated:
// the entry then keeps its name.
AnsiString TMigrator::MigrateReference(const AnsiString& name, const AnsiString& baseFolder, int depth,
                                       bool graphicLeave)
{
    if (name.empty())
        return AnsiString();
    // A name without any slash lies beside the file that refers to it: "intro.mvq" in
    // /show/main.scd means /show/intro.mvq. Other names go through ExpandDataPath.
    AnsiString source = (name.find('\\') == AnsiString::npos && name.find('/') == AnsiString::npos)
                            ? baseFolder + name
                            : ExpandDataPath(name);
    // Already migrated, or being migrated further up the recursion; in both cases the new name is
    // known.
    if (auto it = FNameMap.find(UpperCase(source)); it != FNameMap.end())
        return it->second;
    if (graphicLeave)
        return AnsiString();
    // Depth starts at 0 for the main schedule and grows by one with each file entered, so a
    // reference found at depth 32 is listed as a failure.
    if (depth >= kMaxMigrateDepth) {
        Failures.push_back(source);
        return AnsiString();
    }
    if (OnProgress)
        OnProgress("Migrating: " + BareName(source));
    try {
        std::unique_ptr<TMemoryStream> data = ReadWhole(source);
        return ProcessFile(*data, source, depth + 1);
    } catch (const Exception&) {
        // One unreadable file does not stop the migration: it is listed, and the empty name tells
        // the caller to leave the reference alone.
        Failures.push_back(source);
        return AnsiString();
    }
}

// The first four bytes decide the kind of file, not its extension. Pages and schedules are
// rewritten because their references change; other files are copied byte for byte. A file of fewer
// than four bytes falls in the last group.
AnsiString TMigrator::ProcessFile(TStream& contents, const AnsiString& sourceName, int depth)
{
    AnsiString bare = BareName(sourceName);
    AnsiString newName = FOptions.PagesFolder + bare;
    // Schedules follow the page method; the last branch replaces it with the graphic method, and
    // the deletion at the end uses whichever applies.
    int32_t method = FOptions.PageMethod;
    uint32_t sig = 0;
    contents.SetPosition(0);
    bool haveSig = contents.Read(&sig, 4) == 4;
    // Back to the start, because ReadSchedule, the page loader and the comparison above need the
    // signature in the stream.
    contents.SetPosition(0);
    if (haveSig && (sig == kPageSignature || IsOldPageVersion(int32_t(sig))))
        return ProcessPage(contents, sourceName, newName, int32_t(sig), depth);
    if (haveSig && (sig == kScheduleSignature || sig == 256 || sig == 6656)) {
        // Older schedules are written out in the current form, so they also receive the current
        // extension: old.sch becomes old.scd.
        newName = ChangeFileExt(newName, ".scd");
        FNameMap[UpperCase(sourceName)] = newName;
        TSchedChain chain = ReadSchedule(contents, false, nullptr);
        WriteSchedule(chain.get(), sourceName, newName, depth);
    } else {
        method = FOptions.GraphicMethod;
        if (method == mmLeave) {
            // Mapped to itself, so later references find it without reading the file again.
            FNameMap[UpperCase(sourceName)] = sourceName;
            return sourceName;
        }
        newName = FOptions.GraphicsFolder + bare;
        if (!FArchive && !FUnpacking && SameFile(sourceName, newName)) {
            // Migrating into the folder it is in: nothing to copy, nothing to delete.
            FNameMap[UpperCase(sourceName)] = newName;
            return newName;
        }
        Output(contents, newName);
        FNameMap[UpperCase(sourceName)] = newName;
    }
    // Reached after the output succeeded. A schedule rewritten in its own folder is the same file
    // as its source and must not be deleted.
    if (method == mmMove && !FUnpacking && !SameFile(sourceName, newName))
        unlink(sourceName.c_str());
    return newName;
}

AnsiString TMigrator::ProcessPage(TStream& contents, const AnsiString& sourceName, AnsiString newName,
                                  int32_t version, int depth)
{
    // A page in an old format is saved with the current signature below, so its extension has to
    // change as well.
    if (version != int32_t(kPageSignature))
        newName = ChangeFileExt(newName, IsOldCrawlVersion(version) ? ".hcl" : ".mvq");
    // Entered before NextPage and the hot-spot pages are followed, so pages that link in a circle
    // find each other's new name here.
    FNameMap[UpperCase(sourceName)] = newName;
    std::unique_ptr<TTextPage> page = LoadPageFromStream(contents, ExtractFileExt(sourceName), false);
    if (!page)
        throw EReadError("Cannot read page " + sourceName);
    // The index is the position in the dialog's Page Size list: 2 gives 1024x768. 0 keeps the
    // original size, and the range test keeps other values out of the table.
    static const int sizes[4][2] = {{0, 0}, {800, 600}, {1024, 768}, {1280, 960}};
    if (FOptions.PageSize >= 1 && FOptions.PageSize <= 3)
        page->Resize(sizes[FOptions.PageSize][0], sizes[FOptions.PageSize][1], 0);
    AnsiString base = FolderOf(sourceName);
    bool leave = FOptions.GraphicMethod == mmLeave;
    // Replaces a reference with its new name, and leaves the field as it was when it is empty,
    // could not be migrated, or is a graphic under the Leave method. Depth is passed unchanged
    // because MigrateReference adds one itself.
    auto rename = [&](AnsiString& field, bool graphic) {
        if (field.empty() || (graphic && leave))
            return;
        AnsiString n = MigrateReference(field, base, depth, false);
        if (!n.empty())
            field = FArchive ? n : CompactDataPath(n);
    };
    rename(page->Sound, true);
    rename(page->NextPage, false);
    for (TTextLine* line = page->FirstLine; line; line = line->Next) {
        // Only picture lines that pass these tests have their Text treated as a file name; for
        // other lines it stays as it is.
        if ((line->Flags & lfPicture) && line->Special == 0 && !(line->Param1 & 0x4))
            rename(line->Text, true);
        // The pages of the line's hot-spot group.
        for (TGroupEntry* g = line->GroupEntries; g; g = g->Next)
            rename(g->Name, false);
    }
    // The order is signature, optional preview, then the page's chunks. The preview is built after
    // the resize and the renames, so it shows the page as it is saved.
    TMemoryStream out;
    out.WriteValue<uint32_t>(kPageSignature);
    if (std::unique_ptr<TMemoryStream> preview = BuildPreviewChunk(*page))
        out.WriteBuffer(preview->Memory(), preview->Size());
    std::unique_ptr<TMemoryStream> chunks = page->SaveToMemoryStream();
    out.WriteBuffer(chunks->Memory(), chunks->Size());
    Output(out, newName);
    // The source goes only after the new page is written, and not when both are the same file.
    if (FOptions.PageMethod == mmMove && !FUnpacking && !SameFile(sourceName, newName))
        unlink(sourceName.c_str());
    return newName;
}

} // namespace kym

// --- the dialog ----------------------------------------------------------------------------------

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QVBoxLayout>

#include <filesystem>

#include "foundation/ui/BrowseFolder.h"
#include "foundation/ui/fUtils.h"
#include "platform/sys/files.h"

#include "scheduler/uSchedToolHost.h"

namespace kym {

namespace {
QString Q(const AnsiString& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
AnsiString A(const QString& s) { return s.toLocal8Bit().toStdString(); }
// An empty string stays empty, because adding a slash would turn "no folder" into the root.
AnsiString WithSlash(AnsiString s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}
} // namespace

TfrmMigrate::TfrmMigrate(QWidget* owner) : TModalForm(owner)
{
    // Browse goes through this hook, so the dialogs can be replaced by another source of answers.
    BrowseHook = [this](int which, const AnsiString& start) { return BrowseDialog(which, start); };
    setWindowTitle("Migrate Schedule");
    auto* layout = new QVBoxLayout(this);
    auto* source = new QGroupBox("Source", this);
    auto* sl = new QGridLayout(source);
    rdoCurrentSchedule = new QRadioButton("Currently loaded schedule", source);
    lblCurrentSchedule = new QLabel(source);
    QFont italic = lblCurrentSchedule->font();
    italic.setItalic(true);
    lblCurrentSchedule->setFont(italic);
    rdoOtherSchedule = new QRadioButton("Other", source);
    edtOtherSchedule = new QLineEdit(source);
    sl->addWidget(rdoCurrentSchedule, 0, 0);
    sl->addWidget(lblCurrentSchedule, 0, 1);
    btnBrowseOther = new QPushButton("Browse...", source);
    sl->addWidget(rdoOtherSchedule, 1, 0);
    sl->addWidget(edtOtherSchedule, 1, 1);
    sl->addWidget(btnBrowseOther, 1, 2);
    rdoCurrentSchedule->setChecked(true);
    layout->addWidget(source);

    auto* pages = new QGroupBox("Schedules and Pages", this);
    auto* pl = new QGridLayout(pages);
    rgPageMethod = new QButtonGroup(this);
    // The ids 0 to 2 follow this order. Options passes 0 and 1 on as they are and turns 2 into
    // mmArchive, so the captions cannot be reordered alone.
    const char* pageMethods[] = {"Copy", "Move", "Archive"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(pageMethods[i], pages);
        rgPageMethod->addButton(b, i);
        pl->addWidget(b, 0, i);
    }
    rgPageMethod->button(0)->setChecked(true);
    pl->addWidget(new QLabel("Destination Folder/File", pages), 1, 0);
    edtPageFolder = new QLineEdit(Q(DataRoot() + "Pages/"), pages);
    pl->addWidget(edtPageFolder, 1, 1, 1, 2);
    btnBrowsePageFolder = new QPushButton("Browse...", pages);
    pl->addWidget(btnBrowsePageFolder, 1, 3);
    pl->addWidget(new QLabel("Page Size", pages), 2, 0);
    cbPageSize = new QComboBox(pages);
    // The order must match the sizes table in ProcessPage, which is indexed by the position chosen
    // here.
    cbPageSize->addItems({"Original", "800x600", "1024x768", "1280x960"});
    pl->addWidget(cbPageSize, 2, 1);
    layout->addWidget(pages);

    auto* graphics = new QGroupBox("Graphics and Other Files", this);
    auto* gl = new QGridLayout(graphics);
    rgGraphicMethod = new QButtonGroup(this);
    // The id goes into the options unchanged, so this order has to agree with the values of the
    // method constants.
    const char* graphicMethods[] = {"Copy", "Move", "Leave"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(graphicMethods[i], graphics);
        rgGraphicMethod->addButton(b, i);
        gl->addWidget(b, 0, i);
    }
    rgGraphicMethod->button(0)->setChecked(true);
    rgGraphicsSame = new QRadioButton("Same Folder as Pages", graphics);
    rgGraphicsOther = new QRadioButton("Other Folder", graphics);
    // A group of its own, so the choice of place does not affect the choice of method in the same
    // box.
    auto* where = new QButtonGroup(this);
    where->addButton(rgGraphicsSame);
    where->addButton(rgGraphicsOther);
    rgGraphicsOther->setChecked(true);
    edtGraphicFolder = new QLineEdit(Q(DataRoot() + "Graphics/"), graphics);
    gl->addWidget(rgGraphicsSame, 1, 0);
    gl->addWidget(rgGraphicsOther, 2, 0);
    gl->addWidget(edtGraphicFolder, 2, 1, 1, 2);
    btnBrowseGraphicFolder = new QPushButton("Browse...", graphics);
    gl->addWidget(btnBrowseGraphicFolder, 2, 3);
    layout->addWidget(graphics);

    auto* buttons = new QHBoxLayout;
    btnOK = new QPushButton("OK", this);
    btnCancel = new QPushButton("Cancel", this);
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // textEdited is emitted for typing but not for setText, so filling a box from code does not
    // switch the radio button. The browse methods switch it themselves.
    connect(edtOtherSchedule, &QLineEdit::textEdited, this, [this] { rdoOtherSchedule->setChecked(true); });
    connect(edtGraphicFolder, &QLineEdit::textEdited, this, [this] { rgGraphicsOther->setChecked(true); });
    connect(rgPageMethod, &QButtonGroup::idClicked, this, [this](int id) { SetPageMethod(id); });
    connect(btnBrowseOther, &QPushButton::clicked, this, [this] { BrowseOther(); });
    connect(btnBrowsePageFolder, &QPushButton::clicked, this, [this] { BrowseDestination(); });
    connect(btnBrowseGraphicFolder, &QPushButton::clicked, this, [this] { BrowseGraphics(); });
}

AnsiString TfrmMigrate::Browse(int which, const AnsiString& start)
{
    return BrowseHook(which, start);
}

AnsiString TfrmMigrate::BrowseDialog(int which, const AnsiString& start)
{
    if (which == mbOther)
        return A(QFileDialog::getOpenFileName(this, "Open", Q(start), "Schedules (*.scd *.sch);;Archives (*.zl)"));
    if (which == mbArchive) {
        // The archive need not exist; replacing one is confirmed.
        return A(QFileDialog::getSaveFileName(this, "Save As", QString(), "Archives (*.zl)"));
    }
    TBrowseFolder browser(this);
    browser.Directory = start;
    browser.CustomButtonVisible = true;
    browser.SetCustomButtonCaption("Create New");
    // A new folder needs an existing one to go into, so the button is available only while such a
    // folder is selected.
    browser.OnSelectionChanged = [](TBrowseFolder* b, QDialog*, const AnsiString& folder) {
        b->SetCustomButtonEnabled(!folder.empty() && DirectoryExists(folder));
    };
    browser.OnCustomButtonClick = [this](TBrowseFolder* b, QDialog*) {
        AnsiString name = "New Folder";
        if (!InputTextQuery("New Folder", "Enter the name of the folder to create", name) || name.empty())
            return;
        AnsiString folder = WithSlash(b->CurrentPath()) + name;
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists; the
        // browser then simply moves to it.
        if (!std::filesystem::create_directory(folder, ec) && ec) {
            QMessageBox::warning(this, "Migrate Schedule", Q("Could not create the folder " + folder + ": " + ec.message()));
            return;
        }
        b->RestartAt(folder);
    };
    return browser.Execute() ? browser.Directory : AnsiString();
}

void TfrmMigrate::BrowseOther()
{
    AnsiString chosen = Browse(mbOther, A(edtOtherSchedule->text()));
    if (chosen.empty())
        return;
    // An empty result means the dialog was cancelled, and the return above keeps the text and the
    // radio button as they were.
    edtOtherSchedule->setText(Q(ExpandDataPath(chosen)));
    rdoOtherSchedule->setChecked(true);
}

void TfrmMigrate::BrowseDestination()
{
    // The same box holds an archive file or a folder depending on the page method, so the matching
    // dialog is opened.
    AnsiString chosen = Browse(PageMethod() == 2 ? mbArchive : mbFolder, ExpandDataPath(A(edtPageFolder->text())));
    if (!chosen.empty())
        edtPageFolder->setText(Q(chosen));
}

void TfrmMigrate::BrowseGraphics()
{
    AnsiString chosen = Browse(mbFolder, ExpandDataPath(A(edtGraphicFolder->text())));
    if (chosen.empty())
        return;
    edtGraphicFolder->setText(Q(chosen));
    rgGraphicsOther->setChecked(true);
}

void TfrmMigrate::SetPageMethod(int method)
{
    // Needed when the method is set from code; after a click the button is already checked.
    // idClicked answers only to clicks, so this does not call the method again.
    rgPageMethod->button(method)->setChecked(true);
    bool archive = method == 2;
    rgGraphicsSame->setEnabled(!archive);
    rgGraphicsOther->setEnabled(!archive);
    edtGraphicFolder->setEnabled(!archive);
    // The graphic method returns to Copy on each change of page method.
    rgGraphicMethod->button(0)->setChecked(true);
    if (archive) {
        // An archive holds everything in one file, so a separate graphics folder has no meaning
        // and its controls are disabled above.
        rgGraphicsSame->setChecked(true);
        edtPageFolder->setText(Q(DataRoot() + "MIGRATED.ZL"));
    } else if (edtPageFolder->text().endsWith(".ZL", Qt::CaseInsensitive)) {
        edtPageFolder->clear();
    }
}

int TfrmMigrate::PageMethod() const { return rgPageMethod->checkedId(); }
int TfrmMigrate::GraphicMethod() const { return rgGraphicMethod->checkedId(); }
bool TfrmMigrate::CurrentChosen() const { return rdoCurrentSchedule->isChecked(); }

AnsiString TfrmMigrate::SourceText() const
{
    // The label is also where the current schedule's name is stored, so SetCurrent has to run
    // before the options are read.
    return A(CurrentChosen() ? lblCurrentSchedule->text() : edtOtherSchedule->text());
}

AnsiString TfrmMigrate::PagesDestination() const
{
    // In archive mode this is the path of the archive file, without a trailing slash; otherwise it
    // is a folder ending in '/'.
    AnsiString box = A(edtPageFolder->text());
    if (PageMethod() == 2)
        return ExpandDataPath(box);
    return box.empty() ? DataRoot() + "Pages/" : WithSlash(ExpandDataPath(box));
}

AnsiString TfrmMigrate::GraphicsDestination() const
{
    if (PageMethod() == 2)
        return PagesDestination();
    if (rgGraphicsSame->isChecked())
        return PagesDestination();
    AnsiString box = A(edtGraphicFolder->text());
    return box.empty() ? DataRoot() + "Pages/" : WithSlash(ExpandDataPath(box));
}

AnsiString TfrmMigrate::DestinationSchedule() const
{
    AnsiString source = SourceText();
    // The schedule keeps its name with the extension .scd: /old/show.sch with pages going to /new/
    // gives /new/show.scd, and in an archive just show.scd. An unsaved schedule becomes
    // Migrated.scd.
    AnsiString name = source.empty() ? AnsiString("Migrated.scd") : ChangeFileExt(BareName(SlashPath(source)), ".scd");
    return PageMethod() == 2 ? name : PagesDestination() + name;
}

TMigrateOptions TfrmMigrate::Options() const
{
    TMigrateOptions o;
    o.PageMethod = PageMethod() == 2 ? mmArchive : PageMethod();
    o.GraphicMethod = GraphicMethod();
    o.PageSize = cbPageSize->currentIndex();
    o.DestSchedule = DestinationSchedule();
    // Either the archive name or the two folders are filled in, matching the branches in
    // TMigrator::MigrateSchedule.
    if (o.PageMethod == mmArchive) {
        o.ArchiveName = PagesDestination();
    } else {
        o.PagesFolder = PagesDestination();
        o.GraphicsFolder = GraphicsDestination();
    }
    return o;
}

void TfrmMigrate::SetCurrent(const AnsiString& currentSchedule)
{
    lblCurrentSchedule->setText(Q(currentSchedule));
}

int32_t TfrmMigrate::Execute(const AnsiString& currentSchedule)
{
    SetCurrent(currentSchedule);
    return ShowModal();
}

void RunMigrate(TfrmMigrate& form, TSched* head, const AnsiString& currentName, TSchedulerToolHost& host)
{
    TMigrateOptions options = form.Options();
    // Set before the migrator is built, because the migrator works on its own stored options.
    // Returning false reports that the operator cancelled the next volume.
    options.OnInsertDiskette = [&host](int volume) {
        return host.Ask("Insert diskette # " + std::to_string(volume), mtConfirmation,
                        MsgDlgButton(mbOK) | MsgDlgButton(mbCancel)) == mrOk;
    };
    TMigrator migrator(options);
    // The progress window lives as long as the operation.
    std::unique_ptr<QDialog> progress(
        CreatePromptWindow(host.Window(), "Migrating Schedule", "Schedule: " + options.DestSchedule));
    progress->show();
    migrator.OnProgress = [&progress](const AnsiString& text) { SetPromptText(progress.get(), text); };
    try {
        if (form.CurrentChosen())
            migrator.MigrateSchedule(head, currentName, false);
        else
            migrator.MigrateFile(ExpandDataPath(form.SourceText()));
    } catch (const Exception& e) {
        // An error that reaches this point ended the whole migration, so the list of single
        // failures is not shown after it.
        host.ShowMessage(e.Message());
        return;
    }
    if (!migrator.Failures.empty()) {
        AnsiString text = "These files could not be migrated; their entries keep their names:";
        for (const AnsiString& f : migrator.Failures)
            text += "\r\n" + f;
        host.ShowMessage(text);
    }
}

} // namespace kym
