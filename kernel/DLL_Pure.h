// The base of every object the game module's factory makes, and the class code
// by which the factory (and the blender factory of the renderer) tells the
// kinds apart.
//
// A class code packs eight ASCII characters into 64 bits, the first character
// in the most significant byte; shorter names are padded with blanks, so the
// code of "G_LEVEL" is that of "G_LEVEL ". Codes are plain integers so they can
// be compared, switched on and stored in files as they are.
#pragma once
#include "platform/core/zkTypes.h"

typedef u64 ClassCode;

// Packs up to eight characters into a class code, blank-padded; characters past the eighth are not part of it.
constexpr ClassCode ClassCodeFromText(const char* text, size_t length)
{
    ClassCode code = 0;
    for (size_t i = 0; i < 8; ++i) {
        const unsigned char c = i < length ? static_cast<unsigned char>(text[i]) : ' ';
        code = (code << 8) | c;
    }
    return code;
}

// The class code of a name written in the source; a name longer than eight characters does not compile.
template <size_t N> consteval ClassCode ClassCodeOf(const char (&name)[N])
{
    static_assert(N >= 1 && N <= 9, "a class code has at most eight characters");
    return ClassCodeFromText(name, N - 1);
}

// Writes the eight characters of a code and a terminating zero into out (trailing blanks kept).
inline void ClassCodeToText(ClassCode code, char (&out)[9])
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(code & 0xFF);
        code >>= 8;
    }
    out[8] = 0;
}

// Polymorphic base of the factory's objects; holds the class code it was made for.
class DLL_Pure
{
public:
    ClassCode cls_code;

    DLL_Pure() : cls_code(0) {}
    // The pointer is the factory's context; it is not used.
    explicit DLL_Pure(void*) : cls_code(0) {}
    DLL_Pure(const DLL_Pure&) = default;
    DLL_Pure& operator=(const DLL_Pure&) = default;

    // Finishes construction after the factory made the object; returns the object itself.
    virtual DLL_Pure* _construct() { return this; }
    virtual ~DLL_Pure() {}
};

// Class codes of the kernel and world bases: the persistent game object, the level and the HUD.
constexpr ClassCode G_PERSIS = ClassCodeOf("G_PERSIS");
constexpr ClassCode G_LEVEL = ClassCodeOf("G_LEVEL ");
constexpr ClassCode HUD_MNGR = ClassCodeOf("HUD_MNGR");
