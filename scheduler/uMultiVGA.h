// "Multi-VGA": a schedule of run-schedule entries, one per video adapter (the master, 0, and
// up to 15 slaves), edited as a grid of adapters with "On", "Audio" and the schedule name.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QSpinBox;
class QTableWidget;

namespace kym {

class TSched;
class TSchedulerToolHost;

constexpr int kMultiVGAAdapters = 16;
// A run-schedule entry's flag for "audio off".
constexpr int32_t kRunScheduleNoAudio = 0x80000;

struct TMultiVGA {
    AnsiString Schedule;  // compacted
    bool On = false;
    bool Audio = false;
};
using TMultiVGARecords = std::array<TMultiVGA, kMultiVGAAdapters>;

// Fills the records from run-schedule entries with adapters 0 to 15; gives the number of
// other entries.
int ReadMultiVGA(const std::vector<TSched*>& entries, TMultiVGARecords& records);
// New run-schedule entries from the highest adapter down to the master, for every adapter
// that is on and names a schedule.
std::vector<std::unique_ptr<TSched>> BuildMultiVGA(const TMultiVGARecords& records);

class TfrmMultiVGA : public TModalForm {
public:
    explicit TfrmMultiVGA(QWidget* owner = nullptr);
    TMultiVGARecords Records;

    // Raises the slave count to the highest adapter that is on, then shows the dialog.
    int32_t Execute();
    // Raises the slave count to the highest adapter that is on.
    void FitSlaves();
    void SetSlaves(int slaves);
    int Slaves() const;
    // The adapter a grid row shows; -1 for the header.
    int AdapterOfRow(int row) const;
    int RowOfAdapter(int adapter) const;
    // A click released on a cell: flips "On" or "Audio", or browses for the schedule.
    void CellClicked(int row, int column);
    // The open dialog for a schedule: the chosen file, or empty for Cancel. BrowseSchedule
    // unless a test puts another in its place.
    std::function<AnsiString(const AnsiString& start)> BrowseHook;
    AnsiString BrowseSchedule(const AnsiString& start);

    QSpinBox* spnSlaves;
    QTableWidget* dg;

    // A left press on a flag or browse cell looks pressed while the mouse stays in it; the
    // release inside the cell acts.
    bool CellLooksPressed(int row, int column) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    std::pair<int, int> CellAt(const QPoint& at) const;
    int FPressRow = -1;
    int FPressColumn = -1;
    bool FPressedLook = false;
};

// The window's "Multi-VGA" command. True when the schedule was replaced.
bool RunMultiVGA(TSchedulerToolHost& host, const std::function<int32_t(TfrmMultiVGA&)>& show = {});

} // namespace kym
