/*
 * Finds a dialog template by its id in a short list; an unknown id gives null.
 */
#include "resources/dialogs.h"

#include "platform/window/resources.h"

const DLGTEMPLATE* FindDialogResource(ULONG id)
{
    static const DLGTEMPLATE* const Dialogs[] = {&DlgMain, &DlgSettings, &DlgAbout};
    for (const DLGTEMPLATE* dialog : Dialogs)
        if (dialog->id == id) return dialog;
    return nullptr;
}
