// A stand-in for the Graphic Scheduler window: a grid of entries and scripted answers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "model/uSched.h"
#include "scheduler/uSchedToolHost.h"

namespace kymtest {

// Holds the schedule as raw pointers it owns and records what the code under test asks of it.
// Saves, undo steps, refreshes, messages and questions are counted or collected for the test to
// inspect. Ask and AskNumber reply from values the test sets beforehand.
class FakeHost : public kym::TSchedulerToolHost {
public:
    ~FakeHost() override
    {
        for (auto* e : Entries)
            delete e;
    }
    // The returned pointer is for setting further fields; the host keeps ownership and deletes the
    // entry.
    kym::TSched* Add(int32_t mode, const std::string& name)
    {
        auto* e = new kym::TSched;
        e->Mode = mode;
        e->Name = name;
        Entries.push_back(e);
        return e;
    }
    // One more than the entries held: with 3 entries the positions are 0 to 3, and EntryAt gives
    // null for position 3.
    int PositionCount() override { return int(Entries.size()) + 1; }
    kym::TSched* EntryAt(int p) override { return p >= 0 && p < int(Entries.size()) ? Entries[p] : nullptr; }
    int CurrentPosition() override { return Current; }
    void MoveTo(int p) override { Current = p; }
    void SaveUndo() override { ++Undos; }
    void RefreshEntry(int p) override { Refreshed.push_back(p); }
    void MarkModified() override { Modified = true; }
    // Takes ownership of the entry, which RemoveEntry, NewSchedule or the destructor deletes
    // later.
    void InsertEntry(int p, kym::TSched* e) override { Entries.insert(Entries.begin() + p, e); }
    kym::AnsiString FileName() override { return File; }
    bool IsReadOnly() override { return ReadOnly; }
    bool IsModified() override { return Modified; }
    bool SaveFile() override
    {
        ++Saves;
        Modified = false;
        return true;
    }
    void NewSchedule() override
    {
        for (auto* e : Entries)
            delete e;
        Entries.clear();
        File.clear();
        Current = 0;
    }
    std::string File;
    bool ReadOnly = false;
    int Saves = 0;
    void RemoveEntry(int p) override
    {
        // The entry is deleted while its slot still holds the pointer; after the erase that slot
        // belongs to its successor.
        delete Entries[p];
        Entries.erase(Entries.begin() + p);
    }
    void ShowMessage(const kym::AnsiString& text) override { Messages.push_back(text); }
    int32_t Ask(const kym::AnsiString& text, kym::TMsgDlgType, kym::TMsgDlgButtons) override
    {
        Questions.push_back(text);
        // Answers are used up front to back, one per question. With none left the reply is
        // mrCancel.
        int32_t a = Answers.empty() ? kym::mrCancel : Answers.front();
        if (!Answers.empty())
            Answers.pop_front();
        return a;
    }
    bool AskNumber(const kym::AnsiString& caption, const kym::AnsiString& prompt, int32_t& value, int32_t maximum,
                   int32_t minimum) override
    {
        // Recorded before value is overwritten, so the text shows the number offered to the user,
        // as "caption|prompt|5|1-99" for 5 in the range 1 to 99.
        Questions.push_back(caption + "|" + prompt + "|" + std::to_string(value) + "|" + std::to_string(minimum) +
                            "-" + std::to_string(maximum));
        // A negative answer stands for a cancelled dialog: value stays as it was. This is the
        // default.
        if (NumberAnswer < 0)
            return false;
        value = NumberAnswer;
        return true;
    }

    std::vector<kym::TSched*> Entries;
    int Current = 0;
    int Undos = 0;
    bool Modified = false;
    std::vector<int> Refreshed;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::deque<int32_t> Answers;
    int32_t NumberAnswer = -1;
};

} // namespace kymtest
