// What the schedule tools (find and replace, Multi-VGA, maintenance, information) need of the
// Graphic Scheduler window: its grid of entries, undo, refresh and the operator's answers.
// The window implements it; tests drive the tools through their own implementation.
#pragma once

#include <cstdint>

#include "foundation/ui/uDisplayAreaDialogs.h"
#include "platform/rtl/types.h"

class QWidget;

namespace kym {

class TSched;

class TSchedulerToolHost {
public:
    virtual ~TSchedulerToolHost() = default;

    // Grid positions counted from 0, including the empty position after the last entry.
    virtual int PositionCount() = 0;
    // The entry at a position; nullptr for an empty position.
    virtual TSched* EntryAt(int position) = 0;
    virtual int CurrentPosition() = 0;
    virtual void MoveTo(int position) = 0;
    // An undo snapshot of the whole schedule.
    virtual void SaveUndo() = 0;
    // Redraws the entry's box and thumbnail.
    virtual void RefreshEntry(int position) = 0;
    virtual void MarkModified() = 0;
    // Frees the entry at the position and removes it from the grid (the range shrinks by one).
    virtual void RemoveEntry(int position) = 0;
    // Inserts an entry (taking it) at the position.
    virtual void InsertEntry(int position, TSched* entry) = 0;
    // The schedule's file, whether it was opened read-only, whether it has unsaved changes;
    // SaveFile saves it (false when that failed or was cancelled); NewSchedule starts an
    // empty, unnamed schedule.
    virtual AnsiString FileName() { return AnsiString(); }
    virtual bool IsReadOnly() { return false; }
    virtual bool IsModified() { return false; }
    virtual bool SaveFile() { return true; }
    virtual void NewSchedule() {}
    // The window that owns the tools' windows; may be nullptr.
    virtual QWidget* Window() { return nullptr; }

    // The operator's answers; by default the standard dialogs centred on the display.
    virtual void ShowMessage(const AnsiString& text);
    virtual int32_t Ask(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons);
    virtual bool AskNumber(const AnsiString& caption, const AnsiString& prompt, int32_t& value,
                           int32_t maximum, int32_t minimum);
};

} // namespace kym
