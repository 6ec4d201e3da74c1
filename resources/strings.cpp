/*
 * Resolves the ids of strings, messages and the program icon to constant data. Texts come back
 * exactly as the tables hold them, so a text marked N_ is still untranslated here.
 */
#include "platform/window/resources.h"
#include "platform/window/translate.h"
#include "resources/ids.h"

namespace {

struct TextResource {
    ULONG id;
    const char* text;
};

constexpr TextResource StringTable[] = {
    {IDS_TITLE, "Tarvik v.1.00"},
    {IDS_SWITCH_TITLE, "Tarvik"},
    {IDS_MIC, N_("Mic")},
    {IDS_MIX, N_("Mix")},
};

constexpr TextResource MessageTable[] = {
    {IDM_INIT_FAILED, N_("Initialization failed.")},
    {IDM_CREATE_FAILED, N_("Failed to create main window.")},
    {IDM_NO_PORT_ACCESS, N_("No access to the codec's I/O ports.")},
    {IDM_CARD_GONE, N_("The sound card went away. Tarvik carries on when it comes back.")},
};

// Scans in table order, so the first of two equal ids would win. An id from the other table gives
// null: FindMessageResource(200) finds nothing.
template <std::size_t N>
const char* Find(const TextResource (&table)[N], ULONG id)
{
    for (const TextResource& entry : table)
        if (entry.id == id) return entry.text;
    return nullptr;
}

}  // namespace

extern const PointerImage ProgramIconImages[];
extern const int ProgramIconImageCount;

const char* FindStringResource(ULONG id) { return Find(StringTable, id); }
const char* FindMessageResource(ULONG id) { return Find(MessageTable, id); }

PointerResource FindPointerResource(ULONG id)
{
    // The icon is the one pointer resource; other ids give a null image list with count 0.
    if (id != ID_ICON) return {nullptr, 0};
    return {ProgramIconImages, ProgramIconImageCount};
}
