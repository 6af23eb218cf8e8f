// Chunked streams: memory readers, the block-wise file reader and the writers.
#include "platform/core/zkStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/shared_str.h"
#include "platform/core/zkChunkCodec.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"

namespace {
// Chunk header: u32 id, u32 size.
constexpr size_t kChunkHeader = 8;

u32 load_u32(const u8* p)
{
    u32 v;
    // Chunk headers can start at any byte, so the value is copied rather than read through a u32
    // pointer that may be misaligned.
    std::memcpy(&v, p, 4);
    return v;
}

float dequantize(u32 q, u32 steps, float min, float max)
{
    // Step 0 gives min and step `steps` gives max. Over -1..1 with 255 steps, 128 gives 128 x 2 /
    // 255 - 1, about 0.004.
    return float(q) * (max - min) / float(steps) + min;
}

u32 quantize(float a, u32 steps, float min, float max)
{
    // An empty or reversed range has no steps to choose from and would divide by zero or flip the
    // sign.
    if (!(max > min)) return 0;
    // NaN goes to the bottom of the range rather than through an undefined cast.
    float t = (a - min) / (max - min);
    if (!(t > 0.f)) t = 0.f;
    if (t > 1.f) t = 1.f;
    // Rounds to the nearest step: 0 in -1..1 with 255 steps is t = 0.5, then floor(127.5 + 0.5) =
    // 128.
    return u32(std::floor(t * float(steps) + 0.5f));
}
} // namespace

// ---------------------------------------------------------------- IReader

IReader::IReader(const void* data, size_t size, size_t pos)
    : m_data(static_cast<const u8*>(data)), m_size(data ? size : 0), m_pos(pos <= m_size ? pos : m_size)
{
}

IReader::~IReader() = default;

void IReader::fault(const char* what, size_t asked) const
{
    // Callers report before they move m_pos, so the message shows where the failed request began.
    Msg("! stream: %s of %zu bytes at %zu does not fit in %zu bytes", what, asked, m_pos, m_size);
}

void IReader::seek(size_t pos)
{
    if (pos > m_size) {
        fault("seek", pos);
        pos = m_size;
    }
    m_pos = pos;
}

void IReader::advance(size_t count)
{
    // Comparing with the bytes left, rather than adding count to m_pos, keeps a huge count from
    // wrapping around.
    if (count > elapsed()) {
        fault("advance", count);
        m_pos = m_size;
        return;
    }
    m_pos += count;
}

void IReader::r(void* dest, size_t count)
{
    // A read that does not fit gives only zeros, never a partial value, and moves to the end so
    // that later reads do not continue from a wrong place.
    if (count > elapsed()) {
        fault("read", count);
        if (count) std::memset(dest, 0, count);
        m_pos = m_size;
        return;
    }
    if (count) std::memcpy(dest, m_data + m_pos, count);
    m_pos += count;
}

float IReader::r_float_q16(float min, float max)
{
    return dequantize(r_u16(), 65535u, min, max);
}

float IReader::r_float_q8(float min, float max)
{
    return dequantize(r_u8(), 255u, min, max);
}

// Copies up to size - 1 characters and terminates them, but moves past the whole string and its
// zero. Reading "hello" into 4 bytes stores "hel" and advances 6. Without a zero, the rest of the
// stream is the string; with size 0 nothing is written and the position still moves.
void IReader::r_stringZ(char* dest, size_t size)
{
    const u8* src = m_data + m_pos;
    const size_t left = elapsed();
    const u8* end = left ? static_cast<const u8*>(std::memchr(src, 0, left)) : nullptr;
    const size_t len = end ? size_t(end - src) : left;
    if (size) {
        const size_t keep = std::min(len, size - 1);
        if (keep) std::memcpy(dest, src, keep);
        dest[keep] = 0;
    }
    m_pos += end ? len + 1 : len;
}

void IReader::r_stringZ(std::string& dest)
{
    const u8* src = m_data + m_pos;
    const size_t left = elapsed();
    const u8* end = left ? static_cast<const u8*>(std::memchr(src, 0, left)) : nullptr;
    const size_t len = end ? size_t(end - src) : left;
    dest.assign(reinterpret_cast<const char*>(src), len);
    m_pos += end ? len + 1 : len;
}

void IReader::r_stringZ(shared_str& dest)
{
    std::string s;
    r_stringZ(s);
    dest = s.c_str();
}

void IReader::skip_stringZ()
{
    const u8* src = m_data + m_pos;
    const size_t left = elapsed();
    const u8* end = left ? static_cast<const u8*>(std::memchr(src, 0, left)) : nullptr;
    // Moves exactly as r_stringZ does, so the two can stand in for each other.
    m_pos += end ? size_t(end - src) + 1 : left;
}

// Reads one line; \n, \r\n and a lone \r all end it and are consumed but not stored. From
// "ab\r\ncd" it stores "ab" and advances 4. A line too long for dest is cut, yet skipped whole.
void IReader::r_string(char* dest, size_t size)
{
    const u8* src = m_data + m_pos;
    const size_t left = elapsed();
    size_t len = 0;
    while (len < left && src[len] != '\n' && src[len] != '\r')
        ++len;
    if (size) {
        const size_t keep = std::min(len, size - 1);
        if (keep) std::memcpy(dest, src, keep);
        dest[keep] = 0;
    }
    size_t next = len;
    // The order matters: \r then \n is one ending, while \n then \r is two, the second giving an
    // empty line.
    if (next < left && src[next] == '\r') ++next;
    if (next < left && src[next] == '\n') ++next;
    m_pos += next;
}

void IReader::r_string(std::string& dest)
{
    const u8* src = m_data + m_pos;
    const size_t left = elapsed();
    size_t len = 0;
    while (len < left && src[len] != '\n' && src[len] != '\r')
        ++len;
    dest.assign(reinterpret_cast<const char*>(src), len);
    size_t next = len;
    if (next < left && src[next] == '\r') ++next;
    if (next < left && src[next] == '\n') ++next;
    m_pos += next;
}

// Walks the headers once, then sorts the chunks by id so that lookups need not walk the stream
// again. Chunks with equal ids keep their stream order.
void IReader::build_chunk_index()
{
    m_indexed = true;
    m_chunks.clear();
    size_t pos = 0;
    u32 marks = 0;
    // pos never passes m_size, because each size is checked before it is added, so the subtraction
    // cannot wrap. Fewer than 8 bytes at the end hold no header and are ignored.
    while (m_size - pos >= kChunkHeader) {
        const u32 stored = load_u32(m_data + pos);
        const u32 size = load_u32(m_data + pos + 4);
        // Collects the bits of all ids, so one test afterwards tells whether any chunk carries the
        // compressed mark.
        marks |= stored;
        if (size > m_size - pos - kChunkHeader) {
            // Nothing behind a lying size can be found: its end is unknown.
            m_chunks.push_back({stored, kLyingChunk});
            break;
        }
        m_chunks.push_back({stored, u32(pos)});
        pos += kChunkHeader + size;
    }
    // Most streams hold no compressed chunk: their stored ids sort as they are.
    if (marks & CHUNK_COMPRESSED)
        std::stable_sort(m_chunks.begin(), m_chunks.end(),
                         [](const ChunkRef& a, const ChunkRef& b) { return a.id() < b.id(); });
    else
        std::stable_sort(m_chunks.begin(), m_chunks.end(),
                         [](const ChunkRef& a, const ChunkRef& b) { return a.stored < b.stored; });
    // Files number their chunks from 0 up: dense ids get a direct table.
    m_direct.clear();
    // The table may be somewhat sparse: 3 chunks allow a highest id of 2 x 3 + 64 = 70, giving 71
    // entries. With a highest id of 71 the table stays empty and lookups use binary search.
    if (!m_chunks.empty() && m_chunks.back().id() <= 2 * m_chunks.size() + 64) {
        m_direct.assign(size_t(m_chunks.back().id()) + 1, kNoChunk);
        // Runs backwards so that, among equal ids, the first in the stream is written last and
        // wins, as it does in the binary search.
        for (size_t i = m_chunks.size(); i-- > 0;)
            m_direct[m_chunks[i].id()] = u32(i);
    }
}

// Finds a chunk's index entry, building the index on first use. The compressed mark is stripped
// from the id, so callers may pass it with or without. The result points into m_chunks and holds
// until the index is rebuilt; it is null for an absent chunk or one whose size overruns the
// stream.
const IReader::ChunkRef* IReader::lookup_chunk(u32 id)
{
    id &= ~CHUNK_COMPRESSED;
    if (!m_indexed) build_chunk_index();
    std::vector<ChunkRef>::const_iterator it;
    if (!m_direct.empty()) {
        if (id >= m_direct.size() || m_direct[id] == kNoChunk) return nullptr;
        it = m_chunks.begin() + m_direct[id];
    } else {
        it =
            std::lower_bound(m_chunks.begin(), m_chunks.end(), id, [](const ChunkRef& c, u32 v) { return c.id() < v; });
        if (it == m_chunks.end() || it->id() != id) return nullptr;
    }
    // Has to be caught here: the entry holds a marker instead of an offset, and callers use the
    // offset without checking it.
    if (it->offset == kLyingChunk) {
        Msg("! stream: chunk %u claims more bytes than its stream of %zu holds", id, m_size);
        return nullptr;
    }
    return &*it;
}

bool IReader::inflate_chunk(const ChunkRef& c, std::vector<u8>& out) const
{
    const char* reason = nullptr;
    // The codec gets the stored bytes behind the header and their stored length; the unpacked size
    // is known only from out.
    if (CChunkCodec::Decode(m_data + c.offset + kChunkHeader, load_u32(m_data + c.offset + 4), out, &reason))
        return true;
    Msg("! stream: compressed chunk %u is damaged (%s), read as absent", c.id(), reason);
    return false;
}

// Moves to the chunk's data and returns its size. A result of 0 means absent, compressed or empty;
// only in the empty case has the position moved.
u32 IReader::find_chunk(u32 id)
{
    const ChunkRef* c = lookup_chunk(id);
    if (!c) return 0;
    if (c->compressed()) {
        // Its data is not in this window: only a reader of its own can hold it.
        Msg("! stream: chunk %u is compressed: open it as a chunk reader", c->id());
        return 0;
    }
    m_pos = size_t(c->offset) + kChunkHeader;
    return load_u32(m_data + c->offset + 4);
}

// Returns a new reader that the caller must delete, or null. A plain chunk's reader is a window on
// this stream's memory, which must outlive it; a compressed chunk's reader owns its unpacked
// bytes. This stream moves to the chunk's data, even when unpacking then fails.
IReader* IReader::open_chunk(u32 id)
{
    const ChunkRef* c = lookup_chunk(id);
    if (!c) return nullptr;
    m_pos = size_t(c->offset) + kChunkHeader;
    if (c->compressed()) {
        std::vector<u8> bytes;
        if (!inflate_chunk(*c, bytes)) return nullptr;
        return new CTempReader(std::move(bytes));
    }
    return new IReader(m_data + m_pos, load_u32(m_data + c->offset + 4));
}

// Fills all size bytes of dest whenever it returns true: a longer chunk is cut and a shorter one
// padded with zeros. A 6-byte chunk read into 8 bytes gives 6 bytes and 2 zeros, plus a message.
// On false, dest and the position are untouched.
bool IReader::r_chunk_safe(u32 id, void* dest, size_t size)
{
    const ChunkRef* c = lookup_chunk(id);
    if (!c) return false;
    const u32 stored = load_u32(m_data + c->offset + 4);
    const u8* from = m_data + c->offset + kChunkHeader;
    size_t got = stored;
    std::vector<u8> bytes;
    if (c->compressed()) {
        // Unpacked before m_pos changes, so a damaged chunk leaves the stream where it was.
        if (!inflate_chunk(*c, bytes)) return false;
        from = bytes.data();
        got = bytes.size();
    }
    m_pos = size_t(c->offset) + kChunkHeader;
    const size_t keep = std::min(got, size);
    if (got != size) Msg("! stream: chunk %u holds %zu bytes where %zu are expected", c->id(), got, size);
    if (keep) std::memcpy(dest, from, keep);
    if (size > keep) std::memset(static_cast<u8*>(dest) + keep, 0, size - keep);
    // Steps over the bytes as stored, which for a compressed chunk differ in number from the bytes
    // delivered.
    m_pos += stored;
    return true;
}

// Copies at most size bytes and returns how many; unlike r_chunk_safe it leaves the rest of dest
// alone. After a plain chunk the position is behind the copied bytes, after a compressed one
// behind the whole chunk.
size_t IReader::r_chunk(u32 id, void* dest, size_t size)
{
    const ChunkRef* c = lookup_chunk(id);
    if (!c) return 0;
    if (c->compressed()) {
        std::vector<u8> bytes;
        m_pos = size_t(c->offset) + kChunkHeader + load_u32(m_data + c->offset + 4);
        if (!inflate_chunk(*c, bytes)) return 0;
        const size_t keep = std::min(bytes.size(), size);
        if (keep) std::memcpy(dest, bytes.data(), keep);
        return keep;
    }
    const u32 got = find_chunk(id);
    // The chunk is known to exist and to be plain, so 0 here means it is empty.
    if (!got) return 0;
    const size_t keep = std::min<size_t>(got, size);
    r(dest, keep);
    return keep;
}

// Reads the header at the current position and stops at the chunk's data; the caller must move on
// by size bytes before asking again. The id comes back as stored, compressed mark included. On
// false, id, size and position are unchanged.
bool IReader::next_chunk(u32& id, u32& size)
{
    if (elapsed() < kChunkHeader) return false;
    const u32 cid = load_u32(m_data + m_pos);
    const u32 csize = load_u32(m_data + m_pos + 4);
    if (csize > elapsed() - kChunkHeader) {
        Msg("! stream: chunk %u claims more bytes than its stream of %zu holds", cid, m_size);
        return false;
    }
    id = cid;
    size = csize;
    m_pos += kChunkHeader;
    return true;
}

// The base is built before m_bytes exists, so it starts empty and is pointed at the bytes once the
// vector has taken them over.
CTempReader::CTempReader(std::vector<u8>&& bytes) : IReader(nullptr, 0), m_bytes(std::move(bytes))
{
    m_data = m_bytes.data();
    m_size = m_bytes.size();
}

CTempReader::~CTempReader() = default;

// ---------------------------------------------------------------- CStreamReader

namespace {
constexpr size_t kStreamBlock = 64 * 1024;
}

CStreamReader::CStreamReader(const char* path)
{
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return;
    struct stat st;
    // Only a regular file has an st_size that bounds its reads, so pipes, devices and directories
    // are turned away.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_size = size_t(st.st_size);
    m_block.resize(kStreamBlock);
}

CStreamReader::~CStreamReader()
{
    if (m_fd >= 0) ::close(m_fd);
}

// Loads the block that starts at pos, cut short at the end of the file. The caller must keep pos
// within m_size, or the subtraction would wrap.
bool CStreamReader::fill(size_t pos)
{
    m_blockPos = pos;
    m_blockLen = 0;
    const size_t want = std::min(kStreamBlock, m_size - pos);
    // pread may deliver less than asked, so it is repeated from where it stopped.
    while (m_blockLen < want) {
        const ssize_t got = ::pread(m_fd, m_block.data() + m_blockLen, want - m_blockLen, off_t(pos + m_blockLen));
        // An error, or a file that has become shorter. m_blockLen counts only bytes that arrived,
        // so the window never claims more than it holds.
        if (got <= 0) return false;
        m_blockLen += size_t(got);
    }
    return true;
}

void CStreamReader::seek(size_t pos)
{
    if (pos > m_size) {
        Msg("! stream: seek to %zu beyond the file's %zu bytes", pos, m_size);
        pos = m_size;
    }
    m_pos = pos;
}

void CStreamReader::advance(size_t count)
{
    if (count > elapsed()) {
        Msg("! stream: advance by %zu beyond the file's %zu bytes", count, m_size);
        m_pos = m_size;
        return;
    }
    m_pos += count;
}

void CStreamReader::r(void* dest, size_t count)
{
    u8* out = static_cast<u8*>(dest);
    if (count > elapsed()) {
        Msg("! stream: read of %zu bytes at %zu does not fit in the file's %zu bytes", count, m_pos, m_size);
        if (count) std::memset(out, 0, count);
        m_pos = m_size;
        return;
    }
    size_t done = 0;
    while (done < count) {
        // The window runs from m_blockPos up to but not including its end. With 65536 bytes loaded
        // from 0, reading 4 bytes at 65534 copies 2, loads the block at 65536 and copies the other
        // 2.
        if (m_pos < m_blockPos || m_pos >= m_blockPos + m_blockLen) {
            if (!fill(m_pos)) {
                Msg("! stream: the file could not be read at %zu", m_pos);
                // Clears the whole destination, including parts already copied, so a failed read
                // gives zeros just as one that does not fit.
                std::memset(out, 0, count);
                m_pos = m_size;
                return;
            }
        }
        const size_t at = m_pos - m_blockPos;
        const size_t n = std::min(count - done, m_blockLen - at);
        std::memcpy(out + done, m_block.data() + at, n);
        done += n;
        m_pos += n;
    }
}

u8 CStreamReader::r_u8()
{
    u8 v;
    // r zeroes the destination on failure, so v is never returned uninitialised.
    r(&v, 1);
    return v;
}

u16 CStreamReader::r_u16()
{
    u16 v;
    r(&v, 2);
    return v;
}

u32 CStreamReader::r_u32()
{
    u32 v;
    r(&v, 4);
    return v;
}

float CStreamReader::r_float()
{
    float v;
    r(&v, 4);
    return v;
}

// Walks the headers from the start of the file on every call, keeping no index, so the cost grows
// with the number of chunks before the one sought. The first match wins. A result of 0 can also
// mean an empty chunk.
u32 CStreamReader::find_chunk(u32 id)
{
    id &= ~CHUNK_COMPRESSED;
    size_t pos = 0;
    while (m_size - pos >= kChunkHeader) {
        // Set anew for each header, since the previous pass left m_pos behind the last one. The
        // two reads then leave it on the chunk's data, where the caller wants it on a match.
        m_pos = pos;
        const u32 raw = r_u32();
        const u32 cid = raw & ~CHUNK_COMPRESSED;
        const u32 size = r_u32();
        if (size > m_size - pos - kChunkHeader) {
            if (cid == id) Msg("! stream: chunk %u claims more bytes than the file's %zu holds", id, m_size);
            // The next header would lie beyond a wrong size, so the walk ends whichever chunk it
            // belongs to.
            return 0;
        }
        if (cid == id && (raw & CHUNK_COMPRESSED)) {
            Msg("! stream: chunk %u is compressed: the block reader does not unpack chunks", id);
            return 0;
        }
        if (cid == id) return size;
        pos += kChunkHeader + size;
    }
    return 0;
}

// ---------------------------------------------------------------- IWriter

IWriter::~IWriter() = default;

void IWriter::w_float_q16(float a, float min, float max)
{
    // The highest step, 65535, is the largest u16, so the cast loses nothing.
    w_u16(u16(quantize(a, 65535u, min, max)));
}

void IWriter::w_float_q8(float a, float min, float max)
{
    w_u8(u8(quantize(a, 255u, min, max)));
}

void IWriter::w_stringZ(const char* s)
{
    if (s)
        w(s, std::strlen(s) + 1);
    else
        w_u8(0);
}

void IWriter::w_string(const char* s)
{
    // A null string still writes the line ending, giving an empty line; \r\n is one of the endings
    // that IReader::r_string accepts.
    if (s) w(s, std::strlen(s));
    w("\r\n", 2);
}

void IWriter::w_printf(const char* fmt, ...)
{
    char small[1024];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass over long text needs its own copy, taken
    // beforehand.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n leaves out the terminating zero: 1023 characters fit the small buffer, while 1024 need a
    // second pass into 1025 bytes. The zero itself is not written to the stream.
    if (size_t(n) < sizeof(small)) {
        w(small, size_t(n));
    } else {
        std::vector<char> big(size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, copy);
        w(big.data(), size_t(n));
    }
    va_end(copy);
}

// Writes the id and a size of 0 as a placeholder, and remembers where the size stands. The
// positions form a stack, so chunks may be nested.
void IWriter::open_chunk(u32 id)
{
    w_u32(id);
    m_chunkPos.push_back(tell());
    w_u32(0);
}

void IWriter::close_chunk()
{
    if (m_chunkPos.empty()) {
        Msg("! stream: close_chunk without an open chunk");
        return;
    }
    const size_t at = m_chunkPos.back();
    m_chunkPos.pop_back();
    const size_t end = tell();
    // The 4 bytes of the size field are not part of the chunk. For a chunk begun at 0 with 10
    // bytes of data, at is 4 and end is 18, so the size is 10.
    const size_t size = end - at - 4;
    if (size > 0xffffffffu) Msg("! stream: chunk of %zu bytes does not fit a 32-bit size", size);
    // Goes back to fill in the placeholder, then returns to the end so that writing continues
    // behind the chunk. The writer must therefore stand at the chunk's end when closing.
    seek(at);
    w_u32(u32(size));
    seek(end);
}

size_t IWriter::chunk_size() const
{
    // Counts the data of the innermost open chunk up to the current position, headers of nested
    // chunks included.
    return m_chunkPos.empty() ? 0 : tell() - m_chunkPos.back() - 4;
}

void IWriter::w_chunk(u32 id, const void* data, size_t size)
{
    open_chunk(id);
    w(data, size);
    close_chunk();
}

// ---------------------------------------------------------------- CMemoryWriter

CMemoryWriter::~CMemoryWriter() = default;

void CMemoryWriter::w(const void* data, size_t count)
{
    if (!count) return;
    // Grows only when the write passes the end, so writing after a seek back replaces bytes in
    // place; close_chunk relies on this to fill in sizes.
    if (m_pos + count > m_data.size()) m_data.resize(m_pos + count);
    std::memcpy(m_data.data() + m_pos, data, count);
    m_pos += count;
}

void CMemoryWriter::seek(size_t pos)
{
    // Stopping at the end means a later write cannot leave a gap.
    m_pos = std::min(pos, m_data.size());
}

void CMemoryWriter::clear()
{
    m_data.clear();
    m_pos = 0;
}

bool CMemoryWriter::save_to(const char* path) const
{
    IWriter* file = FS.w_open(path);
    if (!file) return false;
    file->w(m_data.data(), m_data.size());
    // Asked before w_close, as the writer is not to be used after that.
    const bool ok = file->valid();
    FS.w_close(file);
    return ok;
}
