// Slide shows, played full-screen by LibreOffice Impress ("soffice --show"), the display
// waiting (messages pumped) until the show has ended.
#pragma once

#include <functional>
#include <memory>

#include "platform/rtl/types.h"

class QWidget;

namespace kym {

// The slide-show player: one per program, made on first use. It starts the show program with
// a profile of its own and tells when the show has quit.
class TViewerObject {
public:
    explicit TViewerObject(QWidget* owner);

    QWidget* FOwner;
    AnsiString FProgram; // the show program found on the PATH; empty: none
    AnsiString FProfile; // its private settings folder
    // Empty by design: told when the show program ends; the slide-show entry follows the
    // viewer itself, so nothing else has to be told.
    std::function<void(TViewerObject*)> OnQuit;

    // The argument vector of a show of the (absolute) file.
    std::vector<AnsiString> ShowArguments(const AnsiString& fileName) const;
    // Plays the file and returns when the show has ended; raises Exception without a player.
    void Play(const AnsiString& fileName);

    // The program's player (made on first use); null once freed.
    static TViewerObject* Instance(QWidget* owner);
    static void FreeInstance();

private:
    bool FPlaying = false;
};

// Plays a slide show and returns when it has ended. Raises Exception "slide shows are not
// available" when the show program is not installed.
void PlayPresentation(QWidget* owner, const AnsiString& fileName);

} // namespace kym
