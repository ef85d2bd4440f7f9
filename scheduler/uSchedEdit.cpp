/*
 * Keeps a schedule as a row of grid boxes, one TSched to a box, and carries out the edits made on
 * it. The editor owns the entries, while a box holds a bare pointer in Data. The grid's MaxRange
 * doubles as the entry count, so box number Count() is the empty insertion box. An undoable edit
 * runs in a fixed order: BeginChange copies the present state, the boxes are changed, and
 * SetModified tells the window. Undo and redo swap whole copies through SetEntries. Loading and
 * saving go through a linked chain and report failure as text.
 */
#include "scheduler/uSchedEdit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "model/uMoviePlayer.h"
#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

const char* const kSystemProtectedMessage =
    "There are one or more system protected entries.\r\nThese may not be copied or deleted, except by using "
    "the relevant menu commands.\r\n(Includes the Regions type)";
const char* const kReadOnlyMessage =
    "This file was opened in read-only mode.\r\nIn order to modify it, you must first save it under a "
    "different filename.";
const char* const kSystemScheduleMessage = "This is a system schedule which may not be edited.";

AnsiString BaseName(const AnsiString& path)
{
    size_t p = path.find_last_of("/\\");
    return p == AnsiString::npos ? path : path.substr(p + 1);
}

// Builds the value byte by byte, lowest first, so the host's byte order does not matter. The top
// byte is widened to unsigned before the shift, because a set high bit would not fit a signed int.
static uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

std::optional<int32_t> RiffSeconds(const uint8_t* d, size_t n)
{
    // "RIFF" size "WAVE" "fmt " chunk-size, then the format record up to its byte rate.
    if (n < 32 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0 ||
        std::memcmp(d + 12, "fmt ", 4) != 0)
        return std::nullopt;
    // The byte rate read below lies at offset 28, inside the format record, so a record under 16
    // bytes cannot be relied on to hold it.
    uint32_t chunk = Le32(d + 16);
    if (chunk < 16)
        return std::nullopt;
    uint32_t size = Le32(d + 4), rate = Le32(d + 28);
    if (rate == 0)
        return std::nullopt;
    // Adding half the rate rounds to the nearest second: size 120000 at rate 44100 gives 142050 /
    // 44100 = 3. The sum is taken in 64 bits so that a size near the 32-bit limit does not wrap.
    int64_t s = (int64_t(size) + rate / 2) / rate;
    return int32_t(std::clamp<int64_t>(s, 1, INT32_MAX));
}

int32_t SoundLength(const AnsiString& path)
{
    // When the file cannot be opened, got stays 0; RiffSeconds then refuses the header and the
    // media probe decides.
    uint8_t head[64] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    if (auto s = RiffSeconds(head, got))
        return *s;
    return VideoLength(path);
}

int32_t VideoLength(const AnsiString& path)
{
    TMoviePlayer probe(nullptr);
    probe.Open(nullptr, path);
    double d = probe.GetDuration();
    // A duration that is NaN or infinite becomes 0 and is raised to 1. The cap of 1e9 keeps a huge
    // value inside int32_t.
    return std::max<int32_t>(1, int32_t(std::lround(std::isfinite(d) ? std::min(d, 1e9) : 0)));
}

TScheduleEdit::TScheduleEdit(TBoxGrid& grid) : FGrid(grid)
{
    // A range of 0 to 0 is the empty schedule: no entries, and box 0 for inserting.
    FGrid.SetMinRange(0);
    FGrid.SetMaxRange(0);
}

TScheduleEdit::~TScheduleEdit()
{
    // The entries are freed while their boxes can still be looked up; ClearBoxes comes after. The
    // grid is held by reference, so it must outlive the editor.
    for (int32_t i = 0; i < Count(); ++i)
        delete Entry(i);
    FGrid.ClearBoxes();
}

// Gives null for a number out of range, for the insertion box and for a box without an entry, so
// callers test the result. The pointer stays the editor's.
TSched* TScheduleEdit::Entry(int32_t box) const
{
    if (box < 0 || box >= Count())
        return nullptr;
    TBoxItem* item = const_cast<TBoxGrid&>(FGrid).Items().Find(box);
    return item ? static_cast<TSched*>(item->Data) : nullptr;
}

// Boxes without an entry are skipped, so a position in the result need not be a box number.
std::vector<TSched*> TScheduleEdit::Entries() const
{
    std::vector<TSched*> out;
    for (int32_t i = 0; i < Count(); ++i)
        if (TSched* e = Entry(i))
            out.push_back(e);
    return out;
}

void TScheduleEdit::Changed()
{
    if (OnStateChange)
        OnStateChange();
}

// Notifies the window even when the flag keeps its value, since edits use this call to refresh it.
void TScheduleEdit::SetModified(bool on)
{
    FModified = on;
    Changed();
}

bool TScheduleEdit::CheckWritable()
{
    if (!ReadOnly)
        return true;
    if (OnMessage)
        OnMessage(kReadOnlyMessage);
    return false;
}

// Copies rather than pointers, because edits change entries in place and delete them.
std::vector<std::unique_ptr<TSched>> TScheduleEdit::Snapshot() const
{
    std::vector<std::unique_ptr<TSched>> out;
    for (TSched* e : Entries())
        out.push_back(e->Clone());
    return out;
}

// Must be called before the first change of an edit, or the undo step would already contain it.
// The redo steps are dropped since they continue from a state that the new edit leaves behind.
void TScheduleEdit::BeginChange()
{
    FRedo.clear();
    FUndo.push_back(Snapshot());
    Changed();
}

void TScheduleEdit::ClearUndo()
{
    FUndo.clear();
    FRedo.clear();
    Changed();
}

// The present state goes to the redo list before the last snapshot replaces it. With A edited into
// B, FUndo holds A; undoing stores B in FRedo and shows A. The shown entries are deleted on the
// way, so pointers taken from Entry() earlier are no longer valid.
void TScheduleEdit::Undo()
{
    if (FUndo.empty())
        return;
    FRedo.push_back(Snapshot());
    auto back = std::move(FUndo.back());
    FUndo.pop_back();
    SetEntries(std::move(back));
    Changed();
}

void TScheduleEdit::Redo()
{
    if (FRedo.empty())
        return;
    FUndo.push_back(Snapshot());
    auto back = std::move(FRedo.back());
    FRedo.pop_back();
    SetEntries(std::move(back));
    Changed();
}

void TScheduleEdit::ClearEntries()
{
    // Count() reads the grid's range, so the entries must be deleted before the range is set to 0.
    for (int32_t i = 0; i < Count(); ++i)
        delete Entry(i);
    FGrid.ClearBoxes();
    FGrid.SetMaxRange(0);
    FGrid.SetItemIndex(0);
}

void TScheduleEdit::SetEntries(std::vector<std::unique_ptr<TSched>> entries)
{
    int32_t keep = FGrid.ItemIndex();
    ClearEntries();
    // The range has to be set before the loop: UpdateBox finds its entry through Entry(), which
    // gives null beyond Count().
    FGrid.SetMaxRange(int32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        FGrid.Item(int32_t(i)).Data = entries[i].release();
        UpdateBox(int32_t(i));
    }
    // Puts the cursor back where it was, or on the insertion box when the schedule got shorter:
    // from box 7 with 3 new entries it lands on box 3.
    FGrid.SetItemIndex(std::min(keep, FGrid.MaxRange()));
}

// Gives the new entry, still owned by the editor, or null when the schedule is read-only.
TSched* TScheduleEdit::InsertEntry(int32_t kind, const AnsiString& name, int32_t parm2, int32_t parm)
{
    if (!CheckWritable())
        return nullptr;
    BeginChange();
    auto* e = new TSched();
    e->Mode = kind;
    e->Name = name;
    e->Parm = parm;
    e->Parm2 = parm2;
    InsertAtCurrent(e);
    SetModified();
    return e;
}

// Moves the cursor past the new entry, so repeated calls keep their order: with the cursor on 2, A
// goes to box 2, B to box 3, and the cursor ends on 4.
void TScheduleEdit::InsertAtCurrent(TSched* entry)
{
    int32_t at = FGrid.ItemIndex();
    InsertAt(at, entry);
    FGrid.SetItemIndex(at + 1);
}

void TScheduleEdit::InsertAt(int32_t index, TSched* entry)
{
    index = std::clamp(index, 0, Count());
    FGrid.Items().InsertSpace(index, 1);
    // The range grows before UpdateBox runs, as an entry appended at the end would otherwise lie
    // outside Count() and be drawn as an empty box.
    FGrid.SetMaxRange(Count() + 1);
    TBoxItem& box = FGrid.Item(index);
    box.Data = entry;
    // DeleteBox and ClearEntries free the entries, so the box must not do so as well.
    box.OwnsData = false;
    UpdateBox(index);
    // A cursor behind the new box moves on by one to stay with its entry: inserting at 1 takes a
    // cursor on 3 to 4. A cursor on the index itself is left alone, and InsertAtCurrent moves it.
    if (FGrid.ItemIndex() >= index && FGrid.ItemIndex() + 1 <= FGrid.MaxRange() && index != FGrid.ItemIndex())
        FGrid.SetItemIndex(FGrid.ItemIndex() + 1);
}

static const char* const kVcrCommands[] = {"Play", "Pause", "Rewind", "Fast-Forward", "Stop", "Off",
                                           "Eject", "Record", "Previous-Track", "Next-Track", "Timed-Play"};

// Derives what the box shows from its entry, so it has to run again after a change to the entry.
// For media entries it also writes back Parm.
void TScheduleEdit::UpdateBox(int32_t index)
{
    TBoxItem& box = FGrid.Item(index);
    TSched* e = Entry(index);
    if (!e) {
        box.SetCaption("");
        box.SetValue(0);
        box.SetShowValue(false);
        box.SetZoomButton(false);
        box.SetEllipsisButton(false);
        box.SetNumberText("");
        box.ReleasePicture();
        return;
    }
    switch (e->Mode) {
    case smMovie:
    case smSound:
    case smTemplatedText: {
        AnsiString name = e->Name;
        // The name may carry more text after a tab; the caption takes the part before it.
        size_t tab = name.find('\t');
        box.SetCaption(BaseName(tab == AnsiString::npos ? name : name.substr(0, tab)));
        break;
    }
    case smTimeLoop: box.SetCaption("Time-Loop"); break;
    case smVCR: {
        // Bits 8 to 11 of Parm2 choose the command and bits 12 and 13 the prefix. 0x1300 gives
        // command 3 and prefix 1, hence "PAUSE:Fast-Forward". Commands 11 to 15 have no name in
        // the table and leave the text after the colon empty.
        int cmd = (e->Parm2 >> 8) & 0xF;
        AnsiString c = ((e->Parm2 >> 12) & 3) == 0 ? "CONTINUE" : "PAUSE";
        c += ":";
        if (cmd <= 10)
            c += kVcrCommands[cmd];
        box.SetCaption(c);
        break;
    }
    case smPassword: box.SetCaption("****"); break;
    case smComment: box.SetCaption(""); break;
    case smNone: break;
    default: box.SetCaption(e->Name); break;
    }
    // The measured length replaces the stored Parm here, before SetValue shows it. A movie flagged
    // sfMovieTimeFixed keeps its own time, and without a callback Parm stays as it is.
    if (e->Mode == smMovie && !(e->Flags & sfMovieTimeFixed) && VideoLengthOf)
        e->Parm = std::max(1, VideoLengthOf(ExpandDataPath(e->Name)));
    if (e->Mode == smSound && SoundLengthOf)
        e->Parm = std::max(1, SoundLengthOf(ExpandDataPath(e->Name)));
    static const int32_t noValue[] = {4, 8, 257, 258, 263, 264, 265, 267, 384, 385};
    box.SetShowValue(std::find(std::begin(noValue), std::end(noValue), e->Mode) == std::end(noValue));
    box.SetValue(e->Parm);
    box.SetZoomButton(e->Mode != smManual);
    box.SetEllipsisButton(e->Mode == smPackage || e->Mode == smRepeat || !e->Contents.Empty());
    AnsiString line;
    // The expiry state takes precedence over the time-loop text. In the second chain a repeat
    // appends to this line while the other kinds replace it: a restricted repeat with Parm 3 and
    // Parm2 0 reads "*x3".
    if (e->Expiry.IsExpired())
        line = "Expired";
    else if (e->Expiry.IsRestricted())
        line = "*";
    else if (e->Mode == smTimeLoop)
        line = e->GetTimeDisplay();
    if (e->Mode == smFile && (e->Flags & sfAuthorize))
        line = "Authorize";
    else if (e->Mode == smRepeat)
        line += e->Parm2 ? " " + std::to_string(e->Parm) + "min" : "x" + std::to_string(e->Parm);
    else if (e->Mode == smRegion) {
        // A region's number is one more than the regions before it, so adding or removing a region
        // affects the later ones.
        int n = 1;
        for (int32_t i = 0; i < index; ++i)
            if (TSched* o = Entry(i); o && o->Mode == smRegion)
                ++n;
        line = "Region #" + std::to_string(n);
    } else if (e->Mode == smTemplatedText)
        line = GetKeyValue(e->Config, "COUNT") + " entries";
    box.SetNumberText(line);
    box.ReleasePicture();
}

void TScheduleEdit::DeleteBox(int32_t box)
{
    delete Entry(box);
    // The pointer is cleared before the box goes, so that the grid never holds a freed entry. The
    // range is not touched here; the callers shrink it.
    if (TBoxItem* item = FGrid.Items().Find(box))
        item->Data = nullptr;
    FGrid.Items().DeleteRange(box, 1);
}

bool TScheduleEdit::DeleteEntries(bool fallbackToCurrent)
{
    int removed = 0;
    bool asked = false, deleteProtected = true, any = false;
    // Count() keeps its old value during the loop, so the live end is Count() - removed. After a
    // deletion box stays put because the next entry has moved into it: with boxes 1 and 2 marked,
    // both are deleted at position 1.
    for (int32_t box = 0; box < Count() - removed;) {
        TSched* e = Entry(box);
        TBoxItem* item = FGrid.Items().Find(box);
        if (!e || !item || !item->Marked() || !item->Enabled()) {
            ++box;
            continue;
        }
        // Set even when the entry is then kept for its protection, so refusing the question does
        // not make the fallback delete the current entry instead.
        any = true;
        if (e->Mode == smRegion) {
            if (OnMessage)
                OnMessage(kSystemProtectedMessage);
            // The boxes removed so far must leave the range on this early return too.
            FGrid.SetMaxRange(Count() - removed);
            return false;
        }
        if (e->Flags & sfProtected) {
            // The question is put once and its answer holds for the rest of the loop. Without a
            // callback the answer is no.
            if (!asked) {
                asked = true;
                deleteProtected = OnAskYesNo && OnAskYesNo("There are one or more protected schedule entries.\r\n"
                                                            "Do you want to delete the protected schedule entries?");
            }
            if (!deleteProtected) {
                ++box;
                continue;
            }
        }
        DeleteBox(box);
        ++removed;
    }
    if (!any && fallbackToCurrent) {
        int32_t cur = FGrid.ItemIndex();
        TSched* e = Entry(cur);
        TBoxItem* item = FGrid.Items().Find(cur);
        if (e && item && item->Enabled()) {
            if (e->Mode == smRegion) {
                if (OnMessage)
                    OnMessage(kSystemProtectedMessage);
            } else {
                DeleteBox(cur);
                ++removed;
            }
        }
    }
    FGrid.SetMaxRange(Count() - removed);
    for (int32_t i = 0; i < Count(); ++i)   // region numbers follow their order
        if (TSched* e = Entry(i); e && e->Mode == smRegion)
            UpdateBox(i);
    return true;
}

// The entries of a chain, unlinked; entries of kind 0 are dropped.
static std::vector<std::unique_ptr<TSched>> TakeEntries(TSchedChain chain)
{
    // After release() the chain no longer frees its entries, so each one must end in the vector or
    // be deleted. Next is read before the links are cleared.
    std::vector<std::unique_ptr<TSched>> entries;
    TSched* e = chain.release();
    while (e) {
        TSched* next = e->Next;
        e->Next = e->Prev = nullptr;
        if (e->Mode == smNone)
            delete e;
        else
            entries.emplace_back(e);
        e = next;
    }
    return entries;
}

void TScheduleEdit::RemoveEntry(int32_t box)
{
    if (box < 0 || box >= Count())
        return;
    int32_t current = FGrid.ItemIndex();
    DeleteBox(box);
    FGrid.SetMaxRange(Count() - 1);
    // A cursor behind the removed box steps back to stay on its entry: from 4 to 3 when box 2
    // goes. A cursor on the removed box stays and then shows the entry that followed.
    FGrid.SetItemIndex(std::min(current > box ? current - 1 : current, FGrid.MaxRange()));
    for (int32_t i = box; i < Count(); ++i) // region numbers follow their order
        if (TSched* e = Entry(i); e && e->Mode == smRegion)
            UpdateBox(i);
}

void TScheduleEdit::ReplaceAllEntries(TSched* head)
{
    // The chain is cloned first, so the caller keeps its own. A null head empties the schedule.
    SetEntries(head ? TakeEntries(head->CloneChain()) : std::vector<std::unique_ptr<TSched>>());
}

void TScheduleEdit::Delete()
{
    if (!CheckWritable())
        return;
    BeginChange();
    DeleteEntries(true);
    SetModified();
}

std::optional<AnsiString> TScheduleEdit::CopyText()
{
    AnsiString items;
    int k = 0;
    for (int32_t box : FGrid.MarkedBoxes()) {
        TSched* e = Entry(box);
        if (!e)
            continue;
        if (e->Mode == smRegion) {
            if (OnMessage)
                OnMessage(kSystemProtectedMessage);
            return std::nullopt;
        }
        items += " Item" + std::to_string(++k) + "=(" + e->GetText() + ")";
    }
    // The count stands in front but is known last, so the items are collected first. Two marked
    // entries give "Schedule=(Items=2 Item1=(...) Item2=(...))"; no marks give Items=0, which
    // Paste refuses.
    return "Schedule=(Items=" + std::to_string(k) + items + ")";
}

void TScheduleEdit::Cut(AnsiString* text)
{
    if (!CheckWritable())
        return;
    // Copying comes before BeginChange, so a marked region ends the cut with the schedule and the
    // undo list unchanged.
    auto copied = CopyText();
    if (!copied)
        return;
    if (text)
        *text = *copied;
    BeginChange();
    // No fallback to the current entry here: it would be deleted without being in the copied text.
    DeleteEntries(false);
    SetModified();
}

bool TScheduleEdit::Paste(const AnsiString& text)
{
    if (!CheckWritable())
        return false;
    if (!HasKey(text, "Schedule"))
        return false;
    AnsiString group = GetKeyValue(text, "Schedule");
    int32_t items = GetKeyInt(group, "Items", 0);
    // The text comes from other programs: an item is at least "ItemN=()", so the count is
    // bounded by what the text can hold.
    int32_t bound = int32_t(std::min<size_t>(group.size() / 8 + 1, size_t(INT32_MAX)));
    items = std::clamp(items, 0, bound);
    if (items == 0)
        return false;
    std::vector<AnsiString> values = ReadNumberedKeyValues(group, "Item", items);
    // The text is parsed in full before BeginChange, so a paste that yields nothing leaves no undo
    // step and keeps the redo list.
    std::vector<std::unique_ptr<TSched>> made;
    try {
        for (const AnsiString& v : values) {
            if (v.empty())
                continue;
            auto e = std::make_unique<TSched>();
            e->SetText(v);
            made.push_back(std::move(e));
        }
    } catch (...) {
        // Text that is not a schedule inserts what was read before it.
    }
    if (made.empty())
        return false;
    BeginChange();
    for (auto& e : made)
        InsertAtCurrent(e.release());
    SetModified();
    return true;
}

void TScheduleEdit::Protect()
{
    BeginChange();
    std::vector<int32_t> marked = FGrid.MarkedBoxes();
    // A mark on the insertion box alone does not count; without a marked entry the whole schedule
    // is toggled.
    bool none = true;
    for (int32_t b : marked)
        if (Entry(b))
            none = false;
    for (int32_t i = 0; i < Count(); ++i) {
        TSched* e = Entry(i);
        if (e && (none || FGrid.IsMarked(i))) {
            // Each entry is flipped on its own, so a mixed selection swaps: the protected ones
            // become free and the free ones protected.
            e->Flags ^= sfProtected;
            FGrid.Item(i).ReleasePicture();
        }
    }
    FGrid.InvalidateAll();
    SetModified();
}

void TScheduleEdit::MoveEntries(std::vector<int32_t> dragged, int32_t target)
{
    BeginChange();
    // The move is worked out on a list of pointers; no entry is copied or freed, and the boxes are
    // refilled afterwards.
    std::vector<TSched*> list;
    for (int32_t i = 0; i < Count(); ++i)
        list.push_back(Entry(i));
    target = std::clamp(target, 0, int32_t(list.size()));
    for (size_t k = 0; k < dragged.size(); ++k) {
        int32_t a = dragged[k];
        if (a < 0 || a >= int32_t(list.size()) || a == target)
            continue;
        TSched* e = list[size_t(a)];
        list.erase(list.begin() + a);
        // Taking out an entry in front of the target shifts the target down by one.
        if (a < target)
            --target;
        list.insert(list.begin() + target, e);
        // The remaining dragged numbers refer to the old order and must follow the removal and the
        // insertion. For A B C D with 0 and 1 dragged to 3, the first round gives B C A D, B's
        // number becomes 0, and the second round gives C A B D.
        for (size_t j = k + 1; j < dragged.size(); ++j) {
            int32_t& d = dragged[j];
            if (d > a)
                --d;
            if (d >= target)
                ++d;
        }
        ++target;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        TBoxItem& box = FGrid.Item(int32_t(i));
        // Going upwards means the boxes before this one are already final when UpdateBox counts
        // regions.
        if (box.Data != list[i]) {
            box.Data = list[i];
            UpdateBox(int32_t(i));
        }
    }
    // Marks belong to boxes, not entries, and would now point at different entries.
    FGrid.Items().UnmarkAll();
    SetModified();
}

AnsiString TScheduleEdit::ValidateSchedule() const
{
    bool run = false, region = false, other = false, otherThanRegion = false;
    int32_t loopKind = -1;
    bool loopsDiffer = false;
    for (TSched* e : Entries()) {
        if (e->Mode == smRunSchedule)
            run = true;
        else
            other = true;
        if (e->Mode == smRegion)
            region = true;
        else
            otherThanRegion = true;
        if (e->Mode == smTimeLoop) {
            int32_t k = e->GetTimeLoopKind();
            // Comparing with the loop before is enough: if the kinds are not all equal, some
            // neighbouring pair differs. -1 stands for no loop so far.
            if (loopKind >= 0 && k != loopKind)
                loopsDiffer = true;
            loopKind = k;
        }
    }
    if (run && other)
        return "You may not have a schedule which mixes \"Run Schedule\" commands with other commands.";
    if (region && otherThanRegion)
        return "You may not have a schedule which mixes \"Regions\" commands with other commands.";
    if (loopsDiffer)
        return "All TimeLoop commands must be of the same type.";
    return {};
}

std::vector<TSched*> TScheduleEdit::MarkedOrAll() const
{
    std::vector<TSched*> marked, all;
    for (int32_t i = 0; i < Count(); ++i)
        if (TSched* e = Entry(i)) {
            // A disabled box is left out even when marked. If no enabled entry is marked, the
            // enabled ones are all returned.
            if (!const_cast<TBoxGrid&>(FGrid).Item(i).Enabled())
                continue;
            all.push_back(e);
            if (FGrid.IsMarked(i))
                marked.push_back(e);
        }
    return marked.empty() ? all : marked;
}

TSchedChain TScheduleEdit::Chain(const std::vector<TSched*>& entries) const
{
    TSchedChain head;
    // Linking sets the entries' chain pointers, so it is done on clones and the grid's entries
    // stay unlinked.
    for (TSched* e : entries)
        AppendSched(head, e->Clone().release());
    return head;
}

void TScheduleEdit::WriteMarkedToStream(TStream& stream) const
{
    WriteScheduleSelection(stream, MarkedOrAll());
}

// The name a schedule file is kept under: a native path without its "." and ".." steps, in
// stored form (".\Sched.scd", not ".\Pages\..\Sched.scd").
static AnsiString StoredScheduleName(const AnsiString& path)
{
    if (path.empty() || path.front() != '/')
        return CompactDataPath(path);
    // lexically_normal works on the text alone: it neither needs the file to exist nor resolves
    // symbolic links.
    return CompactDataPath(std::filesystem::path(path).lexically_normal().string());
}

AnsiString TScheduleEdit::LoadSchedule(const AnsiString& path, bool interactive)
{
    AnsiString error;
    TStringList options;
    TSchedChain chain;
    if (!FileExists(path)) {
        if (!interactive)
            return "The file " + path + " does not exist.";
    } else {
        try {
            // Read whole first: the reader takes the records field by field.
            TMemoryStream in;
            {
                TFileStream file(path, fmOpenRead | fmShareDenyWrite);
                in.CopyFrom(file, 0);
            }
            in.SetPosition(0);
            auto keep = OnScheduleReadError;
            OnScheduleReadError = [&](const AnsiString& m) { error = m; };
            chain = ReadSchedule(in, false, &options);
            OnScheduleReadError = keep;
        } catch (const std::exception& ex) {
            error = ex.what();
        }
        if (error.empty())
            for (TSched* e = chain.get(); e; e = e->Next)
                if (e->Mode == smSystemSchedule)
                    error = kSystemScheduleMessage;
        if (!error.empty())
            return error; // the schedule that was open stays
    }
    // Nothing below returns an error, so the old schedule is given up from here. Its undo steps go
    // first, as they would bring back entries of another file.
    ClearUndo();
    SetEntries(TakeEntries(std::move(chain)));
    FGrid.SetItemIndex(0);
    Options.Assign(options);
    FileName = StoredScheduleName(path);
    ReadOnly = false;
    SetModified(false);
    return {};
}

void TScheduleEdit::WriteSchedule(TStream& out, TSched* head, const TStringList* options,
                                  const TScheduleMigration& migration)
{
    const TStringList none;
    // Without a migration the caller's chain is written directly and no copies are made.
    if (migration.PageMethod == 2 || !migration.MigrateFile) {
        WriteScheduleWithOptions(out, head, options ? *options : none);
        return;
    }
    TSchedChain copies;
    for (TSched* e = head; e; e = e->Next) {
        TSched* c = e->Clone().release();
        AppendSched(copies, c);
        // Kinds outside this range are written with the name they have.
        if (c->Mode < 1 || c->Mode > smLastFileKind)
            continue;
        if (migration.GraphicMethod != 2 || IsFileEntryType(c->Mode))
            if (AnsiString name = migration.MigrateFile(c->Name); !name.empty())
                c->Name = name;
    }
    WriteScheduleWithOptions(out, copies.get(), options ? *options : none);
}

AnsiString TScheduleEdit::SaveSchedule(const AnsiString& path, const AnsiString& backupFolder)
{
    // Checked before the disk is touched, so a refused schedule leaves the old file in place.
    AnsiString invalid = ValidateSchedule();
    if (!invalid.empty())
        return invalid;
    try {
        TSchedChain chain = Chain(Entries());
        // The temporary file lies in the target's folder because rename cannot cross file systems;
        // the process id keeps two running programs apart.
        AnsiString temp = path + ".tmp" + std::to_string(::getpid());
        {
            // Built in memory first, so an exception while the records are made leaves no
            // temporary file. The scope closes the output before it is renamed.
            TMemoryStream bytes;
            WriteSchedule(bytes, chain.get(), &Options, TScheduleMigration());
            TFileStream out(temp, fmCreate);
            bytes.SaveToStream(out);
        }
        if (FileExists(path)) {
            AnsiString folder = backupFolder.empty() ? ExtractFilePath(path) : backupFolder;
            if (!folder.empty() && folder.back() != '/')
                folder += '/';
            AnsiString name = BaseName(path);
            size_t dot = name.rfind('.');
            AnsiString bks = folder + (dot == AnsiString::npos ? name : name.substr(0, dot)) + ".bks";
            std::remove(bks.c_str());
            if (std::rename(path.c_str(), bks.c_str()) != 0) {
                std::remove(temp.c_str());
                return "Could not make the backup " + bks + ": " + std::strerror(errno);
            }
        }
        if (std::rename(temp.c_str(), path.c_str()) != 0) {
            // Saved at once, because removing the temporary file may change errno.
            int err = errno;
            std::remove(temp.c_str());
            return "Could not write the file " + path + ": " + std::strerror(err);
        }
    } catch (const std::exception& ex) {
        return ex.what();
    }
    // Reached once the new file is in place. The undo list is kept, so edits can still be undone
    // after a save.
    FileName = StoredScheduleName(path);
    ReadOnly = false;
    SetModified(false);
    return {};
}

} // namespace kym
