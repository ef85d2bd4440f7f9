// A hidden window control that learns the length of a movie file. The page model uses it for
// a page's play length, the scheduler editor for the length of a movie entry.
#pragma once

#include <cstdint>

#include <QWidget>

#include "platform/rtl/types.h"

namespace kym {

// The file is measured by reading its container (platform/media), at once and without
// playing it; the player never shows a movie.
class TMoviePlayer : public QWidget {
public:
    // Numbered from 0 in the order of creation, for the log. The owner (may be nullptr)
    // frees the player unless the caller does.
    explicit TMoviePlayer(QWidget* owner);
    ~TMoviePlayer() override;

    // Puts the player on the form (it stays hidden) and takes the stored file name.
    void Open(QWidget* form, const AnsiString& fileName);
    // The media length in seconds; 0 when it is unknown or nothing was opened.
    double GetDuration();

    int32_t Number() const { return FNumber; }
    // (0, 0, screen width, screen height).
    TRect ScreenRect() const { return FScreenRect; }
    // The file as opened: the full native path of the stored name.
    const AnsiString& FileName() const { return FFileName; }

private:
    void Log(const AnsiString& message);

    TRect FScreenRect;
    int32_t FNumber = 0;
    AnsiString FFileName;
};

} // namespace kym
