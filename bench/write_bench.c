/* Benchmark (never a test): how long writing a product's uninstaller takes inside Wine, beside
 * the floor of the same bytes written by the system's own calls.
 *
 *   corvel-bench-write.exe STUB MANIFEST FILE_LIST CORVEL_PACK OUTPUT_DIR RUNS
 *   corvel-bench-write.exe --floor STUB PAYLOAD OUT     (the floor process, started by the above)
 *
 * Each run, in turn, every one into a file that is not there yet, as at a product's first install
 * (deleted before its clock starts), but for "replacing":
 *   floor      CopyFileA(stub, out) and one WriteFile of the payload and its offset at its end
 *   flushed    the same with FlushFileBuffers before the close: what the writer's durability
 *              costs on its own when it replaces an uninstaller
 *   floor process  the same as a process of its own, started with CreateProcessA, to its exit,
 *              timed as corvel-pack.exe is: it starts, reads the payload with one ReadFile,
 *              then CopyFileA and one WriteFile
 *   pack       corvel-pack.exe write --manifest, started with CreateProcessA, to its exit
 *   replacing  the same over the uninstaller that it wrote before, as a second install does: the
 *              new one is flushed to the disk before it takes the old one's place
 *   start      corvel-pack.exe --version: what starting the process alone costs (not --help: the C
 *              runtime writes to the NUL device unbuffered, one WriteFile a byte of the help)
 *   interface  the C interface in this process: one corvel_add_file per line of FILE_LIST (and a
 *              directory per distinct parent), then corvel_write_uninstaller; the list of calls
 *              is made from FILE_LIST once, before the runs
 * Prints the median and best of each in milliseconds, and the ratios to the floor. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/writer/corvel_writer.h"

static double now_ms(void) {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

static int compare(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static unsigned char *read_all(const char *path, DWORD *size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    unsigned char *bytes;
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE) return NULL;
    *size = GetFileSize(file, NULL);
    bytes = (unsigned char *)malloc(*size + 1);
    if (bytes && !ReadFile(file, bytes, *size, &got, NULL)) got = 0;
    CloseHandle(file);
    if (!bytes || got != *size) {
        free(bytes);
        return NULL;
    }
    bytes[*size] = 0;
    return bytes;
}

/* flush: FlushFileBuffers before the close, as the writer does so that a file it renames in
 * place of another is on the disk; the floor itself does not. */
static double run_floor(const char *stub, const char *out, const unsigned char *tail, DWORD tail_size, int flush) {
    double start;
    HANDLE file;
    DWORD wrote = 0;
    DeleteFileA(out);
    start = now_ms();
    if (!CopyFileA(stub, out, FALSE)) return -1;
    file = CreateFileA(out, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return -1;
    SetFilePointer(file, 0, NULL, FILE_END);
    WriteFile(file, tail, tail_size, &wrote, NULL);
    if (flush) FlushFileBuffers(file);
    CloseHandle(file);
    return wrote == tail_size ? now_ms() - start : -1;
}

/* The floor as a process of its own: what any separate writer pays at least. */
static int floor_process(const char *stub, const char *payload, const char *out) {
    DWORD size;
    unsigned char *bytes = read_all(payload, &size);
    return bytes && run_floor(stub, out, bytes, size, 0) >= 0 ? 0 : 1;
}

static double run_process(const char *program, const char *command_line) {
    char command[4096];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    DWORD code = 1;
    double start;
    snprintf(command, sizeof command, "%s", command_line);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    start = now_ms();
    if (!CreateProcessA(program, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0 ? now_ms() - start : -1;
}

/* fresh: into a file that is not there yet. */
static double run_pack(const char *pack, const char *stub, const char *manifest, const char *out, int fresh) {
    char command[4096];
    if (fresh) DeleteFileA(out);
    snprintf(command, sizeof command, "\"%s\" write --uninstaller \"%s\" --manifest \"%s\" --output \"%s\"", pack, stub,
             manifest, out);
    return run_process(pack, command);
}

static double run_start(const char *pack) {
    char command[1024];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    double start;
    HANDLE null = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    (void)inherit;
    snprintf(command, sizeof command, "\"%s\" --version", pack);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SetHandleInformation(null, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.hStdOutput = startup.hStdError = null;
    start = now_ms();
    if (!CreateProcessA(pack, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(null);
    return now_ms() - start;
}

static double entries_ms_of_run, write_ms_of_run;

/* The installer's own list: each line of FILE_LIST and, after it, its parent directory when
 * that changes. Made once, before any run, so that the runs time the C interface alone. */
typedef struct entry_list {
    char **paths;
    unsigned char *is_directory;
    size_t count;
} entry_list;

static int make_entries(char *list, DWORD list_size, entry_list *entries) {
    char *line = list, *end = list + list_size, *last_parent = NULL;
    size_t capacity = 0;
    memset(entries, 0, sizeof *entries);
    while (line < end) {
        char *stop = (char *)memchr(line, '\n', (size_t)(end - line)), *next, *slash;
        next = stop ? stop + 1 : end;
        if (!stop) stop = end;
        if (stop > line && stop[-1] == '\r') --stop;
        *stop = 0;
        if (entries->count + 2 > capacity) {
            capacity = capacity ? capacity * 2 : 4096;
            entries->paths = (char **)realloc(entries->paths, capacity * sizeof *entries->paths);
            entries->is_directory = (unsigned char *)realloc(entries->is_directory, capacity);
            if (!entries->paths || !entries->is_directory) return 0;
        }
        if (*line) {
            entries->paths[entries->count] = line;
            entries->is_directory[entries->count++] = 0;
            if ((slash = strrchr(line, '\\')) != NULL) {
                size_t n = (size_t)(slash - line);
                if (!last_parent || strlen(last_parent) != n || memcmp(last_parent, line, n) != 0) {
                    if (!(last_parent = (char *)malloc(n + 1))) return 0;
                    memcpy(last_parent, line, n);
                    last_parent[n] = 0;
                    entries->paths[entries->count] = last_parent;
                    entries->is_directory[entries->count++] = 1;
                }
            }
        }
        line = next;
    }
    return 1;
}

static double run_interface(const char *stub, const entry_list *entries, const char *out) {
    corvel_info *info;
    size_t i;
    double start, written;
    corvel_result result;
    DeleteFileA(out);
    start = now_ms();
    result = corvel_info_create(&info, "Corvel Bench");
    for (i = 0; result == CORVEL_OK && i < entries->count; ++i)
        result = entries->is_directory[i] ? corvel_add_directory(info, entries->paths[i])
                                          : corvel_add_file(info, entries->paths[i]);
    entries_ms_of_run = now_ms() - start;
    if (result == CORVEL_OK) result = corvel_write_uninstaller(info, stub, out, NULL);
    written = now_ms();
    write_ms_of_run = written - start - entries_ms_of_run;
    corvel_info_free(info);
    return result == CORVEL_OK ? written - start : -1;
}

/* One line of the table: median, best, and the median over each floor's median (sorted arrays). */
static void print_row(const char *name, const double *ms, int runs, const double *floor_ms, const double *process_ms) {
    printf("| %s | %.1f | %.1f | %.2f | %.2f |\n", name, ms[runs / 2], ms[0], ms[runs / 2] / floor_ms[runs / 2],
           ms[runs / 2] / process_ms[runs / 2]);
}

int main(int argc, char **argv) {
    const char *stub, *manifest, *list_path, *pack, *dir;
    int runs, i;
    char pack_out[MAX_PATH], floor_out[MAX_PATH], interface_out[MAX_PATH], payload_path[MAX_PATH], self[MAX_PATH];
    char floor_command[4096];
    unsigned char *written, *list;
    DWORD written_size, stub_size, list_size, wrote = 0;
    double *floor_ms, *flushed_ms, *pack_ms, *replace_ms, *interface_ms, *start_ms, *entries_ms, *write_ms, *process_ms;
    entry_list entries;
    HANDLE stub_file, payload_file;
    if (argc == 5 && strcmp(argv[1], "--floor") == 0) return floor_process(argv[2], argv[3], argv[4]);
    if (argc != 7) {
        fprintf(stderr, "usage: corvel-bench-write STUB MANIFEST FILE_LIST CORVEL_PACK OUTPUT_DIR RUNS\n");
        return 2;
    }
    stub = argv[1];
    manifest = argv[2];
    list_path = argv[3];
    pack = argv[4];
    dir = argv[5];
    runs = atoi(argv[6]);
    snprintf(pack_out, sizeof pack_out, "%s\\pack.exe", dir);
    snprintf(floor_out, sizeof floor_out, "%s\\floor.exe", dir);
    snprintf(interface_out, sizeof interface_out, "%s\\interface.exe", dir);
    snprintf(payload_path, sizeof payload_path, "%s\\payload.bin", dir);
    GetModuleFileNameA(NULL, self, sizeof self);

    /* A first write gives the payload whose bytes the floor writes. */
    if (run_pack(pack, stub, manifest, pack_out, 1) < 0 || !(written = read_all(pack_out, &written_size)) ||
        !(list = read_all(list_path, &list_size)) || !make_entries((char *)list, list_size, &entries)) {
        fprintf(stderr, "corvel-bench-write: the first write failed\n");
        return 1;
    }
    stub_file = CreateFileA(stub, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    stub_size = GetFileSize(stub_file, NULL);
    CloseHandle(stub_file);
    payload_file = CreateFileA(payload_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (payload_file == INVALID_HANDLE_VALUE ||
        !WriteFile(payload_file, written + stub_size, written_size - stub_size, &wrote, NULL) ||
        wrote != written_size - stub_size) {
        fprintf(stderr, "corvel-bench-write: cannot write %s\n", payload_path);
        return 1;
    }
    CloseHandle(payload_file);
    snprintf(floor_command, sizeof floor_command, "\"%s\" --floor \"%s\" \"%s\" \"%s\"", self, stub, payload_path,
             floor_out);

    floor_ms = (double *)calloc((size_t)runs, sizeof(double));
    flushed_ms = (double *)calloc((size_t)runs, sizeof(double));
    pack_ms = (double *)calloc((size_t)runs, sizeof(double));
    replace_ms = (double *)calloc((size_t)runs, sizeof(double));
    interface_ms = (double *)calloc((size_t)runs, sizeof(double));
    start_ms = (double *)calloc((size_t)runs, sizeof(double));
    entries_ms = (double *)calloc((size_t)runs, sizeof(double));
    write_ms = (double *)calloc((size_t)runs, sizeof(double));
    process_ms = (double *)calloc((size_t)runs, sizeof(double));
    for (i = 0; i < runs; ++i) {
        /* Each in turn, in a rotating order, so that a busy moment of the machine is shared out. */
        int k;
        for (k = 0; k < 7; ++k) {
            switch ((i + k) % 7) {
            case 6: replace_ms[i] = run_pack(pack, stub, manifest, pack_out, 0); break;
            case 5:
                flushed_ms[i] = run_floor(stub, floor_out, written + stub_size, written_size - stub_size, 1);
                break;
            case 4:
                DeleteFileA(floor_out);
                process_ms[i] = run_process(self, floor_command);
                break;
            case 3: start_ms[i] = run_start(pack); break;
            case 0: floor_ms[i] = run_floor(stub, floor_out, written + stub_size, written_size - stub_size, 0); break;
            case 1: pack_ms[i] = run_pack(pack, stub, manifest, pack_out, 1); break;
            case 2:
                interface_ms[i] = run_interface(stub, &entries, interface_out);
                entries_ms[i] = entries_ms_of_run;
                write_ms[i] = write_ms_of_run;
                break;
            }
        }
        if (floor_ms[i] < 0 || flushed_ms[i] < 0 || pack_ms[i] < 0 || replace_ms[i] < 0 || interface_ms[i] < 0 ||
            start_ms[i] < 0 || process_ms[i] < 0) {
            fprintf(stderr, "corvel-bench-write: run %d failed\n", i + 1);
            return 1;
        }
    }
    qsort(floor_ms, (size_t)runs, sizeof(double), compare);
    qsort(flushed_ms, (size_t)runs, sizeof(double), compare);
    qsort(pack_ms, (size_t)runs, sizeof(double), compare);
    qsort(replace_ms, (size_t)runs, sizeof(double), compare);
    qsort(interface_ms, (size_t)runs, sizeof(double), compare);
    qsort(start_ms, (size_t)runs, sizeof(double), compare);
    qsort(entries_ms, (size_t)runs, sizeof(double), compare);
    qsort(write_ms, (size_t)runs, sizeof(double), compare);
    qsort(process_ms, (size_t)runs, sizeof(double), compare);
    printf("| writer (%lu-byte uninstaller, %lu-byte payload; %d runs) | median ms | best ms | median / floor | median / floor process |\n",
           (unsigned long)written_size, (unsigned long)(written_size - stub_size), runs);
    printf("|---|---|---|---|---|\n");
    print_row("floor in this process: CopyFileA + one WriteFile", floor_ms, runs, floor_ms, process_ms);
    print_row("floor with FlushFileBuffers before the close", flushed_ms, runs, floor_ms, process_ms);
    print_row("floor process: starts, one ReadFile of the payload, CopyFileA + one WriteFile", process_ms, runs, floor_ms,
              process_ms);
    print_row("corvel-pack.exe write --manifest (a process, JSON manifest)", pack_ms, runs, floor_ms, process_ms);
    print_row("the same replacing the uninstaller it wrote before (flushed first)", replace_ms, runs, floor_ms, process_ms);
    print_row("of it: starting corvel-pack.exe alone (--version)", start_ms, runs, floor_ms, process_ms);
    print_row("C interface in the installer's process", interface_ms, runs, floor_ms, process_ms);
    print_row("of it: the entries (corvel_add_file, corvel_add_directory)", entries_ms, runs, floor_ms, process_ms);
    print_row("of it: corvel_write_uninstaller (compose, layers, checksum, write, rename)", write_ms, runs,
              floor_ms, process_ms);
    return 0;
}
