// Basic COM vocabulary (GUID, LARGE_INTEGER, IUnknown and its result codes),
// shared by the COM-style stand-ins (Direct3D 9, DirectInput) so each type is
// declared once. Layouts and values are the platform's.
#pragma once
#include "platform/win32/win32_types.h"

typedef u32 ULONG;

struct GUID
{
    u32 Data1;
    u16 Data2;
    u16 Data3;
    u8 Data4[8];
};
typedef GUID IID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
union LARGE_INTEGER {
    struct
    {
        u32 LowPart;
        s32 HighPart;
    } u;
    s64 QuadPart;
};
#define STDMETHODCALLTYPE
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
// The root of every interface; implementations keep the platform's vtable order.
struct IUnknown
{
    // Looks up another interface of this object; AddRefs it on success.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    // Adds a reference; returns the new count.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // Drops a reference; the object goes away at 0; returns the new count.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
