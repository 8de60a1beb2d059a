// ui_probe: drives the uninstaller's own window code (ProgressWindow and the dialogs) as the run
// sequence does, without any stage, for a test in another process to watch. Its exit code is the
// dialog's result or the quit request's code.
//
//   ui_probe progress [--stepped EVENTS] [--finish] [--report FILE] [failures]
//       The progress window: opens it for "Probe Product", shows the five check marks, then with
//       --finish shows the finish and runs the final message loop until the quit request.
//       --stepped waits for the event EVENTS.go before each mark and sets EVENTS.shown after it,
//       and once more for EVENTS.go after the last mark. A quit request taken by a pump ends the
//       probe after the last mark, with its code.
//   ui_probe details [failures]           the Details dialog alone; exit code = its result
//   ui_probe shared --path PATH           the shared-file question over a progress window; exit
//                                         code = the answer
//   failures: --file PATH, --dir PATH, --key PATH, each appending one entry to its list
//
// The report (key=value lines) tells what only the probe's own process can see: the fonts and
// the colours its windows were drawn in.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/process_state.h"
#include "tests/support/text.h"
#include "ui/dialogs.h"
#include "ui/progress_window.h"

namespace {

const int kCheckMarks[] = {IDC_CHECK_SHARED, IDC_CHECK_BACKUPS, IDC_CHECK_FILES, IDC_CHECK_DIRECTORIES,
                           IDC_CHECK_REGISTRY};

struct Options {
    std::string mode;
    std::string steppedEvents;
    std::string reportPath;
    std::string sharedPath;
    bool finish = false;
};

bool ParseArguments(int argc, char** argv, Options* options) {
    if (argc < 2) return false;
    options->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (flag == "--finish") {
            options->finish = true;
            continue;
        }
        if (!value) return false;
        ++i;
        if (flag == "--stepped") options->steppedEvents = value;
        else if (flag == "--report") options->reportPath = value;
        else if (flag == "--file") (FailedFiles.Append(value), FailedFiles.Append("\r\n"));
        else if (flag == "--dir") (FailedDirectories.Append(value), FailedDirectories.Append("\r\n"));
        else if (flag == "--key") (FailedKeys.Append(value), FailedKeys.Append("\r\n"));
        else if (flag == "--path") options->sharedPath = value;
        else return false;
    }
    return true;
}

class Report {
public:
    void Add(const std::string& key, const std::string& value) { text_ += key + "=" + value + "\n"; }
    void Add(const std::string& key, long value) { Add(key, std::to_string(value)); }
    void Save(const std::string& path) const {
        if (path.empty()) return;
        FILE* file = fopen(path.c_str(), "wb");
        if (!file) return;
        fwrite(text_.data(), 1, text_.size(), file);
        fclose(file);
    }

private:
    std::string text_;
};

// Every field of a font but its weight.
std::string DescribeFontShape(const LOGFONTA& f) {
    char text[200];
    snprintf(text, sizeof(text), "%ld,%ld,%ld,%ld,%d,%d,%d,%d,%d,%d,%d,%d,%s", f.lfHeight, f.lfWidth, f.lfEscapement,
             f.lfOrientation, f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision,
             f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily, f.lfFaceName);
    return text;
}

void ReportFonts(HWND window, Report& report) {
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    HFONT statusFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(window, IDC_STATUS, WM_GETFONT, 0, 0));
    LOGFONTA dialogRecord = {}, statusRecord = {};
    GetObjectA(dialogFont, sizeof(dialogRecord), &dialogRecord);
    GetObjectA(statusFont, sizeof(statusRecord), &statusRecord);
    report.Add("dialog_font", DescribeFontShape(dialogRecord));
    report.Add("dialog_font_weight", dialogRecord.lfWeight);
    report.Add("status_font", DescribeFontShape(statusRecord));
    report.Add("status_font_weight", statusRecord.lfWeight);
    report.Add("status_font_is_StatusFont", statusFont != nullptr && statusFont == StatusFont);
}

// "rrggbb", as the tests compare colours.
std::string ColourText(COLORREF colour) {
    const char rgb[] = {static_cast<char>(GetRValue(colour)), static_cast<char>(GetGValue(colour)),
                        static_cast<char>(GetBValue(colour))};
    return corvel_test::Hex(std::string(rgb, 3));
}

// The colour drawn at a point given in dialog units, read back from the window's own surface.
COLORREF ColourAt(HWND window, int x, int y) {
    RECT point = {x, y, x, y};
    MapDialogRect(window, &point);
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, point.left, point.top);
    ReleaseDC(window, dc);
    return colour;
}

void ReportColours(HWND window, Report& report) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Spots where nothing is drawn over the background: the panel's right edge, the end of a
    // stage label's line, and the dialog's own background left of the buttons.
    report.Add("panel_colour", ColourText(ColourAt(window, 330, 140)));
    report.Add("label_colour", ColourText(ColourAt(window, 293, 50)));
    report.Add("below_separator_colour", ColourText(ColourAt(window, 20, 205)));
    report.Add("button_face_colour", ColourText(GetSysColor(COLOR_BTNFACE)));
}

// Waits for the driver's go-ahead without dispatching posted messages (as a stage at work), but
// answers sent ones so that the driver can read texts meanwhile.
bool WaitForGo(HANDLE go) {
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(1, &go, FALSE, 30000, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) return true;
        if (woke != WAIT_OBJECT_0 + 1) return false;
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

const char kProductName[] = "Probe Product";

int RunProgress(HINSTANCE instance, const Options& options, Report& report) {
    ProgressWindow progress;
    if (!progress.Open(instance, ByteString(kProductName))) return 100;
    HWND window = progress.Handle();
    ReportFonts(window, report);
    HANDLE go = nullptr, shown = nullptr;
    if (!options.steppedEvents.empty()) {
        go = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (options.steppedEvents + ".go").c_str());
        shown = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (options.steppedEvents + ".shown").c_str());
        if (!go || !shown) return 101;
    }
    int quitAtMark = progress.QuitTaken() ? 0 : -1;
    for (int i = 0; i < 5; ++i) {
        if (go && !WaitForGo(go)) return 102;
        progress.ShowStageMark(kCheckMarks[i]);
        if (progress.QuitTaken() && quitAtMark < 0) quitAtMark = i + 1;
        if (shown) SetEvent(shown);
    }
    // Stay until the driver has looked at the last mark.
    if (go && !WaitForGo(go)) return 103;
    report.Add("quit_taken_at_mark", quitAtMark);
    if (!options.finish) return progress.QuitTaken() ? progress.QuitCode() : 0;
    progress.ShowFinish();
    if (!progress.QuitTaken()) {
        ReportColours(window, report);
        report.Save(options.reportPath);
    }
    return progress.RunFinalLoop();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        fprintf(stderr, "usage: ui_probe progress|details|shared [options]\n");
        return 99;
    }
    HINSTANCE instance = GetModuleHandleA(nullptr);
    Report report;
    int result = 98;
    if (options.mode == "progress") {
        result = RunProgress(instance, options, report);
    } else if (options.mode == "details") {
        result = static_cast<int>(ShowDetailsDialog(instance, nullptr));
    } else if (options.mode == "shared") {
        ProgressWindow owner;
        owner.Open(instance, ByteString(kProductName));
        owner.ShowStageMark(IDC_CHECK_SHARED);
        result = static_cast<int>(AskAboutUnusedSharedFile(instance, owner.Handle(), options.sharedPath.c_str()));
    }
    report.Add("result", result);
    report.Save(options.reportPath);
    return result;
}
