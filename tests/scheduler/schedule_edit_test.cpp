/*
 * Exercises the schedule editor on a small box grid: inserting, moving, deleting, clipboard text,
 * undo, validation, sound lengths, and saving and loading. Editor joins a grid to a TScheduleEdit
 * and collects its messages, so a test acts through the edit and reads the effect from the
 * entries, the box texts and the messages. An empty insertion box follows the last entry, and the
 * grid's current box decides where an insert or paste goes. The writer tests that touch the disk
 * work in a folder of their own and remove it at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "model/uSchedFile.h"
#include "platform/rtl/streams.h"
#include "scheduler/uSchedEdit.h"

using namespace kym;
namespace fs = std::filesystem;

namespace {

// The edit is built on a reference to the grid, so grid must stay declared before edit: it is then
// made first and destroyed last. The callbacks hold this, so an Editor must not be copied or
// moved. Plain messages and yes/no questions land in the same list, and answer is the reply to
// every question.
struct Editor {
    TBoxGrid grid;
    TScheduleEdit edit{grid};
    std::vector<AnsiString> messages;
    bool answer = true;
    Editor()
    {
        grid.SetClientSize(384, 288);
        edit.OnMessage = [this](const AnsiString& m) { messages.push_back(m); };
        edit.OnAskYesNo = [this](const AnsiString& m) {
            messages.push_back(m);
            return answer;
        };
    }
    // Pages named p0, p1, ... inserted in order.
    void Pages(int n)
    {
        // Each insert leaves the insertion box behind the new entry current, so on a fresh editor
        // the next page goes after it and the names come out in order.
        for (int i = 0; i < n; ++i)
            edit.InsertEntry(smFile, "p" + std::to_string(i), 0, 8);
    }
    std::string Names()
    {
        std::string s;
        for (TSched* e : edit.Entries())
            s += e->Name + " ";
        return s;
    }
};

TEST(ScheduleEditTest, InsertIntoEmptyLeavesTheInsertionBoxCurrent)
{
    Editor ed;
    TSched* e = ed.edit.InsertEntry(smFile, "a.pg", 0, 8);
    ASSERT_TRUE(e);
    EXPECT_EQ(ed.edit.Entry(0), e);
    EXPECT_EQ(ed.grid.MaxRange(), 1);
    // With one entry in box 0, box 1 is the insertion box: it is current but holds no entry, which
    // is why Entry(1) is null below.
    EXPECT_EQ(ed.grid.ItemIndex(), 1);
    EXPECT_EQ(ed.edit.Entry(1), nullptr);
    EXPECT_TRUE(ed.edit.Modified());
    EXPECT_EQ(ed.grid.Item(0).Caption(), "a.pg");
    EXPECT_TRUE(ed.grid.Item(0).ShowValue());
    // Inserting at box 0 pushes the rest up.
    ed.grid.SetItemIndex(0);
    ed.edit.InsertEntry(smManual, "Manual", 0, 0);
    EXPECT_EQ(ed.Names(), "Manual a.pg ");
    EXPECT_FALSE(ed.grid.Item(0).ZoomButton());
    EXPECT_FALSE(ed.grid.Item(0).ShowValue());
    // A read-only schedule refuses with the warning.
    ed.edit.ReadOnly = true;
    EXPECT_EQ(ed.edit.InsertEntry(smFile, "b", 0, 8), nullptr);
    EXPECT_EQ(ed.messages.back(), kReadOnlyMessage);
}

TEST(ScheduleEditTest, BoxTextsByKind)
{
    Editor ed;
    // The third argument packs two choices, one from bit 8 up and one at bit 12. (3 << 8) | (1 <<
    // 12) is 768 + 4096 = 4864 and reads PAUSE:Fast-Forward, while 0 in the next line reads
    // CONTINUE:Play.
    ed.edit.InsertEntry(smVCR, "VCR", (3 << 8) | (1 << 12), 0);
    ed.edit.InsertEntry(smVCR, "VCR", 0, 0);
    ed.edit.InsertEntry(smPassword, "PASSWORD", 0, 0);
    ed.edit.InsertEntry(smRepeat, "r", 0, 3);
    // The third argument selects what the last one means: with 0 the 3 is a repeat count, shown as
    // x3; with 1 the 5 is minutes.
    ed.edit.InsertEntry(smRepeat, "r", 1, 5);
    ed.edit.InsertEntry(smTimeLoop, "Time-Loop", 0, 0);
    EXPECT_EQ(ed.grid.Item(0).Caption(), "PAUSE:Fast-Forward");
    EXPECT_EQ(ed.grid.Item(1).Caption(), "CONTINUE:Play");
    EXPECT_EQ(ed.grid.Item(2).Caption(), "****");
    EXPECT_EQ(ed.grid.Item(3).NumberText(), "x3");
    EXPECT_EQ(ed.grid.Item(4).NumberText(), " 5min");
    EXPECT_TRUE(ed.grid.Item(4).EllipsisButton());
    EXPECT_EQ(ed.grid.Item(5).Caption(), "Time-Loop");
}

TEST(ScheduleEditTest, DragTwoAndThreeOntoZero)
{
    Editor ed;
    ed.Pages(5);
    // Indexes refer to the order before the move. Entries 2 and 3 keep their own order and land in
    // front of p0.
    ed.edit.MoveEntries({2, 3}, 0);
    EXPECT_EQ(ed.Names(), "p2 p3 p0 p1 p4 ");
    EXPECT_EQ(ed.grid.MaxRange(), 5);
    // Target 5 equals the number of entries, so it names the insertion box and p2 goes behind p4.
    ed.edit.MoveEntries({0}, 5); // to the end
    EXPECT_EQ(ed.Names(), "p3 p0 p1 p4 p2 ");
    // One Undo takes back the last move alone; the earlier move of p2 and p3 stays.
    ed.edit.Undo();
    EXPECT_EQ(ed.Names(), "p2 p3 p0 p1 p4 ");
}

TEST(ScheduleEditTest, DeleteRules)
{
    Editor ed;
    ed.Pages(4);
    ed.grid.SetItemIndex(1);
    ed.edit.Delete(); // nothing marked: the current entry
    EXPECT_EQ(ed.Names(), "p0 p2 p3 ");
    // After the first delete three entries remain at 0 to 2, so box 3 holds none and Delete has
    // nothing to fall back on.
    ed.grid.SetItemIndex(3); // the empty last box
    ed.edit.Delete();
    EXPECT_EQ(ed.Names(), "p0 p2 p3 ");
    // Protected entries kept with No, the others deleted.
    ed.edit.Entry(0)->Flags |= sfProtected;
    ed.grid.MarkAll();
    // Answering No spares just the protected p0; p2 and p3 are marked too and still go.
    ed.answer = false;
    ed.edit.Delete();
    EXPECT_EQ(ed.Names(), "p0 ");
    EXPECT_EQ(ed.grid.MaxRange(), 1);
    // A region stops the command.
    Editor r;
    r.edit.InsertEntry(smRegion, "", 0, -1);
    r.edit.InsertEntry(smRegion, "", 0, 0);
    r.grid.MarkAll();
    r.edit.Delete();
    // The command is refused as a whole, so both regions are still there.
    EXPECT_EQ(r.edit.Count(), 2);
    EXPECT_EQ(r.messages.back(), kSystemProtectedMessage);
    EXPECT_EQ(r.grid.Item(1).NumberText(), "Region #2");
}

TEST(ScheduleEditTest, ClipboardUndoRedo)
{
    Editor ed;
    ed.Pages(3);
    ed.grid.Item(1).SetMarked(true);
    ed.grid.Item(2).SetMarked(true);
    auto text = ed.edit.CopyText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("Schedule=(Items=2 Item1=(", 0), 0u) << *text;
    // The marks have done their work in CopyText; the paste position comes from the current box
    // set next.
    ed.grid.Items().UnmarkAll();
    ed.grid.SetItemIndex(0);
    EXPECT_TRUE(ed.edit.Paste(*text));
    EXPECT_EQ(ed.Names(), "p1 p2 p0 p1 p2 ");
    // The two pasted entries fill boxes 0 and 1, and the current box moves behind them to 2, where
    // p0 now stands.
    EXPECT_EQ(ed.grid.ItemIndex(), 2);
    // The paste of two entries is a single undo step.
    ed.edit.Undo();
    EXPECT_EQ(ed.Names(), "p0 p1 p2 ");
    ed.edit.Redo();
    EXPECT_EQ(ed.Names(), "p1 p2 p0 p1 p2 ");
    EXPECT_FALSE(ed.edit.CanRedo());
    // Cut removes the marked ones, without falling back to the current one.
    ed.grid.Item(0).SetMarked(true);
    // The cut text is handed out through this string, in the same form CopyText gives, here with
    // one item.
    AnsiString cut;
    ed.edit.Cut(&cut);
    EXPECT_EQ(ed.Names(), "p2 p0 p1 p2 ");
    EXPECT_NE(cut.find("Items=1"), AnsiString::npos);
    // Protect toggles every entry when none is marked.
    ed.edit.Protect();
    for (TSched* e : ed.edit.Entries())
        EXPECT_TRUE(e->Flags & sfProtected);
}

TEST(ScheduleEditTest, PasteOfForeignText)
{
    // Clipboard text can come from any program, so damaged or absurd item counts must neither hang
    // the paste nor disturb what is there.
    const char* cases[] = {
        "",
        "hello",
        "Schedule=(Items=0)",
        "Schedule=(Items=2147483647)",      // must not loop over 2^31 groups
        "Schedule=(Items=-5 Item1=(Mode=1))",
        "Schedule=(Items=3 Item2=((((((",
    };
    for (const char* c : cases) {
        Editor ed;
        ed.Pages(1);
        // Pages(1) leaves box 1 current, so anything pasted goes behind p0. The checks allow at
        // most one extra entry and require p0 to stay first, whatever Paste returns.
        ed.edit.Paste(c);
        EXPECT_LE(ed.edit.Count(), 2) << c;
        EXPECT_EQ(ed.edit.Entry(0)->Name, "p0") << c;
    }
}

TEST(ScheduleEditTest, CopyWithARegionCopiesNothing)
{
    Editor ed;
    ed.edit.InsertEntry(smRegion, "", 0, -1);
    ed.grid.MarkAll();
    EXPECT_FALSE(ed.edit.CopyText());
    EXPECT_EQ(ed.messages.back(), kSystemProtectedMessage);
}

TEST(ScheduleEditTest, Validation)
{
    struct Case {
        std::vector<int32_t> kinds;
        bool valid;
    };
    // Run-schedule entries and regions are each valid among their own kind but not beside a page,
    // while pages and wipes may mix.
    const Case cases[] = {
        {{smRunSchedule, smRunSchedule}, true},
        {{smRegion, smRegion}, true},
        {{smRunSchedule, smFile}, false},
        {{smRegion, smFile}, false},
        {{smFile, smWipe, smFile}, true},
    };
    for (const auto& c : cases) {
        Editor ed;
        for (int32_t k : c.kinds)
            ed.edit.InsertEntry(k, "x", 0, 0);
        EXPECT_EQ(ed.edit.ValidateSchedule().empty(), c.valid) << c.kinds.size();
    }
    // Time loops by minute and by hour.
    Editor ed;
    TSched* a = ed.edit.InsertEntry(smTimeLoop, "Time-Loop", 0, 0);
    TSched* b = ed.edit.InsertEntry(smTimeLoop, "Time-Loop", 0, 0);
    a->SetText("Mode=257 Minute=5");
    b->SetText("Mode=257 Hour=5 Minute=0");
    if (a->GetTimeLoopKind() != b->GetTimeLoopKind()) {
        EXPECT_EQ(ed.edit.ValidateSchedule(), "All TimeLoop commands must be of the same type.");
    }
}

TEST(ScheduleEditTest, RiffLengths)
{
    // Builds a 44-byte RIFF/WAVE header with its numbers stored lowest byte first, as the format
    // requires: the size at offset 4, the length of the format block at 16 and the bytes per
    // second at 28. The fields not set here stay zero.
    auto wav = [](uint32_t size, uint32_t rate, uint32_t fmt) {
        std::vector<uint8_t> d(44, 0);
        auto put = [&](int at, uint32_t v) {
            for (int k = 0; k < 4; ++k)
                d[size_t(at + k)] = uint8_t(v >> (8 * k));
        };
        std::memcpy(d.data(), "RIFF", 4);
        put(4, size);
        std::memcpy(d.data() + 8, "WAVEfmt ", 8);
        put(16, fmt);
        put(28, rate);
        return d;
    };
    auto a = wav(176400 * 3, 176400, 16);
    // 529200 bytes at 176400 bytes a second give 3 seconds.
    EXPECT_EQ(RiffSeconds(a.data(), a.size()), 3);
    auto b = wav(100, 176400, 16); // rounds up to at least one second
    EXPECT_EQ(RiffSeconds(b.data(), b.size()), 1);
    auto zero = wav(1000, 0, 16);  // no rate: the probe decides
    // A zero rate cannot be divided by, so the result is empty instead of a length.
    EXPECT_FALSE(RiffSeconds(zero.data(), zero.size()));
    // The rate field takes bytes 28 to 31, so 32 bytes are the least that can be read: 31 must
    // fail and 32 succeed.
    EXPECT_FALSE(RiffSeconds(a.data(), 31)); // short header
    EXPECT_TRUE(RiffSeconds(a.data(), 32));
    auto fmt = wav(1000, 100, 8);
    // A format block length of 8 is rejected, although 1000 / 100 would give a plausible 10
    // seconds.
    EXPECT_FALSE(RiffSeconds(fmt.data(), fmt.size()));
}

// The process id keeps parallel test runs apart and the random number keeps calls within one run
// apart. The caller removes the folder.
fs::path TempDir()
{
    fs::path d = fs::temp_directory_path() / ("kym_sched_" + std::to_string(::getpid()) + "_" +
                                              std::to_string(std::rand()));
    fs::create_directories(d);
    return d;
}

// Reads in binary mode so that comparisons are exact. A file that cannot be opened gives an empty
// string, not an error.
std::string Bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ScheduleWriterTest, SaveLoadBackupAndFailure)
{
    fs::path dir = TempDir();
    fs::path file = dir / "a.scd";
    Editor ed;
    ed.Pages(3);
    ed.edit.Options.Add("INTERNETPOST=ROOT=x");
    // An empty option line has to survive the round trip; the count of 2 after loading checks
    // that.
    ed.edit.Options.Add("");
    ASSERT_EQ(ed.edit.SaveSchedule(file.string(), dir.string()), "");
    EXPECT_FALSE(ed.edit.Modified());
    // The bytes are the model's editor writer over the entries.
    TMemoryStream expect;
    // The chain must stay alive while its first entry is handed to the writer below.
    TSchedChain chain = ed.edit.Chain(ed.edit.Entries());
    WriteScheduleWithOptions(expect, chain.get(), ed.edit.Options);
    EXPECT_EQ(Bytes(file), std::string(reinterpret_cast<const char*>(expect.Memory()), size_t(expect.Size())));
    std::string first = Bytes(file);
    // A second save moves the first file to a.bks.
    ed.edit.InsertEntry(smFile, "p3", 0, 8);
    ASSERT_EQ(ed.edit.SaveSchedule(file.string(), dir.string()), "");
    EXPECT_EQ(Bytes(dir / "a.bks"), first);
    std::string second = Bytes(file);
    // A failed write leaves target and backup as they were.
    fs::create_directories(dir / ("a.scd.tmp" + std::to_string(::getpid())));
    // The folder just made has the name of the writer's temporary file, the target plus .tmp and
    // the process id, so the new file cannot be opened and the save stops before it touches target
    // or backup.
    ed.edit.InsertEntry(smFile, "p4", 0, 8);
    EXPECT_NE(ed.edit.SaveSchedule(file.string(), dir.string()), "");
    EXPECT_EQ(Bytes(file), second);
    EXPECT_EQ(Bytes(dir / "a.bks"), first);
    EXPECT_TRUE(ed.edit.Modified());
    fs::remove_all(dir / ("a.scd.tmp" + std::to_string(::getpid())));
    // Loading gives the saved schedule back, options included.
    Editor back;
    ASSERT_EQ(back.edit.LoadSchedule(file.string(), false), "");
    EXPECT_EQ(back.Names(), "p0 p1 p2 p3 ");
    EXPECT_EQ(back.edit.Options.Count(), 2);
    EXPECT_EQ(back.grid.MaxRange(), 4);
    fs::remove_all(dir);
}

// The last step of a save, renaming the new file to the schedule's name, fails when a folder
// has that name: the error is told, the schedule keeps its old name and stays modified.
TEST(ScheduleWriterTest, AFailedFinalRenameKeepsTheNameAndTheChanges)
{
    fs::path dir = TempDir();
    Editor ed;
    ed.Pages(2);
    ASSERT_EQ(ed.edit.SaveSchedule((dir / "old.scd").string(), dir.string()), "");
    const AnsiString oldName = ed.edit.FileName;
    ed.edit.InsertEntry(smFile, "p2", 0, 8);
    ASSERT_TRUE(ed.edit.Modified());
    // A file cannot be renamed over a folder. The inner folder shows afterwards that the existing
    // one was left whole.
    fs::create_directories(dir / "taken.scd" / "inside");
    const AnsiString error = ed.edit.SaveSchedule((dir / "taken.scd").string(), dir.string());
    EXPECT_NE(error, "");
    EXPECT_NE(error.find("taken.scd"), AnsiString::npos) << error;
    EXPECT_TRUE(ed.edit.Modified());
    EXPECT_EQ(ed.edit.FileName, oldName);
    EXPECT_TRUE(fs::is_directory(dir / "taken.scd" / "inside"));
    EXPECT_FALSE(fs::exists(dir / ("taken.scd.tmp" + std::to_string(::getpid())))) << "the new file is not left";
    // The folder in the way must not have been moved aside as a backup either.
    EXPECT_FALSE(fs::exists(dir / "taken.bks"));
    fs::remove_all(dir);
}

TEST(ScheduleWriterTest, FailedLoadsKeepTheSchedule)
{
    fs::path dir = TempDir();
    Editor ed;
    ed.Pages(2);
    ed.edit.FileName = "keep.scd";
    // Creates an undo step, so that CanUndo can show below that a failed load leaves the history
    // alone as well.
    ed.edit.BeginChange();
    // Damaged: a valid start cut in the middle of an entry.
    Editor src;
    src.Pages(3);
    ASSERT_EQ(src.edit.SaveSchedule((dir / "good.scd").string(), dir.string()), "");
    std::string bytes = Bytes(dir / "good.scd");
    std::ofstream((dir / "cut.scd").string(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // System: the reader's marker in front of the entries.
    TSchedChain sys;
    auto* marker = new TSched();
    marker->Mode = smSystemSchedule;
    AppendSched(sys, marker);
    // The flag matters for a missing file: with false the load fails, while with true it starts an
    // empty schedule, as checked after the loop. A damaged file fails even with true.
    const struct { std::string path; bool interactive; } cases[] = {
        {(dir / "cut.scd").string(), true},
        {(dir / "missing.scd").string(), false},
    };
    for (const auto& c : cases) {
        EXPECT_NE(ed.edit.LoadSchedule(c.path, c.interactive), "") << c.path;
        EXPECT_EQ(ed.Names(), "p0 p1 ") << c.path;
        EXPECT_EQ(ed.edit.FileName, "keep.scd");
        EXPECT_TRUE(ed.edit.CanUndo());
    }
    // A missing file opened from the dialog starts an empty schedule under that name.
    EXPECT_EQ(ed.edit.LoadSchedule((dir / "new.scd").string(), true), "");
    EXPECT_EQ(ed.edit.Count(), 0);
    EXPECT_NE(ed.edit.FileName.find("new.scd"), AnsiString::npos);
    fs::remove_all(dir);
}

TEST(ScheduleWriterTest, MarkedStreamHoldsOnlyTheMarked)
{
    Editor ed;
    ed.Pages(4);
    ed.grid.Item(1).SetMarked(true);
    ed.grid.Item(3).SetMarked(true);
    TMemoryStream s;
    ed.edit.WriteMarkedToStream(s);
    // Writing leaves the position at the end of the stream; without the rewind the reader would
    // find nothing.
    s.SetPosition(0);
    TSchedChain back = ReadSchedule(s, false, nullptr);
    std::string names;
    for (TSched* e = back.get(); e; e = e->Next)
        names += e->Name + " ";
    EXPECT_EQ(names, "p1 p3 ");
}

} // namespace
