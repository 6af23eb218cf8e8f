// The textures.ltx reader over arbitrary text: [association] and
// [specification] values are read within their buffers, names past the limit
// are refused, and a value off its pattern raises its assertion only.
#include <cstddef>
#include <cstdint>

#include "platform/core/zkDebug.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkStream.h"
#include "render/TextureDescrManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static unsigned runs = 0;
    static const bool init = [] {
        Debug.set_test_mode(true);
        return true;
    }();
    (void)init;
    if (++runs % 1024 == 0) CloseLog();

    CTextureDescrMngr td;
    try {
        IReader F(data, size);
        CInifile ini(&F);
        td.LoadLTX(ini);
        LPCSTR name = nullptr;
        R_constant_setup* cs = nullptr;
        td.FindDetailTexture(shared_str("a"), name, cs);
        td.FindBumpTexture(shared_str("a"));
    } catch (const zkDebugFailure&) {
        // An assertion on a value off its pattern: what was read is freed below.
    }
    td.Clear();
    return 0;
}
