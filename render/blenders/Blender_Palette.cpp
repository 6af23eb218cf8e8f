// The palette: one sample blender of each known class, for tools.
#include <algorithm>
#include <strings.h>
#include <typeinfo>

#include "platform/core/zkDebug.h"
#include "platform/core/zkLog.h"
#include "render/blenders/Blender.h"

void IBlender::CreatePalette(zk_vector<IBlender*>& palette)
{
    R_ASSERT(palette.empty());
    static const ClassCode codes[] = {
        ClassCodeOf("LM"),       ClassCodeOf("LM_AREF"),  ClassCodeOf("V"),      ClassCodeOf("V_AREF"),
        ClassCodeOf("S_SET"),    ClassCodeOf("S_GRAY"),   ClassCodeOf("E_WIRE"), ClassCodeOf("E_SEL"),
        ClassCodeOf("LIGHT"),    ClassCodeOf("LaEmB"),    ClassCodeOf("LmEbB"),  ClassCodeOf("BmmDold"),
        ClassCodeOf("BmmD"),     ClassCodeOf("SH_WORLD"), ClassCodeOf("BLUR"),   ClassCodeOf("MODEL"),
        ClassCodeOf("MODELEbB"), ClassCodeOf("D_STILL"),  ClassCodeOf("D_TREE"), ClassCodeOf("PARTICLE"),
    };
    for (ClassCode code : codes) {
        IBlender* B = Create(code);
        if (!B) {
            // A null entry could be neither compared by type nor sorted: leave the class out.
            char text[9];
            ClassCodeToText(code, text);
            for (int i = 7; i >= 0 && text[i] == ' '; --i)
                text[i] = 0;
            Msg("! Renderer has no blender of class '%s' for the palette", text);
            continue;
        }
        palette.push_back(B);
    }

    // One entry per dynamic type: the first of each stays.
    for (size_t i = 0; i < palette.size(); ++i) {
        const std::type_info& type = typeid(*palette[i]);
        for (size_t j = i + 1; j < palette.size();) {
            if (typeid(*palette[j]) == type) {
                IBlender* twin = palette[j];
                Destroy(twin);
                palette.erase(palette.begin() + j);
            } else {
                ++j;
            }
        }
    }

    std::stable_sort(palette.begin(), palette.end(),
                     [](IBlender* a, IBlender* b) { return strcasecmp(a->getRemark(), b->getRemark()) < 0; });
}
