// The writers' common base: a memory writer with scoped chunks, the reader of
// the small text descriptions every writer takes, and a generic description
// of chunked files for test fixtures and seeds.
//
// A description is lines of blank-separated tokens; "quoted text" is one token,
// ';' or '#' outside quotes starts a comment. A writer parses the lines once,
// reports the first bad one by number, and only then writes its file.
//
// The generic chunk description (WriteChunkDescription):
//   chunk ID {          opens a chunk (ID decimal or 0x-hex, below 0x80000000); "}" closes it
//   zchunk ID {         opens a compressed chunk (zkChunkCodec.h): its data, nested
//                       chunks included, is packed when its "}" closes it
//   u8|u16|u32|s32 N... integers          float F...  floats
//   q16 F MIN MAX       a float quantised to 16 bits over [MIN, MAX]
//   stringZ "text"      zero-terminated   line "text"  text and "\r\n"
//   bytes 01 ff ...     raw bytes in hex
#pragma once
#include <string>
#include <vector>

#include "platform/core/zkStream.h"

// A memory writer whose chunks close by scope.
class CChunkWriter : public CMemoryWriter
{
public:
    // Opens a chunk for the scope's life.
    class Scope
    {
    public:
        Scope(CChunkWriter& w, u32 id) : m_w(w) { m_w.open_chunk(id); }
        ~Scope() { m_w.close_chunk(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CChunkWriter& m_w;
    };

    // Writes a whole compressed chunk: id with CHUNK_COMPRESSED, then the
    // packed data; false (nothing written) for an id with that bit or data too large.
    bool w_chunk_compressed(u32 id, const void* data, size_t size);
    // Writes the bytes to a real path (folders created); false with a message.
    bool save(const char* path, std::string& error) const;
};

// One description line: its number (from 1) and its tokens.
struct SDescLine
{
    int number = 0;
    std::vector<std::string> tokens;
};

// Splits a description into its non-empty lines; false with a message for an
// unterminated quote.
bool ParseDescription(const std::string& text, std::vector<SDescLine>& out, std::string& error);

// Reads a whole file; false when it cannot be read.
bool ReadTextFile(const char* path, std::string& out);

// Parses a number token: integers are decimal unless written "0x" ("010" is
// ten), with no sign but ParseS32's "-"; false when the token is not entirely
// a number of that kind or does not fit.
bool ParseU32(const std::string& token, u32& out);
bool ParseS32(const std::string& token, s32& out);
bool ParseFloat(const std::string& token, float& out);

// Writes a compressed chunk into any writer (as CChunkWriter::w_chunk_compressed).
bool WriteCompressedChunk(IWriter& w, u32 id, const void* data, size_t size);

// Writes the generic chunk description into w; false with "line N: ..." in
// error (nothing is written then).
bool WriteChunkDescription(const std::string& text, IWriter& w, std::string& error);
