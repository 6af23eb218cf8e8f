// The writers' common base: scoped chunks, description lines, numbers and the
// generic chunk description.
#include "tools/lib/ChunkWriter.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/core/zkChunkCodec.h"

// Turns text descriptions into nested binary chunks, plain or compressed. ParseDescription cuts
// the text into numbered token lines, and WriteChunkDescription runs them as commands, using the
// number parsers for arguments and WriteCompressedChunk for packed chunks. Output gathers in
// memory writers and reaches the caller's writer in one piece at the end. Failures come back as
// false, and the description functions also fill in a message.
bool WriteCompressedChunk(IWriter& w, u32 id, const void* data, size_t size)
{
    std::vector<u8> packed;
    // The flag is the id's top bit, so an id that already has it could not be told from its
    // unflagged twin. Encoding comes before w_chunk, so a failure here writes nothing.
    if ((id & CHUNK_COMPRESSED) || !CChunkCodec::Encode(data, size, packed)) return false;
    w.w_chunk(id | CHUNK_COMPRESSED, packed.data(), packed.size());
    return true;
}

bool CChunkWriter::w_chunk_compressed(u32 id, const void* data, size_t size)
{
    return WriteCompressedChunk(*this, id, data, size);
}

bool CChunkWriter::save(const char* path, std::string& error) const
{
    if (save_to(path)) return true;
    error = std::string("cannot write ") + (path ? path : "(null)");
    return false;
}

// Scans each line by hand, with '\r' counted as a blank so that CRLF text reads the same. Lines
// left without tokens are dropped but still counted, which keeps the numbers true to the text.
// After an unterminated quote, out holds the lines parsed before it.
bool ParseDescription(const std::string& text, std::vector<SDescLine>& out, std::string& error)
{
    out.clear();
    int number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        SDescLine d;
        d.number = number;
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            if (c == ';' || c == '#') break;
            if (c == '"') {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos) {
                    error = "line " + std::to_string(number) + ": unterminated quote";
                    return false;
                }
                // There are no escapes: the text runs to the next quote on the same line, blanks
                // and ';' included. An empty pair of quotes gives an empty token, which still
                // counts as an argument.
                d.tokens.push_back(line.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != ';' &&
                   line[j] != '#')
                ++j;
            d.tokens.push_back(line.substr(i, j - i));
            i = j;
        }
        if (!d.tokens.empty()) out.push_back(std::move(d));
        if (eol == text.size()) break;
    }
    return true;
}

bool ReadTextFile(const char* path, std::string& out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    // ferror has to be asked before fclose ends the stream; it tells a read error from the plain
    // end of the file, since fread returns 0 for both.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

namespace {
// Digits of one base, all of them: "0x" then hex digits, else decimal digits
// ("010" is ten). No sign, blank or second prefix is taken.
bool ParseMagnitude(const std::string& token, size_t from, unsigned long long limit, unsigned long long& out)
{
    unsigned base = 10;
    if (token.size() - from >= 2 && token[from] == '0' && (token[from + 1] == 'x' || token[from + 1] == 'X')) {
        base = 16;
        from += 2;
    }
    if (from >= token.size()) return false;
    unsigned long long v = 0;
    for (size_t i = from; i < token.size(); ++i) {
        const char c = token[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        // Tests before multiplying, so v * base + d never passes limit. With limit 4294967295 and
        // v at 429496729, a next digit 5 gives (limit - 5) / 10 = 429496729 and passes, while 6
        // gives 429496728 and fails.
        if (v > (limit - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}
} // namespace

bool ParseU32(const std::string& token, u32& out)
{
    unsigned long long v;
    if (!ParseMagnitude(token, 0, 0xffffffffull, v)) return false;
    out = u32(v);
    return true;
}

bool ParseS32(const std::string& token, s32& out)
{
    const bool negative = !token.empty() && token[0] == '-';
    unsigned long long v;
    // The negative range is one larger: "-2147483648" has magnitude 0x80000000, while the same
    // digits without the sign are refused. Negating as long long keeps that magnitude from
    // overflowing s32.
    if (!ParseMagnitude(token, negative ? 1 : 0, negative ? 0x80000000ull : 0x7fffffffull, v)) return false;
    out = negative ? s32(-static_cast<long long>(v)) : s32(v);
    return true;
}

bool ParseFloat(const std::string& token, float& out)
{
    if (token.empty()) return false;
    char* end = nullptr;
    out = std::strtof(token.c_str(), &end);
    return !*end;
}

// Walks the lines with a stack of open chunks. current is the writer that takes data now: the
// buffer of the innermost open zchunk, or root when there is none.
bool WriteChunkDescription(const std::string& text, IWriter& w, std::string& error)
{
    std::vector<SDescLine> lines;
    if (!ParseDescription(text, lines, error)) return false;
    // Everything goes to memory first, so a bad line leaves w untouched. A
    // compressed chunk collects its data in a writer of its own until it closes.
    CMemoryWriter root;
    struct Open
    {
        u32 id;
        std::unique_ptr<CMemoryWriter> packed; // null for a plain chunk
    };
    std::vector<Open> open;
    CMemoryWriter* current = &root;
    auto innermost = [&]() {
        for (size_t i = open.size(); i-- > 0;)
            if (open[i].packed) return open[i].packed.get();
        return &root;
    };
    for (const SDescLine& l : lines) {
        const std::string& op = l.tokens[0];
        const size_t n = l.tokens.size();
        CMemoryWriter& out = *current;
        auto bad = [&](const char* what) {
            error = "line " + std::to_string(l.number) + ": " + what;
            return false;
        };
        if (op == "chunk" || op == "zchunk") {
            u32 id;
            if (n != 3 || l.tokens[2] != "{" || !ParseU32(l.tokens[1], id)) return bad("expected: chunk ID {");
            if (id & CHUNK_COMPRESSED) return bad("a chunk id is at most 0x7fffffff (the top bit marks compression)");
            if (op == "chunk") {
                out.open_chunk(id);
                open.push_back({id, nullptr});
            } else {
                open.push_back({id, std::make_unique<CMemoryWriter>()});
                // current points at the writer itself, which unique_ptr keeps in place when the
                // vector grows and moves its entries.
                current = open.back().packed.get();
            }
        } else if (op == "}") {
            if (n != 1 || open.empty()) return bad("'}' without an open chunk");
            // Taken off the stack before innermost() runs, so the search finds the parent's
            // writer; moving it out keeps the packed data alive until it is compressed. With chunk
            // 2 inside zchunk 1, the first "}" closes chunk 2 within the buffer of 1, and the
            // second packs that buffer into root.
            Open last = std::move(open.back());
            open.pop_back();
            current = innermost();
            if (last.packed) {
                if (!WriteCompressedChunk(*current, last.id, last.packed->pointer(), last.packed->size()))
                    return bad("compressed chunk too large");
            } else {
                // A plain chunk never changed current, so this is the writer its open_chunk was
                // called on.
                current->close_chunk();
            }
        } else if (op == "u8" || op == "u16" || op == "u32") {
            const u32 limit = op == "u8" ? 0xffu : op == "u16" ? 0xffffu : 0xffffffffu;
            for (size_t i = 1; i < n; ++i) {
                u32 v;
                if (!ParseU32(l.tokens[i], v) || v > limit) return bad("bad unsigned number");
                if (op == "u8")
                    out.w_u8(u8(v));
                else if (op == "u16")
                    out.w_u16(u16(v));
                else
                    out.w_u32(v);
            }
        } else if (op == "s32") {
            for (size_t i = 1; i < n; ++i) {
                s32 v;
                if (!ParseS32(l.tokens[i], v)) return bad("bad signed number");
                out.w_s32(v);
            }
        } else if (op == "float") {
            for (size_t i = 1; i < n; ++i) {
                float v;
                if (!ParseFloat(l.tokens[i], v)) return bad("bad float");
                out.w_float(v);
            }
        } else if (op == "q16") {
            float v, lo, hi;
            // Written as !(hi > lo), the range test also refuses a NaN bound, which ParseFloat
            // lets through.
            if (n != 4 || !ParseFloat(l.tokens[1], v) || !ParseFloat(l.tokens[2], lo) || !ParseFloat(l.tokens[3], hi) ||
                !(hi > lo))
                return bad("expected: q16 VALUE MIN MAX with MIN < MAX");
            out.w_float_q16(v, lo, hi);
        } else if (op == "stringZ" || op == "line") {
            if (n != 2) return bad("expected one text");
            if (op == "stringZ")
                out.w_stringZ(l.tokens[1].c_str());
            else
                out.w_string(l.tokens[1].c_str());
        } else if (op == "bytes") {
            for (size_t i = 1; i < n; ++i) {
                u32 v;
                // Digits are hex without a prefix: "ff" is parsed as "0xff". The length limit
                // keeps the value within a byte.
                if (l.tokens[i].size() > 2 || !ParseU32("0x" + l.tokens[i], v)) return bad("bad hex byte");
                out.w_u8(u8(v));
            }
        } else {
            return bad("unknown keyword");
        }
    }
    if (!open.empty()) {
        error = "a chunk is not closed";
        return false;
    }
    w.w(root.pointer(), root.size());
    return true;
}
