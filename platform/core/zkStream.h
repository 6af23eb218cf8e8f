// Chunked binary streams: every file format of the engine is read through
// IReader and written through IWriter.
//
// Data is little-endian. A chunk is a u32 id and a u32 size followed by that
// many bytes; chunks follow each other and may nest (a chunk's data is again a
// run of chunks). A reader is a window over bytes in memory (IReader) or over
// an open file (CStreamReader); a sub-reader from open_chunk is a window over
// its parent's bytes and lives no longer than the parent.
//
// Outside data is never trusted: every read checks the bytes that remain in
// its window. A read that does not fit logs a "! " line, yields zeros and
// leaves the reader at its end; a chunk whose size claims more than its window
// holds is treated as absent. The chunk walkers validate a header once and then
// read the data without further checks.
//
// A chunk whose id carries CHUNK_COMPRESSED (see zkChunkCodec.h) is found by
// its id without that bit: open_chunk, r_chunk_safe and r_chunk hand out its
// unpacked bytes; find_chunk, which positions this reader at a chunk's data,
// reports it and returns 0, as does CStreamReader::find_chunk; next_chunk
// walks the stored headers as they are. A damaged compressed chunk reads as
// absent with a "! " line.
#pragma once
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zkChunkCodec.h"
#include "platform/core/zkTypes.h"

class shared_str;

// Reads one file's bytes, or a window of them, from memory.
class ZKCORE_API IReader
{
public:
    // A window over size bytes at data, which the reader does not own.
    IReader(const void* data, size_t size, size_t pos = 0);
    virtual ~IReader();
    IReader(const IReader&) = delete;
    IReader& operator=(const IReader&) = delete;

    // Position, from the start of the window.
    size_t tell() const { return m_pos; }
    // Size of the window.
    size_t length() const { return m_size; }
    // Bytes left from the position to the end of the window.
    size_t elapsed() const { return m_size - m_pos; }
    // True when nothing is left to read.
    bool eof() const { return m_pos >= m_size; }
    // The bytes at the position (valid for elapsed() bytes).
    const void* pointer() const { return m_data + m_pos; }
    // The window's first byte.
    const void* data() const { return m_data; }
    // Moves to pos; a position beyond the end is reported and clamped to the end.
    void seek(size_t pos);
    // Moves forward by count bytes, clamped to the end (reported when clamped).
    void advance(size_t count);

    // Copies count bytes into dest; when fewer remain, dest is zeroed, the
    // failure logged and the reader left at its end.
    void r(void* dest, size_t count);
    u8 r_u8() { return r_pod<u8>(); }
    u16 r_u16() { return r_pod<u16>(); }
    u32 r_u32() { return r_pod<u32>(); }
    u64 r_u64() { return r_pod<u64>(); }
    s8 r_s8() { return r_pod<s8>(); }
    s16 r_s16() { return r_pod<s16>(); }
    s32 r_s32() { return r_pod<s32>(); }
    s64 r_s64() { return r_pod<s64>(); }
    float r_float() { return r_pod<float>(); }
    // A float stored as u16 over [min, max] (see IWriter::w_float_q16).
    float r_float_q16(float min, float max);
    // A float stored as u8 over [min, max].
    float r_float_q8(float min, float max);
    // Three floats into any vector laid out as x, y, z.
    template <class V> void r_fvector3(V& v)
    {
        static_assert(sizeof(V) == 3 * sizeof(float), "vector of three floats");
        r(&v, sizeof(V));
    }
    // Two floats into any vector laid out as x, y.
    template <class V> void r_fvector2(V& v)
    {
        static_assert(sizeof(V) == 2 * sizeof(float), "vector of two floats");
        r(&v, sizeof(V));
    }
    // Four floats into any vector laid out as x, y, z, w.
    template <class V> void r_fvector4(V& v)
    {
        static_assert(sizeof(V) == 4 * sizeof(float), "vector of four floats");
        r(&v, sizeof(V));
    }

    // A zero-terminated string into dest (at most size - 1 characters kept,
    // always terminated); the rest of a longer string is skipped. A string
    // without its terminator runs to the end of the window.
    void r_stringZ(char* dest, size_t size);
    template <size_t N> void r_stringZ(char (&dest)[N]) { r_stringZ(dest, N); }
    // A zero-terminated string, whole.
    void r_stringZ(std::string& dest);
    // A zero-terminated string, interned.
    void r_stringZ(shared_str& dest);
    // Steps over a zero-terminated string.
    void skip_stringZ();
    // One text line into dest (without "\r\n", "\n" or "\r"; at most size - 1
    // characters kept, the rest of the line skipped).
    void r_string(char* dest, size_t size);
    template <size_t N> void r_string(char (&dest)[N]) { r_string(dest, N); }
    // One text line, whole.
    void r_string(std::string& dest);

    // Finds the first chunk with this id from the window's start and positions
    // at its data; returns its size, 0 when absent (or when its size lies, or
    // it is compressed).
    u32 find_chunk(u32 id);
    // A new reader over the data of the first chunk with this id (unpacked
    // when compressed), or null; the caller closes it before this reader goes.
    IReader* open_chunk(u32 id);
    // Reads the chunk with this id into dest; false when it is absent. A chunk
    // of another size than dest's is reported; the bytes it has are copied and
    // the rest of dest zeroed.
    bool r_chunk_safe(u32 id, void* dest, size_t size);
    // Reads the chunk with this id into dest when it is there, whatever its
    // size up to dest's; returns the bytes copied (0 when absent).
    size_t r_chunk(u32 id, void* dest, size_t size);
    // Walks the chunks of the window in order: the next chunk header from the
    // position; false at the end or at a header whose size lies.
    bool next_chunk(u32& id, u32& size);
    // Deletes this reader (readers from open_chunk and the file system).
    void close() { delete this; }

protected:
    // Walks every chunk header once and keeps (id, offset) sorted by id, so
    // that a lookup is a binary search and the first of equal ids wins.
    void build_chunk_index();
    struct ChunkRef;
    // The first chunk with this id whose size fits, or null (a lying one is reported).
    const ChunkRef* lookup_chunk(u32 id);

    // Reports a bad read or position, naming what was asked.
    void fault(const char* what, size_t asked) const;

    template <class T> T r_pod()
    {
        T v;
        if (sizeof(T) <= m_size - m_pos) {
            std::memcpy(&v, m_data + m_pos, sizeof(T));
            m_pos += sizeof(T);
        } else
            r(&v, sizeof(T));
        return v;
    }

    struct ChunkRef
    {
        u32 stored; // the id as stored, with its compressed bit
        u32 offset; // of the chunk's header; a lying chunk has kLyingChunk
        // The id a caller finds the chunk by.
        u32 id() const { return stored & ~CHUNK_COMPRESSED; }
        bool compressed() const { return (stored & CHUNK_COMPRESSED) != 0; }
    };
    // Unpacks a compressed chunk; false (reported) when it is damaged.
    bool inflate_chunk(const ChunkRef& c, std::vector<u8>& out) const;
    static constexpr u32 kLyingChunk = 0xffffffffu;
    static constexpr u32 kNoChunk = 0xffffffffu;

    const u8* m_data;
    size_t m_size;
    size_t m_pos;
    std::vector<ChunkRef> m_chunks;
    std::vector<u32> m_direct; // id -> position in m_chunks, for dense ids
    bool m_indexed = false;
};

// Closes a reader when its owner goes, also when a failure unwinds (test mode throws): sub-readers of
// open_chunk and the file system's readers alike.
struct IReaderCloser
{
    void operator()(IReader* reader) const { reader->close(); }
};
typedef std::unique_ptr<IReader, IReaderCloser> IReaderPtr;

// An IReader that owns its bytes (what the file system hands out).
class ZKCORE_API CTempReader : public IReader
{
public:
    // Takes the bytes over.
    CTempReader(std::vector<u8>&& bytes);
    ~CTempReader() override;

private:
    std::vector<u8> m_bytes;
};

// Reads a file from disk in blocks; seekable, for files too large to hold.
class ZKCORE_API CStreamReader
{
public:
    // Opens the file at a real path; check is_open().
    explicit CStreamReader(const char* path);
    ~CStreamReader();
    CStreamReader(const CStreamReader&) = delete;
    CStreamReader& operator=(const CStreamReader&) = delete;

    // True when the file could be opened.
    bool is_open() const { return m_fd >= 0; }
    size_t tell() const { return m_pos; }
    size_t length() const { return m_size; }
    size_t elapsed() const { return m_size - m_pos; }
    bool eof() const { return m_pos >= m_size; }
    // Moves to pos (clamped to the end, reported).
    void seek(size_t pos);
    // Moves forward by count bytes (clamped to the end, reported).
    void advance(size_t count);
    // Copies count bytes into dest; when fewer remain (or the disk fails),
    // dest is zeroed, the failure logged and the reader left at its end.
    void r(void* dest, size_t count);
    u8 r_u8();
    u16 r_u16();
    u32 r_u32();
    float r_float();
    // Finds the first chunk with this id from the file's start; returns its
    // size and positions at its data, 0 when absent.
    u32 find_chunk(u32 id);
    // Deletes this reader.
    void close() { delete this; }

private:
    bool fill(size_t pos);

    int m_fd = -1;
    size_t m_size = 0;
    size_t m_pos = 0;
    std::vector<u8> m_block;
    size_t m_blockPos = 0;
    size_t m_blockLen = 0;
};

// Writes a stream; chunks nest through open_chunk / close_chunk.
class ZKCORE_API IWriter
{
public:
    virtual ~IWriter();

    // Appends count bytes (or overwrites them after a seek back).
    virtual void w(const void* data, size_t count) = 0;
    // Moves the write position (within what is written).
    virtual void seek(size_t pos) = 0;
    // The write position.
    virtual size_t tell() const = 0;
    // Flushes buffered bytes to their destination.
    virtual void flush() {}
    // False when the destination failed (a file that could not be written).
    virtual bool valid() const { return true; }

    void w_u8(u8 v) { w(&v, 1); }
    void w_u16(u16 v) { w(&v, 2); }
    void w_u32(u32 v) { w(&v, 4); }
    void w_u64(u64 v) { w(&v, 8); }
    void w_s8(s8 v) { w(&v, 1); }
    void w_s16(s16 v) { w(&v, 2); }
    void w_s32(s32 v) { w(&v, 4); }
    void w_s64(s64 v) { w(&v, 8); }
    void w_float(float v) { w(&v, 4); }
    // Writes a as u16 over [min, max]: round((a - min) / (max - min) x 65535),
    // a clamped to the range first.
    void w_float_q16(float a, float min, float max);
    // Writes a as u8 over [min, max], as w_float_q16 with 255.
    void w_float_q8(float a, float min, float max);
    // Any vector of three floats.
    template <class V> void w_fvector3(const V& v)
    {
        static_assert(sizeof(V) == 3 * sizeof(float), "vector of three floats");
        w(&v, sizeof(V));
    }
    template <class V> void w_fvector2(const V& v)
    {
        static_assert(sizeof(V) == 2 * sizeof(float), "vector of two floats");
        w(&v, sizeof(V));
    }
    template <class V> void w_fvector4(const V& v)
    {
        static_assert(sizeof(V) == 4 * sizeof(float), "vector of four floats");
        w(&v, sizeof(V));
    }
    // The text and its zero terminator (a null text writes just the terminator).
    void w_stringZ(const char* s);
    // The text followed by "\r\n".
    void w_string(const char* s);
    // Formatted text (no terminator, no line end added).
    void w_printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Starts a chunk: writes the id and a size to be patched by close_chunk.
    void open_chunk(u32 id);
    // Ends the innermost open chunk, writing its size.
    void close_chunk();
    // Size of the innermost open chunk's data so far.
    size_t chunk_size() const;
    // A whole chunk at once.
    void w_chunk(u32 id, const void* data, size_t size);

private:
    std::vector<size_t> m_chunkPos;
};

// Collects written bytes in memory; save_to puts them in a file.
class ZKCORE_API CMemoryWriter : public IWriter
{
public:
    ~CMemoryWriter() override;
    void w(const void* data, size_t count) override;
    void seek(size_t pos) override;
    size_t tell() const override { return m_pos; }
    // The bytes written.
    const u8* pointer() const { return m_data.data(); }
    size_t size() const { return m_data.size(); }
    // Forgets what was written.
    void clear();
    // Writes everything to a file (a real path, or an alias-free name the file
    // system resolves); false when the file could not be written.
    bool save_to(const char* path) const;

private:
    std::vector<u8> m_data;
    size_t m_pos = 0;
};
