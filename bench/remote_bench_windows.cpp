// The remote windows' drawing: the modem lights redrawn from the main window's timer with
// every lamp and the read-out changing, as process CPU time over real time.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>
#include <vector>

#include <QApplication>

#include <QPainter>
#include <QPixmap>

#include "foundation/ui/fModemLights.h"
#include "platform/ui/qtstrings.h"
#include "remote/uLineEditor.h"

namespace {

// Measures two kinds of drawing without a display: the modem lights, driven through a fixed cycle
// of states, and a full-window paint of the line editor's grid, set against a hand-written
// QPainter grid with the same columns and texts. Each benchmark calls App first, since widgets and
// pixmaps need a QApplication. App creates it once for the process and keeps argc and argv static,
// because Qt refers to them for as long as the application lives. The platform has to be set
// before that object is made; an application that already exists is used as it is.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "remote_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

// CPU time of the whole process, so work done on other threads counts too; time spent sleeping
// does not.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// UpdateLights every 50 ms for 2 s, each update with other lamps and another speed; the
// counter "cores" is the process CPU time over the real time (goal: under 0.01).
void BM_ModemLightsUpdate(benchmark::State& state)
{
    App();
    kym::TfrmModemLights lights;
    lights.show();
    for (auto _ : state) {
        const double cpu0 = ProcessSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            if (i % 2)
                lights.NoteConnected("TCP");
            else
                lights.NoteDisconnected();
            lights.NoteReceive();
            lights.SetLightState(uint32_t(i & 1));
            // This flips every second step while the connection and the light state flip at each
            // one, so i = 0 to 3 gives four different combinations and the pattern repeats from i
            // = 4.
            lights.OffHook = (i & 2) != 0;
            lights.UpdateLights();
            // No event loop runs here, so repaints that are posted as events are carried out by
            // this call, inside the measured span.
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // The 40 sleeps make wall at least 2 s, so 0.02 s of CPU time shows as 0.01 or a little
        // less.
        state.counters["cores"] = (ProcessSeconds() - cpu0) / wall;
    }
}
BENCHMARK(BM_ModemLightsUpdate)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000 rows of the batch editor's columns, repainted at 1920x1080 offscreen.
std::vector<kym::TLineEditorColumn> BatchColumns()
{
    using M = kym::TLineEditorColumnMode;
    // Both grid benchmarks take their layout from here, so a change affects them alike. The widths
    // add up to 760 of the 1920 pixels.
    return {{M::lecmText, kym::lecoOptional, "Phone Number", 150, {}}, {M::lecmMenu, 0, "Command", 150, {}},
            {M::lecmFilename, kym::lecoOptional, "Source", 200, {}}, {M::lecmFilename, kym::lecoOptional, "Destination", 200, {}},
            {M::lecmCheck, kym::lecoOptional, "Recursive", 60, {}}};
}

// Text for column c, which must be 0 to 4. The row number makes the texts differ from row to row,
// as in "Lobby display 7" for row 7, column 0; the check column stays a plain "YES".
kym::AnsiString CellText(int r, int c)
{
    static const char* const texts[] = {"Lobby display", "Send File(s)", ".\\Pages\\Welcome.gbp", ".\\Pages\\Welcome.gbp", "YES"};
    return kym::AnsiString(texts[c]) + (c == 4 ? "" : " " + std::to_string(r));
}

void BM_LineEditorPaint(benchmark::State& state)
{
    App();
    kym::TLineEditorControl grid;
    grid.resize(1920, 1080);
    grid.SetColumns(BatchColumns());
    grid.GetColumnData = [](int r, int c) { return CellText(r, c); };
    // One address serves all the rows, as the callback above works from the row and column numbers
    // alone.
    static int object = 0;
    for (int r = 0; r < 1000; ++r)
        grid.SetRowObject(r, &object);
    QPixmap target(1920, 1080);
    // Draws the widget into the pixmap before returning, so the window need not be shown.
    for (auto _ : state)
        grid.render(&target);
}
BENCHMARK(BM_LineEditorPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same visible cells drawn straight with QPainter, as the reference.
void BM_PlainTextGridPaint(benchmark::State& state)
{
    App();
    const std::vector<kym::TLineEditorColumn> columns = BatchColumns();
    QPixmap target(1920, 1080);
    for (auto _ : state) {
        QPainter p(&target);
        const int line = p.fontMetrics().height();
        p.fillRect(QRect(0, 0, 1920, 1080), Qt::white);
        int left = 0;
        for (const auto& c : columns) {
            p.drawText(QRect(left, 0, c.Width - 5, line), Qt::AlignLeft | Qt::AlignVCenter, kym::AnsiToQString(c.Caption));
            left += c.Width;
        }
        // The caption line takes one line height and only whole rows are drawn: at a height of 18
        // that is (1080 - 18) / 18 = 59 rows.
        const int rows = (1080 - line) / line;
        for (int r = 0; r < rows; ++r) {
            left = 0;
            for (int c = 0; c < int(columns.size()); ++c) {
                const QRect cell(left, line + r * line, columns[size_t(c)].Width - 5, line);
                p.save();
                // The clip is set between save and restore; left in place, that of the last cell
                // would also cut off the separator line drawn after the row.
                p.setClipRect(cell);
                p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, kym::AnsiToQString(CellText(r, c)));
                p.restore();
                left += columns[size_t(c)].Width;
            }
            // The last pixel line of the row: with a height of 18, row 0 covers 18 to 35 and its
            // line is at 35.
            p.drawLine(0, line + (r + 1) * line - 1, 1920, line + (r + 1) * line - 1);
        }
    }
}
BENCHMARK(BM_PlainTextGridPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
