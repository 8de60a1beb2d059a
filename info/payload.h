// The uninstallation information appended to the executable: two scramble layers around the
// script, and the script's header line.
//
//   executable as built | outer layer (the payload) | payload offset P (4 bytes, little-endian)
//
//   layer of n >= 10 bytes: body (n - 10) | step A | base B | check bytes C0..C7
//   body byte j = content byte j + B + (j + 1) * A (mod 256)
//   Ck = sum (mod 256) of the stored bytes i < n - 8 with i mod 8 = k
//
//   script: ProductName NUL PreUninstallCode NUL PreUninstallProgram CR LF, then the sections
#pragma once

#include "core/byte_string.h"

// Checks, unscrambles and shortens one layer in place to its content. False when the layer is
// shorter than 10 bytes or its check bytes differ from its lane sums (the bytes are changed anyway).
bool UnscrambleLayer(ByteString& layer);
// Both layers of a payload in one pass over its bytes: the result and the bytes left are those of
// UnscrambleLayer applied twice when both layers are intact; false when either is not (the bytes
// are then changed and are to be discarded).
bool UnscramblePayload(ByteString& payload);

// The same pass for a payload whose script arrives piece by piece, as a reader of the file gets
// it: Begin with the payload's last kTrailerBytes bytes (both layers' trailers, as stored) and
// the payload's length (at least kTrailerBytes), then Take the stored script bytes in order
// into their place, then ask Intact. Every piece but the last is a multiple of 8 bytes long.
class LayerRemover {
public:
    static constexpr uint32_t kTrailerBytes = 20;

    void Begin(const uint8_t* trailer, uint32_t payloadLength);
    // The count stored bytes at stored, without their layers, into out (which may be stored).
    void Take(const uint8_t* stored, uint8_t* out, uint32_t count);
    // True when both layers' check bytes match and the whole script was taken.
    bool Intact() const;

private:
    uint32_t n_;
    uint32_t taken_;
    uint8_t step_, base_;
    uint8_t trailer_[kTrailerBytes];
    uint8_t sums_[8];
    uint8_t added_[256];  // what both layers added to a byte, by its position modulo 256
};

struct HeaderLine {
    ByteString line;  // up to the first CR LF, NULs kept
    ByteString productName;
    ByteString preUninstallCode;
    ByteString preUninstallProgram;
    bool namesProgram = false;  // code not empty, not "100" or "101", and a program path given
};

// Reads the header line at the front of uninstallInfo, which stays unchanged.
void ReadHeaderLine(const ByteString& uninstallInfo, HeaderLine& header);

#ifdef _WIN32
// Reads ownPath and the payload of the running executable and removes both layers. On failure
// shows the message (unless silentMode) and gives false: the run then ends with exit code 0.
bool LoadPayload(bool silentMode, ByteString& ownPath, ByteString& uninstallInfo);
// The box of a start-up stop: no owner, caption AppCaption, MB_ICONERROR; nothing when silent.
void ShowStartupError(const char* message, bool silentMode);
// The start-up stop for want of memory.
extern const char kOutOfMemoryMessage[];
#endif
