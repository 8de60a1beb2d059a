// corvel-bench-steps <result file>: where start-up's time goes under Wine. Run it with a payload
// attached to itself (corvel-bench-product startup BYTES DIR corvel-bench-steps.exe): it loads
// that payload as the uninstaller does and times each step, with Wine's own movable memory
// behind the strings, then the split that the run sequence makes, and the three in a row as
// start-up and the run sequence make them. The floors beside them: fresh memory filled with a
// copy, the file read alone in the loader's pieces, the layer pass alone into fresh memory.
// Each line: "step ms", the median of seven rounds.
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/byte_string.h"
#include "core/process_state.h"
#include "info/payload.h"
#include "info/registry_tree.h"
#include "info/sections.h"

namespace {

// An odd count, so that after sorting one time stands exactly in the middle, at index kRounds / 2
// = 3.
constexpr int kRounds = 7;

// Gives milliseconds from the performance counter. The frequency is asked once, in the first call
// and before that call reads the counter, so the query does not fall inside a measured interval.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// One row of the result. prepare and run take no arguments and return nothing: they work on main's
// locals, captured by reference, so what one leaves there is what the next one finds.
struct Step {
    const char* name;
    std::function<void()> prepare;  // untimed
    std::function<void()> run;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    lstrcpynA(AppCaption, "Corvel Bench Steps", sizeof AppCaption);
    FILE* out = fopen(argv[1], "w");
    if (!out) return 2;

    // main does not fill ownPath itself but hands it to LoadPayload; the ReadFile step opens the
    // file by it and so has to come after a step that loads.
    ByteString ownPath, info;
    std::string payload;  // the raw payload, read once with the C library
    uint32_t payloadOffset = 0;
    {
        // Zeroed and one byte longer than the size passed on, so the path ends in a null even if
        // it is cut off.
        char path[MAX_PATH + 1] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        FILE* self = fopen(path, "rb");
        if (!self) return 3;
        std::string bytes;
        char chunk[65536];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, self)) > 0;) bytes.append(chunk, n);
        fclose(self);
        // The offset takes four bytes; with fewer, the indexes below would wrap round.
        if (bytes.size() < 4) return 3;
        // The file's last four bytes hold the payload's offset, lowest byte first: 00 10 02 00
        // gives 0x00021000 = 135168. The top byte is widened to unsigned before its shift, as 0x80
        // or more shifted by 24 would reach the sign bit of an int.
        uint32_t offset = uint8_t(bytes[bytes.size() - 4]) | uint8_t(bytes[bytes.size() - 3]) << 8 |
                          uint8_t(bytes[bytes.size() - 2]) << 16 | uint32_t(uint8_t(bytes[bytes.size() - 1])) << 24;
        // Leaves out the program in front and the four offset bytes behind: a file of 200000 bytes
        // with offset 135168 gives 64828 bytes.
        payload = bytes.substr(offset, bytes.size() - 4 - offset);
        payloadOffset = offset;
    }
    const uint32_t length = static_cast<uint32_t>(payload.size());
    char* fixed = nullptr;
    uint32_t registryOffset = 0;
    SectionLayout layout;
    ScriptSections* sections = nullptr;

    // The order matters: some steps use what earlier ones left. The registry tree step, for one,
    // does not load anything but looks in the script that the HasSectionLayout step left in info.
    std::vector<Step> steps = {
        {"LoadPayload, whole", [&] { info.Assign(""); }, [&] { LoadPayload(true, ownPath, info); }},
        {"GlobalAlloc fixed block of the payload's size", [] {},
         [&] { fixed = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length)); }},
        {"GlobalFree of that block", [] {}, [&] { GlobalFree(fixed); }},
        {"Append of the payload into an empty string", [&] { info.Assign(""); },
         [&] { info.Append(payload.data(), length); }},
        {"ReadFile of the payload in 64 KiB pieces into one buffer", [] {}, [&] {
             HANDLE file = CreateFileA(ownPath.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             SetFilePointer(file, static_cast<LONG>(payloadOffset), nullptr, FILE_BEGIN);
             static char piece[65536];
             DWORD got = 0;
             // The last piece is only what remains: 150000 bytes are read as 65536, 65536 and
             // 18928.
             for (uint32_t done = 0; done < length; done += sizeof piece)
                 ReadFile(file, piece, length - done < sizeof piece ? length - done : sizeof piece, &got, nullptr);
             CloseHandle(file);
         }},
        {"LayerRemover from memory into a fresh string, 64 KiB pieces", [&] { info.Assign(""); }, [&] {
             const uint8_t* stored = reinterpret_cast<const uint8_t*>(payload.data());
             uint32_t script = length - LayerRemover::kTrailerBytes;
             info.SetLengthToOverwrite(script);
             LayerRemover layers;
             // The trailer lies behind the script, yet Begin is given it before the first Take;
             // the pieces then follow in order, each written at the same position in info.
             layers.Begin(stored + script, length);
             for (uint32_t done = 0; done < script; done += 65536)
                 layers.Take(stored + done, info.MutableBytes() + done, script - done < 65536 ? script - done : 65536);
         }},
        {"UnscrambleLayer, outer", [&] {
             // UnscrambleLayer changes the string in place, so each round needs the stored bytes
             // again.
             info.Assign("");
             info.Append(payload.data(), length);
         }, [&] { UnscrambleLayer(info); }},
        {"UnscrambleLayer, inner", [&] {
             info.Assign("");
             info.Append(payload.data(), length);
             // Takes the outer layer off untimed, which leaves the inner one for the timed call.
             UnscrambleLayer(info);
         }, [&] { UnscrambleLayer(info); }},
        {"UnscramblePayload, both layers in one pass", [&] {
             info.Assign("");
             info.Append(payload.data(), length);
         }, [&] { UnscramblePayload(info); }},
        {"Erase of the last 10 bytes (the layer trailer)", [&] {
             info.Assign("");
             info.Append(payload.data(), length);
         }, [&] { info.Erase(info.Length() - 10, 10); }},
        {"HasSectionLayout", [&] { LoadPayload(true, ownPath, info); },
         [&] { HasSectionLayout(info, layout); }},
        {"IsWellFormedRegistryTree", [&] { HasSectionLayout(info, &registryOffset); },
         [&] { IsWellFormedRegistryTree(info.Bytes() + registryOffset, info.Length() - registryOffset); }},
        {"SplitSections (run sequence)", [&] {
             // Loading, finding the layout and deleting the previous round's sections all stay
             // outside the clock; only the split is timed.
             LoadPayload(true, ownPath, info);
             HasSectionLayout(info, layout);
             delete sections;
             sections = new ScriptSections;
         }, [&] { SplitSections(info, layout, *sections); }},
        {"SplitSections, searching the headers again", [&] {
             // No layout is prepared here, since this overload is not given one.
             LoadPayload(true, ownPath, info);
             delete sections;
             sections = new ScriptSections;
         }, [&] { SplitSections(info, *sections); }},
        {"LoadPayload + HasSectionLayout + SplitSections in a row", [&] {
             info.Assign("");
             delete sections;
             sections = new ScriptSections;
         }, [&] {
             // Each call needs the one before: the layout is found in the loaded script, and the
             // split uses both.
             LoadPayload(true, ownPath, info);
             HasSectionLayout(info, layout);
             SplitSections(info, layout, *sections);
         }},
        {"release of the script string", [&] { LoadPayload(true, ownPath, info); }, [&] { info.Assign(""); }},
    };
    for (const Step& step : steps) {
        std::vector<double> times;
        for (int round = 0; round < kRounds; ++round) {
            step.prepare();
            double begin = Now();
            step.run();
            // The clock is read before push_back runs, so growth of the vector is not counted.
            times.push_back(Now() - begin);
        }
        std::sort(times.begin(), times.end());
        // The median keeps one slow round out: 5, 4, 9, 4, 6, 5, 30 sorts to 4, 4, 5, 5, 6, 9, 30
        // and gives 5.
        fprintf(out, "%s\t%.2f\n", step.name, times[kRounds / 2]);
    }
    // The prepare functions delete only the object of the round before, so the last one is still
    // held here.
    delete sections;
    fclose(out);
    return 0;
}
