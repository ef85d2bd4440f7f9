// The program as its start-up leaves it, in-process: every join filled by InstallProgram() and
// the main unit's folders made in a private data root, so that a test drives the real windows
// and dialogs the operator meets, with nothing of its own in between.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <string>

#include "app/uProgram.h"
#include "display/uMain.h"
#include "platform/ui/qtstrings.h"
#include "tests/display/program_helpers.h"

namespace kym::started_program {

class StartedProgram : public program_test::ProgramEnvironment {
protected:
    void SetUp() override
    {
        ProgramEnvironment::SetUp();
        InstallProgram();
        InitMainUnit();
    }
};

// Answers the next message box with its first button and keeps the box's text.
inline void TakeMessage(std::string& text)
{
    program_test::WhenModal([&text](QWidget* dialog) {
        auto* box = dynamic_cast<QMessageBox*>(dialog);
        if (box == nullptr)
            return false;
        text = QStringToAnsi(box->text());
        box->buttons().front()->click();
        return true;
    });
}

} // namespace kym::started_program
