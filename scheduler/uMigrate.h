// "Migrate": copies or moves a schedule with its sub-schedules, pages (optionally resized) and
// other files into destination folders, or packs them into a migration archive, and unpacks
// such an archive into folders again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"
#include "scheduler/uZL.h"

namespace kym {

class TSched;
class TStream;
class TTextPage;

enum : int32_t {
    mmCopy = 0,
    mmMove = 1,
    mmLeave = 2,    // graphics only
    mmArchive = 3,  // pages only
};

struct TMigrateOptions {
    int32_t PageMethod = mmLeave;      // mmCopy, mmMove or mmArchive
    int32_t GraphicMethod = mmLeave;   // mmCopy, mmMove or mmLeave
    AnsiString DestSchedule;           // native path (archive mode: the bare name)
    AnsiString PagesFolder;            // native, trailing '/'; empty when archiving
    AnsiString GraphicsFolder;         // native, trailing '/'; empty when archiving
    AnsiString ArchiveName;            // the archive written
    int32_t PageSize = 0;              // 0 original, 1 800x600, 2 1024x768, 3 1280x960
    int64_t VolumeSize = 0;            // archive volumes (0: one file)
    TInsertDisketteEvent OnInsertDiskette;
};

class TMigrator {
public:
    explicit TMigrator(TMigrateOptions options);
    ~TMigrator();

    // Migrates a schedule (entries from head) named sourceName; writes the archive's head
    // and end around it in archive mode. For a source read from a file, a Move deletes it
    // afterwards.
    void MigrateSchedule(TSched* head, const AnsiString& sourceName, bool deleteSourceAfterMove);
    // Migrates a schedule file or unpacks an archive, by its first bytes. Raises
    // EInOutError "Require an existing schedule or archive to migrate" when it is missing.
    void MigrateFile(const AnsiString& sourceFile);

    // Files that could not be migrated (their entries keep their old names) and archive
    // entries that were damaged; the caller reports them.
    std::vector<AnsiString> Failures;
    // "Migrating: ..." texts, for the progress window.
    std::function<void(const AnsiString& text)> OnProgress;

private:
    AnsiString WriteSchedule(TSched* head, const AnsiString& sourceName, const AnsiString& destName, int depth);
    AnsiString MigrateReference(const AnsiString& name, const AnsiString& baseFolder, int depth, bool graphicLeave);
    AnsiString ProcessFile(TStream& contents, const AnsiString& sourceName, int depth);
    AnsiString ProcessPage(TStream& contents, const AnsiString& sourceName, AnsiString newName, int32_t version,
                           int depth);
    void Output(TStream& data, const AnsiString& newName);
    void Unpack(const AnsiString& archiveName);
    void OpenArchive();
    void CloseArchive();

    TMigrateOptions FOptions;
    std::map<AnsiString, AnsiString> FNameMap;  // upper-cased source -> new name
    std::unique_ptr<TArchiveVolumes> FArchive;
    bool FUnpacking = false;
    AnsiString FSourceFolder;
};

} // namespace kym

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;

namespace kym {

class TSchedulerToolHost;

// The "Migrate Schedule" dialog.
class TfrmMigrate : public TModalForm {
public:
    explicit TfrmMigrate(QWidget* owner = nullptr);
    int32_t Execute(const AnsiString& currentSchedule);
    void SetCurrent(const AnsiString& currentSchedule);

    // 0 Copy, 1 Move, 2 Archive.
    void SetPageMethod(int method);
    int PageMethod() const;
    // 0 Copy, 1 Move, 2 Leave.
    int GraphicMethod() const;

    AnsiString SourceText() const;
    bool CurrentChosen() const;
    AnsiString PagesDestination() const;
    AnsiString GraphicsDestination() const;
    AnsiString DestinationSchedule() const;
    // The options for the operation (page method 2 stored as archive).
    TMigrateOptions Options() const;

    QRadioButton* rdoCurrentSchedule;
    QLabel* lblCurrentSchedule;
    QRadioButton* rdoOtherSchedule;
    QLineEdit* edtOtherSchedule;
    QButtonGroup* rgPageMethod;
    QLineEdit* edtPageFolder;
    QComboBox* cbPageSize;
    QButtonGroup* rgGraphicMethod;
    QRadioButton* rgGraphicsSame;
    QRadioButton* rgGraphicsOther;
    QLineEdit* edtGraphicFolder;
    QPushButton* btnBrowseOther;
    QPushButton* btnBrowsePageFolder;
    QPushButton* btnBrowseGraphicFolder;
    QPushButton* btnOK;

    // What the browse buttons ask for: the other schedule or archive, a folder, the archive
    // to write.
    enum TBrowseKind { mbOther, mbFolder, mbArchive };
    // The browse dialogs: the chosen path, or empty for Cancel. BrowseDialog unless a test
    // puts another in its place.
    std::function<AnsiString(int kind, const AnsiString& start)> BrowseHook;
    AnsiString BrowseDialog(int kind, const AnsiString& start);
    void BrowseOther();
    void BrowseDestination();
    void BrowseGraphics();

private:
    AnsiString Browse(int kind, const AnsiString& start);
public:
    QPushButton* btnCancel;
};

// The window's "Migrate" command after OK: migrates the current entries (head, named
// currentName) or the other file; failures and errors are reported through the host.
void RunMigrate(TfrmMigrate& form, TSched* head, const AnsiString& currentName, TSchedulerToolHost& host);

} // namespace kym
