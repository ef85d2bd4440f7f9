// "Schedule Maintenance": after a load, the entries with a missing file, an expired validity
// window or waiting for authorization are listed with actions to authorize, delete, change the
// expiry, find the file, view or edit the page, or ignore.
#pragma once

#include <functional>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"
#include "scheduler/uFixSchedule.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace kym {

class TExpiry;
class TSched;
class TSchedulerToolHost;

enum : int {
    mcMissing = 1,
    mcExpired = 2,
    mcUnauthorized = 4,
};

// Marks the dialog puts on entries.
constexpr int32_t kMaintChanged = 0x40000000;
constexpr int32_t kMaintDelete = int32_t(0x80000000u);
// The authorization-required bit of an entry's flags.
constexpr int32_t kMaintAuthorize = 0x800;

// One list item: the entry, the package or repeat block holding it (none at the top), and
// its categories. Entry becomes nullptr once deleted.
struct tMaintEntry {
    TSched* Entry = nullptr;
    TSched* Container = nullptr;
    int Categories = 0;
    AnsiString Text;
};

int MaintCategories(const TSched* entry);
// Counts of missing, expired and unauthorised entries over the chain and its contents (the
// contents of an unauthorised entry are not counted); all 0 means nothing to do.
struct TMaintCounts {
    int Missing = 0;
    int Expired = 0;
    int Unauthorized = 0;
    bool Any() const { return Missing + Expired + Unauthorized > 0; }
};
TMaintCounts CountMaintenance(TSched* head);
// Items in list order: for every top-level entry its contents first (recursively), then
// the entry itself.
std::vector<tMaintEntry> BuildMaintList(TSched* head);

// What the dialog asks of other windows.
struct TSchedMaintHooks {
    // The expiry dialog on the entry's validity window; true on OK.
    std::function<bool(TExpiry& expiry)> EditExpiry;
    // The full-window preview and the page editor.
    std::function<void(const AnsiString& fileName)> ViewFile;
    std::function<void(const AnsiString& fileName)> EditPage;
    // Fix Entry's search for a missing file.
    std::function<TFixAnswer(QWidget* owner, const AnsiString& missing, AnsiString& chosen)> FindFile = FindMissingFile;
};

class TfrmSchedMaint : public TModalForm {
public:
    explicit TfrmSchedMaint(QWidget* owner = nullptr);
    TSchedMaintHooks Hooks;

    // Fills the list from the chain. Execute shows it modally; true when anything changed.
    void Load(TSched* head);
    bool Execute(TSched* head);

    void Select(int index);
    int Selected() const { return FSelected; }
    void Ignore();
    void Authorize();
    void Delete();
    void Expiration();
    void Find();
    bool Changed() const { return FChanged; }
    const std::vector<tMaintEntry>& Items() const { return FItems; }

    QListWidget* lbEntries;
    QPushButton* btnIgnore;
    QPushButton* btnDelete;
    QPushButton* btnExpiration;
    QPushButton* btnFind;
    QPushButton* btnAuthorize;
    QPushButton* btnView;
    QPushButton* btnEdit;
    QPushButton* btnClose;
    QLabel* imgThumb;

private:
    void SetText(int index, const AnsiString& text);
    void Next();
    void UpdateButtons();
    std::vector<tMaintEntry> FItems;
    int FSelected = -1;
    bool FChanged = false;
};

// The check after a load: nothing without problems; otherwise the dialog, then the deleted
// entries leave the grid, changed ones are redrawn and the schedule is marked changed. True
// when anything changed.
bool RunScheduleMaintenance(TSchedulerToolHost& host, const TSchedMaintHooks& hooks);

} // namespace kym
