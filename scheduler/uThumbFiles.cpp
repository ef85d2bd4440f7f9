/*
 * Turns pictures into the small images that stand for files, wipes and entry kinds, and keeps file
 * thumbnails in sidecar files beside their sources. A picture is first scaled by ThumbnailOf and
 * then stored by WriteThumbnailFile, which stamps the sidecar with the source's modification time;
 * SidecarOutdated later compares those two times, so the stamp is the only link between a source
 * and its sidecar. The icon and glyph functions draw in memory and touch no files. Bitmaps are
 * painted through views that share their pixels, so the views and painters are closed before the
 * bitmap is used elsewhere.
 */
#include "scheduler/uThumbFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QPainter>

#include "effects/uWipe.h"
#include "model/uPagePreview.h"
#include "model/uSched.h"
#include "model/uThumbnail.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/streams.h"

namespace kym {

// The smaller of the two ratios wins, so the longer side decides: 1920 x 1080 gives a factor of
// 0.05 and a picture of 96 x 54. A null or empty picture returns a null image.
QImage ThumbnailOf(const QImage& picture)
{
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    double s = std::min({96.0 / picture.width(), 96.0 / picture.height(), 1.0});
    // Rounding could bring a very thin picture to nothing: 4000 x 10 scales to a height of 0.24,
    // which rounds to 0 and is raised to 1.
    int w = std::max(1, int(picture.width() * s + 0.5)), h = std::max(1, int(picture.height() * s + 0.5));
    return picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

AnsiString SidecarName(const AnsiString& source)
{
    AnsiString found = ThumbnailFileName(source);
    if (!found.empty())
        return found;
    // The dot counts as an extension only after the last slash. "pics/a.jpg" becomes "pics/a.thn",
    // but "my.dir/a" has its only dot in the folder and becomes "my.dir/a.thn".
    size_t slash = source.find_last_of('/');
    size_t dot = source.rfind('.');
    return (dot == AnsiString::npos || (slash != AnsiString::npos && dot < slash) ? source : source.substr(0, dot)) +
           ".thn";
}

// The times are tested for being different, not for being older, so a source replaced by an older
// copy is noticed too. Whole seconds are compared because utime in WriteThumbnailFile stores no
// finer part.
bool SidecarOutdated(const AnsiString& source)
{
    struct stat a{}, b{};
    AnsiString side = SidecarName(source);
    return ::stat(source.c_str(), &a) == 0 && ::stat(side.c_str(), &b) == 0 && a.st_mtime != b.st_mtime;
}

AnsiString WriteThumbnailFile(const AnsiString& source, const QImage& thumbnail)
{
    // These times are taken before anything is written, so a source changed during the writing
    // ends up with a time that differs from its sidecar's.
    struct stat st{};
    if (::stat(source.c_str(), &st) != 0)
        return "Cannot find the file " + source;
    AnsiString target = SidecarName(source);
    // The temporary file lies in the target's folder because rename cannot cross file systems; the
    // process id keeps two processes from writing to the same one.
    AnsiString temp = target + ".tmp" + std::to_string(::getpid());
    try {
        TBitmap bmp(thumbnail.width(), thumbnail.height(), pf32bit);
        {
            QImage view = bmp.Image().PaintView();
            QPainter p(&view);
            p.drawImage(0, 0, thumbnail);
        }
        {
            TFileStream out(temp, fmCreate);
            // The 264 bytes of header and 96 x 96 pixels of one byte each make the 9480 bytes of
            // kThumbnailFileSize.
            char head[264] = {'T', 'H', 'N', 'L'};
            out.WriteBuffer(head, sizeof head);
            WriteThumbnail332(out, bmp, true);
        }
        // The stream must be closed by now, since a later write would change the time again. The
        // time is set before the rename, so the sidecar never appears under its final name with a
        // wrong one.
        struct utimbuf times{st.st_atime, st.st_mtime};
        if (::utime(temp.c_str(), &times) != 0 || std::rename(temp.c_str(), target.c_str()) != 0) {
            // The error number is saved first because std::remove may overwrite it.
            int err = errno;
            std::remove(temp.c_str());
            return "Cannot write the thumbnail " + target + ": " + std::strerror(err);
        }
    } catch (const std::exception& ex) {
        std::remove(temp.c_str());
        return ex.what();
    }
    return {};
}

// Draws nested one-pixel rectangles from the edge to the middle. With fromOutside the colour
// darkens inwards, otherwise it lightens. In a 66 x 42 icon there are 21 rings and v runs from 0
// to 120, so a blue of 255 falls to 135 at the innermost ring.
static void FramedPicture(QImage& img, QColor base, bool fromOutside)
{
    QPainter p(&img);
    int w = img.width(), h = img.height();
    for (int n = 0; n < std::min(w, h) / 2; ++n) {
        int v = (n * 127 / std::max(1, std::min(w, h) / 2));
        QColor c = fromOutside ? QColor(base.red() * (255 - v) / 255, base.green() * (255 - v) / 255,
                                        base.blue() * (255 - v) / 255)
                               : base.lighter(100 + v);
        p.setPen(c);
        p.drawRect(n, n, w - 2 * n - 1, h - 2 * n - 1);
    }
}

QImage DrawWipeIcon(TWipe& wipe)
{
    QImage icon(kWipeIconWidth, kWipeIconHeight, QImage::Format_RGB32);
    try {
        TBitmap from(kWipeIconWidth, kWipeIconHeight, pf32bit), to(kWipeIconWidth, kWipeIconHeight, pf32bit),
            target(kWipeIconWidth, kWipeIconHeight, pf32bit);
        {
            QImage a = from.Image().PaintView();
            a.fill(QColor(0, 0, 160));
            FramedPicture(a, QColor(0, 0, 255), true);
            QImage b = to.Image().PaintView();
            b.fill(QColor(255, 255, 0));
            FramedPicture(b, QColor(255, 255, 0), true);
        }
        // A fresh wipe of the same class does the drawing, so the caller's wipe keeps its own
        // state. It is declared after the three bitmaps and is therefore destroyed before them.
        std::unique_ptr<TWipe> run = NewWipe(wipe.ClassRef(), wipe.DisplayName, wipe.Key);
        if (auto* qv = dynamic_cast<TQvWipe*>(run.get()))
            qv->Preview = true;
        TRect r{0, 0, kWipeIconWidth, kWipeIconHeight};
        run->Start(&from, &to, r, &target.Canvas(), 4);
        int32_t whole = run->Duration;
        if (auto* qv = dynamic_cast<TQvWipe*>(run.get()); qv && whole <= 0)
            whole = qv->BaseDuration * 4;
        // Moving the start back by half the duration makes the single Step below draw the middle
        // of the wipe without waiting: a duration of 1000 is started 500 earlier.
        run->StartTime -= uint32_t(std::max(0, whole / 2));
        bool done = false;
        run->Step(done);
        run->Abort();
        icon = ImageOfBitmap(target);
    } catch (...) {
        // A wipe that throws still yields an icon, in plain light grey.
        icon.fill(Qt::lightGray);
    }
    return icon;
}

// Each side is held between 16 and 512 pixels. A kind that is neither a comment, nor in the table,
// nor smFile gets an empty light grey picture.
QImage KindGlyph(int32_t kind, const AnsiString& text, QSize size)
{
    size = size.expandedTo(QSize(16, 16)).boundedTo(QSize(512, 512));
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    if (kind == smComment) {
        // A yellow note with a folded corner, ruled lines and the text in red.
        img.fill(Qt::white);
        QPolygon note;
        note << QPoint(0, 0) << QPoint(size.width() - 7, 0) << QPoint(size.width() - 1, 6)
             << QPoint(size.width() - 1, size.height() - 1) << QPoint(0, size.height() - 1);
        p.setBrush(QColor(255, 255, 160));
        p.setPen(Qt::black);
        p.drawPolygon(note);
        QFontMetrics fm(p.font());
        p.setPen(Qt::lightGray);
        for (int y = fm.ascent() + 1; y < size.height() - 1; y += fm.height())
            p.drawLine(1, y, size.width() - 2, y);
        p.setPen(QColor(255, 128, 128));
        p.drawLine(4, 1, 4, size.height() - 2);
        p.setPen(Qt::red);
        QRect tr(6, 1, size.width() - 8, size.height() - 2);
        // The text is cut to the width of all the lines that fit, taken as one long line: a height
        // of 40 with lines of 15 gives two lines, so twice the width. At least one line is
        // assumed.
        QString t = QString::fromStdString(text);
        p.drawText(tr, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, fm.elidedText(t, Qt::ElideRight, tr.width() * std::max(1, tr.height() / fm.height())));
        return img;
    }
    // Command glyphs: a coloured tile with the kind's short name.
    struct { int32_t kind; const char* label; QColor colour; } glyphs[] = {
        {smMovie, "VID", QColor(128, 0, 128)},       {smSound, "SND", QColor(0, 128, 128)},
        {smSubSchedule, "SUB", QColor(0, 96, 0)},   {smRunSchedule, "VGA", QColor(96, 96, 0)},
        {smCrawl, "CRL", QColor(0, 0, 160)},        {smWakeUpPage, "WAKE", QColor(160, 96, 0)},
        {smPowerpoint, "PPS", QColor(200, 64, 0)},  {smTimeLoop, "LOOP", QColor(0, 0, 96)},
        {smManual, "MAN", QColor(96, 96, 96)},      {smSwitcher, "VCR", QColor(64, 64, 64)},
        {smVCR, "VCR", QColor(64, 64, 64)},         {smContactClosure, "CC", QColor(128, 64, 0)},
        {smAnalogClock, "CLK", QColor(0, 64, 128)}, {smPassword, "PWD", QColor(160, 0, 0)},
        {smExecute, "EXE", QColor(32, 32, 32)},     {smWebPage, "WEB", QColor(0, 96, 160)},
        {smTVListings, "TV", QColor(96, 0, 96)},    {smPackage, "PKG", QColor(128, 96, 0)},
        {smRepeat, "REP", QColor(0, 128, 0)},       {smRegion, "RGN", QColor(0, 64, 64)},
        {smTemplatedText, "TXT", QColor(64, 0, 128)},
    };
    // The painter is ended because img is filled directly further down.
    p.end();
    for (auto& g : glyphs)
        if (g.kind == kind)
            return TileGlyph(g.label, g.colour, size);
    if (kind == smFile)
        return TileGlyph("PAGE", QColor(0, 96, 96), size);
    img.fill(QColor(0xF0, 0xF0, 0xF0));
    return img;
}

QImage TileGlyph(const char* label, const QColor& colour, QSize size)
{
    // The limits are applied again because this function can be called without KindGlyph. They
    // also keep the tile at 8 x 8 or more after the margin of 4 on each side.
    size = size.expandedTo(QSize(16, 16)).boundedTo(QSize(512, 512));
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter p(&img);
    QRect tile = QRect(QPoint(0, 0), size).adjusted(4, 4, -4, -4);
    p.fillRect(tile, colour);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(std::max(8, tile.height() / 3));
    p.setFont(f);
    p.drawText(tile, Qt::AlignCenter, label);
    return img;
}

} // namespace kym

namespace kym {

// The copy is needed even after the conversion, because converting an image that is already RGB32
// returns one that shares its pixels. A bitmap without a view gives a null image.
QImage ImageOfBitmap(const TBitmap& bitmap)
{
    QImage view = bitmap.Image().ConstView();
    // The view shares the bitmap's pixels: copy them before the bitmap goes.
    return view.isNull() ? QImage() : view.convertToFormat(QImage::Format_RGB32).copy();
}

const QImage& SoundMarker()
{
    // Drawn once, on the first call; the reference returned stays valid until the program ends.
    // The alpha channel leaves the corners round the disc clear.
    static const QImage marker = [] {
        QImage img(14, 14, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawEllipse(0, 0, 13, 13);
        // An eighth note: head, stem and flag.
        p.setBrush(Qt::black);
        p.drawEllipse(3, 8, 4, 3);
        p.drawLine(7, 9, 7, 2);
        p.drawLine(7, 2, 10, 5);
        return img;
    }();
    return marker;
}

} // namespace kym
