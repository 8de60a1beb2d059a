// corvel-bench-locker <list file> <ready file>: holds every file named in the list (one path a
// line) open without delete sharing, as a running program holds its files, writes the ready
// file once all are open and keeps them open until its standard input ends.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: corvel-bench-locker <list file> <ready file>\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "rb");
    if (!list) return 2;
    std::vector<HANDLE> held;
    char path[MAX_PATH + 2];
    int missing = 0;
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\r\n")] = 0;
        if (!*path) continue;
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            ++missing;
        else
            held.push_back(file);
    }
    fclose(list);

    FILE* ready = fopen(argv[2], "wb");
    if (!ready) return 2;
    fprintf(ready, "%u %d\n", unsigned(held.size()), missing);
    fclose(ready);

    char sink[256];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, sink, sizeof sink, &got, nullptr) && got) {
    }
    for (HANDLE file : held) CloseHandle(file);
    return missing ? 1 : 0;
}
