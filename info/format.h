/* The facts of the uninstallation information's format, in one place for the reader (the
 * uninstaller), the writer (the installer's library and corvel-pack) and `corvel-pack inspect`.
 * Plain C so that the installer's C library can include it as well.
 *
 *   executable as built | outer layer (the payload) | payload offset P (4 bytes, little-endian)
 *
 *   layer of n >= 10 bytes: body (n - 10) | step A | base B | check bytes C0..C7
 *     body byte j = content byte j + B + (j + 1) * A (mod 256)
 *     Ck = sum (mod 256) of the stored bytes i < n - 8 with i mod 8 = k
 *   the outer layer's content is the inner layer; the inner layer's content is the script
 *
 *   script: ProductName NUL PreUninstallCode NUL PreUninstallProgram CR LF
 *           "Shared:" CR LF       shared-file paths, CR LF lines
 *           "Backups:" CR LF      backup records: BackupPath TAB TargetPath TAB FileVersionMS TAB
 *                                 FileVersionLS TAB WriteTimeHigh TAB WriteTimeLow, decimal
 *           "Files:" CR LF        file paths
 *           "Directories:" CR LF  directory paths, removed in list order
 *           "Registry:" CR LF     the binary registry tree, to the end of the script
 *
 *   registry tree: four root trees back to back, HKCR, HKCU, HKLM, HKU; each
 *     tree   = values subkeys
 *     values = count (4 bytes, big-endian), then per value: name NUL, flag (4 bytes, big-endian)
 *     subkeys = count (4 bytes, big-endian), then per key: flag (4 bytes, big-endian), name NUL, tree
 *   a value is deleted when its flag is exactly 1; a key when its flag is non-zero and it has no
 *   subkeys left
 */
#ifndef CORVEL_INFO_FORMAT_H
#define CORVEL_INFO_FORMAT_H

/* The payload offset at the very end of the file. */
#define CORVEL_OFFSET_BYTES 4u
/* A layer's trailer: step, base and the eight check bytes. */
#define CORVEL_LAYER_LANES 8u
#define CORVEL_LAYER_TRAILER_BYTES 10u

/* Section headers in their order, each followed by CR LF in the script. */
#define CORVEL_SECTION_SHARED "Shared:"
#define CORVEL_SECTION_BACKUPS "Backups:"
#define CORVEL_SECTION_FILES "Files:"
#define CORVEL_SECTION_DIRECTORIES "Directories:"
#define CORVEL_SECTION_REGISTRY "Registry:"
#define CORVEL_SECTION_COUNT 5u
#define CORVEL_LINE_END "\r\n"

/* The longest script the uninstaller reads; it refuses a longer one at start-up. */
#define CORVEL_MAX_SCRIPT_BYTES 0x7FFFFFFFu

/* The backup, file and directory stages pass over list lines shorter than this; the shared-file
 * stage too. */
#define CORVEL_SHORTEST_LINE 3u
/* Fields of one backup record, TAB-separated. */
#define CORVEL_BACKUP_FIELDS 6u

/* Predefined roots, in the tree's order, by their full names. */
#define CORVEL_ROOT_COUNT 4u
#define CORVEL_ROOT_CLASSES_ROOT "HKEY_CLASSES_ROOT"
#define CORVEL_ROOT_CURRENT_USER "HKEY_CURRENT_USER"
#define CORVEL_ROOT_LOCAL_MACHINE "HKEY_LOCAL_MACHINE"
#define CORVEL_ROOT_USERS "HKEY_USERS"
/* The smallest entries of the registry tree: a value is a lone NUL and its flag; a key its flag,
 * a one-byte name with its NUL and an empty tree. A count of more entries than the bytes after it
 * can hold is damage. */
#define CORVEL_SMALLEST_VALUE_ENTRY 5u
#define CORVEL_SMALLEST_KEY_ENTRY 14u
/* The registry nests keys at most this deep; a deeper tree cannot come from a real installation. */
#define CORVEL_MAX_KEY_DEPTH 512u

/* Pre-uninstall codes that name no program. */
#define CORVEL_CODE_NO_PROGRAM_1 "100"
#define CORVEL_CODE_NO_PROGRAM_2 "101"

/* The start-up box for information that fails a check. */
#define CORVEL_MESSAGE_CORRUPT "Uninstallation information corrupt. Aborting."
/* The start-up box for a payload offset past the payload's end, as for memory it cannot have. */
#define CORVEL_MESSAGE_OUT_OF_MEMORY "Out of memory. Aborting."

#ifdef __cplusplus
/* The same facts as C++ constants for the C++ code. */
namespace corvel_format {
constexpr unsigned kOffsetBytes = CORVEL_OFFSET_BYTES;
constexpr unsigned kLayerLanes = CORVEL_LAYER_LANES;
constexpr unsigned kLayerTrailerBytes = CORVEL_LAYER_TRAILER_BYTES;
constexpr unsigned kShortestLine = CORVEL_SHORTEST_LINE;
constexpr unsigned kMaxKeyDepth = CORVEL_MAX_KEY_DEPTH;
constexpr unsigned kRootCount = CORVEL_ROOT_COUNT;
constexpr const char* kSectionNames[CORVEL_SECTION_COUNT] = {
    CORVEL_SECTION_SHARED, CORVEL_SECTION_BACKUPS, CORVEL_SECTION_FILES, CORVEL_SECTION_DIRECTORIES,
    CORVEL_SECTION_REGISTRY,
};
/* Each header with its CR LF, as the script holds it. */
constexpr const char* kSectionHeaders[CORVEL_SECTION_COUNT] = {
    CORVEL_SECTION_SHARED CORVEL_LINE_END, CORVEL_SECTION_BACKUPS CORVEL_LINE_END, CORVEL_SECTION_FILES CORVEL_LINE_END,
    CORVEL_SECTION_DIRECTORIES CORVEL_LINE_END, CORVEL_SECTION_REGISTRY CORVEL_LINE_END,
};
constexpr const char* kRootNames[CORVEL_ROOT_COUNT] = {
    CORVEL_ROOT_CLASSES_ROOT, CORVEL_ROOT_CURRENT_USER, CORVEL_ROOT_LOCAL_MACHINE, CORVEL_ROOT_USERS,
};
constexpr const char kMessageCorrupt[] = CORVEL_MESSAGE_CORRUPT;
}  // namespace corvel_format
#endif

#endif
