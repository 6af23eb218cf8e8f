// The D3DX shader compiler over arbitrary text. The first byte picks the
// profile and the matrix packing; the rest is split on lines "====": the
// first part is the main text, part k is served for "#include "k.h"" (any
// other name fails to open). A success must be well-formed code whose table
// offsets lie inside its comment; a failure must come with an error text; and
// every opened include must be closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3dx9.h"

namespace {

const char* const kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_1_2",
                                 "ps_1_3", "ps_1_4", "ps_2_0", "ps_3_0"};

class CPartsInclude final : public ID3DXInclude
{
public:
    std::vector<std::string> parts;
    int open = 0;

    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override
    {
        const std::string n(name);
        const size_t dot = n.find(".h");
        if (dot == std::string::npos || dot + 2 != n.size() || dot == 0 || dot > 3) return E_FAIL;
        size_t k = 0;
        for (size_t i = 0; i < dot; ++i) {
            if (n[i] < '0' || n[i] > '9') return E_FAIL;
            k = k * 10 + size_t(n[i] - '0');
        }
        if (k == 0 || k >= parts.size()) return E_FAIL;
        // A copy without terminator: the compiler must keep to the size.
        char* copy = new char[parts[k].size() ? parts[k].size() : 1];
        std::memcpy(copy, parts[k].data(), parts[k].size());
        *data = copy;
        *bytes = UINT(parts[k].size());
        ++open;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
    {
        delete[] static_cast<const char*>(data);
        --open;
        return S_OK;
    }
};

void CheckCode(LPD3DXBUFFER code)
{
    const DWORD size = code->GetBufferSize();
    if (size % 4 || size < 16) __builtin_trap();
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    const size_t n = size / 4;
    if ((p[1] & 0xFFFF) != 0xFFFE || p[n - 1] != 0x0000FFFF) __builtin_trap();
    const size_t dwords = (p[1] >> 16) & 0x7FFF;
    if (2 + dwords + 1 != n) __builtin_trap();
    LPCVOID data = nullptr;
    UINT bytes = 0;
    if (D3DXFindShaderComment(p, MAKEFOURCC('C', 'T', 'A', 'B'), &data, &bytes) != S_OK) __builtin_trap();
    if (data != p + 3 || bytes != (dwords - 1) * 4) __builtin_trap();
    const u8* base = static_cast<const u8*>(data);
    D3DXSHADER_CONSTANTTABLE h;
    if (bytes < sizeof(h)) __builtin_trap();
    std::memcpy(&h, base, sizeof(h));
    if (h.Size != sizeof(h) || h.Version != p[0] || h.Creator >= bytes || h.Target >= bytes) __builtin_trap();
    if (u64(h.ConstantInfo) + u64(h.Constants) * sizeof(D3DXSHADER_CONSTANTINFO) > bytes) __builtin_trap();
    for (DWORD i = 0; i < h.Constants; ++i) {
        D3DXSHADER_CONSTANTINFO c;
        std::memcpy(&c, base + h.ConstantInfo + i * sizeof(c), sizeof(c));
        if (c.Name >= bytes || u64(c.TypeInfo) + sizeof(D3DXSHADER_TYPEINFO) > bytes || c.RegisterCount == 0)
            __builtin_trap();
        if (!memchr(base + c.Name, 0, bytes - c.Name)) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const u8 pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CPartsInclude include;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find("\n====\n", from);
        include.parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 6;
    }
    const std::string& main = include.parts[0];
    const DWORD flags = D3DXSHADER_DEBUG | ((pick & 0x10) ? D3DXSHADER_PACKMATRIX_ROWMAJOR : 0);
    // The main text without its terminator too.
    std::vector<char> source(main.begin(), main.end());
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const HRESULT hr = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, &include, "main",
                                         kProfiles[(pick & 0x0F) % 9], flags, &code, &errors, nullptr);
    if (include.open != 0) __builtin_trap();
    if (SUCCEEDED(hr)) {
        if (!code || errors) __builtin_trap();
        CheckCode(code);
        code->Release();
    } else {
        if (code || !errors) __builtin_trap();
        const char* e = static_cast<const char*>(errors->GetBufferPointer());
        const DWORD n = errors->GetBufferSize();
        if (n == 0 || e[n - 1] != 0 || !std::strstr(e, ": error: ")) __builtin_trap();
        errors->Release();
    }
    return 0;
}
