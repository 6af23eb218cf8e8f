/*
 * Gives blenders their shared header and base properties, and fixes the order in which both travel
 * through a stream. Save and Load mirror each other field by field, so a property added to one
 * must be added to the other at the same place. Compile hands only the two sorting values to the
 * compiler; the texture and transform names stay stored for later use. Create and Destroy forward
 * to the global Render, which owns the making and deleting of blenders.
 */
#include "render/blenders/Blender.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/core/zkDebug.h"
#include "platform/core/zkSystemInfo.h"
#include "render/blenders/Blender_Recorder.h"
#include "visual/Render.h"

namespace {

// Copies at most size - 1 characters and ends the copy.
void CopyField(char* dest, size_t size, LPCSTR text)
{
    // With size 4 and "abcdef" the loop stops at n = 3, giving "abc" and the terminator; a null
    // text gives an empty field.
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n]) {
            dest[n] = text[n];
            ++n;
        }
    dest[n] = 0;
}

// Reads a property's id; a different id than expected fails with the site's text.
// The id and caption are consumed before the check, so an ignored failure keeps the stream aligned.
#define ZK_PREAD_CHECK(fs, expected, text)                                                                             \
    do {                                                                                                               \
        const u32 zk_id = zkPREAD(fs);                                                                                 \
        ZK_ASSERT_SITE(expected == zk_id,                                                                              \
                       Debug.fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__, zk_ignore_always));                   \
    } while (0)

} // namespace

void zkPREAD_MARKER(IReader& fs)
{
    ZK_PREAD_CHECK(fs, zkPID_MARKER, "zkPID_MARKER==zkPREAD(fs)");
}

void zkPREAD_NAME(IReader& fs, char (&name)[zkPROP_NAME_SIZE])
{
    // The field has a fixed width and is consumed whole, so the stream stays aligned whatever the
    // text's length; an unterminated text loses its last character.
    fs.r(name, sizeof(name));
    name[sizeof(name) - 1] = 0;
}

CBlender_DESC::CBlender_DESC()
{
    std::memset(this, 0, sizeof(*this));
}

void CBlender_DESC::Setup(LPCSTR name)
{
    CopyField(cName, sizeof(cName), name);
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
    // have.
    for (char* c = cName; *c; ++c)
        *c = char(std::tolower(static_cast<unsigned char>(*c)));
    zkCopyComputerName(cComputer, sizeof(cComputer));
    cTime = u32(std::time(nullptr));
}

void CBlender_DESC::Terminate()
{
    cName[sizeof(cName) - 1] = 0;
    cComputer[sizeof(cComputer) - 1] = 0;
}

IBlender::IBlender()
{
    oPriority.value = 1;
    oPriority.min = 0;
    oPriority.max = 3;
    oStrictSorting.value = FALSE;
    // Save writes these arrays at full width, so the bytes after the text must be set too.
    std::memset(oT_Name, 0, sizeof(oT_Name));
    std::memset(oT_Xform, 0, sizeof(oT_Xform));
    std::strcpy(oT_Name, "$base0");
    std::strcpy(oT_Xform, "$null");
}

void IBlender::Save(IWriter& fs)
{
    fs.w(&description, sizeof(description));
    zkPWRITE_MARKER(fs, "General");
    zkPWRITE(fs, zkPID_INTEGER, "Priority", &oPriority, sizeof(oPriority));
    zkPWRITE(fs, zkPID_BOOL, "Strict sorting", &oStrictSorting, sizeof(oStrictSorting));
    zkPWRITE_MARKER(fs, "Base Texture");
    zkPWRITE(fs, zkPID_TEXTURE, "Name", oT_Name, sizeof(oT_Name));
    zkPWRITE(fs, zkPID_MATRIX, "Transform", oT_Xform, sizeof(oT_Xform));
}

void IBlender::Load(IReader& fs, u16)
{
    // A loaded blender keeps the version of its class, not the file's.
    const u16 version = description.version;
    // This overwrites the whole header, version included, hence the copy taken before and put back
    // after.
    fs.r(&description, sizeof(description));
    description.version = version;
    description.Terminate();

    zkPREAD_MARKER(fs);
    ZK_PREAD_CHECK(fs, zkPID_INTEGER, "zkPID_INTEGER==zkPREAD(fs)");
    fs.r(&oPriority, sizeof(oPriority));
    ZK_PREAD_CHECK(fs, zkPID_BOOL, "zkPID_BOOL==zkPREAD(fs)");
    fs.r(&oStrictSorting, sizeof(oStrictSorting));
    zkPREAD_MARKER(fs);
    ZK_PREAD_CHECK(fs, zkPID_TEXTURE, "zkPID_TEXTURE==zkPREAD(fs)");
    zkPREAD_NAME(fs, oT_Name);
    ZK_PREAD_CHECK(fs, zkPID_MATRIX, "zkPID_MATRIX==zkPREAD(fs)");
    zkPREAD_NAME(fs, oT_Xform);
}

void IBlender::Compile(CBlender_Compile& C)
{
    C.SetParams(int(oPriority.value), oStrictSorting.value != 0);
}

IBlender* IBlender::Create(ClassCode cls)
{
    return Render ? Render->blender_new(cls) : nullptr;
}

void IBlender::Destroy(IBlender*& B)
{
    // The pointer is cleared even without a renderer, so the caller never keeps a stale one.
    if (B && Render) Render->blender_delete(B);
    B = nullptr;
}
