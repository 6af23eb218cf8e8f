// Console command classes: parsing, range checks, status, info and the saved line.
#include "kernel/zk_ioc_cmd.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "kernel/ZK_IOConsole.h"

namespace {

// Appends text to a status or info buffer, cutting it to the buffer's size.
void AppendBounded(char (&dst)[256], LPCSTR text)
{
    // dst must already hold a terminated string, since the text goes in at its current end.
    const size_t used = std::strlen(dst);
    // With 255 characters used nothing fits beside the terminator; with 254 used, one more
    // character goes in.
    if (used + 1 >= sizeof(dst)) return;
    std::snprintf(dst + used, sizeof(dst) - used, "%s", text);
}

} // namespace

// Reads optional blanks, a sign and decimal digits, and stops at the first other character. On
// false, value is left untouched.
bool ConsoleParseInt(LPCSTR text, int& value)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // v is at most 2147483648 before each step, so the multiplication cannot overflow a long
        // long however many digits follow.
        v = v * 10 + (*p - '0');
        // One past INT_MAX is still fine for the negative limit.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    // "2147483648" passes the loop and is refused here, while "-2147483648" has been negated by
    // now and fits.
    if (v > 2147483647LL) return false;
    value = int(v);
    return true;
}

// ---- IConsole_Command ---------------------------------------------------------------------

IConsole_Command::~IConsole_Command()
{
    // Console can be null here, and then there is no list to leave.
    if (Console) Console->RemoveCommand(this);
}

void IConsole_Command::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "%s", "no arguments");
}

void IConsole_Command::Save(IWriter* w)
{
    TStatus s;
    Status(s);
    // An empty status writes no line. Otherwise the line has the form of a typed command, name
    // then argument, so it can be executed again.
    if (s[0]) w->w_printf("%s %s\r\n", m_name, s);
}

void IConsole_Command::InvalidSyntax()
{
    TInfo info;
    Info(info);
    Msg("~ Invalid syntax in call to '%s'", m_name);
    Msg("~ Valid arguments: %s", info);
}

// ---- CCC_Mask, CCC_ToggleMask -------------------------------------------------------------

void CCC_MaskBase::Status(TStatus& s)
{
    // For a mask of several bits, one set bit is enough to read "on".
    std::snprintf(s, sizeof(s), "%s", (m_value->flags & m_mask) ? "on" : "off");
}

void CCC_MaskBase::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "%s", "'on/off' or '1/0'");
}

void CCC_Mask::Execute(LPCSTR args)
{
    if (EQ(args, "on") || EQ(args, "1"))
        m_value->set(m_mask, TRUE);
    else if (EQ(args, "off") || EQ(args, "0"))
        m_value->set(m_mask, FALSE);
    else
        InvalidSyntax();
}

void CCC_ToggleMask::Execute(LPCSTR)
{
    // The argument is ignored. GetValue is read again below, so the logged text shows the new
    // state.
    m_value->set(m_mask, GetValue() ? FALSE : TRUE);
    char text[256];
    std::snprintf(text, sizeof(text), "%s is %s", m_name, GetValue() ? "on" : "off");
    Log(text);
}

// ---- CCC_Token ----------------------------------------------------------------------------

void CCC_Token::Execute(LPCSTR args)
{
    // The table ends at an entry with a null name; a null table has no entries, so each argument
    // is then refused.
    for (const zk_token* t = m_tokens; t && t->name; ++t) {
        if (strcasecmp(t->name, args) == 0) {
            *m_value = u32(t->id);
            return;
        }
    }
    InvalidSyntax();
}

void CCC_Token::Status(TStatus& s)
{
    for (const zk_token* t = m_tokens; t && t->name; ++t) {
        // When two names share an id, Execute accepts both, but the first in the table is the one
        // shown.
        if (u32(t->id) == *m_value) {
            std::snprintf(s, sizeof(s), "%s", t->name);
            return;
        }
    }
    std::snprintf(s, sizeof(s), "%s", "?");
}

void CCC_Token::Info(TInfo& s)
{
    // AppendBounded measures the text already there, so the buffer has to start out empty.
    s[0] = 0;
    for (const zk_token* t = GetToken(); t && t->name; ++t) {
        // No separator goes before the first name: "low" and "high" give "low/high".
        if (s[0]) AppendBounded(s, "/");
        AppendBounded(s, t->name);
    }
}

// ---- CCC_Float ----------------------------------------------------------------------------

void CCC_Float::Execute(LPCSTR args)
{
    // The range is checked on the value as parsed: in float, 1.00001001 and 1 + 0.00001 round to
    // the same number and a value past the tolerance would pass.
    const double v = std::atof(args);
    // NaN compares false with both limits, so it must be refused on its own.
    if (!std::isfinite(v) || v < double(m_min) - 0.00001 || v > double(m_max) + 0.00001 || !std::isfinite(float(v))) {
        // With a range of 0 to 1, 1.00002 ends up here, while 1.000005 is within the tolerance and
        // is stored as it is, not clamped.
        InvalidSyntax();
        return;
    }
    *m_value = float(v);
}

void CCC_Float::Status(TStatus& s)
{
    std::snprintf(s, sizeof(s), "%3.5f", double(*m_value));
    // Trailing zeros go; the point stays, so 1.0 reads "1." and still parses back.
    size_t n = std::strlen(s);
    // Stopping at the point protects the whole part: 100 prints as "100.00000" and becomes "100.",
    // not "1".
    while (n && s[n - 1] == '0')
        s[--n] = 0;
}

void CCC_Float::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "float value in range [%3.3f,%3.3f]", double(m_min), double(m_max));
}

// ---- CCC_Vector3 --------------------------------------------------------------------------

void CCC_Vector3::Execute(LPCSTR args)
{
    // Parsed into a local, so a refused line leaves the stored vector unchanged.
    Fvector3 v;
    // A comma must follow its number directly: "1, 2,3" is read, "1 ,2,3" is not. The components
    // are tested only once all three are filled.
    if (std::sscanf(args, "%f,%f,%f", &v.x, &v.y, &v.z) != 3 || !std::isfinite(v.x) || !std::isfinite(v.y) ||
        !std::isfinite(v.z)) {
        InvalidSyntax();
        return;
    }
    // Both limits are included and, unlike in CCC_Float, there is no tolerance.
    if (v.x < m_min.x || v.y < m_min.y || v.z < m_min.z || v.x > m_max.x || v.y > m_max.y || v.z > m_max.z) {
        InvalidSyntax();
        return;
    }
    *m_value = v;
}

void CCC_Vector3::Status(TStatus& s)
{
    std::snprintf(s, sizeof(s), "%f,%f,%f", double(m_value->x), double(m_value->y), double(m_value->z));
}

void CCC_Vector3::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "vector3 in range [%f,%f,%f]-[%f,%f,%f]", double(m_min.x), double(m_min.y),
                  double(m_min.z), double(m_max.x), double(m_max.y), double(m_max.z));
}

// ---- CCC_Integer --------------------------------------------------------------------------

void CCC_Integer::Execute(LPCSTR args)
{
    int v = 0;
    // The range is tested only after a successful parse; both limits are allowed.
    if (!ConsoleParseInt(args, v) || v < m_min || v > m_max) {
        InvalidSyntax();
        return;
    }
    *m_value = v;
}

void CCC_Integer::Status(TStatus& s)
{
    std::snprintf(s, sizeof(s), "%d", *m_value);
}

void CCC_Integer::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "integer value in range [%d,%d]", m_min, m_max);
}

// ---- CCC_String ---------------------------------------------------------------------------

CCC_String::CCC_String(LPCSTR name, LPSTR value, int size) : IConsole_Command(name), m_value(value), m_size(size)
{
    // The asserted expressions read as the messages name them.
    // clang-format off
    LPSTR V = value;
    R_ASSERT(V);
    R_ASSERT(size>1);
    // clang-format on
    m_lowerCaseArgs = false;
}

void CCC_String::Execute(LPCSTR args)
{
    std::strncpy(m_value, args, size_t(m_size - 1));
}

void CCC_String::Status(TStatus& s)
{
    // An empty string gives an empty status, for which the base Save writes nothing.
    std::snprintf(s, sizeof(s), "%s", m_value);
}

void CCC_String::Info(TInfo& s)
{
    std::snprintf(s, sizeof(s), "string with up to %d characters", m_size);
}

// ---- CCC_LoadCFG_custom -------------------------------------------------------------------

bool CCC_LoadCFG::allow(LPCSTR)
{
    return true;
}

CCC_LoadCFG_custom::CCC_LoadCFG_custom(LPCSTR prefix) : CCC_LoadCFG(prefix)
{
    std::snprintf(m_prefix, sizeof(m_prefix), "%s", prefix);
}

bool CCC_LoadCFG_custom::allow(LPCSTR line)
{
    // The match is case-sensitive and starts at the first character: prefix "snd_" admits
    // "snd_volume 1" but not " snd_volume 1". An empty prefix admits every line.
    return std::strncmp(line, m_prefix, std::strlen(m_prefix)) == 0;
}
